/*
 * Takes posted receipts, prints them one at a time on a worker thread, and answers for them by id
 * from memory or from the journal. Submit settles what it can at once and queues the rest;
 * PrintNext hands the front job to the worker, Print journals and prints it, and Finish, back on
 * the loop, answers the waiters and starts the next. The worker posts its changes to the index to
 * the loop instead of making them itself. Start must succeed before Submit, because it builds that
 * index and opens the file Print appends to.
 */
#include "print_desk.h"

#include <boost/asio/post.hpp>
#include <chrono>

#include "journal_files.h"
#include "json_writer.h"

namespace serve {

namespace {

// How long a client is asked to wait before it posts again into a full
// queue: about the time of one receipt.
constexpr int kRetryAfterSeconds = 1;

// Status and data become null for a command whose result is not 0, so a client can tell "no reply
// accepted" from an accepted reply that carried no data.
std::string CommandsJson(const std::vector<CommandOutcome>& commands) {
  std::string out = "[";
  for (const CommandOutcome& command : commands) {
    if (out.size() > 1) out += ",";
    out += JsonObject()
               .Number("SequenceNumber", command.SequenceNumber)
               .String("text", command.text)
               .Number("result", command.result)
               .Raw("status", command.result == 0 ? JsonString(command.status_hex) : "null")
               .Raw("data", command.result == 0 ? JsonString(command.data_hex) : "null")
               .Done();
  }
  return out + "]";
}

// The switch has no default, so a compiler can warn when a new state lacks a message. The views
// point at literals and stay valid.
std::string_view MessageOf(ReceiptState state) {
  switch (state) {
    case ReceiptState::kQueued: return "waiting for the printer; ask again with GET /v1/receipts/{id}";
    case ReceiptState::kPrinting: return "being printed; ask again with GET /v1/receipts/{id}";
    case ReceiptState::kPrinted: return "every command was accepted by the printer";
    case ReceiptState::kIncomplete: return "sent whole, but the printer did not accept every command";
    case ReceiptState::kPortUnavailable:
      return "the port did not open: nothing was sent; the same id may be posted again";
    case ReceiptState::kInDoubt:
      return "the service stopped while printing this receipt: the commands listed are known to have gone out, "
             "others may have; it is never sent again automatically, an operator decides";
  }
  return "";
}

}  // namespace

Reply ErrorReply(int status, std::string_view message, int retry_after) {
  return {status, JsonObject().String("error", message).Done(), retry_after};
}

// Besides the full list, the sequence numbers of the commands whose result is not 0 are gathered
// apart: commands 1, 2, 3 with results 0, -1, 0 give "not_accepted":[2].
std::string ReceiptAnswer(const JournalReceipt& receipt, bool replay) {
  std::string not_accepted = "[";
  for (const CommandOutcome& command : receipt.commands) {
    if (command.result == 0) continue;
    if (not_accepted.size() > 1) not_accepted += ",";
    not_accepted += std::to_string(command.SequenceNumber);
  }
  not_accepted += "]";
  return JsonObject()
      .String("id", receipt.id)
      .String("state", StateName(receipt.state))
      .Boolean("replay", replay)
      .String("received", receipt.time)
      .Number("port", receipt.port)
      .String("message", MessageOf(receipt.state))
      .Raw("commands", CommandsJson(receipt.commands))
      .Raw("not_accepted", not_accepted)
      .Done();
}

// Shared by the index entry, the queue and the handlers in flight. Once queued, waiters and
// receipt.commands are changed on the loop alone; the worker builds the accepted record from the
// receipt before it posts any command to be added.
struct PrintDesk::Job {
  JournalReceipt receipt;
  print::Receipt printable;
  std::vector<Done> waiters;
};

// The io_context and the link functions are kept by reference and must outlive the desk.
PrintDesk::PrintDesk(boost::asio::io_context& io, const receipt::LinkFunctions& link, DeskSettings settings)
    : io_(io), link_(link), settings_(std::move(settings)) {}

// Joins the worker before the members go, since Print uses them through `this`. Handlers that
// Print posted hold `this` too, so the loop must not run them once the desk is gone.
PrintDesk::~PrintDesk() { Stop(); }

// Rebuilds the index from the existing journal files, then opens the one for today's date. Of
// several entries for one id, the one read last stands.
bool PrintDesk::Start(std::string& error) {
  for (const std::string& file : ExistingJournalFiles(settings_.journal_path)) {
    std::string content;
    if (!ReadFileFrom(file, 0, content)) {
      error = "the journal " + file + " cannot be read";
      return false;
    }
    const auto index = static_cast<uint32_t>(files_.size());
    files_.push_back(file);
    for (JournalIndexEntry& read : IndexJournal(content)) {
      const bool nothing_sent = read.state == ReceiptState::kPortUnavailable;
      // The id is copied here and the time moved, because the id is still needed for the lookup
      // below and as the key.
      Entry entry{{read.id, std::move(read.time), read.state}, index, read.offset, read.receipt_hash, {},
                  nothing_sent};
      // An id of an earlier day posted again after nothing was sent.
      if (const auto found = positions_.find(read.id); found != positions_.end()) {
        entries_[found->second] = std::move(entry);
      } else {
        // The size before push_back is the position the new entry gets: with 3 entries stored, the
        // id maps to 3. The two lines must keep this order.
        positions_.emplace(std::move(read.id), entries_.size());
        entries_.push_back(std::move(entry));
      }
    }
  }
  const std::string today = JournalFileFor(settings_.journal_path, settings_.local_date());
  journal_ = std::make_unique<JournalFile>();
  std::string why;
  if (!journal_->Open(today, why)) {
    error = "the journal " + today + " cannot be opened: " + why;
    return false;
  }
  journal_file_ = today;
  // Print's handler compares its file with files_.back(), so today's file has to be last, and is
  // added just once if it was already indexed.
  if (files_.empty() || files_.back() != today) files_.push_back(today);
  return true;
}

// The flag goes up first, so that PrintNext hands over nothing more; join then waits for the
// receipt in progress. Its end is posted to the io_context, so its clients are answered only if
// the loop still runs afterwards.
void PrintDesk::Stop() {
  stopping_ = true;
  worker_.join();
}

// Reads from the entry's offset onwards. The comparison of ids catches an offset at which another
// receipt's record is found.
bool PrintDesk::ReadStored(const Entry& entry, JournalReceipt& receipt) {
  std::string content;
  return ReadFileFrom(files_[entry.file], entry.offset, content) && ReadJournalReceipt(content, receipt) &&
         receipt.id == entry.summary.id;
}

// While the job lives the answer is 202 from memory, with the commands known so far; afterwards it
// is 200 from the journal. The state comes from the entry, since Print's first handler moves only
// that one to kPrinting.
Reply PrintDesk::StoredReply(const Entry& entry, bool replay) {
  if (entry.job) {
    JournalReceipt current = entry.job->receipt;
    current.state = entry.summary.state;
    return {202, ReceiptAnswer(current, replay), 0};
  }
  JournalReceipt stored;
  if (!ReadStored(entry, stored)) return ErrorReply(500, "the journal's record of this receipt cannot be read");
  return {200, ReceiptAnswer(stored, replay), 0};
}

namespace {

// The state "refused" is a literal, not a ReceiptState: Submit answers this way before it makes an
// entry, so the attempt is not kept.
Reply Refused(const std::string& id, const std::string& why) {
  return {422,
          JsonObject()
              .String("id", id)
              .String("state", "refused")
              .String("reason", why)
              .String("message", "the receipt is invalid: nothing was sent")
              .Done(),
          0};
}

}  // namespace

// The order of the checks matters: a known id is looked up before the queue limit is tested, so a
// client that retries gets its receipt's answer even when the queue is full. `done` is called
// before Submit returns unless the receipt is queued or joins a job under way.
void PrintDesk::Submit(PostReading post, std::string_view time, Done done) {
  if (!post.error.empty()) {
    done(post.malformed ? ErrorReply(400, post.error) : Refused(post.id, post.error));
    return;
  }
  if (post.port_given && post.receipt.port != settings_.com_port) {
    done(Refused(post.id, "port: this service prints on COM" + std::to_string(settings_.com_port) + ", not COM" +
                              std::to_string(post.receipt.port)));
    return;
  }
  if (stopping_) {
    done(ErrorReply(503, "the service is stopping: nothing was sent", 5));
    return;
  }
  // Taken before receipt_json is moved into the job; the entry keeps it for later posts of the
  // same id.
  const uint64_t hash = ReceiptHash(post.receipt_json);
  const auto found = positions_.find(post.id);
  // An id whose last attempt sent nothing is free for a new attempt.
  if (found != positions_.end() && (entries_[found->second].job || !entries_[found->second].nothing_sent)) {
    Entry& entry = entries_[found->second];
    const std::string conflict = "id " + post.id + " was used for a different receipt (received " +
                                 entry.summary.time + "): nothing was sent; use a new id for a new sale";
    if (entry.job) {
      if (entry.job->receipt.receipt_json != post.receipt_json) {
        done(ErrorReply(409, conflict));
        return;
      }
      // Printing or queued under this id: the answer is its outcome.
      entry.job->waiters.push_back([done = std::move(done)](Reply reply) {
        reply.link_ms = -1;  // printed for another request
        // This must match what JsonObject writes, byte for byte. The first match is the member
        // itself: only the id and the state stand before it, and a valid id holds no quotes. An
        // error body has no such member and goes out unchanged.
        const std::string first = "\"replay\":false";
        if (const std::size_t at = reply.body.find(first); at != std::string::npos) {
          reply.body.replace(at, first.size(), "\"replay\":true");
        }
        done(std::move(reply));
      });
      return;
    }
    JournalReceipt stored;
    // Different hashes settle the conflict without reading the file. Equal hashes prove nothing,
    // so the stored text is compared before the old answer is replayed.
    if (entry.receipt_hash != hash) {
      done(ErrorReply(409, conflict));
    } else if (!ReadStored(entry, stored)) {
      // The receipt is not queued in this case, because the id may already have been printed.
      done(ErrorReply(500, "the journal's record of this id cannot be read: nothing was sent"));
    } else if (stored.receipt_json != post.receipt_json) {
      done(ErrorReply(409, conflict));
    } else {
      done(Reply{200, ReceiptAnswer(stored, true), 0});
    }
    return;
  }
  // The receipt being printed has left queue_, so a limit of 16 allows one printing and 16
  // waiting.
  if (queue_.size() >= settings_.queue_limit) {
    done(ErrorReply(503, "the printer's queue is full: nothing was sent; post again later", kRetryAfterSeconds));
    return;
  }
  auto job = std::make_shared<Job>();
  job->receipt = {post.id, std::string(time), settings_.com_port, std::move(post.receipt_json), ReceiptState::kQueued,
                  {}};
  job->printable = std::move(post.receipt);
  job->waiters.push_back(std::move(done));
  // File and offset are placeholders until Print's first handler sets them; while the job is set,
  // StoredReply does not use them.
  Entry entry{{post.id, job->receipt.time, ReceiptState::kQueued}, 0, 0, hash, job, false};
  if (found != positions_.end()) {
    entries_[found->second] = std::move(entry);
  } else {
    positions_.emplace(post.id, entries_.size());
    entries_.push_back(std::move(entry));
  }
  queue_.push_back(std::move(job));
  PrintNext();
}

Reply PrintDesk::Find(const std::string& id) {
  const auto found = positions_.find(id);
  if (found == positions_.end()) return ErrorReply(404, "no receipt has the id " + id);
  return StoredReply(entries_[found->second], false);
}

// Walks back from the newest entry, then reverses: with A, B, C stored and a limit of 2 the result
// is B, C. No time sorts before an empty `since`, so then the limit alone ends the walk.
std::vector<ReceiptSummary> PrintDesk::Recent(std::string_view since, std::size_t limit) {
  std::vector<ReceiptSummary> recent;
  for (auto entry = entries_.rbegin(); entry != entries_.rend() && recent.size() < limit; ++entry) {
    if (entry->summary.time < since) break;
    recent.push_back(entry->summary);
  }
  return {recent.rbegin(), recent.rend()};
}

// printing_ is set here and cleared in Finish, both on the loop, so the worker has at most one
// job. A call made meanwhile does nothing, as Finish calls again.
void PrintDesk::PrintNext() {
  if (printing_ || stopping_ || queue_.empty()) return;
  printing_ = true;
  std::shared_ptr<Job> job = std::move(queue_.front());
  queue_.pop_front();
  boost::asio::post(worker_, [this, job] { Print(job); });
}

namespace {

// On the worker's thread: each command into the journal as it comes, and
// to the loop for answers that ask while the receipt is printing.
class JournalledCommands final : public CommandObserver {
 public:
  // The id is a view into the job's receipt, so the job must outlive the observer.
  JournalledCommands(JournalFile& journal, std::string_view id, std::function<void(CommandOutcome)> tell)
      : journal_(journal), id_(id), tell_(std::move(tell)) {}

