#include "desk/desk.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <unordered_set>

#include "platform/utc_time.h"

namespace serve {

struct PrintDesk::Lookup {
  struct Order {
    PrintOrder order;
    std::string time;
    Done done;
  };
  std::vector<Order> orders;
  std::vector<std::function<void()>> then;
};

struct PrintDesk::Job {
  JournalReceipt receipt;
  std::unique_ptr<const receipt_document::CheckedDocument> printable;
  // Each waiter, and whether its answer is a replay of another's.
  std::vector<std::pair<Done, bool>> waiters;
  double link_ms = -1;
};

PrintDesk::PrintDesk(boost::asio::io_context& io, linklib::PortOpener& ports, DeskSettings settings)
    : io_(io),
      ports_(ports),
      settings_(std::move(settings)),
      receipt_settings_{settings_.operator_password, settings_.operator_password_origin,
                        settings_.decimal_separator} {}

PrintDesk::~PrintDesk() { Stop(); }

bool PrintDesk::Start(std::string& error, std::vector<std::string>& notes) {
  JournalOpening how;
  how.accept_anyway = settings_.accept_journal;
  how.warn = settings_.warn;
  switch (journal_.Open(settings_.journal, how, error, notes)) {
    case Opened::kOpen: return true;
    case Opened::kFailed: return false;
    case Opened::kRefused: break;
  }
  refused_ = true;
  NoteMoved(error);
  error.clear();
  return true;
}

void PrintDesk::Stop() {
  stopping_ = true;
  worker_.join();
  journal_thread_.join();
}

namespace {

Submitted NotPrinted(Submitted::Kind kind, std::string id = {}, std::string reason = {}) {
  Submitted not_printed;
  not_printed.kind = kind;
  not_printed.id = std::move(id);
  not_printed.reason = std::move(reason);
  return not_printed;
}

Submitted Conflict(const std::string& id, const std::string& time) {
  Submitted conflict = NotPrinted(Submitted::Kind::kConflict, id);
  conflict.received = time;
  return conflict;
}

Submitted WithReceipt(const JournalReceipt& receipt, bool replay, double link_ms) {
  Submitted with_receipt;
  with_receipt.receipt = receipt;
  with_receipt.replay = replay;
  with_receipt.link_ms = link_ms;
  return with_receipt;
}

}  // namespace

template <typename Result, typename Ask, typename Then>
void PrintDesk::AskJournal(Ask ask, Then then) {
  boost::asio::post(journal_thread_, [this, ask = std::move(ask), then = std::move(then)]() mutable {
    auto result = std::make_shared<Result>(ask());
    boost::asio::post(io_, [result, then = std::move(then)]() mutable { then(std::move(*result)); });
  });
}

namespace {

// What the journal says of an id: its receipt when found, else why it
// cannot tell (empty when no receipt has the id).
struct JournalLookup {
  bool found = false;
  StoredReceipt stored;
  std::string error;
};

JournalLookup LookUp(Journal& journal, const std::string& id) {
  JournalLookup looked;
  looked.found = journal.Find(id, looked.stored, looked.error);
  return looked;
}

}  // namespace

bool PrintDesk::AnswerFromLoop(PrintOrder& order, Done& done) {
  if (stopping_) {
    done(NotPrinted(Submitted::Kind::kStopping));
    return true;
  }
  if (moved_) {
    done(NotPrinted(Submitted::Kind::kJournalMoved, order.id, problem_));
    return true;
  }
  if (const auto found = active_.find(order.id); found != active_.end()) {
    Job& job = *found->second;
    if (job.receipt.receipt_json != order.receipt_json) {
      done(Conflict(order.id, job.receipt.time));
      return true;
    }
    // Printing or queued under this id: the answer is its outcome.
    job.waiters.emplace_back(std::move(done), true);
    return true;
  }
  return false;
}

void PrintDesk::Submit(PrintOrder order, std::string_view time, Done done) {
  if (AnswerFromLoop(order, done)) return;
  const std::string id = order.id;
  if (const auto looking = looking_up_.find(id); looking != looking_up_.end()) {
    looking->second->orders.push_back({std::move(order), std::string(time), std::move(done)});
    return;
  }
  auto lookup = std::make_shared<Lookup>();
  lookup->orders.push_back({std::move(order), std::string(time), std::move(done)});
  looking_up_.emplace(id, lookup);
  AskJournal<JournalLookup>([this, id] { return LookUp(journal_, id); },
                            [this, id, lookup](JournalLookup looked) {
                              looking_up_.erase(id);
                              // The first may be queued now, and the others wait for it.
                              for (Lookup::Order& waiting : lookup->orders) {
                                if (AnswerFromLoop(waiting.order, waiting.done)) continue;
                                Admit(std::move(waiting.order), std::move(waiting.time), std::move(waiting.done),
                                      looked.found, looked.stored, looked.error);
                              }
                              for (const auto& then : lookup->then) then();
                            });
}

void PrintDesk::Admit(PrintOrder order, std::string time, Done done, bool found, const StoredReceipt& stored,
                      const std::string& error) {
  if (found) {
    // An id whose last attempt sent nothing, or was settled as not
    // printed, is free for a new attempt.
    if (!LeavesIdFree(stored.receipt.state, stored.receipt.resolution)) {
      if (stored.receipt.receipt_json != order.receipt_json) {
        done(Conflict(order.id, stored.receipt.time));
      } else {
        done(WithReceipt(stored.receipt, true, -1));
      }
      return;
    }
  } else if (!error.empty()) {
    NoteProblem(error);
    done(NotPrinted(moved_ ? Submitted::Kind::kJournalMoved : Submitted::Kind::kJournalUnreadable, order.id, error));
    return;
  }
  if (queue_.size() >= settings_.queue_limit) {
    done(NotPrinted(Submitted::Kind::kQueueFull, order.id));
    return;
  }
  auto job = std::make_shared<Job>();
  job->receipt = {order.id, std::move(time), settings_.com_port, std::move(order.receipt_json), ReceiptState::kQueued,
                  {}, std::nullopt};
  job->printable = std::move(order.receipt);
  job->waiters.emplace_back(std::move(done), false);
  active_.emplace(order.id, job);
  queue_.push_back(std::move(job));
  PrintNext();
}

void PrintDesk::Find(const std::string& id, std::function<void(Found)> done) {
  if (const auto found = active_.find(id); found != active_.end()) {
    done({Found::Kind::kActive, found->second->receipt, {}});
    return;
  }
  if (refused_) {
    done({Found::Kind::kUnreadable, {}, problem_});
    return;
  }
  AskJournal<JournalLookup>([this, id] { return LookUp(journal_, id); },
                            [this, id, done = std::move(done)](JournalLookup looked) {
                              // Queued meanwhile: what the desk knows now.
                              if (const auto found = active_.find(id); found != active_.end()) {
                                return done({Found::Kind::kActive, found->second->receipt, {}});
                              }
                              if (looked.found) {
                                return done({Found::Kind::kStored, std::move(looked.stored.receipt), {}});
                              }
                              if (looked.error.empty()) return done({});
                              NoteProblem(looked.error);
                              done({Found::Kind::kUnreadable, {}, std::move(looked.error)});
                            });
}

void PrintDesk::Settle(const std::string& id, const Resolution& resolution, std::function<void(Settled)> done) {
  if (const auto found = active_.find(id); found != active_.end()) {
    done({Settled::Kind::kNotInDoubt, found->second->receipt, {}});
    return;
  }
  // A POST of the id may start a new attempt once the journal has told of
  // the last: the decision waits for it, lest it settle the new one.
  if (const auto looking = looking_up_.find(id); looking != looking_up_.end()) {
    looking->second->then.push_back([this, id, resolution, done] { Settle(id, resolution, done); });
    return;
  }
  if (moved_) {
    done({Settled::Kind::kJournalMoved, {}, problem_});
    return;
  }
  struct Resolved {
    std::string moved;  // why the journal went away, when it did
    Resolving resolving = Resolving::kFailed;
    StoredReceipt stored;
    std::string error;
  };
  AskJournal<Resolved>(
      [this, id, resolution, refused = refused_] {
        Resolved resolved;
        // A decision written where the next start does not look is lost.
        if (!refused && journal_.Moved(resolved.moved)) return resolved;
        resolved.moved.clear();
        resolved.resolving = journal_.Resolve(id, resolution, resolved.stored, resolved.error);
        return resolved;
      },
      [this, done = std::move(done)](Resolved resolved) {
        if (!resolved.moved.empty()) NoteMoved(resolved.moved);
        if (moved_) return done({Settled::Kind::kJournalMoved, {}, problem_});
        switch (resolved.resolving) {
          case Resolving::kResolved:
            NoteProblem({});
            return done({Settled::Kind::kSettled, std::move(resolved.stored.receipt), {}});
          case Resolving::kUnknown: return done({});
          case Resolving::kNotInDoubt:
            return done({Settled::Kind::kNotInDoubt, std::move(resolved.stored.receipt), {}});
          case Resolving::kResolvedBefore:
            return done({Settled::Kind::kSettledBefore, std::move(resolved.stored.receipt), {}});
          case Resolving::kFailed: break;
        }
        NoteProblem(resolved.error);
        done({Settled::Kind::kJournalUnwritable, {}, std::move(resolved.error)});
      });
}

namespace {

struct RecentRead {
  bool read = false;
  std::vector<ReceiptSummary> stored;
  std::string error;
};

struct InDoubtRead {
  bool read = false;
  std::vector<JournalReceipt> stored;
  std::string error;
};

}  // namespace

Listed PrintDesk::Merged(std::optional<int64_t> since, std::size_t limit, bool read,
                         std::vector<ReceiptSummary> stored) const {
  Listed listed;
  listed.read = read;
  if (!read) return listed;
  std::vector<ReceiptSummary>& recent = listed.receipts;
  std::unordered_set<std::string> shown;
  for (auto summary = stored.rbegin(); summary != stored.rend(); ++summary) {
    if (active_.count(summary->id) != 0) {
      // The attempt being printed is not finished in the journal; an
      // earlier one that sent nothing, or was settled as not printed,
      // gives way to the one queued.
      if (summary->state != ReceiptState::kInDoubt || summary->resolution) continue;
      summary->state = ReceiptState::kPrinting;
      shown.insert(summary->id);
    }
    recent.push_back(std::move(*summary));
  }
  // Receipts the journal has not yet taken come last: they came last.
  std::vector<std::shared_ptr<Job>> waiting;
  if (current_) waiting.push_back(current_);
  waiting.insert(waiting.end(), queue_.begin(), queue_.end());
  for (const std::shared_ptr<Job>& job : waiting) {
    int64_t received = 0;
    if (shown.count(job->receipt.id) != 0) continue;
    if (since && (!ParseUtcTime(job->receipt.time, received) || received < *since)) continue;
    recent.push_back({job->receipt.id, job->receipt.time, job->receipt.state, std::nullopt});
  }
  if (recent.size() > limit) recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(limit));
  return listed;
}

