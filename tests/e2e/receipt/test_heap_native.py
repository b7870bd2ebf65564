"""No export of the native receipt library takes memory from the heap: every
allocation of a host process is counted around each call."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from simulator import Simulator

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
LIBRARY = BUILD / "receipt" / "libkelvora.so"
LINK_LIBRARY = BUILD / "link" / "libtamblin.so"
HOST = BUILD / "tests" / "e2e" / "receipt" / "heap_host"
CALL_TIMEOUT = 300  # a guard against a hang, not a measure

# The calls that the host makes, in order, and the frames each sends.
CALLS = [("first_call_regular_1", 5), ("regular_0", 4), ("regular_1", 5), ("regular_60", 64), ("regular_300", 304),
         ("storno_0", 3), ("storno_1", 4), ("storno_60", 63), ("storno_300", 303), ("refused", 0), ("ansi", 1)]


class NoHeap(unittest.TestCase):
    def test_no_export_takes_memory_from_the_heap(self):
        folder = Path(tempfile.mkdtemp(prefix="kelvora-heap-"))
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(LIBRARY, folder / "libkelvora.so")
        trace = folder / "k.trace"
        # The first call reads this file and opens the trace it names.
        (folder / "Kelvora.ini").write_bytes(b"\xff\xfe" + ("[Kelvora]\r\nOperatorPassword=7391\r\nTraceFile=%s\r\n"
                                                            % trace).encode("utf-16-le"))
        environment = {k: v for k, v in os.environ.items() if not k.startswith("KELVORA_")}
        with Simulator() as sim:
            environment["TAMBLIN_COM1"] = sim.device
            done = subprocess.run([str(HOST), str(folder / "libkelvora.so"), str(LINK_LIBRARY)], env=environment,
                                  capture_output=True, timeout=CALL_TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            counted = dict(line.split() for line in done.stdout.decode().splitlines())
            self.assertEqual(counted.pop("control"), "1", "the counter counts nothing")
            self.assertEqual(counted.pop("ansi_result"), "0")
            self.assertEqual(counted, {name: "0" for name, _ in CALLS})
            # The calls did their work: every frame went out, with the file's password.
            sim.wait_for_frames(sum(frames for _, frames in CALLS))
            self.assertEqual(sim.commands()[0], (45, b"01,7391,1"))
        self.assertIn(b"refused: item 1: TaxGroup 53", done.stderr)
        self.assertEqual(trace.read_bytes().count(b" command "), sum(frames for _, frames in CALLS))


if __name__ == "__main__":
    unittest.main()
