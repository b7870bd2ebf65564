"""The simulator under abuse: floods, full disks, odd input files, a client
killed while it holds the port. Each case is bounded in time and memory."""

import fcntl
import os
import random
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import unittest

from simulator import RawPort, Simulator, default_binary, reply_frame, request_frame

GUARD = 60.0  # seconds; only a hang comes near it
TIOCGEXCL = 0x80045440
CLOSE = request_frame(0x25, b"8")
CLOSE_REPLY = reply_frame(0x25, ord("8"), b"0000")


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


def under_address_sanitizer(pid):
    """Whether the process runs with AddressSanitizer, whose shadow memory and
    quarantine make its memory figures no measure of the program's."""
    with open(f"/proc/{pid}/maps") as maps:
        return "libasan" in maps.read()


def write_file(test, content, suffix=".txt"):
    with tempfile.NamedTemporaryFile("wb", suffix=suffix, delete=False) as file:
        file.write(content)
    test.addCleanup(os.unlink, file.name)
    return file.name


class FloodTest(unittest.TestCase):
    def test_noise_keeps_memory_bounded_and_a_good_frame_after_it_is_answered(self):
        noise = random.Random(7).randbytes(8 << 20)
        # 256 zero bytes end whatever frame the noise left open (none is
        # longer than 229 bytes) and its run of stray bytes.
        with Simulator(journals=False) as sim, RawPort(sim.device) as port:
            writer = threading.Thread(target=port.write, args=(noise + bytes(256) + CLOSE,))
            writer.start()
            # The reply is read while the noise still goes in: a full queue to
            # the client must not hold the simulator back from reading.
            reply = port.read_frame(timeout=GUARD)
            writer.join(GUARD)
            self.assertFalse(writer.is_alive(), "the simulator stopped reading")
            self.assertEqual(reply[-len(CLOSE_REPLY):], CLOSE_REPLY)
            # 16 bytes of state for each byte received would be 128 MiB.
            if not under_address_sanitizer(sim.pid):
                self.assertLess(peak_memory_kib(sim.pid), 32 * 1024)


class BrokenOutputTest(unittest.TestCase):
    def test_an_output_that_cannot_be_written_ends_the_run_with_status_1(self):
        cases = [
            # option, whether it takes a frame to write to it, what stderr names
            ("--log", False, "writing the log /dev/full failed"),
            ("--json-log", True, "writing the JSON log /dev/full failed"),
            ("--record", False, "writing the record /dev/full failed"),
            ("--journal", True, "writing the journal /dev/full failed"),
            ("--journal-json", True, "writing the JSON journal /dev/full failed"),
        ]
        for option, needs_frame, message in cases:
            with self.subTest(option):
                with Simulator(option, "/dev/full", journals=False) as sim:
                    if needs_frame:
                        try:
                            with RawPort(sim.device) as port:
                                port.write(CLOSE)
                                sim.wait(GUARD)
                        except (OSError, termios.error):
                            # The first event it logs may be the client's own
                            # line settings: the simulator then ends before
                            # the port is set up or the frame written.
                            pass
                    self.assertEqual(sim.wait(GUARD), 1)
                    self.assertIn(message, sim.stderr_text())

    def test_a_ready_line_that_cannot_be_written_is_status_1(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([default_binary()], stdout=full, stderr=subprocess.PIPE, text=True,
                                    timeout=GUARD)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write standard output", result.stderr)


class InputFileTest(unittest.TestCase):
    def refused(self, *args):
        return subprocess.run([default_binary(), *args], capture_output=True, text=True, timeout=GUARD)

    def test_files_that_are_no_regular_files_or_too_large_are_refused(self):
        fifo = os.path.join(tempfile.mkdtemp(prefix="kelvora-fifo-"), "rules")
        os.mkfifo(fifo)
        self.addCleanup(os.rmdir, os.path.dirname(fifo))
        self.addCleanup(os.unlink, fifo)
        large = write_file(self, b"")
        os.truncate(large, (64 << 20) + 1)  # sparse: no disk taken
        cases = [
            ("a device that never ends", ("--script", "/dev/zero"), "/dev/zero: not a regular file"),
            ("a FIFO without a writer", ("--script", fifo), fifo + ": not a regular file"),
            ("a record above 64 MiB", ("--replay", large), large + ": larger than 67108864 bytes"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                result = self.refused(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_a_script_with_a_byte_order_mark_is_read(self):
        script = write_file(self, "\ufeffnak # a busy day\n".encode())
        with Simulator("--script", script) as sim, RawPort(sim.device) as port:
            port.write(CLOSE)
            self.assertEqual(port.read(1, timeout=GUARD), b"\x15")

    def test_a_record_cut_in_its_last_line_replays_the_rest_with_a_warning(self):
        record = ('{"format":"kelvora-sim-record","version":1,"mode":"simulate"}\n'
                  '{"t":0.1,"dir":"in","hex":"%s"}\n'
                  '{"t":0.2,"dir":"out","hex":"%s"}\n'
                  '{"t":0.3,"dir":"ou' % (CLOSE.hex(), CLOSE_REPLY.hex()))
        path = write_file(self, record.encode(), ".jsonl")
        with Simulator("--replay", path) as sim, RawPort(sim.device) as port:
            port.write(CLOSE)
            self.assertEqual(port.read_frame(timeout=GUARD), CLOSE_REPLY)
            self.assertIn(path + ":4: the last line is cut short", sim.stderr_text())


class ExclusiveClientTest(unittest.TestCase):
    def test_a_client_killed_while_it_holds_the_port_leaves_it_open_to_the_next(self):
        with Simulator() as sim:
            # The claim holds while its client is there, even when the
            # simulator sees the open only after the claim.
            os.kill(sim.pid, signal.SIGSTOP)
            try:
                holder = RawPort(sim.device)
                fcntl.ioctl(holder.fd, termios.TIOCEXCL)
            finally:
                os.kill(sim.pid, signal.SIGCONT)
            with holder:
                holder.write(CLOSE)
                self.assertEqual(holder.read_frame(timeout=GUARD), CLOSE_REPLY)
                excl = struct.unpack("i", fcntl.ioctl(holder.fd, TIOCGEXCL, b"\0" * 4))[0]
                self.assertEqual(excl, 1, "the exclusive claim was lifted under its client")
            sim.wait_for_event("closed", timeout=GUARD)
            # The next client claims the port and is killed while the
            # simulator is not looking: it comes and goes between two looks.
            os.kill(sim.pid, signal.SIGSTOP)
            try:
                child = os.fork()
                if child == 0:
                    fd = os.open(sim.device, os.O_RDWR | os.O_NOCTTY)
                    fcntl.ioctl(fd, termios.TIOCEXCL)
                    os.kill(os.getpid(), signal.SIGKILL)
                os.waitpid(child, 0)
            finally:
                os.kill(sim.pid, signal.SIGCONT)
            sim.wait_for_event("closed", timeout=GUARD, count=2)
            # Without root an exclusive port refuses the open itself; with
            # root the flag shows.
            with RawPort(sim.device) as port:
                excl = struct.unpack("i", fcntl.ioctl(port.fd, TIOCGEXCL, b"\0" * 4))[0]
                self.assertEqual(excl, 0, "the exclusive flag outlived its client")
                port.write(CLOSE)
                self.assertEqual(port.read_frame(timeout=GUARD), CLOSE_REPLY)


if __name__ == "__main__":
    unittest.main()
