"""The benchmark's printer answers while its log cannot be written.

After a long run at full speed the printer holds hundreds of thousands of
frames to log, and writes them at the first quiet moment of the line; on a
loaded machine that took longer than the driver's 500 ms read time-out, and
the next receipt's first command came back without a reply. Here the log is
a pipe that nobody reads, so that its writing stops for good: the answer to
the next request must come all the same, and every frame reach the log once
the pipe is read."""

import fcntl
import json
import os
import select
import tempfile
import termios
import threading
import time
import tty
import unittest
from pathlib import Path

from simulator import Simulator

RESPONDER = Path(os.environ.get("KELVORA_NATIVE_BUILD", "build/native")) / "bench" / "bench-printer"
GUARD_S = 10  # against a hang, not a measure

# "8" with SEQ 0x25, and the printer's answer (empty data, status 80..85),
# written out by hand.
REQUEST = bytes([0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03])
ANSWER = bytes([0x01, 0x2B, 0x25, 0x38, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x05, 0x30, 0x33, 0x3A, 0x30,
                0x03])
# More frames than the pipe holds lines of the log.
FRAMES_BEFORE = 40
PIPE_BYTES = 4096


def read_exactly(fd, count, what):
    data = b""
    deadline = time.monotonic() + GUARD_S
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError("%s: %d of %d bytes within %d s: %s" % (what, len(data), count, GUARD_S, data.hex()))
        data += os.read(fd, count - len(data))
    return data


class AnswersWhileTheLogWaits(unittest.TestCase):
    def test_answers_while_its_log_cannot_be_written(self):
        with tempfile.TemporaryDirectory(prefix="kelvora-bench-printer-") as folder:
            log = os.path.join(folder, "events.fifo")
            os.mkfifo(log)
            # Opened before the printer opens it for writing, which would wait for a reader.
            reader = os.open(log, os.O_RDONLY | os.O_NONBLOCK)
            drained, drainer = [], None
            try:
                fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
                size = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ)
                with Simulator("--json-log", log, binary=str(RESPONDER), journals=False) as printer:
                    line = os.open(printer.device, os.O_RDWR | os.O_NOCTTY)
                    try:
                        tty.setraw(line, termios.TCSANOW)
                        for n in range(FRAMES_BEFORE):
                            os.write(line, REQUEST)
                            self.assertEqual(read_exactly(line, len(ANSWER), "answer %d" % n), ANSWER)
                        # The quiet line sends the frames to the log, which fills the pipe and stops.
                        deadline = time.monotonic() + GUARD_S
                        while self._waiting_bytes(reader) < size:
                            self.assertLess(time.monotonic(), deadline,
                                            "the log did not fill its pipe within %d s" % GUARD_S)
                            time.sleep(0.01)
                        os.write(line, REQUEST)
                        self.assertEqual(read_exactly(line, len(ANSWER), "the answer while the log waits"), ANSWER)
                    finally:
                        drainer = threading.Thread(target=self._drain, args=(reader, drained), daemon=True)
                        drainer.start()
                        os.close(line)
                    self.assertEqual(printer.stop(), 0)
                drainer.join(GUARD_S)
                self.assertFalse(drainer.is_alive(), "the log's pipe never closed")
            finally:
                if drainer is None or not drainer.is_alive():
                    os.close(reader)
        frames = [json.loads(text) for text in b"".join(drained).decode().splitlines()]
        self.assertEqual([(f["seq"], f["answer_hex"]) for f in frames],
                         [(0x25, ANSWER.hex())] * (FRAMES_BEFORE + 1))

    @staticmethod
    def _waiting_bytes(fd):
        return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")

    @staticmethod
    def _drain(fd, into):
        while True:
            select.select([fd], [], [], GUARD_S)
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                continue
            if not data:
                return
            into.append(data)


if __name__ == "__main__":
    unittest.main()
