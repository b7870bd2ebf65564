"""kelvora-serve natively, at start: the settings file and the token file
must be regular files within their caps. A FIFO, a device, a folder or an
oversized file is refused with exit status 2 and a message that names it,
never waited on or read whole; a file exactly at its cap is taken."""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from service import clean_environment

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
SERVE = BUILD / "tools" / "serve" / "kelvora-serve"
RUN_TIMEOUT = 120  # a guard against a hang, not a measure
SETTINGS_LINES = b"[kelvora-serve]\nComPort=7\n"
LONG_TOKEN = b"k" * 4095


def filled(size):
    """SETTINGS_LINES, then comment lines up to `size` bytes."""
    return SETTINGS_LINES + b";" * (size - len(SETTINGS_LINES) - 1) + b"\n"


class Startup(unittest.TestCase):
    def setUp(self):
        # Messages show a path of up to 60 characters whole: /tmp keeps
        # these short whatever TMPDIR says.
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-start-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.journal = self.folder / "kelvora-serve.db"
        self.fifo = self.folder / "fifo"
        os.mkfifo(self.fifo)
        (self.folder / "folder").mkdir()
        (self.folder / "at-cap.ini").write_bytes(filled(64 * 1024))
        (self.folder / "over-cap.ini").write_bytes(filled(64 * 1024 + 1))
        (self.folder / "token-at-cap").write_bytes(LONG_TOKEN + b"\n")
        (self.folder / "token-over-cap").write_bytes(LONG_TOKEN + b"k\n")
        # A copy of the program with a FIFO as the kelvora-serve.ini beside it.
        self.beside = self.folder / "beside"
        self.beside.mkdir()
        shutil.copy(SERVE, self.beside / "kelvora-serve")
        os.mkfifo(self.beside / "kelvora-serve.ini")

    def run_service(self, program, *args):
        return subprocess.run([str(program), "--http-port", "0", "--journal", str(self.journal), *args],
                              env=clean_environment(), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)

    def ready_line(self, *args):
        """The first line of a service that must start, which is then stopped."""
        process = subprocess.Popen([str(SERVE), "--http-port", "0", "--journal", str(self.journal), *args],
                                   env=clean_environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            line = b""
            deadline = time.monotonic() + RUN_TIMEOUT
            while b"\n" not in line and time.monotonic() < deadline:
                if select.select([process.stdout], [], [], deadline - time.monotonic())[0]:
                    chunk = os.read(process.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    line += chunk
        finally:
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
            _, stderr = process.communicate(timeout=RUN_TIMEOUT)
        self.assertIn(b"\n", line, stderr)
        return line.split(b"\n", 1)[0].decode()

    def test_what_is_no_regular_file_within_its_cap_is_refused(self):
        folder = str(self.folder)
        cases = [
            # name, program, arguments, message after "kelvora-serve: "
            ("settings: a FIFO", SERVE, ["--settings", folder + "/fifo"],
             "the settings file %s/fifo cannot be read: it is a FIFO, not a regular file" % folder),
            ("settings: a device", SERVE, ["--settings", "/dev/zero"],
             "the settings file /dev/zero cannot be read: it is a device, not a regular file"),
            ("settings: a folder", SERVE, ["--settings", folder + "/folder"],
             "the settings file %s/folder cannot be read: it is a folder" % folder),
            ("settings: one byte over 64 KiB", SERVE, ["--settings", folder + "/over-cap.ini"],
             "the settings file %s/over-cap.ini is larger than 64 KiB" % folder),
            ("settings: missing", SERVE, ["--settings", folder + "/none.ini"],
             "the settings file %s/none.ini is missing or empty" % folder),
            ("settings: a FIFO beside the program", self.beside / "kelvora-serve", [],
             "the settings file %s/beside/kelvora-serve.ini cannot be read: it is a FIFO, not a regular file"
             % folder),
            ("token: a FIFO", SERVE, ["--token-file", folder + "/fifo"],
             '--token-file "%s/fifo": cannot be read: it is a FIFO, not a regular file' % folder),
            ("token: a device", SERVE, ["--token-file", "/dev/zero"],
             '--token-file "/dev/zero": cannot be read: it is a device, not a regular file'),
            ("token: a folder", SERVE, ["--token-file", folder + "/folder"],
             '--token-file "%s/folder": cannot be read: it is a folder' % folder),
            ("token: one byte over 4 KiB", SERVE, ["--token-file", folder + "/token-over-cap"],
             '--token-file "%s/token-over-cap": larger than 4 KiB, which no token is' % folder),
            ("token: missing", SERVE, ["--token-file", folder + "/none"],
             '--token-file "%s/none": cannot be read or is empty' % folder),
        ]
        for name, program, args, message in cases:
            with self.subTest(name):
                done = self.run_service(program, *args)
                self.assertEqual((done.returncode, done.stderr.decode(errors="replace"), done.stdout),
                                 (2, "kelvora-serve: %s\n" % message, b""))
        self.assertFalse(self.journal.exists())

    def test_files_exactly_at_their_cap_are_taken(self):
        self.assertRegex(self.ready_line("--settings", str(self.folder / "at-cap.ini")),
                         r"^READY http://127\.0\.0\.1:\d+/ COM7 journal ")
        # Another address requires the token: it starts only with the token read.
        self.assertRegex(self.ready_line("--listen", "127.0.0.2", "--token-file", str(self.folder / "token-at-cap")),
                         r"^READY http://127\.0\.0\.1:\d+/ COM1 journal ")


if __name__ == "__main__":
    unittest.main()
