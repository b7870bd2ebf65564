// The service's receipts: the queue of receipts to print and the one worker
// that prints them, one at a time on the port, in the order they came, over
// the journal. A receipt's id is its key: a receipt is sent at most once,
// whatever the clients retry, and never again once it is in doubt. What
// becomes of a request is told as a type; the API (api.h) alone turns it
// into an answer.
//
// Every member is used on the thread that runs the io_context alone; the
// worker thread prints one receipt at a time, and the journal's thread
// reads and settles, and each hands what it learns back to that loop. The
// journal takes care of its own threads.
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

#include "journal/journal.h"
#include "receipt_call.h"
#include "receipt_document.h"
#include "platform/serve_platform.h"

namespace serve {

// A receipt to print, as the API read it from a POST and checked it: only
// a body that holds one, for this service's port, becomes an order.
struct PrintOrder {
  std::string id;
  // The receipt's members without "id", written canonically: two bodies of
  // the same receipt give the same text whatever their white space.
  std::string receipt_json;
  // Checked by the receipt library with the desk's receipt_settings();
  // never null.
  std::unique_ptr<const receipt_document::CheckedDocument> receipt;
};

// What became of an order. The receipt's own answer (kReceipt) or why the
// desk did not print it; which fields hold something is said by each kind.
struct Submitted {
  enum class Kind : uint8_t {
    kReceipt,            // `receipt` as it ended, or as the journal has it for a replay
    kConflict,           // `id` names another receipt, received at `received`
    kStopping,           // the service is stopping
    kJournalMoved,       // `reason`: the journal went away, was refused at the start, or is damaged
    kJournalUnreadable,  // `reason`: the journal cannot tell whether `id` was used
    kQueueFull,          // the printer's queue is full
    kNotAccepted,        // `reason`: the journal did not take the receipt, so it was not sent
  };
  Kind kind = Kind::kReceipt;
  std::string id;
  std::string reason;
  std::string received;
  JournalReceipt receipt;
  // The answer of another request for the same id (a retry): what this one
  // learns, not what it printed.
  bool replay = false;
  // Time spent in the link library's exchanges for this request's printing;
  // negative when it printed nothing.
  double link_ms = -1;
};

// What the desk knows of an id.
struct Found {
  enum class Kind : uint8_t {
    kActive,      // queued or printing: `receipt` so far
    kStored,      // finished, or in doubt, in the journal: `receipt`
    kUnknown,     // no receipt has the id
    kUnreadable,  // `reason`: the journal cannot be read
  };
  Kind kind = Kind::kUnknown;
  JournalReceipt receipt;
  std::string reason;
};

// The last command the desk exchanged with the printer: when the desk
// learned its outcome (UTC, as the API writes times) and whether a reply
// was accepted. A port that did not open counts as not answering.
struct PrinterExchange {
  std::string at;
  bool answered = false;
};

// What the desk knows of its own state for monitoring, beside
// journal_problem(): the printer's last exchange (none until the desk has
// spoken to it) and the receipts waiting behind the one being printed.
struct DeskHealth {
  std::optional<PrinterExchange> last_exchange;
  std::size_t waiting = 0;
  std::size_t queue_limit = 0;
};

// What became of settling an id in doubt. `receipt` is the id's receipt as
// it stands (kSettled, kNotInDoubt, kSettledBefore: with the decision it
// was given then).
struct Settled {
  enum class Kind : uint8_t {
    kSettled,
    kUnknown,            // no receipt has the id
    kNotInDoubt,         // queued, printing or finished
    kSettledBefore,      // settled already; a decision is not changed
    kJournalMoved,       // `reason`: the journal went away while the service ran
    kJournalUnwritable,  // `reason`: the journal could not be read or written; nothing changed
  };
  Kind kind = Kind::kUnknown;
  JournalReceipt receipt;
  std::string reason;
};

// Given by the service's settings (serve_settings.h), which hold the defaults.
struct DeskSettings {
  int32_t com_port = 0;
  std::size_t queue_limit = 0;
  JournalPlace journal;
  // Told each new reason why the journal takes no receipts (standard error).
  std::function<void(const std::string&)> warn = [](const std::string&) {};
  std::string operator_password;
  std::string operator_password_origin;
  char decimal_separator = '.';
  // --accept-journal: a journal that would be refused is taken all the same.
  bool accept_journal = false;
};

// What the desk lists of the journal's recent receipts (Recent), false in
// `read` when the journal could not be read.
struct Listed {
  bool read = true;
  std::vector<ReceiptSummary> receipts;
};

// The overview's receipts, asked at once: every receipt in doubt that no
// operator settled yet (newest first, with its commands), the most recent
// ones, and the receipts among those that the caller picked, read whole.
// `read` is false when any of it could not be read from the journal.
struct Survey {
  bool read = true;
  std::vector<JournalReceipt> in_doubt;
  std::vector<ReceiptSummary> recent;
  std::vector<JournalReceipt> picked;
};

// The desk as the API asks it: a scripted one stands in for it in the API's
// tests. Whatever needs the journal is asked asynchronously: the answer is
// handed to a completion handler on the io_context's loop, at once (before
// the call returns) when the desk knows it without the journal, so the loop
// never waits on the disk.
class Desk {
 public:
  using Done = std::function<void(Submitted)>;
  // Of the recent receipts, the ids to read whole for the overview.
  using Pick = std::function<std::vector<std::string>(const std::vector<ReceiptSummary>&)>;

