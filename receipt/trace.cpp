#include "trace.h"

#include "command_grammar.h"
#include "text_area.h"
#include "wire.h"

namespace receipt {

namespace {

// Room for the longest command line: a 220-byte text as hex and with every
// byte escaped, with the time, names and numbers around it.
constexpr std::size_t kLineCapacity = 2048;
constexpr std::string_view kCutMark = "...";
// A longer line keeps this much of its text, then the cut mark.
constexpr std::size_t kMaxLineText = kLineCapacity - kCutMark.size() - 1;

// Lines are built in a fixed area, with room for the line end.
using Line = FixedText<kLineCapacity + 8>;

bool IsHidden(std::size_t index, HiddenBytes hidden) {
  return index >= hidden.offset && index - hidden.offset < hidden.length;
}

// Printable ASCII as it is; a tab as \t; every other byte, the backslash and
// the quote as \xHH, so that the line stays one line of plain ASCII.
void AppendShownText(TextArea& line, std::string_view text, HiddenBytes hidden) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsHidden(i, hidden)) {
      line.Append(kHiddenByteMark);
    } else if (byte == '\t') {
      line.Append("\\t");
    } else if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
      line.Append(static_cast<char>(byte));
    } else {
      line.Append("\\x");
      line.AppendHex(byte, 2);
    }
  }
}

void AppendHexText(TextArea& line, std::string_view text, HiddenBytes hidden) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHidden(i, hidden)) {
      line.Append(kHiddenByteHex);
    } else {
      line.AppendHex(static_cast<unsigned char>(text[i]), 2);
    }
  }
}

// "2026-12-22 07:34:41.123 Redovna_smetka "
void BeginLine(TextArea& line, LocalTimeSource clock, const char* function) {
  const LocalTime now = clock();
  line.AppendPadded(now.year, 4);
  line.Append('-');
  line.AppendPadded(now.month, 2);
  line.Append('-');
  line.AppendPadded(now.day, 2);
  line.Append(' ');
  line.AppendPadded(now.hour, 2);
  line.Append(':');
  line.AppendPadded(now.minute, 2);
  line.Append(':');
  line.AppendPadded(now.second, 2);
  line.Append('.');
  line.AppendPadded(now.millisecond, 3);
  line.Append(' ');
  line.Append(function);
  line.Append(' ');
}

}  // namespace

template <typename Body>
void Trace::WriteLine(const char* function, Body&& body) noexcept {
  if (!IsOn()) return;
  Line line;
  BeginLine(line, clock_, function);
  body(static_cast<TextArea&>(line));
  const std::string_view end = files_->line_end;
  if (line.IsCut() || line.size() > kMaxLineText) {
    line.Truncate(kMaxLineText);
    line.Append(kCutMark);
  }
  line.Append(end);
  // A trace that cannot be written is given up for the call, silently: the
  // receipt must not notice it.
  if (!files_->Append(file_, line.c_str(), line.size())) Close();
}

void Trace::Open(const char* path, LocalTimeSource clock, const TraceFileFunctions& files) noexcept {
  Close();
  if (path == nullptr || path[0] == '\0' || clock == nullptr) return;
  files_ = &files;
  file_ = files.Open(path);
  clock_ = clock;
}

void Trace::Close() noexcept {
  if (file_ == kNoFile) return;
  files_->Close(file_);
  file_ = kNoFile;
}

void Trace::NoteCall(const char* function, std::string_view version) noexcept {
  WriteLine(function, [&](TextArea& line) {
    line.Append("call Kelvora ");
    line.Append(version);
  });
}

void Trace::NoteOpened(const char* function, int32_t Port, int32_t handle) noexcept {
  WriteLine(function, [&](TextArea& line) {
    line.Append("open Port=");
    line.AppendDecimal(Port);
    line.Append(" handle=");
    line.AppendDecimal(handle);
    if (handle == 0) line.Append(" (the port did not open)");
  });
}

void Trace::NoteCommand(const char* function, int32_t handle, int32_t SequenceNumber, std::string_view text,
                        HiddenBytes hidden, int32_t result, const char* ReplyStatus) noexcept {
  WriteLine(function, [&](TextArea& line) {
    line.Append("command handle=");
    line.AppendDecimal(handle);
    line.Append(" seq=");
    line.AppendDecimal(SequenceNumber);
    line.Append(" hex=");
    AppendHexText(line, text, hidden);
    line.Append(" text=\"");
    AppendShownText(line, text, hidden);
    line.Append("\" result=");
    line.AppendDecimal(result);
    // Only an accepted reply has filled the status area.
    if (result == 0 && ReplyStatus != nullptr) {
      line.Append(" status=");
      for (int i = 0; i < wire::kStatusBytes; ++i) line.AppendHex(static_cast<unsigned char>(ReplyStatus[i]), 2);
    }
  });
}

void Trace::NoteClosed(const char* function, int32_t handle, int32_t result) noexcept {
  WriteLine(function, [&](TextArea& line) {
    line.Append("close handle=");
    line.AppendDecimal(handle);
    line.Append(" result=");
    line.AppendDecimal(result);
  });
}

void Trace::NoteRefused(const char* function, std::string_view why) noexcept {
  WriteLine(function, [&](TextArea& line) {
    line.Append("refused: ");
    AppendShownText(line, why, {});
  });
}

}  // namespace receipt
