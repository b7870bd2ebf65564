// The journal's seal: a small file beside the database that says which
// journal it is and how many receipts it has accepted, written durably
// after each receipt's accepted record and before the port opens. The
// database alone cannot tell that it lost its write-ahead log, was cut, or
// was put back from an older copy: held against its seal at each start, a
// journal that knows fewer receipts than it once did is refused, so that no
// id it forgot is printed again.
//
// The file holds two slots of kSealSlotBytes, each a whole seal with its
// own check and a write number; a write goes into the slot that does not
// hold the newest seal, in place, so that a power cut at any byte leaves
// the newest seal or the one before it, and a receipt takes no new space on
// the disk. Only the first write makes the file, whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/durable_file.h"

namespace serve {

inline constexpr std::size_t kSealSlotBytes = 512;

struct Seal {
  std::string journal;   // the identity made with the database and kept in it
  int64_t receipts = 0;  // attempts accepted
  std::string last;      // the id accepted last; empty when none, or too long to keep
};

// The seal of the database at `database`: "<database>-seal".
std::string SealPathOf(const std::string& database);

// A new journal's identity: 32 hexadecimal digits from the platform's
// random source.
std::string NewJournalIdentity();

// One slot's text, `write` its write number; and back, false for a slot
// that holds no whole seal.
std::string SealSlot(const Seal& seal, uint64_t write);
bool ParseSealSlot(std::string_view slot, Seal& seal, uint64_t& write);

enum class SealRead : uint8_t { kMissing, kRead, kDamaged, kUnreadable };

// The seal file of one journal, kept open from its first write on.
class SealFile {
 public:
  explicit SealFile(const DurableFileCalls& calls = PlatformDurableFileCalls()) : calls_(&calls) {}
  ~SealFile();
  SealFile(const SealFile&) = delete;
  SealFile& operator=(const SealFile&) = delete;

  // Reads the newest seal at `path`; `why` says what is wrong when the file
  // is damaged or cannot be read. The next Write goes to `path`.
  SealRead Read(const std::string& path, Seal& seal, std::string& why);
  // Writes `seal` as the newest; false, with a message for people, when it
  // could not (the newest seal is then the one before).
  bool Write(const Seal& seal, std::string& error);

 private:
  const DurableFileCalls* calls_;
  std::string path_;
  FileHandle file_ = kNoFile;
  bool exists_ = false;
  uint64_t newest_write_ = 0;
  int newest_slot_ = -1;  // none holds a seal
};

}  // namespace serve
