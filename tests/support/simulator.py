"""Starts the printer simulator for a test and reads what it logged.

    with Simulator("--fault", "syn=3") as sim:
        port = RawPort(sim.device)
        port.write(request_frame(0x25, b"8"))
        reply = port.read_frame()
        assert sim.commands() == [(0x25, b"8")]
        assert sim.record_bytes("out") == bytes([SYN] * 3) + reply

Every simulator it starts keeps its JSON log, its journal (text and JSON)
and its record file in a private directory, removed when the `with` ends;
`sim.record_path` may be handed to a second simulator's --replay meanwhile.
Only the standard library is used.
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import tty

READY_TIMEOUT = 10.0
STOP_TIMEOUT = 10.0
POLL_INTERVAL = 0.01

# Control bytes of the line.
SOH, ETX, SEPARATOR, END_OF_BODY, NAK, SYN = 0x01, 0x03, 0x04, 0x05, 0x15, 0x16
# The simulator's status bytes unless --status names others.
DEFAULT_STATUS = bytes.fromhex("808182838485")


def default_binary():
    build = os.environ.get("KELVORA_NATIVE_BUILD")
    if not build:
        build = os.path.join(os.path.dirname(__file__), "..", "..", "build", "native")
    return os.path.join(build, "tools", "simulator", "kelvora-sim")


def check_characters(body):
    """The four check characters of a frame body (LEN through 0x05)."""
    total = sum(body)
    return bytes([(total >> 12) + 0x30, ((total >> 8) & 0xF) + 0x30,
                  ((total >> 4) & 0xF) + 0x30, (total & 0xF) + 0x30])


def request_frame(seq, command):
    """The request frame for a command (CMD followed by DATA) and a SEQ byte."""
    body = bytes([0x24 + len(command) - 1, seq]) + command + bytes([END_OF_BODY])
    return bytes([SOH]) + body + check_characters(body) + bytes([ETX])


def reply_frame(seq, cmd, data=b"", status=DEFAULT_STATUS):
    """The reply frame the simulator sends for `data` and `status`."""
    rest = bytes([seq, cmd]) + data + bytes([SEPARATOR]) + status + bytes([END_OF_BODY])
    body = bytes([0x20 + 1 + len(rest)]) + rest
    return bytes([SOH]) + body + check_characters(body) + bytes([ETX])


def shows_password(text, password):
    """Whether the password stands in the text as a value of its own.

    Times and coordinates are long runs of digits that may hold the
    password's digits by chance; a shown password stands between commas,
    quotes or blanks, never inside a longer number or a hex run."""
    return re.search(r"(?<![0-9A-Za-z.])%s(?![0-9A-Za-z.])" % re.escape(password), text) is not None


def read_json_lines(path):
    """The objects of a JSON-lines file; a line still being written is left out."""
    try:
        with open(path, encoding="utf-8") as lines:
            text = lines.read()
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in text.split("\n")[:-1] if line]


def read_record(path):
    """A record file's bursts, [(t, "in" or "out", bytes)], after its header line."""
    lines = read_json_lines(path)
    if lines and lines[0].get("format") != "kelvora-sim-record":
        raise ValueError("%s is not a record file: %r" % (path, lines[0]))
    return [(line["t"], line["dir"], bytes.fromhex(line["hex"])) for line in lines[1:]]


class RawPort:
    """The client's side: the slave device in raw mode, with reads that time out."""

    def __init__(self, device):
        self.fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
        # TCSANOW: flushing on open, as setraw does by default, would hide
        # bytes that a client must not get.
        tty.setraw(self.fd, termios.TCSANOW)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def settings(self):
        return termios.tcgetattr(self.fd)

    def apply(self, attributes):
        termios.tcsetattr(self.fd, termios.TCSANOW, attributes)

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def read(self, count, timeout=2.0):
        """Up to `count` bytes, fewer when `timeout` seconds pass first."""
        deadline = time.monotonic() + timeout
        data = b""
        while len(data) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.fd], [], [], remaining)[0]:
                break
            data += os.read(self.fd, count - len(data))
        return data

    def read_frame(self, timeout=2.0):
        """Bytes up to and including the next ETX, or what came within `timeout`."""
        deadline = time.monotonic() + timeout
        data = b""
        while not data.endswith(bytes([ETX])):
            byte = self.read(1, max(0.0, deadline - time.monotonic()))
            if not byte:
                break
            data += byte
        return data

    def drain(self, quiet=0.2, timeout=5.0, at_least=0):
        """Whatever arrives until `quiet` seconds pass without a byte, once
        `at_least` bytes have come (awaited until the timeout)."""
        deadline = time.monotonic() + timeout
        data = b""
        while (remaining := deadline - time.monotonic()) > 0:
            wait = quiet if len(data) >= at_least else remaining
            if not select.select([self.fd], [], [], wait)[0]:
                break
            data += os.read(self.fd, 4096)
        return data


