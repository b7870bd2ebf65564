"""kelvora-serve's journal over SQLite's Windows file layer, with its writes
failing at every step in turn, once and as a full disk
(journal_faults_test.exe, built from the code of kelvora-serve.exe), run
under Wine."""

import os
import unittest
from pathlib import Path

from wine import WinePrefix

WIN32_BUILD = Path(os.environ["KELVORA_WIN32_BUILD"])


class JournalFaultsUnderWine(unittest.TestCase):
    def test_every_check_of_the_program_holds(self):
        wine = WinePrefix().ensure()
        with wine.held():
            run = wine.run(str(WIN32_BUILD / "tests" / "wine" / "journal_faults_test.exe"), timeout=600)
        report = run.stdout.decode(errors="replace")
        self.assertEqual(run.returncode, 0, report + run.stderr.decode(errors="replace"))
        self.assertRegex(report, r"(?m)^\d+ checks, 0 failed\r?$")


if __name__ == "__main__":
    unittest.main()
