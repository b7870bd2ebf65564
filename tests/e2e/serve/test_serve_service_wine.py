"""kelvora-serve.exe as the Windows service kelvora-serve under Wine's
Service Control Manager: installed with sc create, started, sent a receipt,
stopped while a slowed receipt prints (which is finished first), and a start
that fails for each cause ends STOPPED with its service-specific code. Its
settings, journal and log are in the prefix's %ProgramData%\\Kelvora\\.

The prefix is this module's own: its services would otherwise run beside
the other modules' programs. Wine's services.exe keeps a service's status
only while it runs, so the prefix is held for each test. Wine keeps no Event
Log that a test could read; the module's imports show that it reports to it.
"""

import json
import os
import re
import shutil
import signal
import socket
import struct
import tempfile
import threading
import unittest
from contextlib import ExitStack
from pathlib import Path

from expected_receipts import EXAMPLES, EXAMPLE_COMMANDS
from pe import PeModule
from service import REQUEST_TIMEOUT, KilledService, Service, exported
from simulator import Simulator
from wine import PORT_OF, WinePrefix, own_root, windows_path
from wine_service import NAME, SPECIFIC_ERROR, STATE_TIMEOUT, ServiceManager, free_port

DIST = Path(os.environ["KELVORA_WIN32_DIR"])
EXAMPLE = "regular.json"
PORT = PORT_OF["serve"]
# About a second and a half a command: long enough for the stop to wait on.
SLOW = ("--fault", "delay=300;syn=20")
FOLDER_SET = "; its access is now SYSTEM and Administrators only"


