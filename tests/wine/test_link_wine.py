"""The delivered Tamblin.dll under Wine: its structure, its exports, and real
exchanges with the simulator through a 32-bit host."""

import os
import shutil
import tempfile
import termios
import time
import unittest
from pathlib import Path

import link_behaviour
from pe import PeModule
from simulator import Simulator
from wine import PORT_OF, UNMAPPED_PORT, WinePrefix

DIST = Path(os.environ["KELVORA_WIN32_DIR"])
WIN32_BUILD = Path(os.environ["KELVORA_WIN32_BUILD"])
TAMBLIN = DIST / "Tamblin.dll"
PORT = PORT_OF["link"]


class TamblinStructure(unittest.TestCase):
    def test_export_directory(self):
        module = PeModule(TAMBLIN)
        self.assertTrue(module.is_i386_dll)
        exports = module.exports()
        self.assertEqual(exports.dll_name, "C_DLL.dll")
        self.assertEqual(exports.ordinal_base, 1)
        self.assertEqual(exports.functions, 3)
        self.assertEqual(exports.by_name, {"CloseComm": 1, "InitComm": 2, "WriteCommand": 3})
        self.assertEqual(exports.forwarders, [])

    def test_imports_kernel32_alone(self):
        self.assertEqual(list(PeModule(TAMBLIN).imports()), ["KERNEL32.dll"])


class SendToolStructure(unittest.TestCase):
    def test_needs_only_tamblin_and_system_dlls_beside_it(self):
        imports = PeModule(DIST / "kelvora-send.exe").imports()
        self.assertEqual(sorted(imports.pop("Tamblin.dll", [])), ["CloseComm", "InitComm", "WriteCommand"])
        self.assertLessEqual({name.lower() for name in imports}, {"kernel32.dll", "msvcrt.dll"},
                             "run-time DLLs that a shop would have to ship")


class TamblinUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WinePrefix().ensure()
        cls.folder = Path(tempfile.mkdtemp(prefix="tamblin-wine-"))
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        shutil.copy(TAMBLIN, cls.folder)
        shutil.copy(DIST / "kelvora-send.exe", cls.folder)
        shutil.copy(WIN32_BUILD / "tests" / "wine" / "exports_host.exe", cls.folder)
        cls.enterClassContext(cls.wine.held())

    def send(self, *args, port=PORT):
        return self.wine.run(str(self.folder / "kelvora-send.exe"), "--port", str(port), *args,
                             cwd=str(self.folder))

    def test_exports_by_name_and_ordinal(self):
        run = self.wine.run(str(self.folder / "exports_host.exe"), str(self.folder / "Tamblin.dll"),
                            "CloseComm=1", "InitComm=2", "WriteCommand=3")
        self.assertEqual(run.returncode, 0, run.stdout.decode())
        self.assertEqual(run.stdout.decode().split(),
                         ["CloseComm", "1", "same", "InitComm", "2", "same", "WriteCommand", "3", "same"])

    def test_each_way_a_printer_answers(self):
        for case in link_behaviour.cases():
            with self.subTest(case.name), Simulator(*case.simulator) as sim:
                self.wine.map_port(PORT, sim.device)
                started = time.monotonic()
                run = self.send("--seq", str(link_behaviour.SEQ), link_behaviour.COMMAND.decode())
                took = time.monotonic() - started
                lines = run.stdout.decode().splitlines()
                if case.result == 0:
                    self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
                    self.assertEqual(lines, ["result 0", "data " + case.data.hex(),
                                             "status " + link_behaviour.STATUS.hex()])
                else:
                    self.assertEqual((run.returncode, lines), (1, ["result %d" % case.result]))
                self.assertGreaterEqual(took, case.least_seconds)
                frames = sim.wait_for_frames(1)
                self.assertEqual([(f["seq"], bytes.fromhex(f["command_hex"]), f["valid"]) for f in frames],
                                 [(link_behaviour.SEQ, link_behaviour.COMMAND, True)])

    def test_reply_data_and_status_reach_the_host(self):
        reply = "01 2b 25 38 31 32 04 80 81 82 83 84 85 05 30 30 30 30 03".replace(" ", "")
        with Simulator("--fault", f"raw={reply}") as sim:
            self.wine.map_port(PORT, sim.device)
            run = self.send("--seq", "37", "8")
        self.assertEqual(run.returncode, 0)
        self.assertIn("data 3132", run.stdout.decode())
        self.assertIn("status 808182838485", run.stdout.decode())

    def test_cyrillic_command_reaches_the_printer_unchanged(self):
        with Simulator() as sim:
            self.wine.map_port(PORT, sim.device)
            run = self.send("--seq", "36", "--hex", "35cfebe0f2e8eb09")
            self.assertEqual(run.returncode, 0)
            frame = sim.wait_for_frames(1)[0]
        self.assertEqual(frame["text"], "5Платил\t")

    def test_refuses_a_seq_that_the_reader_misreads_unless_forced(self):
        with Simulator() as sim:
            self.wine.map_port(PORT, sim.device)
            refused = self.send("--seq", "3", "8")
            forced = self.send("--force", "--seq", "3", "8")
            frames = sim.wait_for_frames(1)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"--seq 3 is not sent", refused.stderr)
        self.assertIn(b"--force sends it anyway", refused.stderr)
        self.assertEqual([(f["seq"], f["command_hex"]) for f in frames], [(3, "38")])
        # The echoed 0x03 ends the reply for the reader two bytes in.
        self.assertEqual((forced.returncode, forced.stdout.decode().splitlines()), (1, ["result -1"]))

    def test_line_settings_that_wine_applies_for_initcomm(self):
        """9600 8N1 raw on the pty, from a port that another program left
        cooked. Beyond what InitComm asks for, Wine sets IGNBRK and NOFLSH
        and leaves VMIN and VTIME 0: it times the reads out itself. A pty
        keeps CS8 and no parity whatever is asked, and the fields that
        InitComm leaves as the port had them (Parity, fOutX, fOutxCtsFlow) are
        off before, so neither can show here."""
        t = termios
        with Simulator() as sim:
            slave = os.open(sim.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            self.addCleanup(os.close, slave)
            cooked = termios.tcgetattr(slave)
            cooked[0] = t.BRKINT | t.PARMRK | t.INPCK | t.ISTRIP | t.INLCR | t.IGNCR | t.ICRNL | t.IXOFF
            cooked[1] = t.OPOST | t.ONLCR
            cooked[2] = (cooked[2] & ~(t.CBAUD | t.CRTSCTS | t.PARENB)) | t.CSTOPB | t.HUPCL | t.B1200
            cooked[3] = t.ICANON | t.ECHO | t.ISIG | t.IEXTEN
            cooked[4] = cooked[5] = t.B1200
            cooked[6][t.VMIN], cooked[6][t.VTIME] = 1, 5
            termios.tcsetattr(slave, termios.TCSANOW, cooked)
            self.wine.map_port(PORT, sim.device)
            run = self.send("--seq", "37", "8")
            self.assertEqual((run.returncode, run.stdout.decode().splitlines()[0]), (0, "result 0"))
            # Wine leaves the settings on the line when the port is closed.
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(slave)
        self.assertEqual((ispeed, ospeed), (t.B9600, t.B9600))
        self.assertEqual(cflag & (t.CBAUD | t.CSIZE | t.CSTOPB | t.PARENB | t.CRTSCTS | t.CREAD | t.CLOCAL),
                         t.B9600 | t.CS8 | t.CREAD | t.CLOCAL)
        self.assertEqual(iflag, t.IGNBRK, "every input translation and XON/XOFF off; IGNBRK is Wine's")
        self.assertEqual(oflag & t.OPOST, 0)
        self.assertEqual(lflag & (t.ICANON | t.ECHO | t.ISIG | t.IEXTEN), 0)
        self.assertEqual(lflag & t.NOFLSH, t.NOFLSH, "Wine's")
        self.assertEqual((cc[t.VMIN], cc[t.VTIME]), (0, 0))

    def test_port_that_does_not_exist(self):
        self.wine.unmap_port(UNMAPPED_PORT)
        started = time.monotonic()
        run = self.send("--seq", "37", "8", port=UNMAPPED_PORT)
        self.assertEqual(run.returncode, 3)
        self.assertIn(b"Nemozam da go inicijaliziram COM8 portot!\n", run.stderr)
        self.assertLess(time.monotonic() - started, 60)


if __name__ == "__main__":
    unittest.main()
