"""The Windows Installer package under Wine, in a prefix made fresh for this
module: installed silently with COMPORT on a simulator's port and a free
HTTPPORT, the service prints what Kelvora.dll puts on the line for the same
receipt, a stop while a slowed receipt prints ends it finished, a later
version upgrades it in place (the ports, the journal and the ids kept, two
origins added), an older one is refused, and removing it leaves no service
and no program files but the journal. The Start menu's shortcut to the
operator's page opens it on the port installed, and goes with the package. An install whose service cannot
start leaves nothing installed, and neither does one given a value that is
no port or origin list, on the command line or remembered in the registry:
it stops before anything changes, saying why.
"""

import getpass
import json
import os
import shutil
import socket
import tempfile
import threading
import unittest
from pathlib import Path

from expected_receipts import EXAMPLES, EXAMPLE_COMMANDS
from installer import build_msi
from service import REQUEST_TIMEOUT, Service, exported
from simulator import Simulator
from wine import WinePrefix, own_root, windows_path
from wine_service import RUNNING, STATE_TIMEOUT, STOPPED, ServiceManager, free_port

DIST = Path(os.environ["KELVORA_DIST"])
VERSION = os.environ["KELVORA_VERSION"]
EXAMPLE = "regular.json"
PORT = 5
# About a second and a half a command: long enough for the stop to wait on.
SLOW = ("--fault", "delay=300;syn=20")
INSTALL_FAILURE = 1603 & 0xFF  # Wine's msiexec exits with the low byte of ERROR_INSTALL_FAILURE
REMEMBERED = "HKLM\\Software\\Kelvora"
# The prefix's locale: en-US, as en_US.UTF-8 gives it, but on every machine,
# and one whose character set names the dash of the shortcut's file (Wine
# makes each file under that name on the Unix side).
LOCALE = {"LC_ALL": "C.UTF-8"}
SHORTCUT = "Kelvora \u2014 receipts.url"
# Values that would put flags on the service's command line, or a port it
# must not have: (name, given on msiexec's command line, remembered in the
# registry as an earlier install left it, the property the refusal names).
# A quote comes from the registry: Wine's msiexec cannot be given one.
REFUSED = (
    ("HTTPPORT with a flag after it", {"HTTPPORT": "8471 --allow-origin http://127.0.0.2:9"}, {}, "HTTPPORT"),
    ("COMPORT with a flag after it", {"COMPORT": "5 --listen 127.0.0.5"}, {}, "COMPORT"),
    ("HTTPPORT 0, any free port", {"HTTPPORT": "0"}, {}, "HTTPPORT"),
    ("HTTPPORT 65536", {"HTTPPORT": "65536"}, {}, "HTTPPORT"),
    ("COMPORT 256", {"COMPORT": "256"}, {}, "COMPORT"),
    ("COMPORT not a number", {"COMPORT": "abc"}, {}, "COMPORT"),
    ("an origin that ends its quote", {}, {"AllowedOrigins": 'http://127.0.0.2:9" --listen 127.0.0.5 "x'},
     "ALLOWEDORIGINS"),
    ("an origin ending in a backslash", {"ALLOWEDORIGINS": "http://127.0.0.2:9\\"}, {}, "ALLOWEDORIGINS"),
    ("an origin, a space and a flag", {"ALLOWEDORIGINS": "http://127.0.0.2:9 --listen 127.0.0.5"}, {},
     "ALLOWEDORIGINS"),
    ("a remembered HTTPPORT with a flag", {}, {"HttpPort": "8471 --listen 127.0.0.5"}, "HTTPPORT"),
)


def later(version):
    major, minor, patch = (int(part) for part in version.split("."))
    return "%d.%d.%d" % (major, minor, patch + 1)


class InstalledFromThePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root = own_root("msi")
        shutil.rmtree(root, ignore_errors=True)
        cls.wine = WinePrefix(root).ensure()
        cls.folder = Path(tempfile.mkdtemp(prefix="kelvora-msi-wine-"))
        cls.first = cls.folder / ("kelvora-%s.msi" % VERSION)
        cls.second = cls.folder / ("kelvora-%s.msi" % later(VERSION))
        build_msi(DIST, cls.first)
        build_msi(DIST, cls.second, version=later(VERSION))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def setUp(self):
        self.env = self.wine.env(LOCALE)
        self.env.pop("KELVORA_OPERATOR_PASSWORD", None)
        holding = self.wine.held()
        holding.__enter__()
        self.addCleanup(holding.__exit__, None, None, None)
        self.addCleanup(self.wine.unmap_port, PORT)
        self.manager = ServiceManager(self.wine, REQUEST_TIMEOUT)
        drive = Path(self.wine.prefix) / "drive_c"
        self.program_files = drive / "Program Files" / "Kelvora"
        self.data = drive / "ProgramData" / "Kelvora"
        # The Programs menu: all users' for a per-machine package on Windows,
        # the user's on Wine.
        menu = Path("Microsoft") / "Windows" / "Start Menu" / "Programs"
        self.shortcuts = [drive / "ProgramData" / menu / SHORTCUT,
                          drive / "users" / getpass.getuser() / "AppData" / "Roaming" / menu / SHORTCUT]
        self.receipt = dict(json.loads((EXAMPLES / EXAMPLE).read_text(encoding="utf-8")), port=PORT)

    def msiexec(self, *args):
        done = self.wine.run("msiexec", *args, "/qn", timeout=STATE_TIMEOUT, env=LOCALE)
        return done.returncode

    def remember(self, values):
        """Sets the values that an earlier install left in the registry."""
        for name, value in values.items():
            done = self.wine.run("reg", "add", REMEMBERED, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
            self.assertEqual(done.returncode, 0, done.stderr)

    def service(self, http_port):
        service = Service(host="127.0.0.1")
        service.port = http_port
        return service

    def printed_by_the_library(self):
        """What the installed kelvora-print.exe, through the installed
        Kelvora.dll, puts on the line for the receipt."""
        receipt_file = self.folder / EXAMPLE
        receipt_file.write_text(json.dumps(self.receipt, ensure_ascii=False), encoding="utf-8")
        with Simulator() as sim:
            self.wine.map_port(PORT, sim.device)
            done = self.wine.run(str(self.program_files / "kelvora-print.exe"), windows_path(receipt_file),
                                 env=LOCALE, cwd=str(self.folder))
            self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
            sim.wait_for_frames(len(EXAMPLE_COMMANDS[EXAMPLE]))
            return sim.record_bytes("in")

    def test_install_print_stop_upgrade_and_remove(self):
        http_port = free_port()
        expected = EXAMPLE_COMMANDS[EXAMPLE]
        # A service that cannot start fails the install, which leaves
        # nothing behind but the service's log of why.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            self.assertNotEqual(self.msiexec("/i", windows_path(self.first), "HTTPPORT=%d" % taken.getsockname()[1]), 0)
        self.assertIsNone(self.manager.query())
        self.assertFalse(self.program_files.exists())
        self.assertIsNone(self.shortcut_lines())
        self.assertIn("failed (service-specific code 4)", (self.data / "kelvora-serve.log").read_text())

        with Simulator() as sim:
            self.wine.map_port(PORT, sim.device)
            self.assertEqual(self.msiexec("/i", windows_path(self.first), "COMPORT=%d" % PORT,
                                          "HTTPPORT=%d" % http_port), 0)
            self.assertEqual(self.manager.wait_for(lambda s: s["STATE"] in (STOPPED, RUNNING))[-1]["STATE"], RUNNING)
            command = self.manager.image_path()
            # Windows Installer quotes the program's path; Wine's does not.
            self.assertRegex(command, r'^"?C:\\Program Files\\Kelvora\\kelvora-serve\.exe"? --service --com-port %d '
                             r"--http-port %d ?$" % (PORT, http_port))
            self.assertEqual(self.shortcut_lines(), ["[InternetShortcut]", "URL=http://127.0.0.1:%d/" % http_port])
            source = self.wine.run("reg", "query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                                   "kelvora-serve", "/v", "EventMessageFile").stdout.decode(errors="replace")
            self.assertIn("C:\\Program Files\\Kelvora\\kelvora-serve.exe", source)
            status, _, answer = self.service(http_port).post(dict(self.receipt, id="msi-1"))
            self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", False), answer)
            self.assertEqual(sim.commands(), expected)
            by_service = sim.record_bytes("in")
        self.assertEqual(by_service, self.printed_by_the_library())

        # A stop while a slowed receipt prints: it goes out whole first.
        with Simulator(*SLOW) as slow:
            self.wine.map_port(PORT, slow.device)
            outcome = []
            client = threading.Thread(target=lambda: outcome.append(self.post_quietly(http_port, "msi-2")))
            client.start()
            self.addCleanup(client.join, REQUEST_TIMEOUT)
            slow.wait_for_frames(2, timeout=STATE_TIMEOUT)
            done = self.wine.run("net", "stop", "kelvora-serve", timeout=STATE_TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stdout)
            self.manager.wait_for(lambda s: s["STATE"] == STOPPED)
            client.join(REQUEST_TIMEOUT)
            self.assertEqual(slow.commands(), expected)

        # The later version over it: the same ports, the same journal.
        with Simulator() as sim:
            self.wine.map_port(PORT, sim.device)
            # First over a remembered port that an earlier version took with
            # a flag after it: refused, and the service stays as it was.
            self.remember({"HttpPort": "%d --listen 127.0.0.5" % http_port})
            self.assertEqual(self.msiexec("/i", windows_path(self.second)), INSTALL_FAILURE)
            self.assertEqual((self.manager.query()["STATE"], self.manager.image_path()), (STOPPED, command))
            self.remember({"HttpPort": str(http_port)})
            origins = "https://pos.example,http://127.0.0.1:8080"
            self.assertEqual(self.msiexec("/i", windows_path(self.second), "ALLOWEDORIGINS=" + origins), 0)
            self.assertEqual(self.manager.wait_for(lambda s: s["STATE"] in (STOPPED, RUNNING))[-1]["STATE"], RUNNING)
            self.assertEqual(self.manager.image_path(), command.rstrip() + ' --allow-origin "%s"' % origins)
            self.assertEqual(self.shortcut_lines(), ["[InternetShortcut]", "URL=http://127.0.0.1:%d/" % http_port])
            service = self.service(http_port)
            status, _, answer = service.post(dict(self.receipt, id="msi-1"))
            self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", True), answer)
            status, _, answer = service.get("/v1/receipts/msi-2")
            self.assertEqual((status, answer["state"]), (200, "printed"), answer)
            self.assertEqual(sim.frames(), [])
            # The earlier version cannot replace it, and the service goes on.
            self.assertEqual(self.msiexec("/i", windows_path(self.first)), INSTALL_FAILURE)
            self.assertEqual(self.manager.query()["STATE"], RUNNING)
            status, headers, _ = self.service(http_port).get("/v1/health", headers={"Origin": "https://pos.example"})
            self.assertEqual((status, headers.get("access-control-allow-origin")), (200, "https://pos.example"))

        # Removed: no service, no program files; the journal stays.
        self.assertEqual(self.msiexec("/x", windows_path(self.second)), 0)
        self.assertIsNone(self.manager.query())
        self.assertFalse(self.program_files.exists())
        self.assertIsNone(self.shortcut_lines())
        records = exported(["wine", str(DIST / "kelvora-serve.exe")], self.data / "kelvora-serve.db", env=self.env)
        ends = {r["id"]: r["state"] for r in records if r["record"] == "finished"}
        self.assertEqual(ends, {"msi-1": "printed", "msi-2": "printed"})

    def test_refuses_what_is_no_value_before_changing_anything(self):
        log = self.folder / "refused.log"
        for name, given, remembered, refused in REFUSED:
            with self.subTest(name):
                self.wine.run("reg", "delete", REMEMBERED, "/f")
                self.remember(remembered)
                if log.exists():
                    log.unlink()
                code = self.msiexec("/i", windows_path(self.first), *("%s=%s" % item for item in given.items()),
                                    "/l*v", windows_path(log))
                installed = self.manager.query() and self.manager.image_path()
                if installed:
                    self.msiexec("/x", windows_path(self.first))  # so that the next case installs anew
                text = log.read_bytes().decode("utf-8", errors="replace")
                self.assertIsNone(installed)
                self.assertEqual(code, INSTALL_FAILURE)
                # Windows Installer logs the refusal's text, the property
                # that holds it too; nothing had begun to change.
                self.assertIn("KelvoraRefusal = %s must be " % refused, text)
                self.assertNotIn("InstallInitialize", text)
                self.assertFalse(self.program_files.exists())
                self.assertIsNone(self.shortcut_lines())
        self.wine.run("reg", "delete", REMEMBERED, "/f")

    def shortcut_lines(self):
        """The Start menu shortcut's lines, None when there is none."""
        found = [path for path in self.shortcuts if path.exists()]
        self.assertLessEqual(len(found), 1, found)
        return found[0].read_bytes().decode("ascii").splitlines() if found else None

    def post_quietly(self, http_port, id):
        try:
            return self.service(http_port).post(dict(self.receipt, id=id))
        except OSError as failure:
            return failure


if __name__ == "__main__":
    unittest.main()
