"""The printer simulator, driven through its pseudo-terminal."""

import os
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from simulator import (DEFAULT_STATUS, ETX, NAK, SEPARATOR, SOH, SYN, RawPort, Simulator,
                       check_characters, default_binary, reply_frame, request_frame)

READER_CONTROL = {0x01, 0x03, 0x04, 0x15, 0x16}

# (name, SEQ, command text, the frame as the link library sends it)
WORKED_EXAMPLES = [
    ("close 8", 0x25, b"8", "01242538053030383603"),
    ("item line", 0x2E, bytes.fromhex("315465610942312e352a32"),
     "012e2e315465610942312e352a320530323e3703"),
    ("payment 1251", 0x24, bytes.fromhex("35cfebe0f2e8eb09"), "012b2435cfebe0f2e8eb090530353f3103"),
]


def split_reply(test, reply):
    """Checks the reply frame's layout; returns (SEQ, CMD, data, status)."""
    test.assertGreaterEqual(len(reply), 17, reply.hex())
    test.assertEqual(reply[0], SOH, reply.hex())
    test.assertEqual(reply[-1], ETX, reply.hex())
    body = reply[1:-5]
    test.assertEqual(reply[1], 0x20 + len(body), "LEN: " + reply.hex())
    test.assertEqual(body[-1], 0x05, reply.hex())
    test.assertEqual(reply[-5:-1], check_characters(body), "check characters: " + reply.hex())
    separator = len(reply) - 13
    test.assertEqual(reply[separator], SEPARATOR, reply.hex())
    data, status = reply[4:separator], reply[separator + 1:separator + 7]
    test.assertFalse(READER_CONTROL & set(data + status), "control byte in data or status: " + reply.hex())
    return reply[2], reply[3], data, status


class ReplyTest(unittest.TestCase):
    def test_worked_examples_get_well_formed_replies(self):
        with Simulator() as sim, RawPort(sim.device) as port:
            for n, (name, seq, command, frame) in enumerate(WORKED_EXAMPLES, 1):
                with self.subTest(name):
                    self.assertEqual(request_frame(seq, command).hex(), frame)
                    port.write(bytes.fromhex(frame))
                    reply = port.read_frame()
                    self.assertEqual(split_reply(self, reply)[:2], (seq, command[0]))
                    self.assertEqual(split_reply(self, reply)[3], DEFAULT_STATUS)
                    record = sim.wait_for_frames(n)[-1]
                    self.assertEqual(record["seq"], seq)
                    self.assertEqual(record["code"], chr(command[0]))
                    self.assertEqual(record["command_hex"], command.hex())
                    self.assertEqual(record["data_hex"], command[1:].hex())
                    self.assertTrue(record["valid"])
                    self.assertEqual(record["answer"], "reply")
                    self.assertEqual(record["answer_hex"], reply.hex())
            self.assertEqual(sim.commands(), [(seq, command) for _, seq, command, _ in WORKED_EXAMPLES])

    def test_receipt_commands_answer_with_the_receipt_number(self):
        receipt = [(45, b"01,4826,1", b"0001"), (46, b"1Tea\tB1.5*2", b""), (36, b"5\xcf\xeb\xe0\xf2\xe8\xeb\t", b""),
                   (37, b"8", b"0001"), (45, b"U1,4826,1", b"0002"), (46, b"5\xc2\xf0\xe0\xf2\xe5\xed\xee\t", b""),
                   (47, b"V", b"0002")]
        with Simulator("--status", "80a0c0e0f0ff") as sim, RawPort(sim.device) as port:
            for seq, command, data in receipt:
                with self.subTest(command=command):
                    port.write(request_frame(seq, command))
                    self.assertEqual(port.read_frame(),
                                     reply_frame(seq, command[0], data, bytes.fromhex("80a0c0e0f0ff")))

    def test_line_record_shows_the_clients_settings(self):
        driver = {"baud": 9600, "csize": 8, "cstopb": False, "parenb": False, "ixon": False, "ixoff": False,
                  "crtscts": False, "raw": True, "vmin": 0, "vtime": 5}
        cases = [
            # name, speed, cflag, iflag, oflag, lflag, VMIN, VTIME, what the record shows
            ("driver settings", termios.B9600, termios.CS8, 0, 0, 0, 0, 5, driver),
            # CS7 and PARENB cannot be shown: the Linux pty driver forces CS8 and no parity.
            ("everything else", termios.B19200, termios.CS8 | termios.CSTOPB | termios.CRTSCTS,
             termios.IXON | termios.IXOFF, 0, 0, 1, 0,
             {"baud": 19200, "csize": 8, "cstopb": True, "parenb": False, "ixon": True, "ixoff": True,
              "crtscts": True, "raw": True, "vmin": 1, "vtime": 0}),
            ("CR taken for LF", termios.B9600, termios.CS8, termios.ICRNL, 0, 0, 0, 5, dict(driver, raw=False)),
            ("LF sent as CR LF", termios.B9600, termios.CS8, 0, termios.OPOST | termios.ONLCR, 0, 0, 5,
             dict(driver, raw=False)),
            ("ETX taken as a signal", termios.B9600, termios.CS8, 0, 0, termios.ISIG, 0, 5, dict(driver, raw=False)),
            ("raw again", termios.B9600, termios.CS8, 0, 0, 0, 0, 5, driver),
        ]
        with Simulator() as sim, RawPort(sim.device) as port:
            for n, (name, speed, cflag, iflag, oflag, lflag, vmin, vtime, expected) in enumerate(cases, 1):
                with self.subTest(name):
                    attributes = port.settings()
                    attributes[0] = (attributes[0] & ~(termios.IXON | termios.IXOFF | termios.ICRNL)) | iflag
                    attributes[1] = (attributes[1] & ~(termios.OPOST | termios.ONLCR)) | oflag
                    attributes[3] = (attributes[3] & ~termios.ISIG) | lflag
                    attributes[2] = (attributes[2] & ~(termios.CSIZE | termios.CSTOPB | termios.PARENB
                                                       | termios.CRTSCTS)) | cflag
                    attributes[4] = attributes[5] = speed
                    attributes[6][termios.VMIN], attributes[6][termios.VTIME] = vmin, vtime
                    port.apply(attributes)
                    port.write(request_frame(0x25, b"8"))
                    self.assertEqual(sim.wait_for_frames(n)[-1]["line"], expected)
                    port.drain(0.05)


