#include "desk/desk.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <unordered_set>

#include "platform/utc_time.h"

namespace serve {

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
}

namespace {

Submitted Turned(Submitted::Kind kind, std::string id = {}, std::string reason = {}) {
  Submitted turned;
  turned.kind = kind;
  turned.id = std::move(id);
  turned.reason = std::move(reason);
  return turned;
}

Submitted Conflict(const std::string& id, const std::string& time) {
  Submitted conflict = Turned(Submitted::Kind::kConflict, id);
  conflict.received = time;
  return conflict;
}

Submitted Answered(const JournalReceipt& receipt, bool replay, double link_ms) {
  Submitted answered;
  answered.receipt = receipt;
  answered.replay = replay;
  answered.link_ms = link_ms;
  return answered;
}

}  // namespace

void PrintDesk::Submit(PostReading post, std::string_view time, Done done) {
  if (!post.error.empty()) {
    done(Turned(post.malformed ? Submitted::Kind::kMalformed : Submitted::Kind::kRefused, post.id, post.error));
    return;
  }
  if (post.port_given && post.receipt->port() != settings_.com_port) {
    done(Turned(Submitted::Kind::kRefused, post.id,
                "port: this service prints on COM" + std::to_string(settings_.com_port) + ", not COM" +
                    std::to_string(post.receipt->port())));
    return;
  }
  if (stopping_) {
    done(Turned(Submitted::Kind::kStopping));
    return;
  }
  if (moved_) {
    done(Turned(Submitted::Kind::kJournalMoved, post.id, problem_));
    return;
  }
  if (const auto found = active_.find(post.id); found != active_.end()) {
    Job& job = *found->second;
    if (job.receipt.receipt_json != post.receipt_json) {
      done(Conflict(post.id, job.receipt.time));
      return;
    }
    // Printing or queued under this id: the answer is its outcome.
    job.waiters.emplace_back(std::move(done), true);
    return;
  }
  StoredReceipt stored;
  std::string error;
  if (journal_.Find(post.id, stored, error)) {
    // An id whose last attempt sent nothing, or was settled as not
    // printed, is free for a new attempt.
    if (!LeavesIdFree(stored.receipt.state, stored.receipt.resolution)) {
      if (stored.receipt.receipt_json != post.receipt_json) {
        done(Conflict(post.id, stored.receipt.time));
      } else {
        done(Answered(stored.receipt, true, -1));
      }
      return;
    }
  } else if (!error.empty()) {
    Note(error);
    done(Turned(moved_ ? Submitted::Kind::kJournalMoved : Submitted::Kind::kJournalUnreadable, post.id, error));
    return;
  }
  if (queue_.size() >= settings_.queue_limit) {
    done(Turned(Submitted::Kind::kQueueFull, post.id));
    return;
  }
  auto job = std::make_shared<Job>();
  job->receipt = {post.id, std::string(time), settings_.com_port, std::move(post.receipt_json), ReceiptState::kQueued,
                  {}, std::nullopt};
  job->printable = std::move(post.receipt);
  job->waiters.emplace_back(std::move(done), false);
  active_.emplace(post.id, job);
  queue_.push_back(std::move(job));
  PrintNext();
}

Found PrintDesk::Find(const std::string& id) {
  if (const auto found = active_.find(id); found != active_.end()) {
    return {Found::Kind::kActive, found->second->receipt, {}};
  }
  if (refused_) return {Found::Kind::kUnreadable, {}, problem_};
  StoredReceipt stored;
  std::string error;
  if (journal_.Find(id, stored, error)) return {Found::Kind::kStored, std::move(stored.receipt), {}};
  if (!error.empty()) {
    Note(error);
    return {Found::Kind::kUnreadable, {}, std::move(error)};
  }
  return {};
}

Settled PrintDesk::Settle(const std::string& id, const Resolution& resolution) {
  if (const auto found = active_.find(id); found != active_.end()) {
    return {Settled::Kind::kNotInDoubt, found->second->receipt, {}};
  }
  // A decision written where the next start does not look is lost.
  if (std::string problem; !moved_ && !refused_ && journal_.Moved(problem)) NoteMoved(problem);
  if (moved_) return {Settled::Kind::kJournalMoved, {}, problem_};
  StoredReceipt stored;
  std::string error;
  switch (journal_.Resolve(id, resolution, stored, error)) {
    case Resolving::kResolved: Note({}); return {Settled::Kind::kSettled, std::move(stored.receipt), {}};
    case Resolving::kUnknown: return {};
    case Resolving::kNotInDoubt: return {Settled::Kind::kNotInDoubt, std::move(stored.receipt), {}};
    case Resolving::kResolvedBefore: return {Settled::Kind::kSettledBefore, std::move(stored.receipt), {}};
    case Resolving::kFailed: break;
  }
  Note(error);
  return {Settled::Kind::kJournalUnwritable, {}, std::move(error)};
}

bool PrintDesk::Recent(std::optional<int64_t> since, std::size_t limit, std::vector<ReceiptSummary>& recent) {
  std::vector<ReceiptSummary> stored;
  std::string error;
  if (refused_) return false;
  if (!journal_.Recent(since, limit, stored, error)) {
    Note(error);
    return false;
  }
  recent.clear();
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
  return true;
}

bool PrintDesk::InDoubt(std::vector<JournalReceipt>& in_doubt) {
  if (refused_) return false;
  std::vector<JournalReceipt> stored;
  std::string error;
  if (!journal_.InDoubt(stored, error)) {
    Note(error);
    return false;
  }
  in_doubt.clear();
  // The attempt being printed is not finished in the journal either.
  for (JournalReceipt& receipt : stored) {
    if (active_.count(receipt.id) == 0) in_doubt.push_back(std::move(receipt));
  }
  return true;
}

void PrintDesk::PrintNext() {
  if (current_ || stopping_ || queue_.empty()) return;
  std::shared_ptr<Job> job = std::move(queue_.front());
  queue_.pop_front();
  current_ = job;
  boost::asio::post(worker_, [this, job] { Print(job); });
}

void PrintDesk::Tell(std::string problem) {
  boost::asio::post(io_, [this, problem = std::move(problem)]() mutable { Note(std::move(problem)); });
}

void PrintDesk::NoteMoved(const std::string& problem) {
  if (!moved_) settings_.warn(problem);
  problem_ = problem;
  moved_ = true;
}

void PrintDesk::Note(std::string problem) {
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
      Finish(job, Turned(Submitted::Kind::kJournalMoved, job->receipt.id, problem));
    });
    return;
  }
  std::string error;
  int64_t attempt = 0;
  if (!journal_.Accept(job->receipt, attempt, error)) {
    boost::asio::post(io_, [this, job, error] {
      Note(error);
      Finish(job, Turned(Submitted::Kind::kNotAccepted, job->receipt.id, error));
    });
    return;
  }
  boost::asio::post(io_, [this, job] {
    Note({});
    job->receipt.state = ReceiptState::kPrinting;
  });
  JournalledCommands observer(journal_, attempt, job->receipt.id, [this, job](CommandOutcome command, std::string problem) {
    PrinterExchange exchange{UtcNow(), command.result == 0};
    boost::asio::post(io_, [this, job, command = std::move(command), problem = std::move(problem),
                            exchange = std::move(exchange)]() mutable {
      job->receipt.commands.push_back(std::move(command));
      Note(std::move(problem));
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
  Tell(error);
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
    done(ended ? *ended : Answered(job->receipt, replay, replay ? -1 : job->link_ms));
  }
}

}  // namespace serve
