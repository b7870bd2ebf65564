// serial_win32_test: InitComm and CloseComm of the Win32 backend, the code
// Tamblin.dll is built from, over a scripted table of KERNEL32 calls. Each
// call of the opening fails in turn; every way out must close what it opened,
// so that the next open succeeds. Port::Discard drops what waits without
// waiting and leaves the port's time-outs as they were. Prints one line per failed check and a
// summary; the exit status is 0 only when every check held.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "serial.h"
#include "serial_calls_win32.h"
#include "tamblin.h"

namespace {

// Port handles count up from 0x1000 and start again there at each Reset, so this value stays apart
// from them and the write call can tell a message on standard error from output to the port.
HANDLE const kStandardError = reinterpret_cast<HANDLE>(0x2000);

// One COM port as the backend sees it through its calls. Opened with share
// mode 0, a port that is open refuses every further opener.
struct FakePort {
  int next_handle = 0x1000;
  int open_handle = 0;  // 0: not open
  int closes = 0;
  char opened_name[64] = {};
  // The share mode and the flags start as all ones because 0 is what the opening is expected to
  // pass for both: a 0 found afterwards must have been stored by the CreateFileA call.
  DWORD access = 0, share = 0xFFFFFFFF, disposition = 0, flags = 0xFFFFFFFF;
  const void* security = nullptr;
  HANDLE model = nullptr;
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
  char standard_error[256] = {};
  size_t error_length = 0;
  // The calls by name, in order, and the one that fails (with its kind).
  const char* calls[32] = {};
  int call_count = 0;
  const char* failing = nullptr;
  bool open_gives_null = false;
  int misuse = 0;  // calls on a handle that is not open
  // What waits to be read, and the reads that would wait for more.
  DWORD waiting = 0;
  // The fake never blocks. It counts the reads made under time-outs that could make a real port
  // wait, and the test of Discard expects none.
  int waiting_reads = 0;
};

// The lambdas of kWin32Calls capture nothing, so they all act on this one global. A test that did
// not call Reset first would begin with what the test before it left.
FakePort fake;

// Records the call and tells whether the script makes it fail. The record comes first, so a
// failing call is in the list too. Every call of the scripted name fails, not just the first one.
// The list stops at 32 entries, and call_count stops with it.
bool Fails(const char* call) {
  if (fake.call_count < 32) fake.calls[fake.call_count++] = call;
  return fake.failing != nullptr && strcmp(fake.failing, call) == 0;
}

// Callers write Fails(...) || !IsOpen(...), so a call scripted to fail returns before its handle
// is looked at and cannot add to misuse. A null or invalid handle counts as misuse as well, which
// catches a close of something that was never opened.
bool IsOpen(HANDLE handle) {
  if (fake.open_handle != 0 && handle == reinterpret_cast<HANDLE>(static_cast<INT_PTR>(fake.open_handle))) return true;
  ++fake.misuse;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

// A port left as another program had it: every field set, none as the
// printer needs it.
DCB EarlierSettings() {
  DCB d{};
  d.DCBlength = sizeof d;
  // Each field that the opening is expected to change starts with a different value, for example
  // 1200 against 9600 baud and 7 against 8 data bits, so a field that InitComm forgot to set shows
  // up.
  d.BaudRate = 1200;
  d.fBinary = 1;
  d.fParity = 1;
  d.fOutxCtsFlow = 1;
  d.fOutxDsrFlow = 1;
  d.fDtrControl = DTR_CONTROL_HANDSHAKE;
  d.fDsrSensitivity = 1;
  d.fTXContinueOnXoff = 1;
  d.fOutX = 1;
  d.fInX = 1;
  d.fErrorChar = 1;
  d.fNull = 1;
  d.fRtsControl = RTS_CONTROL_HANDSHAKE;
  d.fAbortOnError = 1;
  d.XonLim = 11;
  d.XoffLim = 22;
  d.ByteSize = 7;
  d.Parity = EVENPARITY;
  d.StopBits = TWOSTOPBITS;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  d.ErrorChar = '?';
  d.EofChar = 0x1A;
  d.EvtChar = 0x7E;
  return d;
}

// In the order of the fields: read interval 7, read multiplier 3, read constant 9999, write
// multiplier 4, write constant 5. The values are all different, so a time-out written to the wrong
// field is noticed.
COMMTIMEOUTS EarlierTimeouts() { return COMMTIMEOUTS{7, 3, 9999, 4, 5}; }

void Reset() {
  fake = FakePort{};
  fake.dcb = EarlierSettings();
  fake.timeouts = EarlierTimeouts();
}

}  // namespace

namespace linklib {

// The lambdas are matched to the members of Win32Calls by position, so their order must follow
// that struct.
const Win32Calls kWin32Calls = {
    [](LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
       HANDLE model) -> HANDLE {
      // The arguments are stored before the outcome is decided, so a test can read the device name
      // even from an opening that fails.
      snprintf(fake.opened_name, sizeof fake.opened_name, "%s", name);
      fake.access = access;
      fake.share = share;
      fake.security = security;
      fake.disposition = disposition;
      fake.flags = flags;
      fake.model = model;
      // Fails stands first so that an opening refused because the port is already open is recorded
      // as a call too.
      if (Fails("CreateFileA") || fake.open_handle != 0) {
        SetLastError(fake.open_handle != 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      // open_handle stays 0 here, so the fake port is still closed: a backend that took NULL for a
      // good handle would be counted in misuse at its next call.
      if (fake.open_gives_null) return nullptr;
      // Each opening gets a new number, 0x1000 and then 0x1001, so a handle kept from an earlier
      // opening no longer passes IsOpen.
      fake.open_handle = fake.next_handle++;
      return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(fake.open_handle));
    },
    [](HANDLE port, DCB* dcb) -> BOOL {
      if (Fails("GetCommState") || !IsOpen(port)) return FALSE;
      *dcb = fake.dcb;
      return TRUE;
    },
    [](HANDLE port, DCB* dcb) -> BOOL {
      // A refused call leaves fake.dcb as it was; the check of the kept BaudRate relies on this.
      if (Fails("SetCommState") || !IsOpen(port)) return FALSE;
      fake.dcb = *dcb;
      return TRUE;
    },
    [](HANDLE port, COMMTIMEOUTS* timeouts) -> BOOL {
      if (Fails("GetCommTimeouts") || !IsOpen(port)) return FALSE;
      *timeouts = fake.timeouts;
      return TRUE;
    },
    [](HANDLE port, COMMTIMEOUTS* timeouts) -> BOOL {
      if (Fails("SetCommTimeouts") || !IsOpen(port)) return FALSE;
      fake.timeouts = *timeouts;
      return TRUE;
    },
    [](HANDLE handle) -> BOOL {
      if (Fails("CloseHandle") || !IsOpen(handle)) return FALSE;
      fake.open_handle = 0;
      ++fake.closes;
      return TRUE;
    },
    [](DWORD which) -> HANDLE { return which == STD_ERROR_HANDLE ? kStandardError : INVALID_HANDLE_VALUE; },
    [](HANDLE file, void*, DWORD count, DWORD* got, OVERLAPPED*) -> BOOL {
      *got = 0;
      if (Fails("ReadFile") || !IsOpen(file)) return FALSE;
      const COMMTIMEOUTS& t = fake.timeouts;
      // Win32 returns from a read at once, with whatever has already arrived, only when the
      // interval is MAXDWORD and both read totals are 0. Any other setting may wait, so the read
      // is counted.
      if (t.ReadIntervalTimeout != MAXDWORD || t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
        ++fake.waiting_reads;
      }
      *got = count < fake.waiting ? count : fake.waiting;
      // Only the count is modelled; the buffer is not filled. With 600 bytes waiting, reads of 256
      // get 256, 256, 88 and then 0.
      fake.waiting -= *got;
      return TRUE;
    },
    [](HANDLE file, const void* data, DWORD count, DWORD* written, OVERLAPPED*) -> BOOL {
      *written = 0;
      // Handled ahead of Fails, so messages neither appear in the list of calls nor disturb the
      // number of calls that a test expects.
      if (file == kStandardError) {
        // Keeps one byte for the terminating zero: the buffer of 256 takes 255 characters in
        // total, and a write that would pass that is refused whole.
        if (fake.error_length + count >= sizeof fake.standard_error) return FALSE;
        memcpy(fake.standard_error + fake.error_length, data, count);
        fake.error_length += count;
        fake.standard_error[fake.error_length] = 0;
        *written = count;
        return TRUE;
      }
      if (Fails("WriteFile") || !IsOpen(file)) return FALSE;
      *written = count;
      return TRUE;
    },
    [](DWORD) { (void)Fails("Sleep"); },
};

}  // namespace linklib

namespace {

int checks = 0;
int failed = 0;

// A failed check is counted and printed but does not end the test, so the checks after it still
// run, even those that use a handle of 0.
void Check(bool holds, const char* which, const char* what) {
  ++checks;
  if (holds) return;
  ++failed;
  printf("FAIL %s: %s\n", which, what);
}

// DWORD values arrive cast to long, which has 32 bits on Windows. GENERIC_READ | GENERIC_WRITE,
// 0xC0000000, becomes -1073741824 on both sides, so the comparison holds although a message would
// show the negative number.
void CheckNumber(long got, long expected, const char* which, const char* what) {
  char text[160];
  snprintf(text, sizeof text, "%s is %ld, not %ld", what, got, expected);
  Check(got == expected, which, text);
}

void CheckText(const char* got, const char* expected, const char* which, const char* what) {
  char text[400];
  snprintf(text, sizeof text, "%s is \"%s\", not \"%s\"", what, got, expected);
  Check(strcmp(got, expected) == 0, which, text);
}

const char kCom3Failure[] = "Nemozam da go inicijaliziram COM3 portot!\n";

// Every call of an opening that succeeds, in its order, and whether InitComm
// still gives a handle when that call fails.
struct Step {
  const char* call;
  bool still_opens;
};
// Used twice: as the expected order of calls and as the source of the failure cases. A call added
// to the opening needs its row here, in its place.
const Step kOpeningSteps[] = {
    {"CreateFileA", false},
    {"GetCommState", false},
    // A driver that refuses the line settings: the port keeps its own, with
    // the read time-out.
    {"SetCommState", true},
    {"GetCommTimeouts", false},
    {"SetCommTimeouts", false},
};

void OpeningMakesTheCallsOfTheStepTable() {
  const char* which = "a successful opening";
  Reset();
  const int32_t handle = InitComm(3);
  Check(handle != 0, which, "InitComm gave 0");
  CheckNumber(fake.call_count, sizeof kOpeningSteps / sizeof kOpeningSteps[0], which, "the number of calls");
  // Bounded by both lengths, so a wrong number of calls, already reported above, does not lead to
  // a read past the end of the table.
  for (int i = 0; i < fake.call_count && i < static_cast<int>(sizeof kOpeningSteps / sizeof kOpeningSteps[0]); ++i) {
    CheckText(fake.calls[i], kOpeningSteps[i].call, which, "a call");
  }
  CheckText(fake.opened_name, "\\\\.\\COM3", which, "the device name");
  CheckNumber(static_cast<long>(fake.access), static_cast<long>(GENERIC_READ | GENERIC_WRITE), which, "the access");
  CheckNumber(static_cast<long>(fake.share), 0, which, "the share mode");
  Check(fake.security == nullptr && fake.model == nullptr, which, "security attributes or a template passed");
  CheckNumber(static_cast<long>(fake.disposition), OPEN_EXISTING, which, "the disposition");
  CheckNumber(static_cast<long>(fake.flags), 0, which, "the flags (overlapped input and output?)");
  CheckText(fake.standard_error, "", which, "standard error");

  // The fields the printer needs, the rest as the port had them.
  const DCB& d = fake.dcb;
  // Built afresh because SetCommState has overwritten fake.dcb by now.
  const DCB e = EarlierSettings();
  CheckNumber(static_cast<long>(d.BaudRate), 9600, which, "BaudRate");
  CheckNumber(d.ByteSize, 8, which, "ByteSize");
  CheckNumber(d.StopBits, ONESTOPBIT, which, "StopBits");
  CheckNumber(d.fParity, 0, which, "fParity");
  CheckNumber(d.fDtrControl, DTR_CONTROL_DISABLE, which, "fDtrControl");
  CheckNumber(d.fDsrSensitivity, 0, which, "fDsrSensitivity");
  CheckNumber(d.fInX, 0, which, "fInX");
  CheckNumber(d.fRtsControl, RTS_CONTROL_DISABLE, which, "fRtsControl");
  // From here on the expected value is the earlier one. Parity itself stays EVENPARITY; the
  // opening turns parity checking off through fParity alone.
  CheckNumber(d.Parity, e.Parity, which, "Parity");
  CheckNumber(d.fBinary, e.fBinary, which, "fBinary");
  CheckNumber(d.fOutxCtsFlow, e.fOutxCtsFlow, which, "fOutxCtsFlow");
  CheckNumber(d.fOutxDsrFlow, e.fOutxDsrFlow, which, "fOutxDsrFlow");
  CheckNumber(d.fTXContinueOnXoff, e.fTXContinueOnXoff, which, "fTXContinueOnXoff");
  CheckNumber(d.fOutX, e.fOutX, which, "fOutX");
  CheckNumber(d.fErrorChar, e.fErrorChar, which, "fErrorChar");
  CheckNumber(d.fNull, e.fNull, which, "fNull");
  CheckNumber(d.fAbortOnError, e.fAbortOnError, which, "fAbortOnError");
  CheckNumber(d.XonLim, e.XonLim, which, "XonLim");
  CheckNumber(d.XoffLim, e.XoffLim, which, "XoffLim");
  CheckNumber(d.XonChar, e.XonChar, which, "XonChar");
  CheckNumber(d.XoffChar, e.XoffChar, which, "XoffChar");
  CheckNumber(d.ErrorChar, e.ErrorChar, which, "ErrorChar");
  CheckNumber(d.EofChar, e.EofChar, which, "EofChar");
  CheckNumber(d.EvtChar, e.EvtChar, which, "EvtChar");

  const COMMTIMEOUTS& t = fake.timeouts;
  // Just this one of the five time-outs changes, from 9999 to 500; the others must come back as 7,
  // 3, 4 and 5.
  CheckNumber(static_cast<long>(t.ReadTotalTimeoutConstant), 500, which, "ReadTotalTimeoutConstant");
  CheckNumber(static_cast<long>(t.ReadIntervalTimeout), 7, which, "ReadIntervalTimeout");
  CheckNumber(static_cast<long>(t.ReadTotalTimeoutMultiplier), 3, which, "ReadTotalTimeoutMultiplier");
  CheckNumber(static_cast<long>(t.WriteTotalTimeoutMultiplier), 4, which, "WriteTotalTimeoutMultiplier");
  CheckNumber(static_cast<long>(t.WriteTotalTimeoutConstant), 5, which, "WriteTotalTimeoutConstant");

  CheckNumber(CloseComm(handle), 1, which, "CloseComm");
  CheckNumber(fake.open_handle, 0, which, "the handle open after CloseComm");
  CheckNumber(fake.misuse, 0, which, "calls on a handle that is not open");
}

struct Failure {
  const char* name;
  const char* failing;   // the call that fails
  bool open_gives_null;  // CreateFileA gives NULL rather than INVALID_HANDLE_VALUE
  bool still_opens;
};

void EveryFailingCallReleasesThePort() {
  // The five steps and the NULL case fill six of the eight places, so the step table can grow to
  // seven rows before this array must grow.
  Failure cases[8];
  int count = 0;
  for (const Step& step : kOpeningSteps) cases[count++] = {step.call, step.call, false, step.still_opens};
  cases[count++] = {"CreateFileA gives NULL", nullptr, true, false};

  for (int i = 0; i < count; ++i) {
    const Failure& c = cases[i];
    Reset();
    fake.failing = c.failing;
    fake.open_gives_null = c.open_gives_null;
    const int32_t handle = InitComm(3);
    if (c.still_opens) {
      Check(handle != 0, c.name, "InitComm gave 0");
      CheckText(fake.standard_error, "", c.name, "standard error");
      CheckNumber(static_cast<long>(fake.timeouts.ReadTotalTimeoutConstant), 500, c.name, "the read time-out");
      // The driver refused the new settings, so the port still has its 1200 baud, while the
      // time-out set after the refusal is in force.
      CheckNumber(static_cast<long>(fake.dcb.BaudRate), 1200, c.name, "the kept BaudRate");
      CheckNumber(CloseComm(handle), 1, c.name, "CloseComm");
      CheckNumber(fake.open_handle, 0, c.name, "the handle open after CloseComm");
      CheckNumber(fake.misuse, 0, c.name, "calls on a handle that is not open");
      continue;
    }
    CheckNumber(handle, 0, c.name, "InitComm");
    CheckText(fake.standard_error, kCom3Failure, c.name, "standard error");
    CheckNumber(fake.open_handle, 0, c.name, "the handle open after the failed InitComm");
    // Also shows that a failed CreateFileA is not followed by a CloseHandle of
    // INVALID_HANDLE_VALUE, which IsOpen would count.
    CheckNumber(fake.misuse, 0, c.name, "calls on a handle that is not open");

    // Nothing left open keeps the next opener out.
    fake.failing = nullptr;
    // The script and the recorded text are cleared one by one. Reset would also put open_handle
    // back to 0 and so hide a port left open, the very thing the next InitComm is to reveal.
    fake.open_gives_null = false;
    fake.error_length = 0;
    fake.standard_error[0] = 0;
    const int32_t next = InitComm(3);
    Check(next != 0, c.name, "the next InitComm gave 0");
    CheckText(fake.standard_error, "", c.name, "standard error of the next InitComm");
    CheckNumber(CloseComm(next), 1, c.name, "CloseComm after the next InitComm");
    CheckNumber(fake.open_handle, 0, c.name, "the handle open after the next CloseComm");
  }
}

void SecondInitCommOfAnOpenPortFails() {
  const char* which = "a second InitComm of an open port";
  Reset();
  const int32_t first = InitComm(3);
  Check(first != 0, which, "the first InitComm gave 0");
  CheckNumber(InitComm(3), 0, which, "the second InitComm");
  CheckText(fake.standard_error, kCom3Failure, which, "standard error");
  // The refused opening must not have closed or replaced the handle of the first one.
  CheckNumber(fake.open_handle, first, which, "the handle open");
  CheckNumber(CloseComm(first), 1, which, "CloseComm");
}

// The expected names follow the low eight bits of the port number, with 0 taken as 1: 256 leaves 0
// and gives COM1, 259 leaves 3 and gives COM3, and 255 stays as it is.
void PortNumberNamesTheDeviceAndTheMessage() {
  struct Case {
    int32_t port;
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {0, "\\\\.\\COM1", "Nemozam da go inicijaliziram COM1 portot!\n"},
      {256, "\\\\.\\COM1", "Nemozam da go inicijaliziram COM1 portot!\n"},
      {259, "\\\\.\\COM3", kCom3Failure},
      {10, "\\\\.\\COM10", "Nemozam da go inicijaliziram COM10 portot!\n"},
      {255, "\\\\.\\COM255", "Nemozam da go inicijaliziram COM255 portot!\n"},
  };
  for (const Case& c : cases) {
    char which[40];
    snprintf(which, sizeof which, "Port %ld", static_cast<long>(c.port));
    Reset();
    // One failing call shows both results: the name is stored before the failure, and the failure
    // brings the message.
    fake.failing = "CreateFileA";
    CheckNumber(InitComm(c.port), 0, which, "InitComm");
    CheckText(fake.opened_name, c.name, which, "the device name");
    CheckText(fake.standard_error, c.message, which, "standard error");
  }
}

// The count of 0 calls matters as much as the result: handle 0 must not reach CloseHandle.
void CloseCommOfHandle0TouchesNothing() {
  Reset();
  CheckNumber(CloseComm(0), 0, "CloseComm(0)", "the result");
  CheckNumber(fake.call_count, 0, "CloseComm(0)", "the number of calls");
}

void DiscardDropsWhatWaitsAndKeepsTheTimeouts() {
  struct Case {
    const char* name;
    const char* failing;
    long left;  // of the 600 bytes waiting
  };
  const Case cases[] = {
      {"Discard", nullptr, 0},
      {"Discard, GetCommTimeouts failing", "GetCommTimeouts", 600},
      {"Discard, SetCommTimeouts failing", "SetCommTimeouts", 600},
      {"Discard, ReadFile failing", "ReadFile", 600},
  };
  for (const Case& c : cases) {
    Reset();
    const int32_t handle = InitComm(3);
    Check(handle != 0, c.name, "InitComm gave 0");
    // Taken after InitComm, so it holds the read time-out of 500 that Discard has to put back.
    const COMMTIMEOUTS kept = fake.timeouts;
    fake.waiting = 600;
    // Set only now because GetCommTimeouts and SetCommTimeouts are also steps of the opening,
    // which would fail with an earlier script.
    fake.failing = c.failing;
    // The temporary SerialPort must leave the handle open when it is destroyed, since CloseComm
    // below is expected to return 1 for it.
    linklib::SerialPort(handle).Discard();
    fake.failing = nullptr;
    CheckNumber(static_cast<long>(fake.waiting), c.left, c.name, "the bytes left waiting");
    CheckNumber(fake.waiting_reads, 0, c.name, "reads that wait for the time-out");
    // COMMTIMEOUTS is five DWORDs without padding, so comparing the bytes compares the fields. In
    // the ReadFile case this shows that the time-outs are put back even after a failed read.
    Check(memcmp(&fake.timeouts, &kept, sizeof kept) == 0, c.name, "the time-outs changed");
    CheckNumber(CloseComm(handle), 1, c.name, "CloseComm");
    CheckNumber(fake.misuse, 0, c.name, "calls on a handle that is not open");
  }
}

}  // namespace

int main() {
  OpeningMakesTheCallsOfTheStepTable();
  EveryFailingCallReleasesThePort();
  SecondInitCommOfAnOpenPortFails();
  PortNumberNamesTheDeviceAndTheMessage();
  CloseCommOfHandle0TouchesNothing();
  DiscardDropsWhatWaitsAndKeepsTheTimeouts();
  printf("%d checks, %d failed\n", checks, failed);
  return failed == 0 ? 0 : 1;
}
