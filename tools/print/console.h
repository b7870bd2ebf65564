// The console that shows kelvora-print's UTF-8 output.
#pragma once

namespace print {

// While it lives, a Windows console shows the program's output as UTF-8
// (Cyrillic item texts in a message or a dry run); the console's own code
// page comes back afterwards. Nothing to do elsewhere.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  unsigned previous_ = 0;
};

}  // namespace print
