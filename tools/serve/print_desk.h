// The service's receipts: the journal's index, the queue of receipts to
// print and the one worker that prints them, one at a time on the port, in
// the order they came. A receipt's id is its key: a receipt is sent at most
// once, whatever the clients retry, and never again once it is in doubt.
//
// Every member is used on the thread that runs the io_context alone; the
// worker thread prints one receipt at a time and hands what it learns back
// to that loop, so nothing here needs a lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "journal.h"
#include "journal_file.h"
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
  // One file, or one a day when it holds "{date}" (journal_files.h).
  std::string journal_path;
  // Today's local date, "2026-12-23", on any thread.
  std::function<std::string()> local_date = &LocalDate;
  std::string operator_password;
  std::string operator_password_origin;
  char decimal_separator = '.';
};

// One receipt of the recent list.
struct ReceiptSummary {
  std::string id;
  std::string time;
  ReceiptState state = ReceiptState::kQueued;
};

class PrintDesk {
 public:
  using Done = std::function<void(Reply)>;

  PrintDesk(boost::asio::io_context& io, const receipt::LinkFunctions& link, DeskSettings settings);
  ~PrintDesk();
  PrintDesk(const PrintDesk&) = delete;
  PrintDesk& operator=(const PrintDesk&) = delete;

  // Reads the journal and opens it for appending. False, with the reason,
  // when the journal cannot be read or opened.
  bool Start(std::string& error);
  // Lets the receipt being printed finish and stops the worker; receipts
  // still queued are never sent.
  void Stop();

  // Takes a POST: `done` gets the answer, at once or, once the receipt is
  // printed, from the io_context's loop.
  void Submit(PostReading post, std::string_view time, Done done);

  // The receipt's current answer, as GET shows it; 404 when unknown.
  Reply Find(const std::string& id);

  // The receipts received at `since` or later (all when empty), oldest
  // first, at most `limit` of the most recent ones.
  std::vector<ReceiptSummary> Recent(std::string_view since, std::size_t limit);

  int32_t com_port() const { return settings_.com_port; }

 private:
  struct Job;
  struct Entry {
    ReceiptSummary summary;
    uint32_t file = 0;  // in files_
    uint64_t offset = 0;
    uint64_t receipt_hash = 0;
    std::shared_ptr<Job> job;  // while queued or printing
    // The port did not open, or the journal could not take the receipt:
    // the id may be posted again.
    bool nothing_sent = false;
  };

  // Hands the next queued receipt to the worker when it is idle.
  void PrintNext();
  // On the worker's thread.
  void Print(const std::shared_ptr<Job>& job);
  void Finish(const std::shared_ptr<Job>& job, ReceiptState state, Reply reply, bool nothing_sent);
  // The stored receipt of `entry`, read back from the journal.
  bool ReadStored(const Entry& entry, JournalReceipt& receipt);
  Reply StoredReply(const Entry& entry, bool replay);

  boost::asio::io_context& io_;
  const receipt::LinkFunctions& link_;
  const DeskSettings settings_;
  // The journal's files, oldest first: the last one is appended to.
  std::vector<std::string> files_;
  // The worker's alone once started: the file open for appending and its path.
  std::unique_ptr<JournalFile> journal_;
  std::string journal_file_;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> positions_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool printing_ = false;
  bool stopping_ = false;
  // One thread: calls on the port must not overlap.
  boost::asio::thread_pool worker_{1};
};

// The answer for a receipt: its state, the commands sent and, for each, the
// result, status bytes and reply data.
std::string ReceiptAnswer(const JournalReceipt& receipt, bool replay);

}  // namespace serve