  // Takes an order received at `time` (UTC): `done` gets what became of
  // it, at once or, once the receipt is printed, from the io_context's loop.
  // The receipt is printed with the settings it was checked with, and not
  // checked again.
  virtual void Submit(PrintOrder order, std::string_view time, Done done) = 0;
  // What the desk knows of `id`.
  virtual void Find(const std::string& id, std::function<void(Found)> done) = 0;
  // Settles `id`, when it is in doubt, as an operator decided: recorded
  // durably before `done` is called. Settled as not printed, the id may be
  // posted again and is printed anew.
  virtual void Settle(const std::string& id, const Resolution& resolution, std::function<void(Settled)> done) = 0;
  // The receipts received at `since` or later (milliseconds since 1970;
  // all when none), oldest first, at most `limit` of the most recent ones.
  virtual void Recent(std::optional<int64_t> since, std::size_t limit, std::function<void(Listed)> done) = 0;
  // The receipts in doubt, the `limit` most recent ones and those of them
  // that `pick` names, read whole: one question for the overview.
  virtual void Overview(std::size_t limit, Pick pick, std::function<void(Survey)> done) = 0;
  // Why the journal takes no receipts now (a write that failed, the file
  // moved away); empty while it does.
  virtual const std::string& journal_problem() const = 0;
  virtual const std::string& journal_path() const = 0;
  virtual int32_t com_port() const = 0;
  // The printer's last exchange and the queue, for monitoring.
  virtual DeskHealth Health() const = 0;
  // The settings the desk prints with, which a POST's receipt is checked
  // with when it is read (ReadPost); their texts live as long as the desk.
  virtual const receipt::ReceiptSettings& receipt_settings() const = 0;

 protected:
  ~Desk() = default;
};

class PrintDesk final : public Desk {
 public:
  PrintDesk(boost::asio::io_context& io, linklib::PortOpener& ports, DeskSettings settings);
  ~PrintDesk();
  PrintDesk(const PrintDesk&) = delete;
  PrintDesk& operator=(const PrintDesk&) = delete;

  // Opens the journal. False, with the reason, when it cannot be opened or
  // another service holds it. A journal that is refused (gone, replaced,
  // older than its seal, damaged) leaves the desk up and taking no receipt,
  // journal_problem() saying why; `notes` gets what the start did on its own.
  bool Start(std::string& error, std::vector<std::string>& notes);
  // Lets the receipt being printed finish and stops the worker; receipts
  // still queued are never sent.
  void Stop();

