#include "journal/journal_import.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "journal/journal_lines.h"
#include "journal/journal_place.h"
#include "journal/journal_tables.h"
#include "json_writer.h"
#include "platform/utc_time.h"

namespace serve {
namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
// What a line longer than kMaxImportLineBytes keeps of its end: room for
// the longest record the next one can be.
constexpr std::size_t kKeptEndBytes = kMaxImportLineBytes / 2;
// The port of an attempt whose records name none, when no accepted record
// does either: the service's first port.
constexpr int64_t kUnknownPort = 1;

// The ids' attempts still open but the one read last (Importer::OpenAttempt).
constexpr const char* kOpenTable =
    "CREATE TEMP TABLE IF NOT EXISTS import_open (id TEXT PRIMARY KEY, attempt INTEGER NOT NULL, "
    "orphan INTEGER NOT NULL, commands INTEGER NOT NULL, displaced INTEGER NOT NULL) WITHOUT ROWID";
// Emptied at the end rather than dropped: a table cannot be dropped while
// the caller still holds a statement open.
constexpr const char* kEmptyOpenTable = "DELETE FROM temp.import_open";

// The lines of a file, each at most kMaxImportLineBytes: of a longer one,
// only its last kKeptEndBytes.
class LineReader {
 public:
  explicit LineReader(FileReader& file) : file_(file) {}

  // The next line, without its "\n"; false at the end of the file or when
  // it cannot be read (`failed`). `cut` says that the line is longer than
  // kMaxImportLineBytes and lost its start.
  bool Next(std::string& line, bool& cut) {
    line.clear();
    cut = false;
    bool any = false;
    while (true) {
      if (at_ == end_) {
        const int64_t got = file_.Read(buffer_.data(), buffer_.size());
        if (got <= 0) {
          failed_ = got < 0;
          // The last line, when the file does not end in "\n".
          return any && !failed_;
        }
        at_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      any = true;
      const char* start = buffer_.data() + at_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
      const std::size_t size = newline != nullptr ? static_cast<std::size_t>(newline - start) : end_ - at_;
      Append(line, std::string_view(start, size), cut);
      at_ += size;
      if (newline != nullptr) {
        ++at_;
        return true;
      }
    }
  }
  bool failed() const { return failed_; }

 private:
  static void Append(std::string& line, std::string_view piece, bool& cut) {
    if (line.size() + piece.size() > kMaxImportLineBytes) {
      cut = true;
      if (piece.size() >= kKeptEndBytes) {
        line.assign(piece.substr(piece.size() - kKeptEndBytes));
        return;
      }
      line.erase(0, line.size() - (kKeptEndBytes - piece.size()));
    }
    line.append(piece);
  }

  FileReader& file_;
  std::vector<char> buffer_ = std::vector<char>(kReadBytes);
  std::size_t at_ = 0, end_ = 0;
  bool failed_ = false;
};

// The records of the files into the database, one at a time.
class Importer {
 public:
  Importer(SqliteConnection& db, const std::function<void(const ImportNote&)>& report)
      : db_(db), report_(report) {}

  // Reads the file at `path` to its end.
  Importing File(const std::string& path, std::size_t& imported, std::string& error) {
    std::string what;
    if (KindOfPath(path, what) != PathKind::kRegular) {
      error = "the JSON-lines journal " + path + " of earlier builds to import is " + (what.empty() ? "missing" : what);
      return Importing::kUnreadable;
    }
    FileReader file;
    if (!file.Open(path)) {
      error = "the JSON-lines journal " + path + " of earlier builds cannot be read";
      return Importing::kUnreadable;
    }
    LineReader lines(file);
    std::string line, damage;
    bool cut = false;
    uint64_t number = 0;
    const std::size_t before = imported_;
    JournalRecord record;
    while (lines.Next(line, cut)) {
      ++number;
      bool read = !cut && ReadJournalRecord(line, record, damage);
      if (!read && (cut || !damage.empty())) {
        if (cut) damage = "longer than " + std::to_string(kMaxImportLineBytes >> 20) + " MiB";
        read = ReadRecordAtEnd(line, cut ? 0 : 1, record);
        report_({ImportNote::Kind::kDamagedLine, path, number, {},
              "line " + std::to_string(number) + " of " + path + " is no whole record and was passed over (" +
                  damage + ")" + (read ? "; the whole record at its end was read" : "")});
      }
      if (read && !Take(record, path, number)) return Importing::kNotWritten;
    }
    if (lines.failed()) {
      error = "the JSON-lines journal " + path + " of earlier builds cannot be read past line " + std::to_string(number);
      return Importing::kUnreadable;
    }
    if (!Done(noted_, path, static_cast<int64_t>(imported_ - before), UtcNow())) return Importing::kNotWritten;
    imported += imported_ - before;
    return Importing::kImported;
  }