def frame_with_len(length, seq, command):
    """A frame whose LEN is `length`, with check characters that fit it."""
    body = bytes([length, seq]) + command + b"\x05"
    return b"\x01" + body + check_characters(body) + b"\x03"


class BadFrameTest(unittest.TestCase):
    # (name, bytes sent, words of the reason)
    CASES = [
        ("LEN too big", frame_with_len(0x25, 0x25, b"8"),
         "LEN 0x25 does not match the frame of 10 bytes (LEN should be 0x24)"),
        ("LEN too small", frame_with_len(0x24, 0x25, b"89"),
         "LEN 0x24 does not match the frame of 11 bytes (LEN should be 0x25)"),
        ("LEN below the shortest frame", bytes.fromhex("0122053030323703"), "LEN 0x22 is below 0x24"),
        ("check characters", bytes.fromhex("01242538053030383703"),
         "check characters 30 30 38 37, expected 30 30 38 36"),
        ("no ETX", bytes.fromhex("012425380530303836"), "no ETX: 9 of 10 bytes, then 200 ms of silence"),
        ("another byte where ETX belongs", bytes.fromhex("01242538053030383604"),
         "no ETX at position 9 where LEN 0x24 puts it (found 0x04)"),
        ("no end-of-body byte", bytes.fromhex("01242538063030383703"),
         "no end-of-body byte 0x05 at position 4 (found 0x06)"),
        ("overrun", frame_with_len(0x22, 0x25, b"8" * 240), "frame overruns 229 bytes without ETX"),
    ]

    def test_bad_frames_are_logged_and_not_answered(self):
        probes = []
        with Simulator() as sim, RawPort(sim.device) as port:
            for n, (name, sent, reason) in enumerate(self.CASES, 1):
                with self.subTest(name):
                    port.write(sent)
                    bad = sim.wait_for_event("bad_frame", count=n)
                    self.assertIn(reason, bad["reason"])
                    self.assertTrue(sent.hex().startswith(bad["bytes_hex"]), bad["bytes_hex"])
                    # Still in step, and nothing answered the bad frame: the
                    # first bytes after it are the reply to the next good one.
                    seq = 0x30 + n
                    probes.append((seq, b"8"))
                    port.write(request_frame(seq, b"8"))
                    self.assertEqual(port.read_frame(), reply_frame(seq, ord("8"), b"0000"),
                                     "answered a bad frame")
            self.assertEqual(sim.commands(), probes)

    def test_control_bytes_inside_a_frame_do_not_end_it(self):
        # SEQ 0x01 and DATA holding SOH and ETX: only LEN says where it ends.
        command = b"X\x01\x03\x05\x03"
        with Simulator() as sim, RawPort(sim.device) as port:
            port.write(request_frame(0x01, command))
            sim.wait_for_frames(1)
            self.assertEqual(sim.commands(), [(0x01, command)])

    def test_stray_bytes_are_reported_and_the_frame_after_them_answered(self):
        with Simulator() as sim, RawPort(sim.device) as port:
            port.write(b"AB\x16" + request_frame(0x25, b"8"))
            self.assertEqual(split_reply(self, port.read_frame())[0], 0x25)
            self.assertEqual(sim.wait_for_event("stray")["bytes_hex"], "414216")