void PrintDesk::Recent(std::optional<int64_t> since, std::size_t limit, std::function<void(Listed)> done) {
  if (refused_) {
    done({false, {}});
    return;
  }
  AskJournal<RecentRead>(
      [this, since, limit] {
        RecentRead got;
        got.read = journal_.Recent(since, limit, got.stored, got.error);
        return got;
      },
      [this, since, limit, done = std::move(done)](RecentRead got) {
        if (!got.read) NoteProblem(got.error);
        done(Merged(since, limit, got.read, std::move(got.stored)));
      });
}

void PrintDesk::InDoubt(std::function<void(bool, std::vector<JournalReceipt>)> done) {
  if (refused_) {
    done(false, {});
    return;
  }
  AskJournal<InDoubtRead>(
      [this] {
        InDoubtRead got;
        got.read = journal_.InDoubt(got.stored, got.error);
        return got;
      },
      [this, done = std::move(done)](InDoubtRead got) {
        if (!got.read) {
          NoteProblem(got.error);
          return done(false, {});
        }
        std::vector<JournalReceipt> in_doubt;
        // The attempt being printed is not finished in the journal either.
        for (JournalReceipt& receipt : got.stored) {
          if (active_.count(receipt.id) == 0) in_doubt.push_back(std::move(receipt));
        }
        done(true, std::move(in_doubt));
      });
}