class ServiceUnderWine(unittest.TestCase):
    def setUp(self):
        self.wine = WinePrefix(own_root("serve-service")).ensure()
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-service-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copy(DIST / "kelvora-serve.exe", self.folder)
        self.exe = self.folder / "kelvora-serve.exe"
        self.env = self.wine.env({"LC_ALL": "en_US.UTF-8"})
        self.env.pop("KELVORA_OPERATOR_PASSWORD", None)
        holding = self.wine.held()
        holding.__enter__()
        self.addCleanup(holding.__exit__, None, None, None)
        self.data = self.program_data() / "Kelvora"
        shutil.rmtree(self.data, ignore_errors=True)
        self.addCleanup(self.wine.unmap_port, PORT)
        self.manager = ServiceManager(self.wine, REQUEST_TIMEOUT)
        self.sc, self.query, self.wait_for = self.manager.sc, self.manager.query, self.manager.wait_for

    def program_data(self):
        shown = self.wine.run("cmd", "/c", "echo %ProgramData%").stdout.decode().strip()
        unix = self.wine.run("winepath", "-u", shown).stdout.decode().strip()
        self.assertTrue(unix, shown)
        return Path(unix)

    def install(self, *args, cleanup=None, env=None):
        """sc create with the program's command line (run in `env`); deleted
        (stopped first) by `cleanup`, the test's own by default."""
        cleanup = cleanup or self.addCleanup
        command = " ".join([windows_path(self.exe), "--service", "--com-port", str(PORT), *args])
        code, shown = self.sc("create", NAME, "binPath=", command, env=env)
        self.assertEqual(code, 0, shown)
        cleanup(self.sc, "delete", NAME)
        cleanup(self.stop_if_running)

    def stop_if_running(self):
        if self.query()["STATE"] != 1:
            self.sc("stop", NAME)
            self.wait_for(lambda s: s["STATE"] == 1)

    def start(self):
        code, shown = self.sc("start", NAME)
        self.assertEqual(code, 0, shown)
        return self.wait_for(lambda s: s["STATE"] in (1, 4))[-1]  # STOPPED, RUNNING

    def log_lines(self):
        return (self.data / "kelvora-serve.log").read_text().splitlines()

    def recovery_and_other_log_lines(self):
        """The log's lines that say how recovery was set (at each start
        under Wine, which keeps none), and the others but those that say
        how the folder's access was narrowed (test_the_folder_...)."""
        lines = self.log_lines()
        recovery = [line for line in lines if " recovery " in line]
        return recovery, [line for line in lines if line not in recovery and FOLDER_SET not in line]

    def advapi_imports(self):
        imports = PeModule(self.exe).imports()
        return {name for dll, names in imports.items() if dll.lower() == "advapi32.dll" for name in names}

    def test_a_service_prints_and_a_stop_finishes_the_receipt_being_printed(self):
        http_port = free_port()
        receipt = dict(json.loads((EXAMPLES / EXAMPLE).read_text(encoding="utf-8")), port=PORT)
        expected = EXAMPLE_COMMANDS[EXAMPLE]
        with Simulator(*SLOW) as sim:
            self.wine.map_port(PORT, sim.device)
            self.install("--http-port", str(http_port))
            self.assertEqual(self.start()["STATE"], 4)
            # The names that the service gives itself at its start.
            config = self.wine.run("reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\" + NAME)
            shown = dict(re.findall(r"^\s*(DisplayName|Description)\s+REG_SZ\s+(.*?)\s*$", config.stdout.decode(), re.M))
            self.assertEqual(shown["DisplayName"], "Kelvora print service", shown)
            self.assertIn("receipts", shown["Description"])
            service = Service(host="127.0.0.1")
            service.port = http_port
            status, _, answer = service.post(dict(receipt, id="svc-1"))
            self.assertEqual((status, answer["state"]), (200, "printed"), answer)
            self.assertEqual(sim.commands(), expected)

            outcome = []
            client = threading.Thread(target=lambda: outcome.append(self.post_quietly(service, receipt, "svc-2")))
            client.start()
            self.addCleanup(client.join, REQUEST_TIMEOUT)
            sim.wait_for_frames(len(expected) + 1, timeout=STATE_TIMEOUT)
            code, shown = self.sc("stop", NAME)
            self.assertEqual(code, 0, shown)
            seen = self.wait_for(lambda s: s["STATE"] == 1)
            client.join(REQUEST_TIMEOUT)
            # The receipt being printed went out whole before it stopped.
            self.assertEqual(sim.commands(), expected + expected)
        pending = [s for s in seen if s["STATE"] == 3]  # STOP_PENDING
        self.assertTrue(pending, seen)
        self.assertTrue(all(s["WAIT_HINT"] > 0 for s in pending), pending)
        checkpoints = [s["CHECKPOINT"] for s in pending]
        self.assertEqual(checkpoints, sorted(checkpoints))
        self.assertGreater(checkpoints[-1], 1, pending)
        self.assertEqual((seen[-1]["WIN32_EXIT_CODE"], seen[-1]["SERVICE_EXIT_CODE"]), (0, 0), seen[-1])
        # Its stop wrote the journal's write-ahead log into the database.
        self.assertEqual(sorted(path.name for path in self.data.iterdir()), ["kelvora-serve.db", "kelvora-serve.db-seal", "kelvora-serve.log"])
        # The journal defaults to the service's folder, and is whole there.
        records = exported(["wine", str(self.exe)], self.data / "kelvora-serve.db", env=self.env)
        late = [r for r in records if r["id"] == "svc-2"]
        self.assertEqual([r["record"] for r in late], ["accepted"] + ["command"] * len(expected) + ["finished"])
        self.assertEqual(late[-1]["state"], "printed")
        recovery, lines = self.recovery_and_other_log_lines()
        stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z "
        # The folder that it made took ProgramData's access, and was
        # narrowed before anything was written in it.
        self.assertRegex(self.log_lines()[0], stamp + r"the folder C:\\ProgramData\\Kelvora\\ allowed .+" + FOLDER_SET)
        self.assertEqual([line for line in self.log_lines() if FOLDER_SET in line], self.log_lines()[:1])
        # The restarts were set at the start; Wine refuses the flag that
        # counts a failed start as a failure (Windows error 124).
        self.assertEqual(len(recovery), 1, recovery)
        self.assertRegex(recovery[0], stamp + r"recovery set(: restart after 1 s, 5 s and 60 s, counted anew after a day$"
                                              r"| for crashes only: a failed start \(Windows error \d+\)$)")
        self.assertRegex(lines[0], stamp + r"started: http://127\.0\.0\.1:%d/ COM%d journal .*kelvora-serve\.db$"
                         % (http_port, PORT))
        self.assertRegex(lines[1], stamp + "stopping: stop$")
        self.assertRegex(lines[2], stamp + "stopped$")
        self.assertEqual(len(lines), 3, lines)

    def test_the_folder_is_the_administrators_and_a_file_others_may_write_is_refused(self):
        # Wine keeps no access list of its own: it turns the one it is given
        # into the mode bits, and shows the mode as one (0666: Everyone may
        # write, 0644: read). So each start finds the folder wider again,
        # and what only Windows shows is the access list itself.
        stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z "
        narrowed = stamp + r"the folder C:\\ProgramData\\Kelvora\\ allowed (.*)" + re.escape(FOLDER_SET) + "$"
        ini = self.data / "kelvora-serve.ini"
        token = self.folder / "token"
        token.write_text("0123456789abcdef0123\n")
        self.data.mkdir(parents=True)
        self.data.chmod(0o777)  # anyone may make files in it
        ini.write_text("[kelvora-serve]\nHttpPort=%d\n" % free_port())

        def everyone_may_write(path, stack):
            path.chmod(0o666)
            stack.callback(path.chmod, 0o644)

        def another_users(path, stack):
            if os.geteuid() != 0:
                self.skipTest("only root may give a file to another user")
            os.chown(path, 4321, -1)
            stack.callback(os.chown, path, os.geteuid(), -1)

        ini_refused = "the settings file C:\\ProgramData\\Kelvora\\kelvora-serve.ini is refused: "
        cases = [
            # the file, what makes it others', the refusal's words, what the folder allowed
            (ini, everyone_may_write, ini_refused + "Everyone may write it", "Everyone to change"),
            (token, everyone_may_write, '--token-file "%s": refused: Everyone may write it' % windows_path(token),
             "Everyone to read"),
            # Wine shows another Unix user's file as one of ANONYMOUS LOGON.
            (ini, another_users, ini_refused + "it belongs to NT AUTHORITY\\ANONYMOUS LOGON, not to SYSTEM, the "
             "Administrators or the service's account", "Everyone to read"),
        ]
        for path, make_others, words, allowed in cases:
            with self.subTest(path.name, make=make_others.__name__), ExitStack() as stack:
                make_others(path, stack)
                self.install("--token-file", windows_path(token), cleanup=stack.callback)
                before = len(self.log_lines()) if (self.data / "kelvora-serve.log").exists() else 0
                ended = self.start()
                self.assertEqual((ended["STATE"], ended["SERVICE_EXIT_CODE"]), (1, 2), ended)
                lines = self.log_lines()[before:]
                self.assertRegex(lines[0], narrowed)
                self.assertIn(allowed, re.match(narrowed, lines[0]).group(1).split(", "))
                self.assertIn("failed (service-specific code 2): " + words + ", and only the service's own account and "
                              "the administrators may set what it starts with", lines[-1])
                # Wine gives the Administrators, of whom its user is one, the
                # owner's and the group's bits, and no longer the others'.
                self.assertEqual(self.data.stat().st_mode & 0o002, 0, oct(self.data.stat().st_mode))
        self.assertLessEqual({"GetNamedSecurityInfoW", "SetNamedSecurityInfoW", "GetSecurityDescriptorControl",
                              "ConvertStringSecurityDescriptorToSecurityDescriptorW", "GetSecurityDescriptorDacl",
                              "GetAce", "IsWellKnownSid", "EqualSid", "OpenProcessToken", "GetTokenInformation",
                              "LookupAccountSidW"}, self.advapi_imports())

    @staticmethod
    def post_quietly(service, receipt, id):
        try:
            return service.post(dict(receipt, id=id))
        except OSError as failure:
            return failure

    def test_a_start_that_fails_stops_with_its_own_code(self):
        def bad_settings(stack):
            self.data.mkdir(parents=True, exist_ok=True)
            (self.data / "kelvora-serve.ini").write_text("[kelvora-serve]\nHttpPort=70000\n")
            return ["--http-port", str(free_port())]

        def held_journal(stack):
            journal = self.folder / "held.db"
            other = KilledService("--com-port", str(PORT), "--journal", windows_path(journal),
                            command=["wine", str(self.exe)], env=self.env)
            stack.enter_context(other)
            return ["--journal", windows_path(journal), "--http-port", str(free_port())]

        def taken_port(stack):
            taken = stack.enter_context(socket.socket())
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            return ["--http-port", str(taken.getsockname()[1])]

        cases = [
            # cause, what makes the start fail, its code, its log's words
            ("the settings file in the service's folder", bad_settings, 2, "kelvora-serve.ini HttpPort"),
            ("a journal held by another service", held_journal, 3, "held.db"),
            ("a port that cannot be listened on", taken_port, 4, "127.0.0.1"),
        ]
        for cause, make, code, words in cases:
            with self.subTest(cause), ExitStack() as stack, Simulator() as sim:
                shutil.rmtree(self.data, ignore_errors=True)
                self.wine.map_port(PORT, sim.device)
                self.install(*make(stack), cleanup=stack.callback)
                ended = self.start()
                self.assertEqual((ended["STATE"], ended["WIN32_EXIT_CODE"], ended["SERVICE_EXIT_CODE"]),
                                 (1, SPECIFIC_ERROR, code), ended)
                _, lines = self.recovery_and_other_log_lines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("failed (service-specific code %d): " % code, lines[0])
                self.assertIn(words, lines[0])
                self.assertEqual(sim.frames(), [])

    def test_a_refused_journal_keeps_the_service_running_and_says_so_in_its_log(self):
        http_port = free_port()
        receipt = dict(json.loads((EXAMPLES / EXAMPLE).read_text(encoding="utf-8")), port=PORT, id="svc-1")
        journal = self.data / "kelvora-serve.db"
        self.data.mkdir(parents=True)
        with Simulator() as sim:
            self.wine.map_port(PORT, sim.device)
            with KilledService("--com-port", str(PORT), "--journal", windows_path(journal),
                               command=["wine", str(self.exe)], env=self.env) as console:
                self.assertEqual(console.post(receipt)[0], 200)
            # A clean-up that took the database and left its seal.
            for name in ("kelvora-serve.db", "kelvora-serve.db-wal"):
                (self.data / name).unlink(missing_ok=True)
            self.install("--http-port", str(http_port))
            self.assertEqual(self.start()["STATE"], 4)
            service = Service(host="127.0.0.1")
            service.port = http_port
            status, _, health = service.get("/v1/health")
            self.assertEqual(status, 503, health)
            status, _, answer = service.post(receipt)
            self.assertEqual(status, 503, answer)
            self.assertEqual(len(sim.frames()), len(EXAMPLE_COMMANDS[EXAMPLE]))
            _, lines = self.recovery_and_other_log_lines()
            said = [line for line in lines if "is gone" in line]
            self.assertEqual(len(said), 1, lines)
            self.assertIn(health["reasons"][0], said[0])
            self.assertIn("kelvora-serve.db-seal says it held 1 receipts, the last of them svc-1", said[0])

    def test_a_log_that_would_pass_a_mebibyte_goes_on_in_a_new_file(self):
        # The start fails at once on its settings: a few short lines.
        self.data.mkdir(parents=True)
        (self.data / "kelvora-serve.ini").write_text("[kelvora-serve]\nHttpPort=70000\n")
        (self.data / "kelvora-serve.log.1").write_text("the oldest\n")
        for size, rotated in ((1024 * 1024 - 1000, False), (1024 * 1024 - 20, True)):
            with self.subTest(size=size):
                earlier = b"x" * (size - 2) + b"\r\n"
                (self.data / "kelvora-serve.log").write_bytes(earlier)
                with ExitStack() as stack:
                    self.install("--http-port", str(free_port()), cleanup=stack.callback)
                    self.assertEqual(self.start()["SERVICE_EXIT_CODE"], 2)
                log = (self.data / "kelvora-serve.log").read_bytes()
                self.assertEqual(log.startswith(earlier), not rotated)
                written = log[len(earlier):] if not rotated else log
                self.assertIn(b"failed (service-specific code 2): ", written.splitlines()[-1])
                self.assertLessEqual(len(log), 1024 * 1024)
                self.assertEqual((self.data / "kelvora-serve.log.1").read_bytes(),
                                 earlier if rotated else b"the oldest\n")

    def test_the_module_reports_to_the_manager_and_the_event_log(self):
        # Its message table: the events' ids, each shown as its one line.
        table = PeModule(self.exe).resources()[(11, 1, 0x409)]  # RT_MESSAGETABLE, English
        messages = {}
        blocks, = struct.unpack_from("<I", table, 0)
        for block in range(blocks):
            low, high, at = struct.unpack_from("<III", table, 4 + 12 * block)
            for id in range(low, high + 1):
                length, flags = struct.unpack_from("<HH", table, at)
                messages[id] = table[at + 4:at + length].decode("utf-16-le" if flags & 1 else "cp1252").rstrip("\0")
                at += length
        self.assertEqual(messages, {1: "%1\n", 2: "%1\n", 3: "%1\n", 4: "%1\n"})
        self.assertLessEqual({"StartServiceCtrlDispatcherW", "RegisterServiceCtrlHandlerExW", "SetServiceStatus",
                              "RegisterEventSourceW", "ReportEventW", "QueryServiceConfig2W", "ChangeServiceConfig2W"},
                             self.advapi_imports())

    def test_a_journal_named_outside_the_ansi_code_page_in_its_command_line(self):
        # The service reads the command line it was installed with, in
        # UTF-16; sc is given it in UTF-8 (see test_serve_wine.py).
        journal = self.folder / "Каса" / "журнал-é.db"
        journal.parent.mkdir()
        self.install("--http-port", str(free_port()), "--journal", windows_path(journal), env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(self.start()["STATE"], 4)
        self.assertEqual(sorted(p.name for p in journal.parent.glob("*.db")), [journal.name])

    def test_started_from_a_console_it_runs_as_today(self):
        # No dispatcher to connect to: the READY line, and the journal
        # beside the program, not in the service's folder.
        with Simulator() as sim:
            self.wine.map_port(PORT, sim.device)
            with Service("--com-port", str(PORT), command=["wine", str(self.exe)], env=self.env) as service:
                self.assertTrue(service.port)
                service.stop(signal.SIGKILL)
        self.assertTrue((self.folder / "kelvora-serve.db").exists())
        self.assertFalse(self.data.exists())


if __name__ == "__main__":
    unittest.main()