class FaultTest(unittest.TestCase):
    REPLY = reply_frame(0x25, ord("8"), b"0000")

    def exchange(self, *args, frames=((0x25, b"8"),)):
        """Sends each frame in turn; returns the bytes each got (as many as
        its frame record says were sent, awaited; more would show at the
        start of the next frame's) and the frame records."""
        with Simulator(*args) as sim, RawPort(sim.device) as port:
            got = []
            for n, (seq, command) in enumerate(frames, 1):
                port.write(request_frame(seq, command))
                sent = bytes.fromhex(sim.wait_for_frames(n)[-1]["answer_hex"])
                got.append(port.read(len(sent), timeout=10))
            return got, sim.frames()

    def test_fault_modes_send_what_they_name(self):
        reply = self.REPLY
        cases = [
            ("syn=2", "syn", bytes([SYN, SYN]) + reply),
            ("nak", "nak", bytes([NAK])),
            ("silent", "silent", b""),
            ("raw=0102ab03", "raw", bytes.fromhex("0102ab03")),
            ("truncate=7", "truncate", reply[:7]),
            ("nosep", "nosep", reply[:-13] + reply[-12:]),
            ("syn=1;silent", "silent", bytes([SYN])),
            ("delay=50", "reply", reply),
        ]
        for rule, answer, expected in cases:
            with self.subTest(rule):
                got, frames = self.exchange("--fault", rule)
                self.assertEqual(got[0].hex(), expected.hex())
                self.assertEqual(frames[0]["answer"], answer)
                self.assertEqual(frames[0]["answer_hex"], expected.hex())

    def test_garbage_is_noise_from_the_seed_before_the_reply(self):
        first, again, other = (self.exchange("--fault", "garbage=40", "--seed", seed)[0][0]
                               for seed in ("7", "7", "8"))
        self.assertEqual(first[40:], self.REPLY)
        self.assertFalse(READER_CONTROL & set(first[:40]), first[:40].hex())
        self.assertEqual(again, first, "same seed, same garbage")
        self.assertNotEqual(other[:40], first[:40], "another seed, other garbage")

    def test_delay_holds_the_reply_back(self):
        with Simulator("--fault", "delay=300") as sim, RawPort(sim.device) as port:
            start = time.monotonic()
            port.write(request_frame(0x25, b"8"))
            self.assertEqual(port.read_frame(timeout=5), self.REPLY)
            self.assertGreaterEqual(time.monotonic() - start, 0.3)
            self.assertEqual(sim.frames()[0]["delay_ms"], 300)

    def test_selectors_pick_the_commands(self):
        frames = [(0x2D, b"01,4826,1"), (0x2E, b"1A\tB1*1"), (0x24, b"5\xcf\xeb\xe0\xf2\xe8\xeb\t"), (0x25, b"8")]
        cases = [
            (("--fault", "nak;seq=45"), ["nak", "reply", "reply", "reply"]),
            (("--fault", "nak;seq=0x24"), ["reply", "reply", "nak", "reply"]),
            (("--fault", "silent;every=2"), ["reply", "silent", "reply", "silent"]),
            (("--fault", "syn=1;every=2;seq=37"), ["reply", "reply", "reply", "syn"]),
            # The later rule sets the body; the earlier one still adds its SYN.
            (("--fault", "syn=1", "--fault", "nak;every=3"), ["syn", "syn", "nak", "syn"]),
        ]
        for args, answers in cases:
            with self.subTest(args):
                got, records = self.exchange(*args, frames=frames)
                self.assertEqual([record["answer"] for record in records], answers)
                self.assertEqual([data.hex() for data in got], [record["answer_hex"] for record in records])
                if args == cases[-1][0]:
                    self.assertEqual(got[2], bytes([SYN, NAK]))

    def test_script_file_holds_rules_and_comments(self):
        with tempfile.NamedTemporaryFile("w", suffix=".faults", delete=False) as script:
            script.write("# refuse the close, after a busy moment\n\nnak;seq=37   # the \"8\"\n  syn=2\n")
        try:
            got, records = self.exchange("--script", script.name, frames=((0x24, b"5"), (0x25, b"8")))
        finally:
            os.unlink(script.name)
        self.assertEqual(got[0], bytes([SYN, SYN]) + reply_frame(0x24, ord("5")))
        self.assertEqual(got[1], bytes([SYN, SYN, NAK]))

    def test_slow_paces_the_line_at_9600_baud(self):
        with Simulator("--slow") as sim, RawPort(sim.device) as port:
            request = request_frame(0x25, b"8")
            start = time.monotonic()
            port.write(request)
            self.assertEqual(port.read_frame(), self.REPLY)
            # 10 bits a byte: the request comes in, then the reply goes out.
            self.assertGreaterEqual(time.monotonic() - start, (len(request) + len(self.REPLY)) * 10 / 9600)
            self.assertEqual(sim.commands(), [(0x25, b"8")])