void PrintDesk::Overview(std::size_t limit, Pick pick, std::function<void(Survey)> done) {
  if (refused_) {
    done({false, {}, {}, {}});
    return;
  }
  struct Read {
    InDoubtRead in_doubt;
    RecentRead recent;
  };
  AskJournal<Read>(
      [this, limit] {
        Read got;
        got.in_doubt.read = journal_.InDoubt(got.in_doubt.stored, got.in_doubt.error);
        got.recent.read = journal_.Recent(std::nullopt, limit, got.recent.stored, got.recent.error);
        return got;
      },
      [this, limit, pick = std::move(pick), done = std::move(done)](Read got) mutable {
        auto survey = std::make_shared<Survey>();
        if (got.in_doubt.read) {
          for (JournalReceipt& receipt : got.in_doubt.stored) {
            if (active_.count(receipt.id) == 0) survey->in_doubt.push_back(std::move(receipt));
          }
        } else {
          NoteProblem(got.in_doubt.error);
        }
        if (!got.recent.read) NoteProblem(got.recent.error);
        Listed listed = Merged(std::nullopt, limit, got.recent.read, std::move(got.recent.stored));
        survey->read = got.in_doubt.read && listed.read;
        survey->recent = std::move(listed.receipts);
        // Those picked that are queued or printing are not read: the
        // journal has not finished them.
        std::vector<std::string> wanted;
        for (std::string& id : pick(survey->recent)) {
          if (active_.count(id) == 0) wanted.push_back(std::move(id));
        }
        if (wanted.empty()) return done(std::move(*survey));
        AskJournal<std::vector<JournalLookup>>(
            [this, wanted = std::move(wanted)] {
              std::vector<JournalLookup> looked;
              for (const std::string& id : wanted) looked.push_back(LookUp(journal_, id));
              return looked;
            },
            [this, survey, done = std::move(done)](std::vector<JournalLookup> looked) {
              for (JournalLookup& one : looked) {
                if (one.found) {
                  survey->picked.push_back(std::move(one.stored.receipt));
                } else if (!one.error.empty()) {
                  NoteProblem(one.error);
                  survey->read = false;
                }
              }
              done(std::move(*survey));
            });
      });
}