  // The attempts placed when no accepted record was read.
  bool End() {
    if (imported_ == 0 || placed_) return true;
    const std::string now = UtcNow();
    return Done(place_, now, MillisecondsOf(now), kUnknownPort, INT64_MAX);
  }

 private:
  // An attempt open for the records of its id still to come.
  struct OpenAttempt {
    std::string id;
    int64_t attempt = 0;
    bool orphan = false;  // opened by a record that came without its accepted
    int64_t commands = 0;
    // The attempt that counted for the id before this one, when it may have
    // sent something: it counts again if this one ends sending nothing.
    int64_t displaced = 0;
  };

  bool Take(const JournalRecord& record, const std::string& path, uint64_t line) {
    const JournalReceipt& receipt = record.receipt;
    switch (record.kind) {
      case JournalRecord::Kind::kAccepted: {
        OpenAttempt open{receipt.id, 0, false, 0, 0};
        if (!Insert(receipt, open)) return false;
        const int64_t attempt = open.attempt;
        if (!placed_) {
          // The attempts opened so far came before any accepted record.
          if (!Done(place_, receipt.time, MillisecondsOf(receipt.time), int64_t{receipt.port}, attempt)) return false;
          placed_ = true;
        }
        last_time_ = receipt.time;
        last_port_ = receipt.port;
        ++imported_;
        return Opened(std::move(open));
      }
      case JournalRecord::Kind::kCommand: {
        if (!Find(receipt.id, path, line)) return false;
        const CommandOutcome& c = record.command;
        // The JSON lines knew only that no reply was accepted.
        return Done(command_, latest_->attempt, latest_->commands++, int64_t{c.SequenceNumber}, c.text,
                    int64_t{c.result}, c.status_hex, c.data_hex, std::string_view(c.result == 0 ? "" : "no reply"));
      }
      case JournalRecord::Kind::kFinished: {
        if (!Find(receipt.id, path, line)) return false;
        // An attempt without its accepted record stays in doubt, whatever
        // its end says: what it printed cannot be known.
        if (!latest_->orphan && !Done(finish_, latest_->attempt, StateName(record.state))) return false;
        // One that sent nothing gives way to the one before that may have.
        if (!latest_->orphan && record.state == ReceiptState::kPortUnavailable && latest_->displaced != 0 &&
            !(Done(stop_counting_, latest_->attempt) && Done(count_again_, latest_->displaced))) {
          return false;
        }
        latest_.reset();
        return true;
      }
      case JournalRecord::Kind::kResolved: return true;
    }
    return true;
  }

  // A new attempt of `receipt.id`, which counts for it from now on, into
  // `open.attempt`.
  bool Insert(const JournalReceipt& receipt, OpenAttempt& open) {
    const Stepped step = stop_counting_id_.Rerun(receipt.id, StateName(ReceiptState::kPortUnavailable));
    if (step == Stepped::kRow) {
      open.displaced = stop_counting_id_.Integer(1) != 0 ? stop_counting_id_.Integer(0) : 0;
      if (stop_counting_id_.Step() != Stepped::kDone) return false;
    } else if (step != Stepped::kDone) {
      return false;
    }
    if (!Done(insert_, receipt.id, receipt.time, MillisecondsOf(receipt.time), int64_t{receipt.port},
              receipt.receipt_json)) {
      return false;
    }
    open.attempt = db_.LastInsertId();
    return true;
  }

  // `open` is the attempt of its id from now on. The one open last stays
  // in memory, any other in the TEMP table: an id is in one place at most.
  bool Opened(OpenAttempt open) {
    if (latest_ && latest_->id != open.id) {
      if (!Done(keep_, latest_->id, latest_->attempt, int64_t{latest_->orphan}, latest_->commands,
                latest_->displaced)) {
        return false;
      }
      ++kept_;
    }
    if (kept_ != 0 && (!latest_ || latest_->id != open.id)) {
      if (!Done(forget_, open.id)) return false;
      kept_ -= static_cast<std::size_t>(db_.Changes());
    }
    latest_ = std::move(open);
    return true;
  }

