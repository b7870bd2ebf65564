"""kelvora-serve.exe under Wine, whose sockets are the loopback's, against
the simulator: a receipt posted is printed as Kelvora.dll prints it, its id
is printed once, the journal beside the program keeps it, the JSON-lines
journal of earlier builds is imported, the journal's fault tables hold (a
full disk at each record, a second service, its database or its log
removed), and thousands of receipts keep the service's handles and the
wineserver's open files level."""

import json
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

from expected_receipts import EXAMPLES, EXAMPLE_COMMANDS
from pe import PeModule
from exchange_cases import (a_late_reply_is_never_the_next_commands, a_port_that_vanishes_cuts_the_receipt_short,
                            run_exchange_cases)
from journal_cases import (SmallDisk, a_refused_journal_taken_by_the_operator, a_removed_journal_takes_no_receipt,
                           a_second_service_is_refused, a_stop_leaves_only_the_database, files_stay_level,
                           full_disk_at_each_record, journal_file_faults, the_export_gives_the_journal_or_refuses)
from service import KilledService, Service, exported
from simulator import Simulator
from wine import PORT_OF, WinePrefix, own_root, windows_path

DIST = Path(os.environ["KELVORA_WIN32_DIR"])
WIN32_BUILD = Path(os.environ["KELVORA_WIN32_BUILD"])
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ws2_32.dll", "mswsock.dll"}
EXAMPLE = "regular.json"
PORT = PORT_OF["serve"]


