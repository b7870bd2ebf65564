#include "trace.h"

namespace receipt {

namespace {

// Room for the longest command line: a 220-byte text as hex and with every
// byte escaped, with the time, names and numbers around it.
constexpr std::size_t kLineCapacity = 2048;
constexpr std::string_view kCutMark = "...";
constexpr std::size_t kStatusBytes = 6;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// A line built in place, so that tracing never allocates. Text that does not
// fit is dropped and the line ends with "...".
class Line {
 public:
  void Append(std::string_view text) {
    for (const char c : text) Append(c);
  }

  void Append(char c) {
    if (size_ < kLineCapacity - kCutMark.size() - 1) {
      data_[size_++] = c;
    } else {
      cut_ = true;
    }
  }

  void AppendDecimal(int64_t value) {
    char digits[20];
    std::size_t count = 0;
    // Unsigned negation takes INT64_MIN whole.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Append('-');
    while (count > 0) Append(digits[--count]);
  }

  // At least `width` digits, zeros in front.
  void AppendPadded(int value, int width) {
    char digits[11];
    int count = 0;
    auto magnitude = static_cast<unsigned>(value < 0 ? 0 : value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0 && count < 10);
    for (int i = count; i < width; ++i) Append('0');
    while (count > 0) Append(digits[--count]);
  }

  void AppendHex(unsigned char byte) {
    Append(kHexDigits[byte >> 4]);
    Append(kHexDigits[byte & 0xF]);
  }

  // Ends the line; returns its bytes.
  std::string_view Finish() {
    if (cut_) {
      for (const char c : kCutMark) data_[size_++] = c;
    }
    data_[size_++] = '\n';
    return {data_, size_};
  }

 private:
  char data_[kLineCapacity];
  std::size_t size_ = 0;
  bool cut_ = false;
};

bool IsHidden(std::size_t index, HiddenBytes hidden) {
  return index >= hidden.offset && index - hidden.offset < hidden.length;
}

// Printable ASCII as it is; a tab as \t; every other byte, the backslash and
// the quote as \xHH, so that the line stays one line of plain ASCII.
void AppendShownText(Line& line, std::string_view text, HiddenBytes hidden) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsHidden(i, hidden)) {
      line.Append('*');
    } else if (byte == '\t') {
      line.Append("\\t");
    } else if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
      line.Append(static_cast<char>(byte));
    } else {
      line.Append("\\x");
      line.AppendHex(byte);
    }
  }
}

void AppendHexText(Line& line, std::string_view text, HiddenBytes hidden) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHidden(i, hidden)) {
      line.Append("**");
    } else {
      line.AppendHex(static_cast<unsigned char>(text[i]));
    }
  }
}

// "2026-12-22 07:34:41.123 Redovna_smetka "
void BeginLine(Line& line, LocalTimeSource clock, const char* function) {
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
  body(line);
  const std::string_view text = line.Finish();
  // A trace that cannot be written is given up for the call, silently: the
  // receipt must not notice it.
  if (!files_->Append(file_, text.data(), text.size())) Close();
}

void Trace::Open(const std::string& path, LocalTimeSource clock, const TraceFileFunctions& files) noexcept {
  Close();
  if (path.empty() || clock == nullptr) return;
  files_ = &files;
  file_ = files.Open(path.c_str());
  clock_ = clock;
}

void Trace::Close() noexcept {
  if (file_ == kNoFile) return;
  files_->Close(file_);
  file_ = kNoFile;
}

void Trace::NoteOpened(const char* function, int32_t Port, int32_t handle) noexcept {
  WriteLine(function, [&](Line& line) {
    line.Append("open Port=");
    line.AppendDecimal(Port);
    line.Append(" handle=");
    line.AppendDecimal(handle);
    if (handle == 0) line.Append(" (the port did not open)");
  });
}

void Trace::NoteCommand(const char* function, int32_t handle, int32_t SequenceNumber, std::string_view text,
                        HiddenBytes hidden, int32_t result, const char* ReplyStatus) noexcept {
  WriteLine(function, [&](Line& line) {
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
      for (std::size_t i = 0; i < kStatusBytes; ++i) line.AppendHex(static_cast<unsigned char>(ReplyStatus[i]));
    }
  });
}

void Trace::NoteClosed(const char* function, int32_t handle, int32_t result) noexcept {
  WriteLine(function, [&](Line& line) {
    line.Append("close handle=");
    line.AppendDecimal(handle);
    line.Append(" result=");
    line.AppendDecimal(result);
  });
}

void Trace::NoteRefused(const char* function, std::string_view why) noexcept {
  WriteLine(function, [&](Line& line) {
    line.Append("refused: ");
    AppendShownText(line, why, {});
  });
}

void Trace::NoteFailed(const char* function, std::string_view what) noexcept {
  WriteLine(function, [&](Line& line) {
    line.Append("failed: ");
    line.Append(what);
  });
}

}  // namespace receipt
