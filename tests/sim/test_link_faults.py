"""Each fault mode of the simulator as the real native link library meets it."""

import os
import tempfile
import unittest

from link_port import Port, load
from simulator import Simulator, reply_frame

HANG_GUARD = 30  # seconds; only against a hang
READ_TIMEOUT = 0.5
SYN_PAUSE = 0.060
STATUS = bytes.fromhex("808182838485")


class FaultModeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_each_fault_mode_through_the_link_library(self):
        raw_reply = reply_frame(37, ord("8"), b"12")
        cases = [
            # name, simulator arguments, result, ReplyData, least time taken
            ("plain reply", [], 0, b"0000", 0),
            ("3 SYN: three pauses, then the reply", ["--fault", "syn=3"], 0, b"0000", 3 * SYN_PAUSE),
            ("21 SYN: the reader gives up", ["--fault", "syn=21"], -1, None, 21 * SYN_PAUSE),
            ("NAK, then silence", ["--fault", "nak"], -1, None, READ_TIMEOUT),
            ("silence", ["--fault", "silent"], -1, None, READ_TIMEOUT),
            ("no separator", ["--fault", "nosep"], -1, None, 0),
            ("cut after the status: taken at the time-out", ["--fault", "truncate=15"], 0, b"0000", READ_TIMEOUT),
            ("cut before the separator", ["--fault", "truncate=8"], -1, None, READ_TIMEOUT),
            ("noise before the reply", ["--fault", "garbage=5"], 0, b"0000", 0),
            ("raw bytes", ["--fault", "raw=" + raw_reply.hex()], 0, b"12", 0),
            # Both delays stay far from the read time-out, whatever the load.
            ("delay within the read time-out", ["--fault", "delay=100"], 0, b"0000", 0.1),
            ("delay beyond the read time-out", ["--fault", "delay=1500"], -1, None, READ_TIMEOUT),
            ("9600 baud pace", ["--slow"], 0, b"0000", (10 + 21) * 10 / 9600),
        ]
        for name, args, result, data, least in cases:
            with self.subTest(name), Simulator(*args) as sim, Port(self.lib, sim.device) as port:
                got, reply_data, status, took = port.write_command(37, b"8")
                self.assertEqual(got, result)
                self.assertEqual(reply_data, data)
                if result == 0:
                    self.assertEqual(status, STATUS + b"\0")
                self.assertGreaterEqual(took, least)
                self.assertLess(took, HANG_GUARD)
                self.assertEqual(sim.commands(), [(37, b"8")])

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