  // The attempt of `id` open now, in `latest_`; an attempt in doubt opened
  // for it when it has none.
  bool Find(const std::string& id, const std::string& path, uint64_t line) {
    if (latest_ && latest_->id == id) return true;
    if (kept_ != 0) {
      const Stepped step = kept_row_.Rerun(id);
      if (step == Stepped::kRow) {
        OpenAttempt kept{id, kept_row_.Integer(0), kept_row_.Integer(1) != 0, kept_row_.Integer(2),
                         kept_row_.Integer(3)};
        kept_row_.Reset();
        return Opened(std::move(kept));
      }
      if (step != Stepped::kDone) return false;
    }
    const std::string where = "line " + std::to_string(line) + " of " + path;
    const std::string receipt =
        json::JsonObject().String("damaged", "no whole accepted record before its record at " + where).Done();
    OpenAttempt open{id, 0, true, 0, 0};
    if (!Insert({id, last_time_, static_cast<int32_t>(last_port_), receipt, ReceiptState::kInDoubt, {}, std::nullopt},
                open)) {
      return false;
    }
    ++imported_;
    report_({ImportNote::Kind::kIdInDoubt, path, line, id,
             "id " + id + " at " + where +
                 " has records without a whole accepted record before them: imported in doubt, it is never sent "
                 "again until an operator settles it"});
    return Opened(std::move(open));
  }

  // Runs `statement` again with `values` to its end.
  template <typename... Values>
  static bool Done(Statement& statement, const Values&... values) {
    return statement.Rerun(values...) == Stepped::kDone;
  }

  SqliteConnection& db_;
  const std::function<void(const ImportNote&)>& report_;
  std::size_t imported_ = 0;
  // Whether an accepted record was read: until then, an attempt without
  // one takes its time and port from the next.
  bool placed_ = false;
  std::string last_time_;
  int64_t last_port_ = kUnknownPort;
  std::optional<OpenAttempt> latest_;
  std::size_t kept_ = 0;  // open attempts in the TEMP table
  static constexpr Statement::Use kMany = Statement::Use::kMany;
  Statement insert_{db_, kInsertAttempt, kMany};
  // The attempt that counted for the id, and whether it may have sent
  // something (?2: the state of one that sent nothing).
  Statement stop_counting_id_{db_,
                              "UPDATE receipts SET counts = 0 WHERE id = ?1 AND counts = 1 "
                              "RETURNING attempt, state IS NOT ?2",
                              kMany};
  Statement stop_counting_{db_, "UPDATE receipts SET counts = 0 WHERE attempt = ?1", kMany};
  Statement count_again_{db_, "UPDATE receipts SET counts = 1 WHERE attempt = ?1", kMany};
  Statement place_{db_, "UPDATE receipts SET received = ?1, received_ms = ?2, port = ?3 WHERE attempt < ?4", kMany};
  Statement keep_{db_,
                  "INSERT INTO temp.import_open (id, attempt, orphan, commands, displaced) VALUES (?1, ?2, ?3, ?4, ?5)",
                  kMany};
  Statement kept_row_{db_, "SELECT attempt, orphan, commands, displaced FROM temp.import_open WHERE id = ?1", kMany};
  Statement forget_{db_, "DELETE FROM temp.import_open WHERE id = ?1", kMany};
  Statement command_{db_,
                     "INSERT INTO commands (attempt, position, sequence_number, text, result, status, data, reason, "
                     "written) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)",
                     kMany};
  Statement finish_{db_, kRecordEnd, kMany};
  Statement noted_{db_, "INSERT INTO imports (file, receipts, time) VALUES (?1, ?2, ?3)", kMany};
};

}  // namespace

Importing ImportJournalFiles(sqlite3* db, const std::vector<std::string>& files,
                             const std::function<void(const ImportNote&)>& report,
                             const std::function<std::string()>& write_failure, std::size_t& imported,
                             std::string& error) {
  imported = 0;
  if (files.empty()) return Importing::kImported;
  SqliteConnection connection(db);
  if (!connection.Execute(kOpenTable)) {
    error = write_failure();
    return Importing::kNotWritten;
  }
  Importing outcome = Importing::kImported;
  Importer importer(connection, report);
  for (const std::string& file : files) {
    outcome = importer.File(file, imported, error);
    if (outcome != Importing::kImported) break;
  }
  if (outcome == Importing::kImported && !importer.End()) outcome = Importing::kNotWritten;
  if (outcome == Importing::kNotWritten) error = write_failure();
  if (outcome == Importing::kImported && !connection.Execute(kEmptyOpenTable)) {
    error = write_failure();
    return Importing::kNotWritten;
  }
  return outcome;
}

}  // namespace serve