  void Submit(PrintOrder order, std::string_view time, Done done) override;
  void Find(const std::string& id, std::function<void(Found)> done) override;
  void Settle(const std::string& id, const Resolution& resolution, std::function<void(Settled)> done) override;
  void Recent(std::optional<int64_t> since, std::size_t limit, std::function<void(Listed)> done) override;
  void Overview(std::size_t limit, Pick pick, std::function<void(Survey)> done) override;
  // Every receipt in doubt that no operator settled yet, however old,
  // newest first, with the commands known to have gone out; false in the
  // first argument when the journal cannot be read.
  void InDoubt(std::function<void(bool, std::vector<JournalReceipt>)> done);
  const std::string& journal_problem() const override { return problem_; }
  const std::string& journal_path() const override { return journal_.path(); }
  int32_t com_port() const override { return settings_.com_port; }
  DeskHealth Health() const override { return {last_exchange_, queue_.size(), settings_.queue_limit}; }
  const receipt::ReceiptSettings& receipt_settings() const override { return receipt_settings_; }
  const Journal& journal() const { return journal_; }

 private:
  struct Job;

  struct Lookup;

  // Runs `ask` on the journal's thread and hands what it returns to `then`
  // on the loop.
  template <typename Result, typename Ask, typename Then>
  void AskJournal(Ask ask, Then then);
  // A POST whose id the journal was asked about: printed, replayed or
  // refused, now that `stored` (found or not, or `error`) is known.
  void Admit(PrintOrder order, std::string time, Done done, bool found, const StoredReceipt& stored,
             const std::string& error);
  // What an order is answered at once, from what the loop knows; false
  // when it needs the journal.
  bool AnswerFromLoop(PrintOrder& order, Done& done);
  // The journal's receipts merged with those queued or printing.
  Listed Merged(std::optional<int64_t> since, std::size_t limit, bool read, std::vector<ReceiptSummary> stored) const;
  // Hands the next queued receipt to the worker when it is idle.
  void PrintNext();
  // On the worker's thread.
  void Print(const std::shared_ptr<Job>& job);
  // Back on the loop: what became of the receipt to everyone who waits for
  // it; `ended` is its own outcome when it did not print.
  void Finish(const std::shared_ptr<Job>& job, std::optional<Submitted> ended);
  // A journal write that failed (why) or succeeded (empty): from another
  // thread, posted to the loop (TellFromThread); on the loop (NoteProblem).
  void TellFromThread(std::string problem);
  void NoteProblem(std::string problem);
  // The journal's file went away, or it cannot be trusted: nothing is
  // written until a restart.
  void NoteMoved(const std::string& problem);
  // Whether the journal may be asked at all: not when it was refused.
  bool Usable() const { return !refused_; }

  boost::asio::io_context& io_;
  linklib::PortOpener& ports_;
  const DeskSettings settings_;
  // Over the password's texts in `settings_`.
  const receipt::ReceiptSettings receipt_settings_;
  Journal journal_;
  std::string problem_;
  bool moved_ = false;
  bool refused_ = false;  // at the start: the journal is not open
  std::optional<PrinterExchange> last_exchange_;

  // Receipts queued or printing, by id: the only ones not yet in the
  // journal, or not yet finished there.
  std::unordered_map<std::string, std::shared_ptr<Job>> active_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<Job> current_;  // handed to the worker: nothing else is printed meanwhile
  // Orders of an id the journal is being asked about, in the order they
  // came, and what waits for them (a decision on the id): nothing of the id
  // is decided meanwhile.
  std::unordered_map<std::string, std::shared_ptr<Lookup>> looking_up_;
  bool stopping_ = false;
  // One thread: calls on the port must not overlap.
  boost::asio::thread_pool worker_{1};
  // Every read of the journal and every decision runs here, one at a time
  // in the order asked, so that the loop never waits on the journal's lock
  // while the worker commits.
  boost::asio::thread_pool journal_thread_{1};
};

}  // namespace serve
