"""kelvora-serve natively against a misbehaving simulated printer: each
command's reason, a late reply never taken for the next command's, and a
port that vanishes mid-receipt."""

import os
import unittest
from pathlib import Path

from exchange_cases import (a_late_reply_is_never_the_next_commands, a_port_that_vanishes_cuts_the_receipt_short,
                            run_exchange_cases)
from service import Service, clean_environment

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
SERVE = BUILD / "tools" / "serve" / "kelvora-serve"


class Exchange(unittest.TestCase):
    def setUp(self):
        import shutil
        import tempfile
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-exchange-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def service(self, sim):
        for path in self.folder.iterdir():
            path.unlink()
        return Service("--journal", str(self.folder / "kelvora-serve.db"), binary=str(SERVE),
                       env=clean_environment(TAMBLIN_COM1=sim.device))

    def test_each_command_says_why_it_was_not_accepted(self):
        run_exchange_cases(self, self.service)

    def test_a_late_reply_is_never_the_next_commands(self):
        a_late_reply_is_never_the_next_commands(self, self.service)

    def test_a_port_that_vanishes_cuts_the_receipt_short(self):
        a_port_that_vanishes_cuts_the_receipt_short(self, self.service)


if __name__ == "__main__":
    unittest.main()