  void Sent(const CommandOutcome& command) override {
    // Not made durable one by one: the line reaches the system at once and
    // outlives a crash of the service; the end of the receipt is flushed.
    journal_.Append(CommandRecord(id_, command), false);
    tell_(command);
  }

 private:
  JournalFile& journal_;
  std::string_view id_;
  std::function<void(CommandOutcome)> tell_;
};

// Both ends in which nothing was sent free the id for another attempt. A value outside the enum
// becomes kInDoubt, which is not sent again.
ReceiptState StateOf(PrintEnd end) {
  switch (end) {
    case PrintEnd::kPrinted: return ReceiptState::kPrinted;
    case PrintEnd::kIncomplete: return ReceiptState::kIncomplete;
    case PrintEnd::kPortUnavailable:
    case PrintEnd::kRefused: return ReceiptState::kPortUnavailable;
  }
  return ReceiptState::kInDoubt;
}

}  // namespace

// The accepted record is flushed before the first command goes out, and the finished record
// follows the last. A crash in between therefore leaves a trace of the receipt in the journal.
void PrintDesk::Print(const std::shared_ptr<Job>& job) {
  const auto unwritten = [this, job] {
    Reply reply = ErrorReply(500, "the journal cannot be written: nothing was sent, so that nothing can be sent twice");
    boost::asio::post(io_, [this, job, reply = std::move(reply)]() mutable {
      Finish(job, ReceiptState::kPortUnavailable, std::move(reply), true);
    });
  };
  // A new day begins a new file when the journal is rotated by date.
  const std::string file = JournalFileFor(settings_.journal_path, settings_.local_date());
  if (file != journal_file_) {
    // The new file is opened before the old one is let go, so a failed open leaves the journal as
    // it was and the next receipt tries again.
    auto next = std::make_unique<JournalFile>();
    std::string why;
    if (!next->Open(file, why)) return unwritten();
    journal_ = std::move(next);
    journal_file_ = file;
  }
  // Taken before the append, so it is where the record begins: a file of 1200 bytes gives offset
  // 1200.
  const uint64_t offset = journal_->size();
  if (!journal_->Append(AcceptedRecord(job->receipt), true)) return unwritten();
  // Posted before printing starts, so the loop knows where the record lies before it handles the
  // commands and the end.
  boost::asio::post(io_, [this, job, offset, file] {
    if (files_.back() != file) files_.push_back(file);
    Entry& entry = entries_[positions_.at(job->receipt.id)];
    entry.file = static_cast<uint32_t>(files_.size() - 1);
    entry.offset = offset;
    entry.summary.state = ReceiptState::kPrinting;
  });
  const receipt::ReceiptSettings settings{settings_.operator_password, settings_.operator_password_origin,
                                          settings_.decimal_separator};
  JournalledCommands observer(*journal_, job->receipt.id, [this, job](CommandOutcome command) {
    boost::asio::post(io_, [job, command = std::move(command)]() mutable {
      job->receipt.commands.push_back(std::move(command));
    });
  });
  std::chrono::steady_clock::duration link_time{};
  const PrintEnd end = PrintReceipt(link_, settings_.com_port, job->printable, settings, observer, link_time);
  const double link_ms = std::chrono::duration<double, std::milli>(link_time).count();
  const ReceiptState state = StateOf(end);
  // A finished record that cannot be written leaves the receipt in doubt at
  // the next start, which is the truth the journal can tell.
  journal_->Append(FinishedRecord(job->receipt.id, state), true);
  if (end == PrintEnd::kRefused) {
    // Checked when it was posted, with the same settings: not reached.
    Reply reply = Refused(job->receipt.id, RefusalOf(job->printable, settings));
    boost::asio::post(io_, [this, job, state, reply = std::move(reply)]() mutable {
      Finish(job, state, std::move(reply), true);
    });
    return;
  }
  boost::asio::post(io_, [this, job, state, link_ms] {
    // The commands were handed to the loop before this, in order.
    job->receipt.state = state;
    Finish(job, state, Reply{200, ReceiptAnswer(job->receipt, false), 0, link_ms},
           state == ReceiptState::kPortUnavailable);
  });
}

// Ends the job on the loop. The entry must not be used after the waiters are called, since a
// callback that submits may grow entries_ and move it.
void PrintDesk::Finish(const std::shared_ptr<Job>& job, ReceiptState state, Reply reply, bool nothing_sent) {
  Entry& entry = entries_[positions_.at(job->receipt.id)];
  entry.summary.state = state;
  entry.nothing_sent = nothing_sent;
  // Printed or not, the receipt lives on in the journal alone.
  entry.job.reset();
  std::vector<Done> waiters;
  // Taken out of the job first, so that no callback can change the list being walked.
  waiters.swap(job->waiters);
  printing_ = false;
  // The next receipt goes to the worker before the answers are given, so the printer does not wait
  // for the callbacks.
  PrintNext();
  for (Done& done : waiters) done(reply);
}

}  // namespace serve