class ServeUnderWine(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-wine-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copy(DIST / "kelvora-serve.exe", self.folder)

    def test_needs_only_system_dlls(self):
        imports = {name.lower() for name in PeModule(self.folder / "kelvora-serve.exe").imports()}
        self.assertEqual(imports - SYSTEM_DLLS, set())

    def test_prints_once_per_id_and_journals_beside_the_program(self):
        wine = WinePrefix().ensure()
        receipt = dict(json.loads((EXAMPLES / EXAMPLE).read_text(encoding="utf-8")), port=PORT)
        # A full stop as decimal separator, the receipt library's default
        # password.
        env = wine.env({"LC_ALL": "en_US.UTF-8"})
        env.pop("KELVORA_OPERATOR_PASSWORD", None)
        with wine.held(), Simulator() as sim:
            wine.map_port(PORT, sim.device)
            self.addCleanup(wine.unmap_port, PORT)
            service = Service(command=["wine", str(self.folder / "kelvora-serve.exe"), "--com-port", str(PORT)], env=env)
            with service:
                status, _, answer = service.post(dict(receipt, id="wine-1"))
                self.assertEqual((status, answer["state"]), (200, "printed"), answer)
                self.assertEqual(sim.commands(), EXAMPLE_COMMANDS[EXAMPLE])
                self.assertEqual([c["SequenceNumber"] for c in answer["commands"]],
                                 [seq for seq, _ in EXAMPLE_COMMANDS[EXAMPLE]])
                status, _, again = service.post(dict(receipt, id="wine-1"))
                self.assertEqual((status, again["state"], again["replay"]), (200, "printed", True))
                status, _, bad = service.request("POST", "/v1/receipts", b"{", {"Content-Type": "application/json"})
                self.assertEqual(status, 400)
                self.assertEqual(len(sim.frames()), len(EXAMPLE_COMMANDS[EXAMPLE]))
                service.stop(signal.SIGKILL)
            records = exported(["wine", str(self.folder / "kelvora-serve.exe")], self.folder / "kelvora-serve.db",
                               env=env)
            self.assertEqual([r["record"] for r in records],
                             ["accepted"] + ["command"] * len(EXAMPLE_COMMANDS[EXAMPLE]) + ["finished"])
            self.assertEqual(records[-1]["state"], "printed")


    def test_paths_on_the_command_line_outside_the_ansi_code_page(self):
        # The prefix's ANSI code page is Windows-1252: it has "é" and no
        # Cyrillic; each path is read from the UTF-16 command line. Wine
        # reads the Unix command line in the locale's character set: C.UTF-8
        # is on every machine (and gives the prefix en-US, as en_US.UTF-8).
        wine = WinePrefix().ensure()
        receipt = dict(json.loads((EXAMPLES / EXAMPLE).read_text(encoding="utf-8")), port=PORT)
        env = wine.env({"LC_ALL": "C.UTF-8"})
        env.pop("KELVORA_OPERATOR_PASSWORD", None)
        cases = [
            # name, folder, settings file, journal
            ("cyrillic", "Каса", "поставки.ini", "журнал.db"),
            ("accented", "café", "réglages.ini", "journal-é.db"),
        ]
        self.addCleanup(wine.unmap_port, PORT)
        with wine.held():
            for name, folder, settings, journal in cases:
                with self.subTest(name), Simulator() as sim:
                    wine.map_port(PORT, sim.device)
                    place = self.folder / folder
                    place.mkdir()
                    # The port comes from the settings file alone.
                    (place / settings).write_text("[kelvora-serve]\nComPort=%d\n" % PORT, encoding="utf-8")
                    command = ["wine", str(self.folder / "kelvora-serve.exe"), "--settings",
                               windows_path(place / settings), "--journal", windows_path(place / journal)]
                    with KilledService(command=command, env=env) as service:
                        status, _, answer = service.post(dict(receipt, id=name))
                        self.assertEqual((status, answer["state"]), (200, "printed"), answer)
                        self.assertEqual(sim.commands(), EXAMPLE_COMMANDS[EXAMPLE])
                    self.assertEqual(sorted(p.name for p in place.glob("*.db")), [journal])
                    records = exported(command[:2], windows_path(place / journal), env=env)
                    self.assertEqual((records[0]["record"], records[0]["id"], records[-1]["record"]),
                                     ("accepted", name, "finished"))

    def test_a_json_lines_journal_rotated_by_date_is_imported_at_the_first_start(self):
        wine = WinePrefix().ensure()
        receipt = dict(json.loads((EXAMPLES / EXAMPLE).read_text(encoding="utf-8")), port=PORT)
        env = wine.env({"LC_ALL": "en_US.UTF-8"})
        env.pop("KELVORA_OPERATOR_PASSWORD", None)
        # An earlier day's file, and the journal named as a Windows path, as
        # the settings of earlier builds had it.
        earlier = self.folder / "journal-2000-01-01.jsonl"
        earlier.write_text(json.dumps({"record": "accepted", "id": "old", "time": "2000-01-01T10:00:00.000Z",
                                       "port": PORT, "receipt": receipt}) + "\n"
                           + json.dumps({"record": "finished", "id": "old", "state": "printed"}) + "\n")
        before = earlier.read_bytes()
        journal = windows_path(self.folder / "journal-{date}.jsonl")
        command = ["wine", str(self.folder / "kelvora-serve.exe"), "--com-port", str(PORT), "--journal", journal]
        with wine.held(), Simulator() as sim:
            wine.map_port(PORT, sim.device)
            self.addCleanup(wine.unmap_port, PORT)
            for run in range(2):
                with Service(command=command, env=env) as service:
                    status, _, answer = service.post(dict(receipt, id="old"))
                    self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", True))
                    status, _, answer = service.post(dict(receipt, id="today"))
                    self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", run == 1))
                    service.stop(signal.SIGKILL)
            self.assertEqual(len(sim.frames()), len(EXAMPLE_COMMANDS[EXAMPLE]))
        self.assertEqual(earlier.read_bytes(), before)
        self.assertTrue((self.folder / "kelvora-serve.db").exists())
        self.assertEqual(sorted(p.name for p in self.folder.glob("journal-*")), [earlier.name])


class MappedSimulator(Simulator):
    """A simulator that the test's COM port points at while it runs."""

    def __init__(self, wine, *args):
        super().__init__(*args)
        self.wine = wine

    def __enter__(self):
        super().__enter__()
        self.wine.map_port(PORT, self.device)
        return self


class JournalFaultsUnderWine(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-wine-journal-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copy(DIST / "kelvora-serve.exe", self.folder)
        self.wine = WinePrefix().ensure()
        self.addCleanup(self.wine.unmap_port, PORT)
        self.env = self.wine.env({"LC_ALL": "en_US.UTF-8", "KELVORA_OPERATOR_PASSWORD": "4826"})
        self.program = ["wine", str(self.folder / "kelvora-serve.exe"), "--com-port", str(PORT)]

    def new_simulator(self, *args):
        return MappedSimulator(self.wine, *args)

    def service(self, journal, *flags):
        return KilledService(command=[*self.program, "--journal", windows_path(journal), *flags],
                             env=self.env)

    def run_service(self, journal):
        return subprocess.run([*self.program, "--http-port", "0", "--journal", windows_path(journal)],
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def run_export(self, journal):
        return subprocess.run([*self.program, "--export", "--journal", windows_path(journal)],
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root, which CI has")
    def test_a_full_disk_at_each_record_never_prints_an_id_twice(self):
        with self.wine.held(), SmallDisk(self.folder / "disk") as disk:
            failed_at = full_disk_at_each_record(self, self.service, disk, Path(disk.folder) / "kelvora-serve.db")
        self.assertEqual(sorted(set(failed_at)),
                         ["accepted", "command 1", "command 2", "command 3", "command 4", "finished"], failed_at)

    def test_a_second_service_is_refused_at_once(self):
        with self.wine.held():
            a_second_service_is_refused(self, self.service, self.run_service, self.folder / "kelvora-serve.db")

    def test_a_journal_lost_cut_damaged_or_put_back_prints_no_id_twice(self):
        with self.wine.held():
            journal_file_faults(self, self.service,
                                lambda database: subprocess.run(
                                    [*self.program, "--check", "--journal", windows_path(database)], env=self.env,
                                    capture_output=True, timeout=120),
                                self.folder, windows_path)
            a_refused_journal_taken_by_the_operator(self, self.service, self.folder)

    def test_the_export_into_a_pipe_gives_the_native_bytes_or_refuses_a_path_with_none(self):
        with self.wine.held():
            the_export_gives_the_journal_or_refuses(self, self.service, self.run_export, windows_path, self.folder)

    def test_a_journal_removed_while_running_takes_no_receipt(self):
        # Windows itself refuses to remove a file that SQLite holds open; a
        # file removed from outside, as here, is seen all the same.
        journals = self.folder / "journal"
        journals.mkdir()
        with self.wine.held():
            a_removed_journal_takes_no_receipt(self, self.service, journals, journals / "kelvora-serve.db")


class LongRunUnderWine(unittest.TestCase):
    """Thousands of receipts in a prefix of this class's own, whose
    wineserver serves nothing else: the service's handles and the
    wineserver's open files stay level, and the service's clean stop (a
    console's Ctrl-C) then leaves the database alone. While a process holds
    a lock on a file, Wine keeps the file of every handle to it open after
    the handle is closed. The wineserver is held to 1,024 open files, what
    Linux gives a process unless told otherwise, so that a file kept per
    receipt runs it out within the run, not after some 20,000 receipts."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-wine-long-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copy(DIST / "kelvora-serve.exe", self.folder)
        self.wine = WinePrefix(own_root("serve-long")).ensure()
        self.addCleanup(self.wine.unmap_port, PORT)
        self.env = self.wine.env({"LC_ALL": "en_US.UTF-8", "KELVORA_OPERATOR_PASSWORD": "4826"})

    def handles(self):
        """The handles that the service holds now."""
        done = self.wine.run(str(WIN32_BUILD / "tests" / "wine" / "process_handles.exe"),
                             windows_path(self.folder / "kelvora-serve.exe"))
        self.assertEqual(done.returncode, 0, done.stderr)
        return int(done.stdout)

    def test_thousands_of_receipts_keep_handles_and_files_level_and_a_stop_leaves_the_database_alone(self):
        with self.wine.held(), MappedSimulator(self.wine):
            server = self.wine.server_pid()
            self.assertIsNotNone(server, "no wineserver of " + str(self.wine.prefix))
            soft, hard = resource.prlimit(server, resource.RLIMIT_NOFILE)
            resource.prlimit(server, resource.RLIMIT_NOFILE, (min(soft, 1024), hard))
            command = ["wine", str(self.folder / "kelvora-serve.exe"), "--com-port", str(PORT)]
            with KilledService(command=command, env=self.env) as service:
                # The wineserver's first: the count of handles runs a program.
                counts = [("the wineserver's open files", lambda: len(os.listdir("/proc/%d/fd" % server))),
                          ("the service's handles", self.handles)]
                files_stay_level(self, service, counts, receipts=2000)
                a_stop_leaves_only_the_database(self, service, self.folder, signal.SIGINT)


class ExchangeUnderWine(unittest.TestCase):
    """The exchange table with kelvora-serve.exe: Wine's serial line to the
    simulator's pseudo-terminal."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-wine-exchange-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copy(DIST / "kelvora-serve.exe", self.folder)
        self.wine = WinePrefix().ensure()
        self.addCleanup(self.wine.unmap_port, PORT)
        self.env = self.wine.env({"LC_ALL": "en_US.UTF-8", "KELVORA_OPERATOR_PASSWORD": "4826"})

    def new_simulator(self, *args):
        return MappedSimulator(self.wine, *args)

    def service(self, sim):
        for path in self.folder.glob("kelvora-serve.db*"):
            path.unlink()
        return KilledService(command=["wine", str(self.folder / "kelvora-serve.exe"), "--com-port", str(PORT)],
                             env=self.env)

    def test_each_command_says_why_it_was_not_accepted(self):
        with self.wine.held():
            run_exchange_cases(self, self.service, self.new_simulator)

    def test_a_late_reply_is_never_the_next_commands(self):
        with self.wine.held():
            a_late_reply_is_never_the_next_commands(self, self.service, self.new_simulator)

    def test_a_port_that_vanishes_cuts_the_receipt_short(self):
        with self.wine.held():
            a_port_that_vanishes_cuts_the_receipt_short(self, self.service, self.new_simulator)


if __name__ == "__main__":
    unittest.main()
