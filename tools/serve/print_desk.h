// The service's receipts: the queue of receipts to print and the one worker
// that prints them, one at a time on the port, in the order they came, over
// the journal. A receipt's id is its key: a receipt is sent at most once,
// whatever the clients retry, and never again once it is in doubt.
//
// Every member is used on the thread that runs the io_context alone; the
// worker thread prints one receipt at a time and hands what it learns back
// to that loop. The journal takes care of its own threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "journal.h"
#include "post_request.h"
#include "receipt_call.h"
#include "serve_platform.h"

namespace serve {

// An answer of the API: HTTP status, JSON body, and Retry-After in seconds
// when the client should come back (0: none).
struct Reply {
  int status = 200;
  std::string body;
  int retry_after = 0;
  // Time spent in the link library's exchanges for this answer's printing;
  // negative when it printed nothing.
  double link_ms = -1;
};

// A JSON error answer: {"error": message}.
Reply ErrorReply(int status, std::string_view message, int retry_after = 0);

struct DeskSettings {
  int32_t com_port = 1;
  std::size_t queue_limit = 16;
  JournalPlace journal;
  // Told each new reason why the journal takes no receipts (standard error).
  std::function<void(const std::string&)> warn = [](const std::string&) {};
  std::string operator_password;
  std::string operator_password_origin;
  char decimal_separator = '.';
};

class PrintDesk {
 public:
  using Done = std::function<void(Reply)>;

  PrintDesk(boost::asio::io_context& io, const PrinterLink& link, DeskSettings settings);
  ~PrintDesk();
  PrintDesk(const PrintDesk&) = delete;
  PrintDesk& operator=(const PrintDesk&) = delete;

  // Opens the journal. False, with the reason, when it cannot be opened or
  // another service holds it.
  bool Start(std::string& error);
  // Lets the receipt being printed finish and stops the worker; receipts
  // still queued are never sent.
  void Stop();

  // Takes a POST: `done` gets the answer, at once or, once the receipt is
  // printed, from the io_context's loop.
  void Submit(PostReading post, std::string_view time, Done done);

  // The receipt's current answer, as GET shows it; 404 when unknown.
  Reply Find(const std::string& id);

  // The receipts received at `since` or later (milliseconds since 1970;
  // all when none), oldest first, at most `limit` of the most recent ones.
  // False when the journal cannot be read.
  bool Recent(std::optional<int64_t> since, std::size_t limit, std::vector<ReceiptSummary>& recent);

  // Why the journal takes no receipts now (a write that failed, the file
  // moved away); empty while it does.
  const std::string& journal_problem() const { return problem_; }
  const Journal& journal() const { return journal_; }
  int32_t com_port() const { return settings_.com_port; }

 private:
  struct Job;

  // Hands the next queued receipt to the worker when it is idle.
  void PrintNext();
  // On the worker's thread.
  void Print(const std::shared_ptr<Job>& job);
  // Back on the loop: the receipt's answer to everyone who waits for it.
  void Finish(const std::shared_ptr<Job>& job, std::optional<Reply> reply);
  // A journal write that failed (why) or succeeded (empty), from the
  // worker, and on the loop.
  void Tell(std::string problem);
  void Note(std::string problem);

  boost::asio::io_context& io_;
  const PrinterLink& link_;
  const DeskSettings settings_;
  Journal journal_;
  std::string problem_;
  bool moved_ = false;

  // Receipts queued or printing, by id: the only ones not yet in the
  // journal, or not yet finished there.
  std::unordered_map<std::string, std::shared_ptr<Job>> active_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<Job> current_;  // handed to the worker: nothing else is printed meanwhile
  bool stopping_ = false;
  // One thread: calls on the port must not overlap.
  boost::asio::thread_pool worker_{1};
};

// The answer for a receipt: its state, the commands sent and, for each, the
// result, status bytes and reply data.
std::string ReceiptAnswer(const JournalReceipt& receipt, bool replay);

}  // namespace serve
