"""Which commands the simulator's fault rules pick (selectors, a script file),
as the real native link library meets them. Each fault itself is a case of
the link library's behaviour table (tests/e2e/link)."""

import os
import tempfile
import unittest

from link_port import Port, load
from simulator import Simulator

HANG_GUARD = 30  # seconds; only against a hang
SYN_PAUSE = 0.060


class FaultSelectorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_selectors_and_a_script_pick_the_commands(self):
        commands = [(45, b"01,4826,1"), (46, b"1Tea\tB1.5*2"), (47, b"1Tea\tB1.5*2"), (37, b"8")]
        with tempfile.NamedTemporaryFile("w", suffix=".faults", delete=False) as script:
            script.write("# the second item is refused, the first waits\nsyn=2;seq=46\nnak;seq=0x2f\n")
        self.addCleanup(os.unlink, script.name)
        cases = [
            # name, simulator arguments, results, how the simulator answered each
            ("every second command", ["--fault", "nak;every=2"], [0, -1, 0, -1], ["reply", "nak", "reply", "nak"]),
            ("one sequence number", ["--fault", "syn=2;seq=46"], [0, 0, 0, 0], ["reply", "syn", "reply", "reply"]),
            ("both selectors", ["--fault", "silent;every=2;seq=37"], [0, 0, 0, -1],
             ["reply", "reply", "reply", "silent"]),
            ("script file", ["--script", script.name], [0, 0, -1, 0], ["reply", "syn", "nak", "reply"]),
        ]
        for name, args, results, answers in cases:
            with self.subTest(name), Simulator(*args) as sim, Port(self.lib, sim.device) as port:
                outcome = [port.write_command(seq, command) for seq, command in commands]
                self.assertEqual([got for got, *_ in outcome], results)
                self.assertEqual([frame["answer"] for frame in sim.wait_for_frames(4)], answers)
                for (_, _, _, took), answer in zip(outcome, answers):
                    self.assertGreaterEqual(took, 2 * SYN_PAUSE if answer == "syn" else 0)
                    self.assertLess(took, HANG_GUARD)


if __name__ == "__main__":
    unittest.main()