class Simulator:
    """The simulator as a child process with a private JSON log."""

    def __init__(self, *args, binary=None, journals=True):
        self.args = list(args)
        self.binary = binary or default_binary()
        # A stand-in that keeps only the JSON log (the benchmark's responder)
        # is started without the journal and record options.
        self.journals = journals
        self.device = None
        self.pid = None
        self.returncode = None
        self._process = None
        self._dir = None
        self._stderr_cache = ""

    def __enter__(self):
        self._dir = tempfile.mkdtemp(prefix="kelvora-sim-")
        self.json_log = os.path.join(self._dir, "events.jsonl")
        self.journal_path = os.path.join(self._dir, "journal.txt")
        self.journal_json_path = os.path.join(self._dir, "journal.jsonl")
        self.record_path = os.path.join(self._dir, "record.jsonl")
        self._stderr_path = os.path.join(self._dir, "stderr.log")
        # Standard error goes to a file: a pipe that nobody reads would fill
        # and stall the simulator. The test's own arguments come last, so a
        # file that it names wins over the helper's.
        outputs = ["--json-log", self.json_log]
        if self.journals:
            outputs += ["--journal", self.journal_path, "--journal-json", self.journal_json_path,
                        "--record", self.record_path]
        with open(self._stderr_path, "wb") as stderr:
            self._process = subprocess.Popen(
                [self.binary, *outputs, *self.args],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr)
        self.pid = self._process.pid
        try:
            self.device = self._wait_ready()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _wait_ready(self):
        deadline = time.monotonic() + READY_TIMEOUT
        pending = b""
        out = self._process.stdout.fileno()
        while True:
            if b"\n" in pending:
                line = pending.split(b"\n", 1)[0].decode()
                if not line.startswith("READY "):
                    raise RuntimeError("simulator said %r before READY" % line)
                return line[len("READY "):]
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise RuntimeError("simulator not READY within %.0f s: %s" % (READY_TIMEOUT, self.stderr_text()))
            if select.select([out], [], [], remaining)[0]:
                chunk = os.read(out, 4096)
                if not chunk:
                    self._process.wait()
                    raise RuntimeError("simulator exited with status %s before READY: %s"
                                       % (self._process.returncode, self.stderr_text()))
                pending += chunk

    def stop(self, sig=signal.SIGTERM):
        """Sends `sig` to the simulator's own pid and waits; returns its exit status."""
        if self._process is None:
            return self.returncode
        if self._process.poll() is None:
            os.kill(self.pid, sig)
            try:
                self._process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self._process.wait()
        self.returncode = self._process.returncode
        self._process.stdout.close()
        self._stderr_cache = self.stderr_text()
        self._process = None
        return self.returncode

    def wait(self, timeout=STOP_TIMEOUT):
        """Waits for the simulator to exit by itself; returns its exit status."""
        if self._process is not None:
            self._process.wait(timeout)
        return self.stop()

    def __exit__(self, *exc):
        self.stop()
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None
        return False

    def stderr_text(self):
        """What the simulator wrote on standard error so far."""
        if self._dir and os.path.exists(self._stderr_path):
            with open(self._stderr_path, encoding="utf-8", errors="replace") as text:
                return text.read()
        return self._stderr_cache

    def events(self):
        """All JSON events so far; a line still being written is left out."""
        return read_json_lines(self.json_log)

    def journal(self):
        """The journal's JSON entries so far: finished receipts and commands outside any."""
        return read_json_lines(self.journal_json_path)

    def receipts(self):
        """The finished receipts so far (kind "regular" or "storno")."""
        return [entry for entry in self.journal() if entry["kind"] in ("regular", "storno")]

    def wait_for_receipts(self, n, timeout=10.0):
        return self._wait(self.receipts, n, timeout, "%d receipts" % n)

    def journal_text(self):
        """The journal for people, as written so far."""
        try:
            with open(self.journal_path, encoding="utf-8") as text:
                return text.read()
        except FileNotFoundError:
            return ""

    def record(self):
        """The record file's bursts so far: [(t, "in" or "out", bytes)]."""
        return read_record(self.record_path)

    def record_bytes(self, direction):
        """Every byte recorded in one direction, "in" (to the printer) or "out"."""
        return b"".join(data for _, way, data in self.record() if way == direction)

    def frames(self):
        return [event for event in self.events() if event["event"] == "frame"]

    def commands(self):
        """(SEQ, CMD followed by DATA) of every valid frame, in order."""
        return [(frame["seq"], bytes.fromhex(frame["command_hex"]))
                for frame in self.frames() if frame["valid"]]

    def wait_for_frames(self, n, timeout=10.0):
        return self._wait(lambda: self.frames(), n, timeout, "%d frames" % n)

    def wait_for_event(self, name, timeout=10.0, count=1):
        """The `count`-th event called `name`, once it is in the log."""
        found = self._wait(lambda: [e for e in self.events() if e["event"] == name], count, timeout,
                           "%d %r events" % (count, name))
        return found[count - 1]

    def _wait(self, collect, n, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            found = collect()
            if len(found) >= n:
                return found
            if time.monotonic() >= deadline:
                raise TimeoutError("no %s within %.1f s; events: %s; stderr: %s"
                                   % (what, timeout, self.events(), self.stderr_text()))
            time.sleep(POLL_INTERVAL)
