"""The native link library over a real pseudo-terminal against the simulator."""

import ctypes
import os
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import contextmanager

import link_behaviour
from link_port import load
from simulator import Simulator


@contextmanager
def captured_stderr():
    """What the library writes to file descriptor 2 while the block runs."""
    with tempfile.TemporaryFile() as sink:
        saved = os.dup(2)
        os.dup2(sink.fileno(), 2)
        box = []
        try:
            yield box
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            sink.seek(0)
            box.append(sink.read())


@contextmanager
def port_env(number, device):
    name = f"TAMBLIN_COM{number}"
    old = os.environ.get(name)
    os.environ[name] = device
    try:
        yield
    finally:
        if old is None:
            del os.environ[name]
        else:
            os.environ[name] = old


# A host as a shop runs it: without the privilege that lets an open pass a
# port that another opener holds exclusively (CI runs as root).
UNPRIVILEGED = ["setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin"] if os.geteuid() == 0 else []

# Opens, closes and opens COM1 again in a process of its own; prints both handles.
OPEN_TWICE = """
from link_port import load
lib = load()
for _ in range(2):
    handle = lib.InitComm(1)
    print(handle)
    lib.CloseComm(handle)
"""


class LinkOverPty(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def exchange(self, handle, seq, command):
        data = ctypes.create_string_buffer(b"\xaa" * 256, 256)
        status = ctypes.create_string_buffer(b"\xaa" * 256, 256)
        result = self.lib.WriteCommand(handle, seq, command, data, status)
        return result, data.raw, status.raw

    def test_answered_command_with_the_line_settings_applied(self):
        reply = bytes.fromhex("012b2538313204808182838485053030303003")
        with Simulator("--fault", f"raw={reply.hex()}") as sim, port_env(1, sim.device):
            handle = self.lib.InitComm(1)
            self.assertGreater(handle, 0)
            try:
                result, data, status = self.exchange(handle, 37, b"8")
            finally:
                self.assertEqual(self.lib.CloseComm(handle), 1)
            frame = sim.wait_for_frames(1)[0]
        self.assertEqual(result, 0)
        self.assertEqual(data[:3], b"12\0")
        self.assertEqual(status[:7], bytes.fromhex("80818283848500"))
        self.assertEqual((frame["seq"], frame["command_hex"], frame["valid"]), (37, "38", True))
        line = frame["line"]
        self.assertEqual(
            (line["baud"], line["csize"], line["cstopb"], line["parenb"], line["ixon"], line["ixoff"],
             line["crtscts"], line["raw"], line["vmin"], line["vtime"]),
            (9600, 8, False, False, False, False, False, True, 0, 5))

    def test_line_bytes_that_a_terminal_would_translate_pass_unchanged(self):
        # SEQ 10 and 13 are LF and CR; the reply holds CR LF, ETX's 0x03 and
        # status bytes above 0x7F.
        for seq in (10, 13):
            reply = bytes([0x01, 0x2B, seq, 0x38, 0x0D, 0x0A, 0x04]) + bytes.fromhex("808182838485053030303003")
            with self.subTest(seq=seq), Simulator("--fault", f"raw={reply.hex()}") as sim, \
                    port_env(1, sim.device):
                handle = self.lib.InitComm(1)
                try:
                    result, data, status = self.exchange(handle, seq, b"8\r\n")
                finally:
                    self.lib.CloseComm(handle)
                frame = sim.wait_for_frames(1)[0]
                self.assertEqual((frame["seq"], frame["command_hex"], frame["valid"]), (seq, "380d0a", True))
                self.assertEqual((result, data[:3], status[:7]), (0, b"\r\n\0", bytes.fromhex("80818283848500")))

    def test_each_way_a_printer_answers(self):
        for case in link_behaviour.cases():
            with self.subTest(case.name), Simulator(*case.simulator) as sim, port_env(1, sim.device):
                handle = self.lib.InitComm(1)
                try:
                    started = time.monotonic()
                    result, data, status = self.exchange(handle, link_behaviour.SEQ, link_behaviour.COMMAND)
                    took = time.monotonic() - started
                finally:
                    self.lib.CloseComm(handle)
                self.assertEqual(result, case.result)
                if case.result == 0:
                    self.assertEqual(data[:len(case.data) + 1], case.data + b"\0")
                    self.assertEqual(status[:7], link_behaviour.STATUS + b"\0")
                else:
                    self.assertEqual(data, b"\xaa" * 256, "a refused reply leaves ReplyData alone")
                self.assertGreaterEqual(took, case.least_seconds)
                self.assertLess(took, 30, "guard against a hang")
                self.assertEqual([(f["seq"], bytes.fromhex(f["command_hex"])) for f in sim.wait_for_frames(1)],
                                 [(link_behaviour.SEQ, link_behaviour.COMMAND)])

    def test_only_the_low_eight_bits_of_the_port_count(self):
        for port, number in [(0, 1), (256, 1), (259, 3)]:
            with self.subTest(port=port), Simulator() as sim, port_env(number, sim.device):
                handle = self.lib.InitComm(port)
                self.assertGreater(handle, 0)
                self.assertEqual(self.exchange(handle, 37, b"8")[0], 0)
                self.lib.CloseComm(handle)

    def test_port_in_use_and_missing_device_give_0_and_the_message(self):
        with Simulator() as sim, port_env(2, sim.device):
            first = self.lib.InitComm(2)
            self.assertGreater(first, 0)
            try:
                with captured_stderr() as err:
                    second = self.lib.InitComm(2)
            finally:
                self.lib.CloseComm(first)
            self.assertEqual(second, 0)
            self.assertEqual(err[0], b"Nemozam da go inicijaliziram COM2 portot!\n")
            # Closed again, the port opens.
            again = self.lib.InitComm(2)
            self.assertGreater(again, 0)
            self.lib.CloseComm(again)

        # The message names the port that was tried: the low 8 bits, 0 as COM1.
        for port, number in [(5, 5), (0, 1), (256, 1), (259, 3)]:
            with self.subTest(port=port), port_env(number, "/nonexistent/kelvora-tty"), captured_stderr() as err:
                self.assertEqual(self.lib.InitComm(port), 0)
            self.assertEqual(err[0], b"Nemozam da go inicijaliziram COM%d portot!\n" % number)

    def test_a_closed_port_opens_again_for_hosts_without_privilege(self):
        if UNPRIVILEGED and subprocess.run(UNPRIVILEGED + ["true"], capture_output=True).returncode != 0:
            self.skipTest("this machine cannot run a process without the privilege")
        with Simulator() as sim:
            env = dict(os.environ, TAMBLIN_COM1=sim.device)
            for run in range(2):
                with self.subTest(host=run + 1):
                    done = subprocess.run(UNPRIVILEGED + [sys.executable, "-c", OPEN_TWICE], env=env,
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    handles = [int(line) for line in done.stdout.split()]
                    self.assertEqual(len(handles), 2, done.stdout)
                    self.assertTrue(all(handle > 0 for handle in handles),
                                    f"a closed port must open again: {handles} {done.stderr}")

    def test_handle_0_sends_nothing_and_closes_nothing(self):
        # Descriptor 0 is a file here, so that a frame written to it shows.
        with tempfile.TemporaryFile() as sink:
            saved = os.dup(0)
            os.dup2(sink.fileno(), 0)
            try:
                self.assertEqual(self.exchange(0, 37, b"8")[0], -1)
                self.assertEqual(self.lib.CloseComm(0), 0)
                os.fstat(0)  # raises when CloseComm closed descriptor 0
            finally:
                os.dup2(saved, 0)
                os.close(saved)
            sink.seek(0)
            self.assertEqual(sink.read(), b"", "written to handle 0")


SEND = os.path.join(os.environ["KELVORA_NATIVE_BUILD"], "tools", "send", "kelvora-send")


def send(device, *args):
    """kelvora-send with COM1 on `device`."""
    return subprocess.run([SEND, *args], env=dict(os.environ, TAMBLIN_COM1=device), capture_output=True, text=True,
                          timeout=60)


class SendTool(unittest.TestCase):
    def test_sends_one_command_and_shows_the_reply(self):
        reply = bytes.fromhex("012b2538313204808182838485053030303003")
        with Simulator("--fault", f"raw={reply.hex()}") as sim:
            run = send(sim.device, "--seq", "37", "8")
            frames = sim.wait_for_frames(1)
        self.assertEqual((run.returncode, run.stdout), (0, "result 0\ndata 3132\nstatus 808182838485\n"))
        self.assertEqual((frames[0]["seq"], frames[0]["command_hex"]), (37, "38"))

    def test_version(self):
        run = subprocess.run([SEND, "--version"], capture_output=True, text=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout), (0, "kelvora-send %s\n" % os.environ["KELVORA_VERSION"]))

    def test_arguments_outside_the_line_are_refused_and_nothing_is_sent(self):
        cases = [
            # arguments, what the message says
            (["--port", "0", "8"], '--port must be a number from 1 to 255, not "0"'),
            (["--port", "257", "8"], '--port must be a number from 1 to 255, not "257"'),
            (["--port", "4294967297", "8"], "--port must be a number from 1 to 255"),
            (["--port", "x", "8"], '--port must be a number from 1 to 255, not "x"'),
            (["--seq", "256", "8"], '--seq must be a number from 1 to 255, not "256"'),
            (["--seq", "-1", "8"], "--seq must be a number from 1 to 255"),
            (["A" * 221], "longer than 220 bytes"),
            (["--hex", "38003"], "malformed"),
            # A quoted value shows its control bytes escaped, and 60 characters at most.
            (["--port", "1\x1b[2J", "8"], '--port must be a number from 1 to 255, not "1\\x1B[2J"\n'),
            (["--port", "9" * 70, "8"], '--port must be a number from 1 to 255, not "' + "9" * 60 + '\u2026"\n'),
            # The printer echoes SEQ in its reply, where the reader acts on these bytes.
            (["--seq", "3", "8"],
             "kelvora-send: --seq 3 is not sent: the printer echoes SEQ in its reply, and the reply reader would "
             "take its byte 0x03 for ETX (the end of the reply) and cut or stretch the reply; "
             "--force sends it anyway\n"),
            (["--seq", "1", "8"], "--seq 1 is not sent: the printer echoes SEQ in its reply, and the reply reader "
                                  "would take its byte 0x01 for SOH"),
            (["--seq", "4", "8"], "would take its byte 0x04 for the separator"),
            (["--seq", "21", "8"], "would take its byte 0x15 for NAK"),
            (["--seq", "22", "8"], "would take its byte 0x16 for SYN"),
        ]
        with Simulator() as sim:
            for args, message in cases:
                with self.subTest(args=args[:3]):
                    run = send(sim.device, *args)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(message, run.stderr)
                    self.assertNotIn("\x1b", run.stderr)
            run = send(sim.device, "A" * 220)
            self.assertEqual(run.returncode, 0, "the longest command goes out")
            self.assertEqual([f["command_hex"] for f in sim.wait_for_frames(1)], ["41" * 220])

    def test_force_sends_a_seq_that_the_reader_misreads(self):
        with Simulator() as sim:
            run = send(sim.device, "--force", "--seq", "3", "8")
            frames = sim.wait_for_frames(1)
        self.assertEqual((frames[0]["seq"], frames[0]["command_hex"]), (3, "38"))
        # The echoed SEQ 0x03 ends the reply for the reader two bytes in.
        self.assertEqual((run.returncode, run.stdout), (1, "result -1\n"))


if __name__ == "__main__":
    unittest.main()
