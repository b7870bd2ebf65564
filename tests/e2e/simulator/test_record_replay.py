"""Record, replay and proxy: sessions kept as bytes and used again."""

import os
import subprocess
import tempfile
import time
import unittest

from link_port import Port, load
from simulator import RawPort, Simulator, default_binary, request_frame, shows_password

PAID = "5Платил".encode("cp1251")
# A receipt whose printer is busy on the first item and refuses the second.
RECEIPT = [(45, b"01,4826,1"), (46, b"1Tea\tB1.5*2"), (47, "1Хлеб\tА12.5*2,-2,5".encode("cp1251")),
           (36, PAID + b" \tP28"), (37, b"8")]
PRINTER_FAULTS = ("--fault", "syn=2;seq=46", "--fault", "nak;seq=47")


def run_receipt(lib, device, commands=RECEIPT):
    """WriteCommand's result for each command, and the seconds it took."""
    with Port(lib, device) as port:
        return [port.write_command(seq, command)[::3] for seq, command in commands]


def cpu_ticks(pid):
    """The processor time a process used so far, in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class ReplayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def replay(self, record_path, commands):
        """Runs `commands` against a replay; returns (results, exit status, events, replay's own record)."""
        with Simulator("--replay", record_path) as replay:
            results = run_receipt(self.lib, replay.device, commands)
            replay.wait_for_frames(len(commands))
            status = replay.stop()
            return results, status, replay.events(), replay.record()

    def test_a_recorded_session_replays_byte_for_byte(self):
        with Simulator(*PRINTER_FAULTS) as recording:
            recorded = run_receipt(self.lib, recording.device)
            recording.stop()
            results, status, events, replayed = self.replay(recording.record_path, RECEIPT)
            original = recording.record()

        self.assertEqual([result for result, _ in recorded], [0, 0, -1, 0, 0])
        self.assertEqual([result for result, _ in results], [result for result, _ in recorded])
        self.assertGreaterEqual(results[1][1], 2 * 0.060, "the recorded SYN pauses again")
        self.assertGreaterEqual(results[2][1], 0.5, "the recorded NAK times out again")
        self.assertEqual(status, 0)
        self.assertEqual([e for e in events if e["event"] == "replay_mismatch"], [])
        end = [e for e in events if e["event"] == "replay_end"]
        self.assertEqual([(e["matched"], e["recorded"], e["received"], e["mismatches"]) for e in end],
                         [(True, 5, 5, 0)])
        for way in ("in", "out"):
            self.assertEqual(b"".join(d for _, w, d in replayed if w == way),
                             b"".join(d for _, w, d in original if w == way), way)

    def test_a_changed_request_is_reported_with_its_position(self):
        changed = list(RECEIPT)
        changed[1] = (46, b"1Tee\tB1.5*2")
        cases = [
            # name, commands, (request, seq, offset, got, expected) of each mismatch, its reason, requests received
            ("one byte of the item text", changed, [(2, 46, 6, "65", "61")],
             'request 2 (seq 46, "1Tee\\tB1.5*2") differs from the recording at byte 6 of the frame: 0x65, '
             'the recording has 0x61; the recording has "1Tea\\tB1.5*2"', 5),
            ("the operator password", [(45, b"01,4827,1")] + RECEIPT[1:], [(1, 45, 9, None, None)],
             'request 1 (seq 45, "01,****,1") differs from the recording at byte 9 of the frame, in the operator '
             "password (not shown)", 5),
            ("a request beyond the recording", RECEIPT + [(37, b"8")], [(6, 37, None, None, None)],
             'request 6 (seq 37, "8") is beyond the recording, which holds 5 requests', 6),
            ("a request missing", RECEIPT[:-1], [], None, 4),
        ]
        with Simulator(*PRINTER_FAULTS) as recording:
            run_receipt(self.lib, recording.device)
            recording.stop()
            for name, commands, mismatches, reason, received in cases:
                with self.subTest(name):
                    _, status, events, _ = self.replay(recording.record_path, commands)
                    found = [e for e in events if e["event"] == "replay_mismatch"]
                    self.assertEqual([(e["request"], e["seq"], e["offset"], e["got"], e["expected"]) for e in found],
                                     mismatches)
                    self.assertEqual([e["reason"] for e in found][:1], [reason] if reason else [])
                    self.assertEqual(status, 3)
                    end = [e for e in events if e["event"] == "replay_end"]
                    self.assertEqual([(e["matched"], e["received"]) for e in end], [(False, received)])

    def test_an_answer_recorded_far_in_the_future_is_awaited_without_spinning(self):
        with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False) as recording:
            recording.write('{"format":"kelvora-sim-record","version":1}\n'
                            '{"t":0.1,"dir":"in","hex":"%s"}\n'
                            '{"t":1e300,"dir":"out","hex":"16"}\n' % request_frame(0x25, b"8").hex())
        self.addCleanup(os.unlink, recording.name)
        with Simulator("--replay", recording.name) as replay, RawPort(replay.device) as port:
            port.write(request_frame(0x25, b"8"))
            replay.wait_for_frames(1)
            before = cpu_ticks(replay.pid)
            time.sleep(1.0)
            # A waiting simulator uses no processor time; a spinning one takes
            # all it gets, tens of ticks even on a loaded machine.
            self.assertLess(cpu_ticks(replay.pid) - before, 10)

    def test_a_file_that_is_no_recording_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False) as bad:
            bad.write('{"t":0,"dir":"in","hex":"01"}\n')
        self.addCleanup(os.unlink, bad.name)
        for args, message in [(("--replay", bad.name), ":1: not a kelvora-sim record file"),
                              (("--replay", "/nonexistent/rec.jsonl"), "cannot be read"),
                              (("--replay", tempfile.gettempdir()), tempfile.gettempdir() + ": cannot be read")]:
            with self.subTest(args):
                result = subprocess.run([default_binary(), *args], capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")


class ProxyTest(unittest.TestCase):
    def test_the_proxy_passes_every_byte_unchanged_and_records_it(self):
        sent, received = b"", b""
        with Simulator(*PRINTER_FAULTS) as printer, Simulator("--proxy", printer.device) as proxy:
            with RawPort(proxy.device) as port:
                for n, (seq, command) in enumerate(RECEIPT, 1):
                    frame = request_frame(seq, command)
                    port.write(frame)
                    sent += frame
                    # The proxy's record of the exchange says how much came back.
                    answer = bytes.fromhex(proxy.wait_for_frames(n)[-1]["answer_hex"])
                    received += port.read(len(answer), timeout=10)
            self.assertEqual(proxy.stop(), 0)
            printer.stop()

            self.assertEqual(printer.record_bytes("in"), sent, "client to printer")
            self.assertEqual(received, printer.record_bytes("out"), "printer to client")
            self.assertEqual(proxy.record_bytes("in"), sent)
            self.assertEqual(proxy.record_bytes("out"), printer.record_bytes("out"))
            self.assertEqual(proxy.commands(), RECEIPT)
            self.assertEqual([f["answer"] for f in proxy.frames()], ["reply", "syn", "nak", "reply", "reply"])
            self.assertEqual([f["answer_hex"] for f in proxy.frames()], [f["answer_hex"] for f in printer.frames()])
            receipt = proxy.receipts()[0]
            self.assertEqual([(i["text"], i["printed"]) for i in receipt["items"]], [("Tea", True), ("Хлеб", False)])
            self.assertEqual(receipt["total"], "3")
            self.assertFalse(shows_password(proxy.journal_text() + proxy.stderr_text(), "4826"))

    def test_the_printers_device_must_be_free_and_stay_there(self):
        with Simulator() as printer, Simulator("--proxy", printer.device) as proxy:
            second = subprocess.run([default_binary(), "--proxy", printer.device], capture_output=True, text=True,
                                    timeout=10)
            self.assertEqual(second.returncode, 1)
            self.assertIn("is in use by another program", second.stderr)
            with RawPort(proxy.device) as port:
                port.write(request_frame(*RECEIPT[0]))
                self.assertTrue(port.read_frame(timeout=30))  # through the proxy and back: slow only on a busy machine
                proxy.wait_for_frames(1)
                printer.stop()
                self.assertEqual(proxy.wait(), 1)
            self.assertIn("hung up", proxy.stderr_text())
            # The receipt it was in the middle of is still in the journal.
            self.assertEqual([(r["complete"], r["end"], r["seqs"]) for r in proxy.receipts()],
                             [(False, "stop", [45])])
        missing = subprocess.run([default_binary(), "--proxy", "/nonexistent/ttyS9"], capture_output=True,
                                 text=True, timeout=10)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("cannot open the printer's device /nonexistent/ttyS9", missing.stderr)


if __name__ == "__main__":
    unittest.main()
