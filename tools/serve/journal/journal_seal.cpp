/*
 * Turns a seal into a fixed-size text slot with a checksum and back, and keeps two such slots in
 * one file. SealFile::Read comes first: it sets the path and finds the whole slot with the highest
 * write number. SealFile::Write relies on what Read left behind, making the file if none was
 * usable and otherwise overwriting the slot that is not the newest. The write number and newest
 * slot advance only after a write succeeds, so a retry after a failure goes to the same slot
 * again.
 */
#include "journal/journal_seal.h"

#include <cstdio>
#include <optional>
#include <random>

#include "json.h"
#include "json_writer.h"
#include "platform/serve_platform.h"
#include "text_rules.h"

namespace serve {
namespace {

// Part of the checked text as well as the format's mark: a slot that starts otherwise, such as one
// of zeros, holds no seal.
constexpr std::string_view kFirstLine = "kelvora-serve seal 1\n";
constexpr int kSlots = 2;

uint32_t Checksum(std::string_view text) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and the
    // same text would hash differently there.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string Hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The text after `name` and a space on the line at `at`, which moves on to
// the next line; false when the line is not that one.
bool TakeLine(std::string_view text, std::size_t& at, std::string_view name, std::string_view& value) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  const std::string_view line = text.substr(at, end - at);
  // The length test comes first so that line[name.size()] exists. The value may still be empty.
  if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ' ') return false;
  value = line.substr(name.size() + 1);
  at = end + 1;
  return true;
}

bool IsHex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A count as the seal writes it: decimal, at most 18 digits.
bool ParseCount(std::string_view text, uint64_t& count) {
  // 18 digits stay below 10^18, so the count also fits the int64_t that ParseSealSlot casts it to.
  const std::optional<uint64_t> parsed = text_rules::ParseDecimal(text, {.max_digits = 18});
  if (parsed) count = *parsed;
  return parsed.has_value();
}

}  // namespace

std::string SealPathOf(const std::string& database) { return database + "-seal"; }

std::string NewJournalIdentity() {
  std::random_device source;
  std::string identity;
  // Four parts of eight digits make the 32 that ParseSealSlot demands.
  for (int part = 0; part < 4; ++part) identity += Hex32(static_cast<uint32_t>(source()));
  return identity;
}

std::string SealSlot(const Seal& seal, uint64_t write) {
  const auto text_of = [&](std::string_view last) {
    std::string text(kFirstLine);
    text += "write " + std::to_string(write) + "\n";
    text += "journal " + seal.journal + "\n";
    text += "receipts " + std::to_string(seal.receipts) + "\n";
    text += "last " + json::JsonString(last) + "\n";
    return text + "check " + Hex32(Checksum(text)) + "\n";
  };
  std::string text = text_of(seal.last);
  // An id too long for the slot is left out: the count alone still refuses.
  if (text.size() > kSealSlotBytes) text = text_of("");
  // Zeros fill the slot, so a shorter seal leaves no tail of the longer one it overwrites; parsing
  // stops after the check line.
  text.resize(kSealSlotBytes, '\0');
  return text;
}

// `seal` is assigned only when the whole slot holds, but `write` may already be changed when this
// returns false.
bool ParseSealSlot(std::string_view slot, Seal& seal, uint64_t& write) {
  if (!slot.starts_with(kFirstLine)) return false;
  std::size_t at = kFirstLine.size();
  std::string_view written, journal, receipts, last, check;
  if (!TakeLine(slot, at, "write", written) || !TakeLine(slot, at, "journal", journal) ||
      !TakeLine(slot, at, "receipts", receipts) || !TakeLine(slot, at, "last", last)) {
    return false;
  }
  // The check covers the slot's text from its first byte through the end of the "last" line, just
  // as SealSlot computed it.
  const std::size_t checked = at;
  uint64_t count = 0;
  if (!TakeLine(slot, at, "check", check) || !IsHex(check, 8) || check != Hex32(Checksum(slot.substr(0, checked))) ||
      !IsHex(journal, 32) || !ParseCount(written, write) || !ParseCount(receipts, count)) {
    return false;
  }
  const json::ParseResult id = json::ParseJson(last);
  if (!id.error.empty() || id.value.kind != json::Kind::kString) return false;
  seal = {std::string(journal), static_cast<int64_t>(count), id.value.text};
  return true;
}

SealFile::~SealFile() {
  if (file_ != kNoFile) calls_->close(file_);
}

SealRead SealFile::Read(const std::string& path, Seal& seal, std::string& why) {
  path_ = path;
  char area[kSlots * kSealSlotBytes + 1];
  const receipt::SettingsFileRead read = ReadFileAtStart(path, area, sizeof area);
  switch (read.state) {
    case receipt::SettingsFileRead::State::kMissing: return SealRead::kMissing;
    case receipt::SettingsFileRead::State::kUnreadable: why = read.why; return SealRead::kUnreadable;
    case receipt::SettingsFileRead::State::kRead: break;
  }
  // A damaged file is made anew at the next write.
  if (read.size != sizeof area - 1) {
    // The length must be exact, 2 * 512 = 1024 bytes, even if one slot would parse.
    why = "it is " + std::to_string(read.size) + " bytes long, not " + std::to_string(sizeof area - 1);
    return SealRead::kDamaged;
  }
  // With write 7 in slot 0 and write 8 in slot 1, slot 1 wins, and the next Write puts number 9
  // into slot 0.
  for (int slot = 0; slot < kSlots; ++slot) {
    Seal found;
    uint64_t write = 0;
    if (ParseSealSlot(std::string_view(area + static_cast<std::size_t>(slot) * kSealSlotBytes, kSealSlotBytes), found, write) &&
        (newest_slot_ < 0 || write > newest_write_)) {
      seal = std::move(found);
      newest_write_ = write;
      newest_slot_ = slot;
    }
  }
  if (newest_slot_ >= 0) {
    exists_ = true;
    return SealRead::kRead;
  }
  why = "neither of its two seals is whole";
  return SealRead::kDamaged;
}

bool SealFile::Write(const Seal& seal, std::string& error) {
  std::string why;
  const uint64_t write = newest_write_ + 1;
  bool ok = false;
  if (!exists_) {
    // Made whole: a cut before its rename leaves no seal, as before.
    const std::string slots = SealSlot(seal, write) + std::string(kSealSlotBytes, '\0');
    // The zeroed second slot gives the file the full length that Read requires, and leaves slot 0
    // as the only seal.
    ok = ReplaceFileDurably(path_, slots, why, *calls_);
    if (ok) {
      exists_ = true;
      newest_slot_ = 0;
    }
  } else if (file_ != kNoFile || calls_->open_existing(path_, file_, why)) {
    // A failed or torn write can spoil only the older slot. The file is opened once, and its
    // handle then serves later writes until the destructor closes it.
    const int slot = newest_slot_ == 0 ? 1 : 0;
    ok = calls_->write_at(file_, static_cast<uint64_t>(slot) * kSealSlotBytes, SealSlot(seal, write), why);
    if (ok) newest_slot_ = slot;
  }
  if (ok) {
    newest_write_ = write;
    return true;
  }
  error = "the journal's seal " + path_ + " cannot be written: " + why;
  return false;
}

}  // namespace serve