class TextTest(unittest.TestCase):
    def test_windows_1251_commands_are_logged_as_utf8(self):
        every_high_byte = b"1" + bytes(range(0x80, 0x100))
        cases = [
            ("payment", bytes.fromhex("35cfebe0f2e8eb09"), "5Платил\t"),
            ("refund", bytes.fromhex("35c2f0e0f2e5edee09"), "5Вратено\t"),
            ("every high byte", every_high_byte, every_high_byte.decode("cp1251", errors="replace")),
        ]
        self.assertEqual(cases[-1][2][1 + 0x18], "\ufffd", "0x98 is undefined")
        with Simulator() as sim, RawPort(sim.device) as port:
            for n, (name, command, text) in enumerate(cases, 1):
                with self.subTest(name):
                    port.write(request_frame(0x24, command))
                    record = sim.wait_for_frames(n)[-1]
                    self.assertEqual(record["text"], text)
                    self.assertEqual(record["code"], text[0])
                    self.assertEqual(record["data_hex"], command[1:].hex())
                    port.read_frame()
            self.assertIn("Платил", sim.stderr_text())


class PortTest(unittest.TestCase):
    def test_opened_and_closed_follow_the_client(self):
        with Simulator() as sim:
            for round in (1, 2):
                with RawPort(sim.device) as port:
                    sim.wait_for_event("opened", count=round)
                    port.write(request_frame(0x25, b"8"))
                    self.assertEqual(split_reply(self, port.read_frame())[0], 0x25)
                sim.wait_for_event("closed", count=round)
            self.assertEqual([e["event"] for e in sim.events() if e["event"] != "frame"],
                             ["opened", "closed", "opened", "closed"])

    def test_a_reply_due_while_the_port_is_closed_is_lost(self):
        # The delay leaves the test ample time to close the port first.
        with Simulator("--fault", "delay=2000;seq=37") as sim:
            with RawPort(sim.device) as port:
                sim.wait_for_event("opened")
                port.write(request_frame(0x25, b"8"))
                sim.wait_for_frames(1)
            self.assertEqual(sim.wait_for_event("dropped")["bytes_hex"], FaultTest.REPLY.hex())
            with RawPort(sim.device) as port:
                port.write(request_frame(0x26, b"8"))
                self.assertEqual(split_reply(self, port.read_frame())[0], 0x26, "a stale reply came first")

    def test_bytes_left_unread_at_close_do_not_reach_the_next_client(self):
        # As a driver that gave up at the 21st SYN leaves the rest unread.
        with Simulator("--fault", "syn=25;seq=37") as sim:
            with RawPort(sim.device) as port:
                port.write(request_frame(0x25, b"8"))
                self.assertTrue(select.select([port.fd], [], [], 5)[0], "no answer")
            sim.wait_for_event("closed")
            with RawPort(sim.device) as port:
                port.write(request_frame(0x26, b"8"))
                self.assertEqual(port.read_frame(), reply_frame(0x26, ord("8"), b"0000"))

    def test_stop_signals_end_it_with_status_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(sig).name), Simulator() as sim:
                with RawPort(sim.device) as port:
                    port.write(request_frame(0x25, b"8"))
                    sim.wait_for_frames(1)
                self.assertEqual(sim.stop(sig), 0)
                self.assertIn("stopping", sim.stderr_text())


