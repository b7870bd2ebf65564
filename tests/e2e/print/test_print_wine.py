"""kelvora-print.exe under Wine: one shipped example printed through the
delivered Kelvora.dll and Tamblin.dll to the simulator."""

import json
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from expected_receipts import EXAMPLES, EXAMPLE_COMMANDS
from pe import PeModule
from simulator import Simulator
from wine import PORT_OF, WinePrefix

DIST = Path(os.environ["KELVORA_WIN32_DIR"])
TOOL = DIST / "kelvora-print.exe"
# What every Windows machine has; anything else would have to be shipped.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll"}
EXAMPLE = "regular.json"
PORT = PORT_OF["print"]


def setUpModule():
    # Wine hands the environment to the program: the test's own settings
    # must not change the opening or send a trace elsewhere.
    for name in ("KELVORA_OPERATOR_PASSWORD", "KELVORA_TRACE_FILE"):
        os.environ.pop(name, None)


class PrintToolUnderWine(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-print-wine-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        for source in (TOOL, DIST / "Kelvora.dll", DIST / "Tamblin.dll"):
            shutil.copy(source, self.folder)
        # The example on this module's port.
        receipt = json.loads((EXAMPLES / EXAMPLE).read_text(encoding="utf-8"))
        (self.folder / EXAMPLE).write_text(json.dumps(dict(receipt, port=PORT), ensure_ascii=False), encoding="utf-8")

    def test_needs_only_our_dlls_beside_it(self):
        imports = {name.lower() for name in PeModule(self.folder / TOOL.name).imports()}
        self.assertIn("kelvora.dll", imports)
        self.assertEqual(imports - {"kelvora.dll"} - SYSTEM_DLLS, set())

    def test_prints_an_example_through_the_delivered_dlls(self):
        wine = WinePrefix().ensure()
        env = {"LC_ALL": "en_US.UTF-8"}  # a full stop as decimal separator
        with wine.held(), Simulator() as sim:
            wine.map_port(PORT, sim.device)
            self.addCleanup(wine.unmap_port, PORT)
            run = wine.run(str(self.folder / TOOL.name), EXAMPLE, env=env, cwd=str(self.folder))
            self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
            self.assertEqual(run.stderr, b"")
            expected = EXAMPLE_COMMANDS[EXAMPLE]
            sim.wait_for_frames(len(expected))
            self.assertEqual(sim.commands(), expected)
            self.assertEqual(len(sim.frames()), len(expected))


if __name__ == "__main__":
    unittest.main()
