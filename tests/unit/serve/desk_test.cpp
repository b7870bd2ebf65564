/*
 * Runs a real PrintDesk on a temporary journal database against a scripted printer port, and
 * checks what becomes of each receipt: printed, refused, replayed, in doubt or settled. Post()
 * submits an order and returns a future; Await() and Asked() turn the desk's loop on the test's
 * own thread until the answer comes, while the desk's worker drives the fake port from another
 * thread. The two threads meet in FakeLink, under its mutex, where Hold() can stop a command
 * halfway. Settings, and the failing VFS where a test uses it, must be in place before
 * StartDesk(); link faults may be set at any time between receipts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "failing_vfs.h"
#include "api/post_request.h"
#include "desk/desk.h"
#include "codec.h"
#include "platform/utc_time.h"

namespace serve {
namespace {

// A stand-in for the printer's port: it opens unless told not to, each
// command is answered with the next scripted result (0 when the script is
// out: a reply with status 80..85 and data "01"; otherwise silence), and a
// gate can hold a command's write so that a receipt stays printing.
struct FakeLink {
  // Guards the fields below: the worker changes them inside the port while the test's thread
  // scripts and reads them.
  std::mutex mutex;
  std::condition_variable changed;
  bool port_opens = true;
  // Matched to commands by their index in `sent`, so clearing `sent` also rewinds the script: {0,
  // -1, 0, 0} leaves only the second command after a clear without a reply.
  std::vector<int32_t> results;
  std::vector<std::string> sent;
  bool held = false;
  int opened = 0, closed = 0;
  // Counted before the gate, so a held command shows here while it is still absent from `sent`.
  // Clearing `sent` does not reset it: it runs on over all receipts of a test.
  std::size_t entered = 0;  // exchanges begun
};
// The port objects are static and outlive each test, so they reach the current test's link through
// this pointer. It is set in SetUp() and cleared in TearDown() once the desk is gone.
FakeLink* fake = nullptr;

class FakePort final : public linklib::Port {
 public:
  // Takes one whole frame, records the command in it and, if the script says so, prepares the
  // reply that ReadByte() then hands out byte by byte.
  uint32_t Write(const uint8_t* data, uint32_t length) override {
    std::unique_lock<std::mutex> lock(fake->mutex);
    // Counted and announced before the wait: WaitForPrinting() relies on seeing a command that has
    // begun but is held. The wait gives up the mutex, so the test can go on reading the link
    // meanwhile.
    ++fake->entered;
    fake->changed.notify_all();
    fake->changed.wait(lock, [] { return !fake->held; });
    // SOH LEN SEQ CMD... 05 K3..K0 ETX, written whole in one pass.
    const std::size_t k = fake->sent.size();
    // Three bytes are dropped in front and six behind, which leaves the command byte and its data:
    // a frame of 10 bytes for the command "8" leaves just "8".
    fake->sent.emplace_back(reinterpret_cast<const char*>(data) + 3, length - 3 - 6);
    fake->changed.notify_all();
    const int32_t result = k < fake->results.size() ? fake->results[k] : 0;
    // For any other result no new reply is built, so once the previous one is read out or
    // discarded ReadByte() has nothing to give, which is the silence the script asks for.
    if (result == 0) {
      const uint8_t status[] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
      const uint8_t reply_data[] = {'0', '1'};
      // The reply repeats the sequence and command bytes of the frame just written, so that it
      // belongs to this command and not to an earlier one.
      reply_length_ = wire::BuildReplyFrame(data[2], data[3], reply_data, 2, status, reply_);
      next_ = 0;
    }
    // The write counts as complete even when no reply will follow: a scripted failure shows only
    // when the reply is read.
    return length;
  }
  // False means that nothing is left to read. The reply belongs to the port and not to FakeLink,
  // so no lock is needed here.
  bool ReadByte(uint8_t& byte) override {
    if (next_ == reply_length_) return false;
    byte = reply_[next_++];
    return true;
  }
  // Returns at once, so that the pauses around an unanswered command cost the tests no time.
  void Sleep(uint32_t) override {}
  void Discard() override { next_ = reply_length_; }

 private:
  uint8_t reply_[wire::kMaxReplyFrame];
  // Equal from the start, so a port just opened has nothing to read.
  uint32_t reply_length_ = 0, next_ = 0;
};

// Hands out one port object again and again and keeps ownership of it: the pointer from Open()
// stays good, but the next Open() resets what it points to.
class FakePorts final : public linklib::PortOpener {
 public:
  linklib::Port* Open(int32_t) override {
    const std::lock_guard<std::mutex> lock(fake->mutex);
    // A refused opening is not counted, so `opened` and `closed` can still be compared afterwards.
    if (!fake->port_opens) return nullptr;
    ++fake->opened;
    // A fresh object drops any reply left unread from the last time the port was open.
    port_ = FakePort();
    return &port_;
  }
  bool Close(linklib::Port&) override {
    const std::lock_guard<std::mutex> lock(fake->mutex);
    ++fake->closed;
    return true;
  }

 private:
  FakePort port_;
};

FakePorts fake_ports;

// Two at 1.50 come to the 3 that is paid. The %s is replaced by BodyFor() through a text search,
// not by printf.
constexpr const char* kBody =
    R"({"id": "%s", "kind": "regular", "payments": {"P": "3"}, "items": [{"text": "Tea", "tax_group": "B", "price": "1.50", "quantity": "2"}]})";

// Puts the id and the payment into kBody: BodyFor("sale", "4") pays "4" for the same items, a
// different receipt under the same id. The id goes in unescaped, and it must not be "3", since the
// second search would then find the id instead of the payment.
std::string BodyFor(const std::string& id, const std::string& payment = "3") {
  std::string body = kBody;
  body.replace(body.find("%s"), 2, id);
  body.replace(body.find("\"3\""), 3, "\"" + payment + "\"");
  return body;
}

// Gives each test its own link, folder and settings. The desk is not started in SetUp(), so that a
// test can first change the settings, lay out a journal to import or install the failing VFS.
class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &link_;
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char folder[] = "/tmp/serve-desk-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    settings_.com_port = 1;
    settings_.queue_limit = 16;
    // New for each test, yet the same for every StartDesk() within one, so a second start finds
    // what the first one wrote.
    settings_.journal.database = folder_ + "/kelvora-serve.db";
    settings_.operator_password = "4826";
    settings_.operator_password_origin = "the test";
  }
  // The order matters. The gate opens first, since a worker held in Write() could not finish; then
  // the desk goes, while the VFS, the folder and the link it uses still exist; only after that are
  // these taken away.
  void TearDown() override {
    Hold(false);
    desk_.reset();
    failing_vfs::Uninstall();
    std::system(("rm -rf " + folder_).c_str());
    fake = nullptr;
  }

  // Also serves as a restart after desk_.reset(), on the same database. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  void StartDesk() {
    desk_ = std::make_unique<PrintDesk>(io_, fake_ports, settings_);
    std::string error;
    std::vector<std::string> notes;
    ASSERT_TRUE(desk_->Start(error, notes)) << error;
  }

  // Submits a body and returns without waiting for the answer. Every order gets the same time of
  // receipt, 10:00:00.000Z, which the tests on conflicts and on listing count on.
  std::shared_future<Submitted> Post(const std::string& body) {
    // Shared with the callback, which can run long after this function has returned. A promise
    // takes one value only: a second answer to the same order would throw.
    auto promise = std::make_shared<std::promise<Submitted>>();
    // A shared future can be read more than once, so WaitForPrinting() may look at the answer
    // without taking it from Await().
    std::shared_future<Submitted> answer = promise->get_future().share();
    // Read and checked as the API does before it hands an order on.
    PostReading post = ReadPost(body, desk_->receipt_settings());
    EXPECT_EQ(post.error, "") << body;
    desk_->Submit(PrintOrder{post.id, std::move(post.receipt_json), std::move(post.receipt)},
                  "2026-12-23T10:00:00.000Z", [promise](Submitted submitted) { promise->set_value(submitted); });
    return answer;
  }

  // Runs the desk's loop until the answer has come.
  Submitted Await(std::shared_future<Submitted>& answer) {
    // A guard against a hang, not a measure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      // An io_context that has run out of work stays stopped, and run_one_for() would return at
      // once without this. The 100 ms limit brings the loop back to check the deadline.
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    return answer.get();
  }

  // Runs the desk's loop until `ask` has had its answer.
  template <typename T, typename Ask>
  T Asked(Ask ask) {
    // Stays empty until the callback comes, which tells no answer from an answer that is itself
    // false or empty. If `ask` is answered before it returns, the loop below is not entered at
    // all.
    std::optional<T> got;
    ask([&got](T value) { got = std::move(value); });
    // A guard against a hang, not a measure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!got && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(got) << "the desk did not answer within 30 s";
    // After a timeout the test goes on with a default value, the failure already noted; T must
    // therefore be default-constructible.
    return got.value_or(T{});
  }
  Found FindNow(const std::string& id) {
    return Asked<Found>([&](auto done) { desk_->Find(id, done); });
  }
  Settled SettleNow(const std::string& id, const Resolution& resolution) {
    return Asked<Settled>([&](auto done) { desk_->Settle(id, resolution, done); });
  }
  bool RecentNow(std::optional<int64_t> since, std::size_t limit, std::vector<ReceiptSummary>& recent) {
    const Listed listed = Asked<Listed>([&](auto done) { desk_->Recent(since, limit, done); });
    recent = listed.receipts;
    return listed.read;
  }
  bool InDoubtNow(std::vector<JournalReceipt>& in_doubt) {
    using Read = std::pair<bool, std::vector<JournalReceipt>>;
    // InDoubt() answers with two values while Asked() takes one, so they travel as a pair.
    const Read read = Asked<Read>([&](auto done) {
      desk_->InDoubt([done](bool ok, std::vector<JournalReceipt> receipts) { done(Read{ok, std::move(receipts)}); });
    });
    in_doubt = read.second;
    return read.first;
  }

  // Until the worker is inside a command begun after the first `done`, for
  // the receipt whose answer is `answer`: one answered without printing
  // fails at once, saying what came instead.
  void WaitForPrinting(const std::shared_future<Submitted>& answer, std::size_t done = 0) {
    // A guard against a hang, not a measure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock<std::mutex> lock(link_.mutex);
    // `entered` covers all receipts of the test. After one receipt of four commands, a `done` of 4
    // waits for the fifth exchange; the default of 0 would be met at once by the old ones.
    while (link_.entered <= done) {
      if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const Submitted came = answer.get();
        FAIL() << "answered without being printed: kind " << static_cast<int>(came.kind) << ", state "
               << StateName(came.receipt.state) << (came.replay ? ", a replay" : "") << ", " << came.reason;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the receipt was neither printed nor answered";
      // The answer comes on another path than the link: looked at again
      // every few milliseconds. The desk's loop hands the receipt to the
      // worker once the journal has told of its id.
      lock.unlock();
      io_.restart();
      io_.poll();
      lock.lock();
      link_.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

  // Closing the gate does not recall a command already past it: the next Write() is the one that
  // stops. Opening it must notify, or the worker would sleep on.
  void Hold(bool held) {
    const std::lock_guard<std::mutex> lock(link_.mutex);
    link_.held = held;
    link_.changed.notify_all();
  }

  // Turned only by the helpers and tests on the test's thread, so what is posted here waits until
  // one of them runs it. Declared before desk_, and so destroyed after it.
  boost::asio::io_context io_;
  FakeLink link_;
  std::string folder_;
  DeskSettings settings_;
  std::unique_ptr<PrintDesk> desk_;
};

// What one BodyFor() receipt with the default payment puts on the line, each entry starting with
// its command byte. The price "1.50" goes out as 1.5, and the third entry carries the payment of
// 3.
const std::vector<std::string> kTeaCommands = {"01,4826,1", "1Tea\tB1.5*2", "5\xcf\xeb\xe0\xf2\xe8\xeb \tP3", "8"};

// All cases go through one desk. The silent second command is number 46 even though the case
// before sent four commands, so the numbers start anew with each receipt; the two commands after
// it are still sent.
TEST_F(Desk, OutcomesOfAReceipt) {
  const struct {
    const char* name;
    bool port_opens;
    std::vector<int32_t> results;
    ReceiptState state;
    std::vector<int32_t> not_accepted;  // the SequenceNumbers of commands without an accepted reply
    std::size_t sent;
  } cases[] = {
      {"printed", true, {}, ReceiptState::kPrinted, {}, 4},
      {"incomplete", true, {0, -1, 0, 0}, ReceiptState::kIncomplete, {46}, 4},
      {"port unavailable", false, {}, ReceiptState::kPortUnavailable, {}, 0},
  };
  StartDesk();
  int k = 0;
  for (const auto& c : cases) {
    {
      const std::lock_guard<std::mutex> lock(link_.mutex);
      link_.port_opens = c.port_opens;
      link_.results = c.results;
      link_.sent.clear();
    }
    // A new id for each case: the same one again would be answered by a replay and not reach the
    // port.
    auto answer = Post(BodyFor("case-" + std::to_string(k++)));
    const Submitted submitted = Await(answer);
    EXPECT_EQ(submitted.kind, Submitted::Kind::kReceipt) << c.name;
    EXPECT_EQ(submitted.receipt.state, c.state) << c.name;
    EXPECT_FALSE(submitted.replay) << c.name;
    EXPECT_EQ(submitted.receipt.commands.size(), c.sent) << c.name;
    std::vector<int32_t> not_accepted;
    for (const CommandOutcome& command : submitted.receipt.commands) {
      if (command.result != 0) not_accepted.push_back(command.SequenceNumber);
      // The link does get the operator password, as kTeaCommands shows, but the text kept of a
      // command must not contain it.
      EXPECT_EQ(command.text.find("4826"), std::string::npos) << c.name << ": " << command.text;
    }
    EXPECT_EQ(not_accepted, c.not_accepted) << c.name;
    // The time in the link library, even when the port did not open.
    EXPECT_GE(submitted.link_ms, 0) << c.name;
    const std::lock_guard<std::mutex> lock(link_.mutex);
    EXPECT_EQ(link_.sent.size(), c.sent) << c.name;
    if (c.sent != 0) {
      EXPECT_EQ(link_.sent, kTeaCommands) << c.name;
    }
    // The counts run on over the cases (1, 2, then still 2 when the port stays shut). Checked
    // right after the answer, so the port has to be closed by the time the receipt is answered.
    EXPECT_EQ(link_.opened, link_.closed) << c.name;
  }
}

// `answered` speaks of the last command and not of the receipt: {0, -1, 0, 0} still gives true,
// {0, 0, 0, -1} gives false. A port that did not open counts as an exchange without an answer.
TEST_F(Desk, TheLastExchangeWithThePrinterIsKept) {
  StartDesk();
  EXPECT_FALSE(desk_->Health().last_exchange.has_value()) << "never spoken to";
  const struct {
    const char* name;
    bool port_opens;
    std::vector<int32_t> results;
    bool answered;
  } cases[] = {
      {"every command answered", true, {}, true},
      {"the last one not answered", true, {0, 0, 0, -1}, false},
      {"an earlier one not answered", true, {0, -1, 0, 0}, true},
      {"the port did not open", false, {}, false},
      {"answered again", true, {}, true},
  };
  int k = 0;
  int64_t before = 0;
  for (const auto& c : cases) {
    {
      const std::lock_guard<std::mutex> lock(link_.mutex);
      link_.port_opens = c.port_opens;
      link_.results = c.results;
      link_.sent.clear();
    }
    auto answer = Post(BodyFor("exchange-" + std::to_string(k++)));
    Await(answer);
    const DeskHealth health = desk_->Health();
    ASSERT_TRUE(health.last_exchange.has_value()) << c.name;
    EXPECT_EQ(health.last_exchange->answered, c.answered) << c.name;
    int64_t at = 0;
    EXPECT_TRUE(ParseUtcTime(health.last_exchange->at, at)) << c.name << ": " << health.last_exchange->at;
    // Equal times are allowed, as two short receipts can fall within the same tick of the clock.
    EXPECT_GE(at, before) << c.name;
    before = at;
  }
}

TEST_F(Desk, HealthCountsTheReceiptsWaiting) {
  settings_.queue_limit = 3;
  StartDesk();
  Hold(true);
  auto printing = Post(BodyFor("a"));
  WaitForPrinting(printing);
  auto queued = Post(BodyFor("b"));
  auto also = Post(BodyFor("c"));
  // The journal answers in the order asked: once it has told of "x", it
  // has told of both ids, and the loop has queued them.
  FindNow("x");
  // Only "b" and "c" count: the receipt being printed is not among those waiting.
  EXPECT_EQ(desk_->Health().waiting, 2u);
  EXPECT_EQ(desk_->Health().queue_limit, 3u);
  Hold(false);
  Await(printing);
  Await(queued);
  Await(also);
  EXPECT_EQ(desk_->Health().waiting, 0u);
}

// Posts one id five times: the same receipt joins the printing or replays its outcome, a different
// one is a conflict, and the printer gets the four commands of the first post alone.
TEST_F(Desk, AnIdIsPrintedOnceWhateverIsPostedAgain) {
  StartDesk();
  Hold(true);
  auto first = Post(BodyFor("sale"));
  WaitForPrinting(first);
  auto joined = Post(BodyFor("sale"));
  auto other = Post(BodyFor("sale", "4"));
  // A different receipt under the id is refused at once, while printing.
  const Submitted conflicting = Await(other);
  EXPECT_EQ(conflicting.kind, Submitted::Kind::kConflict);
  EXPECT_EQ(conflicting.id, "sale");
  EXPECT_EQ(conflicting.received, "2026-12-23T10:00:00.000Z");
  Hold(false);
  const Submitted printed = Await(first);
  const Submitted waited = Await(joined);
  EXPECT_EQ(printed.kind, Submitted::Kind::kReceipt);
  EXPECT_FALSE(printed.replay);
  EXPECT_GE(printed.link_ms, 0);
  EXPECT_EQ(waited.kind, Submitted::Kind::kReceipt);
  EXPECT_TRUE(waited.replay);
  // A negative link time marks an answer that did not use the link itself, here and for the later
  // replay.
  EXPECT_LT(waited.link_ms, 0);
  EXPECT_EQ(waited.receipt.commands.size(), printed.receipt.commands.size());
  auto again = Post(BodyFor("sale"));
  const Submitted replay = Await(again);
  EXPECT_EQ(replay.kind, Submitted::Kind::kReceipt);
  EXPECT_TRUE(replay.replay);
  EXPECT_LT(replay.link_ms, 0);
  EXPECT_EQ(replay.receipt.state, ReceiptState::kPrinted);
  auto conflict = Post(BodyFor("sale", "5"));
  EXPECT_EQ(Await(conflict).kind, Submitted::Kind::kConflict);
  const std::lock_guard<std::mutex> lock(link_.mutex);
  EXPECT_EQ(link_.sent, kTeaCommands);
}

// Nothing was sent, so the outcome does not bind the id: the same post prints once the port opens,
// where a finished receipt would be replayed.
TEST_F(Desk, APortThatDidNotOpenLeavesTheIdFree) {
  StartDesk();
  {
    const std::lock_guard<std::mutex> lock(link_.mutex);
    link_.port_opens = false;
  }
  auto first = Post(BodyFor("sale"));
  EXPECT_EQ(Await(first).receipt.state, ReceiptState::kPortUnavailable);
  {
    const std::lock_guard<std::mutex> lock(link_.mutex);
    link_.port_opens = true;
  }
  auto second = Post(BodyFor("sale"));
  EXPECT_EQ(Await(second).receipt.state, ReceiptState::kPrinted);
  EXPECT_EQ(link_.sent.size(), 4u);
}

TEST_F(Desk, TheLoopAnswersWhileACommitIsHeld) {
  // Installed before the desk starts, so that the journal's database is opened through it.
  failing_vfs::Install();
  StartDesk();
  // Printed in full first, so that "before" can be answered only from the journal, while "held" is
  // still known to the desk itself.
  auto before = Post(BodyFor("before"));
  ASSERT_EQ(Await(before).receipt.state, ReceiptState::kPrinted);
  // The next receipt's accepted record stops in its sync, the journal's
  // connection taken meanwhile.
  failing_vfs::HoldSyncs();
  auto held = Post(BodyFor("held"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a guard against a hang
  while (!failing_vfs::SyncHeld(std::chrono::milliseconds(5))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no commit of the receipt came to its sync";
    // The loop has to keep turning here, since the receipt reaches its commit with the loop's
    // help.
    io_.restart();
    io_.poll();
  }
  // A receipt that needs the journal is answered once the commit is done;
  // the loop answers what it knows meanwhile, and the caller never waits.
  std::optional<Found> stored;
  desk_->Find("before", [&stored](Found found) { stored = std::move(found); });
  std::optional<DeskHealth> health;
  std::optional<Found> active;
  // Asked from inside the loop, so that both values being set proves that handlers ran while the
  // commit was held.
  boost::asio::post(io_, [&] {
    health = desk_->Health();
    desk_->Find("held", [&active](Found found) { active = std::move(found); });
  });
  io_.restart();
  // poll() runs what is ready and returns without waiting; an answer that needs the journal is
  // thus still missing afterwards.
  io_.poll();
  ASSERT_TRUE(health && active) << "the loop did not run while the commit was held";
  EXPECT_EQ(active->kind, Found::Kind::kActive);
  EXPECT_FALSE(stored) << "answered from the journal while its commit was held";
  EXPECT_TRUE(failing_vfs::ReleaseSyncs()) << "the commit went on by itself: the desk waited on it";
  const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a guard against a hang
  while (!stored && std::chrono::steady_clock::now() < answered) {
    io_.restart();
    io_.run_one_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(stored) << "the journal did not answer once the commit went on";
  EXPECT_EQ(stored->kind, Found::Kind::kStored);
  EXPECT_EQ(Await(held).receipt.state, ReceiptState::kPrinted);
}

TEST_F(Desk, AFullQueueIsAnswered503) {
  // The receipt being printed takes no place in the queue: "a" prints, "b" fills the single place
  // and "c" is one too many.
  settings_.queue_limit = 1;
  StartDesk();
  Hold(true);
  auto printing = Post(BodyFor("a"));
  WaitForPrinting(printing);
  auto queued = Post(BodyFor("b"));
  auto over = Post(BodyFor("c"));
  EXPECT_EQ(FindNow("b").kind, Found::Kind::kActive);
  EXPECT_EQ(FindNow("b").receipt.state, ReceiptState::kQueued);
  EXPECT_EQ(Await(over).kind, Submitted::Kind::kQueueFull);
  Hold(false);
  EXPECT_EQ(Await(printing).receipt.state, ReceiptState::kPrinted);
  EXPECT_EQ(Await(queued).receipt.state, ReceiptState::kPrinted);
  // Refused for a full queue, the id was never taken.
  EXPECT_EQ(FindNow("c").kind, Found::Kind::kUnknown);
}

TEST_F(Desk, AReceiptCutOffByACrashIsInDoubtAndNeverSentAgain) {
  // Left by an earlier build in its JSON-lines journal, imported at the first start.
  settings_.journal.imports = {folder_ + "/kelvora-serve-journal.jsonl"};
  {
    std::ofstream journal(settings_.journal.imports[0], std::ios::binary);
    // Made by ReadPost() from the same body that is posted below, so that the post meets the same
    // receipt under its id and not a conflict.
    const std::string receipt_json = ReadPost(BodyFor("sale"), receipt_document::CheckSettings()).receipt_json;
    journal << AcceptedRecord({"sale", "2026-12-23T09:00:00.000Z", 1, receipt_json, ReceiptState::kQueued, {}, std::nullopt})
            << "\n"
            << CommandRecord("sale", {45, "01,****,1", 0, "808182838485", "", "", true}) << "\n"
            << R"({"record":"command","id":"sale","Seq)";
  }
  StartDesk();
  auto again = Post(BodyFor("sale"));
  const Submitted replay = Await(again);
  EXPECT_EQ(replay.kind, Submitted::Kind::kReceipt);
  EXPECT_EQ(replay.receipt.state, ReceiptState::kInDoubt);
  EXPECT_TRUE(replay.replay);
  // The record broken off in the middle of its line adds no command, and does not keep the desk
  // from starting.
  ASSERT_EQ(replay.receipt.commands.size(), 1u);
  EXPECT_EQ(replay.receipt.commands[0].SequenceNumber, 45);
  EXPECT_EQ(FindNow("sale").kind, Found::Kind::kStored);
  auto next = Post(BodyFor("next"));
  EXPECT_EQ(Await(next).receipt.state, ReceiptState::kPrinted);
  // Listed while printing, as the journal has it and the worker tells.
  Hold(true);
  std::size_t begun = 0;
  {
    const std::lock_guard<std::mutex> lock(link_.mutex);
    // "next" has already been through the port, so the wait below needs the count reached so far
    // to tell the first command of "cut" from those.
    begun = link_.entered;
  }
  auto cut = Post(BodyFor("cut"));
  WaitForPrinting(cut, begun);
  EXPECT_EQ(FindNow("cut").kind, Found::Kind::kActive);
  std::vector<ReceiptSummary> recent;
  ASSERT_TRUE(RecentNow(std::nullopt, 10, recent));
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[2].state, ReceiptState::kPrinting);
  // In doubt: the one cut off, not the one being printed, which the journal
  // has not finished either.
  std::vector<JournalReceipt> in_doubt;
  ASSERT_TRUE(InDoubtNow(in_doubt));
  ASSERT_EQ(in_doubt.size(), 1u);
  EXPECT_EQ(in_doubt[0].id, "sale");
  ASSERT_EQ(in_doubt[0].commands.size(), 1u);
  EXPECT_EQ(in_doubt[0].commands[0].text, "01,****,1");
  Hold(false);
  EXPECT_EQ(Await(cut).kind, Submitted::Kind::kReceipt);
  // The loop is drained between the two desks, so that handlers left by the first do not run among
  // those of the second.
  desk_.reset();
  io_.restart();
  io_.poll();
  StartDesk();
  EXPECT_EQ(FindNow("next").receipt.state, ReceiptState::kPrinted);
  EXPECT_EQ(FindNow("sale").receipt.state, ReceiptState::kInDoubt);
  const std::lock_guard<std::mutex> lock(link_.mutex);
  // Four commands each for "next" and "cut"; "sale" adds none, neither for its repeated post nor
  // over the restart.
  EXPECT_EQ(link_.sent.size(), 8u);
}

// Only a receipt in doubt can be settled, and the first decision written stands. Printed makes
// later posts replay it; not printed frees the id for a new attempt.
TEST_F(Desk, AnOperatorSettlesAnIdInDoubtOnce) {
  failing_vfs::Install();
  settings_.journal.imports = {folder_ + "/kelvora-serve-journal.jsonl"};
  {
    std::ofstream journal(settings_.journal.imports[0], std::ios::binary);
    for (const char* id : {"yes", "no"}) {
      const std::string receipt_json = ReadPost(BodyFor(id), receipt_document::CheckSettings()).receipt_json;
      journal << AcceptedRecord({id, "2026-12-23T09:00:00.000Z", 1, receipt_json, ReceiptState::kQueued, {}, std::nullopt})
              << "\n"
              << CommandRecord(id, {45, "01,****,1", 0, "808182838485", "", "", true}) << "\n";
    }
  }
  StartDesk();
  const Resolution printed{true, "came out whole", "2026-12-23T11:00:00.000Z"};
  const Resolution not_printed{false, "", "2026-12-23T11:01:00.000Z"};
  // Printing is not in doubt.
  Hold(true);
  auto busy = Post(BodyFor("busy"));
  WaitForPrinting(busy);
  // The worker hands the loop "printing" before it begins the first
  // command: waiting on the loop then, it is there at once.
  io_.restart();
  io_.poll();
  ASSERT_EQ(FindNow("busy").receipt.state, ReceiptState::kPrinting);
  Settled settled = SettleNow("busy", printed);
  EXPECT_EQ(settled.kind, Settled::Kind::kNotInDoubt);
  EXPECT_EQ(settled.receipt.state, ReceiptState::kPrinting);
  Hold(false);
  EXPECT_EQ(Await(busy).receipt.state, ReceiptState::kPrinted);
  // A decision that cannot be written changes nothing.
  failing_vfs::FailFrom(0, true);
  settled = SettleNow("yes", printed);
  EXPECT_EQ(settled.kind, Settled::Kind::kJournalUnwritable);
  EXPECT_NE(settled.reason.find("the disk is full"), std::string::npos) << settled.reason;
  EXPECT_NE(desk_->journal_problem().find("the disk is full"), std::string::npos) << desk_->journal_problem();
  failing_vfs::Heal();
  // Asked after the journal works again: the decision that failed has left no trace, and "yes" can
  // still be settled below.
  EXPECT_FALSE(FindNow("yes").receipt.resolution);

  // The order counts: the third case tries to reverse the first and gets the earlier decision
  // back. `printed` is false both for a decision of not printed and for no decision, as with
  // "busy", which is printed but was not settled.
  const struct {
    const char* id;
    Resolution resolution;
    Settled::Kind kind;
    ReceiptState state;
    bool printed;  // the decision the answer carries
  } cases[] = {
      {"yes", printed, Settled::Kind::kSettled, ReceiptState::kPrinted, true},
      {"no", not_printed, Settled::Kind::kSettled, ReceiptState::kInDoubt, false},
      {"yes", not_printed, Settled::Kind::kSettledBefore, ReceiptState::kPrinted, true},
      {"busy", printed, Settled::Kind::kNotInDoubt, ReceiptState::kPrinted, false},
      {"none", printed, Settled::Kind::kUnknown, ReceiptState::kInDoubt, false},
  };
  for (const auto& c : cases) {
    settled = SettleNow(c.id, c.resolution);
    EXPECT_EQ(settled.kind, c.kind) << c.id << ": " << settled.reason;
    EXPECT_EQ(settled.receipt.state, c.state) << c.id;
    EXPECT_EQ(settled.receipt.resolution && settled.receipt.resolution->printed, c.printed) << c.id;
  }
  // The writes that went through since Heal() have cleared the problem reported before.
  EXPECT_EQ(desk_->journal_problem(), "");
  // Settled either way, neither is in doubt any longer.
  std::vector<JournalReceipt> in_doubt;
  ASSERT_TRUE(InDoubtNow(in_doubt));
  EXPECT_TRUE(in_doubt.empty());
  // Printed: a retry replays it. Not printed: it is printed anew.
  auto retried = Post(BodyFor("yes"));
  const Submitted replay = Await(retried);
  EXPECT_TRUE(replay.replay);
  EXPECT_EQ(replay.receipt.state, ReceiptState::kPrinted);
  ASSERT_TRUE(replay.receipt.resolution);
  EXPECT_EQ(replay.receipt.resolution->note, "came out whole");
  Hold(true);
  auto anew = Post(BodyFor("no"));
  // "busy" used the first four exchanges, so the fifth is the first command of "no".
  WaitForPrinting(anew, 4);
  std::vector<ReceiptSummary> recent;
  ASSERT_TRUE(RecentNow(std::nullopt, 10, recent));
  ASSERT_EQ(recent.size(), 3u);
  // The new attempt stands last, after "busy", though the id was accepted before it.
  EXPECT_EQ(recent[2].id + "=" + std::string(StateName(recent[2].state)), "no=printing");
  Hold(false);
  const Submitted again = Await(anew);
  EXPECT_FALSE(again.replay);
  EXPECT_EQ(again.receipt.state, ReceiptState::kPrinted);
  desk_.reset();
  io_.restart();
  io_.poll();
  StartDesk();
  EXPECT_EQ(FindNow("yes").receipt.state, ReceiptState::kPrinted);
  EXPECT_TRUE(FindNow("yes").receipt.resolution);
  EXPECT_EQ(FindNow("no").receipt.state, ReceiptState::kPrinted);
  // The new attempt has replaced the old decision in the journal too, not just in memory.
  EXPECT_FALSE(FindNow("no").receipt.resolution);
  const std::lock_guard<std::mutex> lock(link_.mutex);
  // Four for "busy" and four for the new attempt at "no"; the settled "yes" was replayed without
  // printing.
  EXPECT_EQ(link_.sent.size(), 8u);
}

// While another receipt prints, the list shows those waiting behind it as
// queued: one received exactly at `since` among them, and an id settled as
// not printed and posted again as its new attempt, not its old decision.
TEST_F(Desk, TheListShowsTheQueueAsItStands) {
  settings_.journal.imports = {folder_ + "/kelvora-serve-journal.jsonl"};
  {
    std::ofstream journal(settings_.journal.imports[0], std::ios::binary);
    const std::string receipt_json = ReadPost(BodyFor("again"), receipt_document::CheckSettings()).receipt_json;
    journal << AcceptedRecord({"again", "2026-12-23T09:00:00.000Z", 1, receipt_json, ReceiptState::kQueued, {},
                               std::nullopt})
            << "\n";
  }
  StartDesk();
  // Settled first, since an id still in doubt would be answered by a replay and not queued again.
  ASSERT_EQ(SettleNow("again", {false, "jammed", "2026-12-23T09:30:00.000Z"}).kind, Settled::Kind::kSettled);
  Hold(true);
  auto blocker = Post(BodyFor("blocker"));
  WaitForPrinting(blocker);
  auto queued = Post(BodyFor("queued"));
  auto posted_again = Post(BodyFor("again"));
  // Writes the list as one line, so that order, states and leftover decisions are compared
  // together.
  const auto listed = [this](std::optional<int64_t> since) {
    std::vector<ReceiptSummary> recent;
    EXPECT_TRUE(RecentNow(since, 10, recent));
    std::string shown;
    for (const ReceiptSummary& summary : recent) {
      shown += summary.id + "=" + std::string(StateName(summary.state)) + (summary.resolution ? "+decision" : "") + " ";
    }
    return shown;
  };
  EXPECT_EQ(listed(std::nullopt), "blocker=printing queued=queued again=queued ");
  // Post() receives every receipt at 2026-12-23T10:00:00.000Z.
  int64_t received = 0;
  ASSERT_TRUE(ParseUtcTime("2026-12-23T10:00:00.000Z", received));
  // "again" was first received at 09:00, before this bound; it is listed because its new attempt
  // came at 10:00.
  EXPECT_EQ(listed(received), "blocker=printing queued=queued again=queued ");
  // One unit later leaves out all three, which shows that the bound itself is included.
  EXPECT_EQ(listed(received + 1), "");
  Hold(false);
  for (auto* answer : {&blocker, &queued, &posted_again}) EXPECT_EQ(Await(*answer).receipt.state, ReceiptState::kPrinted);
}

TEST_F(Desk, AJournalThatCannotBeWrittenSendsNothingUntilItCanAgain) {
  failing_vfs::Install();
  StartDesk();
  // Only after the start, which has to write its database undisturbed.
  failing_vfs::FailFrom(0, true);
  auto full = Post(BodyFor("r1"));
  const Submitted refused = Await(full);
  EXPECT_EQ(refused.kind, Submitted::Kind::kNotAccepted);
  EXPECT_NE(refused.reason.find("the disk is full"), std::string::npos) << refused.reason;
  EXPECT_NE(desk_->journal_problem().find("the disk is full"), std::string::npos) << desk_->journal_problem();
  EXPECT_EQ(FindNow("r1").kind, Found::Kind::kUnknown);
  auto still = Post(BodyFor("r1"));
  // Refused for the same reason as before, and neither a conflict nor a replay: the first refusal
  // left nothing under the id.
  EXPECT_EQ(Await(still).kind, Submitted::Kind::kNotAccepted);
  failing_vfs::Heal();
  auto freed = Post(BodyFor("r1"));
  EXPECT_EQ(Await(freed).receipt.state, ReceiptState::kPrinted);
  EXPECT_EQ(desk_->journal_problem(), "");
  const std::lock_guard<std::mutex> lock(link_.mutex);
  EXPECT_EQ(link_.sent, kTeaCommands);
  // The two refused posts did not even open the port: the journal has to take the receipt before
  // the printer is approached.
  EXPECT_EQ(link_.opened, 1);
}

}  // namespace
}  // namespace serve