void PrintDesk::PrintNext() {
  if (current_ || stopping_ || queue_.empty()) return;
  std::shared_ptr<Job> job = std::move(queue_.front());
  queue_.pop_front();
  current_ = job;
  boost::asio::post(worker_, [this, job] { Print(job); });
}

void PrintDesk::TellFromThread(std::string problem) {
  boost::asio::post(io_, [this, problem = std::move(problem)]() mutable { NoteProblem(std::move(problem)); });
}

void PrintDesk::NoteMoved(const std::string& problem) {
  if (!moved_) settings_.warn(problem);
  problem_ = problem;
  moved_ = true;
}

void PrintDesk::NoteProblem(std::string problem) {
  // A journal moved away, or found damaged, stays so until the service is
  // started again; a journal that cannot be written shows its first
  // failure until a write succeeds.
  if (!moved_ && !problem.empty() && journal_.damaged()) return NoteMoved(problem);
  if (moved_ || (!problem.empty() && !problem_.empty())) return;
  if (!problem.empty()) settings_.warn(problem);
  problem_ = std::move(problem);
}

namespace {

// On the worker's thread: each command into the journal as it comes, and
// to the loop for answers that ask while the receipt is printing.
class JournalledCommands final : public CommandObserver {
 public:
  JournalledCommands(Journal& journal, int64_t attempt, std::string_view id,
                     std::function<void(CommandOutcome, std::string)> tell)
      : journal_(journal), attempt_(attempt), id_(id), tell_(std::move(tell)) {}