class CommandLineTest(unittest.TestCase):
    def run_simulator(self, *args):
        return subprocess.run([default_binary(), *args], capture_output=True, text=True, timeout=10)

    def test_help_explains_every_option(self):
        result = self.run_simulator("--help")
        self.assertEqual(result.returncode, 0)
        for word in ("--com", "--log", "--json-log", "--fault", "--script", "--seed", "--slow", "--gap",
                     "--status", "syn=", "nak", "silent", "raw=", "nosep", "truncate=", "garbage=", "delay=",
                     "every=", "seq=", "e.g.", "--journal", "--journal-json", "--record", "--replay", "--proxy",
                     "replay_mismatch", "replay_end", "kelvora-sim-record"):
            self.assertIn(word, result.stdout)

    def test_version(self):
        result = self.run_simulator("--version")
        self.assertEqual((result.returncode, result.stdout), (0, "kelvora-sim %s\n" % os.environ["KELVORA_VERSION"]))

    def test_bad_options_are_refused(self):
        cases = [
            (("--fault", "syn"), "'syn' needs a number"),
            (("--fault", "bogus"), "unknown item 'bogus'"),
            (("--fault", "every=2"), "names no fault"),
            (("--fault", "nak;silent"), "conflicts"),
            (("--fault", "nak;truncate=3"), "conflicts"),
            (("--fault", "raw=123"), "'raw' needs bytes"),
            (("--fault", "syn=1;seq=256"), "'seq' needs a number from 0 to 255"),
            (("--fault", "nak;seq=1;seq=2"), "'seq' stands twice"),
            (("--status", "800380808080"), "--status must not hold"),
            (("--com", "0"), "--com needs a number from 1 to 255"),
            (("--script", "/nonexistent/faults"), "cannot be read"),
            # A directory opens like a file but yields nothing: no silent "no faults".
            (("--script", tempfile.gettempdir()), tempfile.gettempdir() + ": cannot be read"),
            (("--frobnicate",), "unknown option"),
            (("--replay", "rec.jsonl", "--fault", "nak"), "--replay answers with the bytes of the recording"),
            (("--proxy", "/dev/null", "--status", "808080808080"), "--proxy answers with the bytes of the real"),
            (("--proxy", "/dev/null", "--slow"), "--slow does not apply"),
            (("--replay", "rec.jsonl", "--proxy", "/dev/null"), "exclude each other"),
            (("--journal", ""), "--journal needs a file name"),
            (("--record", "/nonexistent/dir/rec.jsonl"), "cannot write /nonexistent/dir/rec.jsonl"),
            # What a message quotes shows its control bytes escaped, and 60 characters at most.
            (("--fault", "bogus\x1b[2J"), "unknown item 'bogus\\x1B[2J' in fault 'bogus\\x1B[2J'"),
            (("--fault", "x" * 100), "unknown item '" + "x" * 60 + "\u2026' in fault '" + "x" * 60 + "\u2026'"),
            (("--com", "\x1b[2J"), "--com needs a number from 1 to 255, not '\\x1B[2J'"),
            (("--frobnicate\x1b[2J",), "unknown option '--frobnicate\\x1B[2J'"),
            (("--script", "/nonexistent/\x1b[2J"), "/nonexistent/\\x1B[2J: cannot be read"),
            (("--record", "/nonexistent/\x1b[2J"), "cannot write /nonexistent/\\x1B[2J"),
        ]
        for args, message in cases:
            with self.subTest(args):
                result = self.run_simulator(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertNotIn("\x1b", result.stderr)
                self.assertEqual(result.stdout, "", "started anyway")

    def test_ready_line_comes_first_then_the_wine_command(self):
        process = subprocess.Popen([default_binary(), "--com", "3"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            out, deadline = b"", time.monotonic() + 10
            while out.count(b"\n") < 2 and time.monotonic() < deadline:
                if select.select([process.stdout], [], [], 0.1)[0]:
                    out += os.read(process.stdout.fileno(), 4096)
            lines = out.decode().splitlines()
            self.assertRegex(lines[0], r"^READY /dev/pts/\d+$")
            device = lines[0].split()[1]
            self.assertTrue(os.path.exists(device))
            self.assertEqual("Wine: wine reg add 'HKLM\\Software\\Wine\\Ports' /v COM3 /t REG_SZ /d %s /f"
                             " && wineserver -k" % device, lines[1])
        finally:
            os.kill(process.pid, signal.SIGTERM)
            self.assertEqual(process.wait(10), 0)
            process.stdout.close()

if __name__ == "__main__":
    unittest.main()
