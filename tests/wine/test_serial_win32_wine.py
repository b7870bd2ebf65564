"""The Win32 backend's InitComm and CloseComm over a scripted table of KERNEL32
calls (serial_win32_test.exe, built from the code of Tamblin.dll), run under
Wine: each call of the opening fails in turn."""

import os
import unittest
from pathlib import Path

from wine import WinePrefix

WIN32_BUILD = Path(os.environ["KELVORA_WIN32_BUILD"])


class SerialWin32FailureExits(unittest.TestCase):
    def test_every_check_of_the_program_holds(self):
        wine = WinePrefix().ensure()
        # Held, so that the run does not wait for the services of the prefix
        # that it or a test beside it started.
        with wine.held():
            run = wine.run(str(WIN32_BUILD / "tests" / "wine" / "serial_win32_test.exe"))
        report = run.stdout.decode(errors="replace")
        self.assertEqual(run.returncode, 0, report + run.stderr.decode(errors="replace"))
        self.assertRegex(report, r"(?m)^\d+ checks, 0 failed\r?$")


if __name__ == "__main__":
    unittest.main()