  void Sent(const CommandOutcome& command) override {
    std::string error;
    // A command that cannot be written now is written with the next record
    // that can: the receipt goes on, as the printer has begun it.
    if (!journal_.AddCommand(attempt_, position_++, command, error)) {
      error += " (command " + std::to_string(command.SequenceNumber) + " of " + std::string(id_) +
               " is kept until it can be written)";
    }
    tell_(command, std::move(error));
  }

 private:
  Journal& journal_;
  int64_t attempt_;
  std::string_view id_;
  int32_t position_ = 0;
  std::function<void(CommandOutcome, std::string)> tell_;
};

ReceiptState StateOf(PrintEnd end) {
  switch (end) {
    case PrintEnd::kPrinted: return ReceiptState::kPrinted;
    case PrintEnd::kIncomplete: return ReceiptState::kIncomplete;
    case PrintEnd::kPortUnavailable: return ReceiptState::kPortUnavailable;
  }
  return ReceiptState::kInDoubt;
}

}  // namespace

void PrintDesk::Print(const std::shared_ptr<Job>& job) {
  // An id is never sent without its accepted record in the journal that
  // the next start reads.
  if (std::string problem; journal_.Moved(problem)) {
    boost::asio::post(io_, [this, job, problem] {
      NoteMoved(problem);
      Finish(job, NotPrinted(Submitted::Kind::kJournalMoved, job->receipt.id, problem));
    });
    return;
  }
  std::string error;
  int64_t attempt = 0;
  if (!journal_.Accept(job->receipt, attempt, error)) {
    boost::asio::post(io_, [this, job, error] {
      NoteProblem(error);
      Finish(job, NotPrinted(Submitted::Kind::kNotAccepted, job->receipt.id, error));
    });
    return;
  }
  boost::asio::post(io_, [this, job] {
    NoteProblem({});
    job->receipt.state = ReceiptState::kPrinting;
  });
  JournalledCommands observer(journal_, attempt, job->receipt.id, [this, job](CommandOutcome command, std::string problem) {
    PrinterExchange exchange{UtcNow(), command.result == 0};
    boost::asio::post(io_, [this, job, command = std::move(command), problem = std::move(problem),
                            exchange = std::move(exchange)]() mutable {
      job->receipt.commands.push_back(std::move(command));
      NoteProblem(std::move(problem));
      last_exchange_ = std::move(exchange);
    });
  });
  std::chrono::steady_clock::duration link_time{};
  // Checked when it was posted, with the settings the desk prints with.
  const PrintEnd end = PrintChecked(ports_, settings_.com_port, job->printable->checked(), observer, link_time);
  const double link_ms = std::chrono::duration<double, std::milli>(link_time).count();
  const ReceiptState state = StateOf(end);
  // A port that did not open is a printer that did not answer.
  std::optional<PrinterExchange> unopened;
  if (end == PrintEnd::kPortUnavailable) unopened = PrinterExchange{UtcNow(), false};
  // An end that cannot be written is written with the next record that
  // can; until then, and after a restart before it, the receipt is in
  // doubt, which is the truth the journal can tell.
  if (!journal_.Finish(attempt, state, error)) {
    error += " (the end of " + job->receipt.id + " is kept until it can be written)";
  }
  TellFromThread(error);
  boost::asio::post(io_, [this, job, state, link_ms, unopened] {
    // The commands were handed to the loop before this, in order.
    if (unopened) last_exchange_ = unopened;
    job->receipt.state = state;
    job->link_ms = link_ms;
    Finish(job, std::nullopt);
  });
}

void PrintDesk::Finish(const std::shared_ptr<Job>& job, std::optional<Submitted> ended) {
  // Printed or not, the receipt lives on in the journal alone.
  active_.erase(job->receipt.id);
  std::vector<std::pair<Done, bool>> waiters;
  waiters.swap(job->waiters);
  current_.reset();
  PrintNext();
  for (auto& [done, replay] : waiters) {
    done(ended ? *ended : WithReceipt(job->receipt, replay, replay ? -1 : job->link_ms));
  }
}

}  // namespace serve
