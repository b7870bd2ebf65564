"""kelvora-serve's journal natively, in a hostile but ordinary world: a full
disk at each record, a second service, the database or its log removed
while it runs, thousands of receipts on its open files, the JSON-lines
journal of earlier builds to import, a clock that jumps or changes its
zone, and things at the journal's path that are no file. "Never printed
twice" is counted on the simulator's line."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

from journal_cases import (RUN_TIMEOUT, SmallDisk, a_refused_journal_taken_by_the_operator,
                           a_removed_journal_takes_no_receipt, a_second_service_is_refused,
                           a_stop_leaves_only_the_database, files_stay_level, full_disk_at_each_record,
                           journal_file_faults, openings, tea, the_export_gives_the_journal_or_refuses)
from service import Service, clean_environment, exported
from simulator import Simulator

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
SERVE = BUILD / "tools" / "serve" / "kelvora-serve"
# The multi-threaded form: the service prints on a thread of its own.
FAKETIME = next(iter(sorted(Path("/usr/lib").glob("*/faketime/libfaketimeMT.so.1"))), Path("/nonexistent"))


class JournalTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-journal-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.journal = self.folder / "kelvora-serve.db"
        self.sim = None

    def new_simulator(self, *args):
        self.sim = Simulator(*args)
        return self.sim

    def env(self, **extra):
        return clean_environment(TAMBLIN_COM1=self.sim.device if self.sim else "/nonexistent", **extra)

    def service(self, journal=None, *flags, env=None):
        return Service("--journal", str(journal or self.journal), *flags, binary=str(SERVE), env=env or self.env())

    def run_service(self, journal, *args, env=None):
        """The service started to its end, as for a start that must fail."""
        return subprocess.run([str(SERVE), "--http-port", "0", "--journal", str(journal), *args],
                              env=env or self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)

    def run_export(self, journal):
        return subprocess.run([str(SERVE), "--export", "--journal", str(journal)], env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)


class Faults(JournalTest):
    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root, which CI has")
    def test_a_full_disk_at_each_record_never_prints_an_id_twice(self):
        with SmallDisk(self.folder / "disk") as disk:
            failed_at = full_disk_at_each_record(self, self.service, disk, Path(disk.folder) / "kelvora-serve.db")
        self.assertEqual(sorted(set(failed_at)),
                         ["accepted", "command 1", "command 2", "command 3", "command 4", "finished"], failed_at)

    def test_a_second_service_is_refused_at_once(self):
        a_second_service_is_refused(self, self.service, self.run_service, self.journal)

    def test_the_export_gives_the_journal_byte_for_byte_or_refuses_a_path_with_none(self):
        the_export_gives_the_journal_or_refuses(self, self.service, self.run_export, str, self.folder)

    def test_a_journal_removed_while_running_takes_no_receipt(self):
        a_removed_journal_takes_no_receipt(self, self.service, self.folder, self.journal)

    def test_a_journal_lost_cut_damaged_or_put_back_prints_no_id_twice(self):
        journal_file_faults(self, lambda database, *flags: self.service(database, *flags),
                            lambda database: subprocess.run([str(SERVE), "--check", "--journal", str(database)],
                                                            env=self.env(), capture_output=True, timeout=RUN_TIMEOUT),
                            self.folder, str)
        a_refused_journal_taken_by_the_operator(self, lambda database, *flags: self.service(database, *flags),
                                                self.folder)

    def test_a_journal_damaged_while_running_takes_no_receipt(self):
        import sqlite3
        with self.new_simulator() as sim:
            with self.service() as service:
                status, _, answer = service.post(tea("first"))
                self.assertEqual(status, 200, answer)
            # Far more than the service keeps in memory, so that its start's
            # check leaves the first receipts' pages to be read again.
            db = sqlite3.connect(self.journal)
            with db:
                db.executemany("INSERT INTO receipts (id, received, received_ms, port, receipt, state) "
                               "VALUES (?, '2026-12-25T10:00:00.000Z', 0, 1, '{}', 'printed')",
                               [("bulk-%06d" % n,) for n in range(20000)])
                db.executemany("INSERT INTO commands VALUES (?, 0, 45, ?, 0, '', '', '', 1)",
                               [(n + 2, "x" * 200) for n in range(20000)])
            page_size = db.execute("PRAGMA page_size").fetchone()[0]
            db.close()
            with self.service() as service:
                self.assertEqual(service.get("/v1/health")[0], 200)
                # A block of the disk goes bad: every page that holds the
                # first bulk receipt's id says it is no page of a tree.
                data = bytearray(self.journal.read_bytes())
                at = 0
                while (at := data.find(b"bulk-000001", at + 1)) > 0:
                    page = at // page_size * page_size
                    data[page:page + 8] = b"\xff" * 8
                with open(self.journal, "r+b") as damaged:
                    damaged.write(data)
                status, _, answer = service.get("/v1/receipts/bulk-000001")
                self.assertEqual(status, 500, answer)
                self.assertIn("is damaged", answer["error"])
                status, _, health = service.get("/v1/health")
                self.assertEqual(status, 503, health)
                self.assertIn("is damaged", health["reasons"][0])
                status, _, answer = service.post(tea("after"))
                self.assertEqual(status, 503, answer)
                self.assertIn("is damaged", answer["error"])
            self.assertEqual(len(openings(sim)), 1)
            self.assertEqual(service.stderr.decode(errors="replace").count("is damaged"), 1, service.stderr)

    def test_thousands_of_receipts_keep_the_open_files_level_and_a_stop_leaves_the_database_alone(self):
        with self.new_simulator(), self.service() as service:
            open_files = ("the service's open files", lambda: len(os.listdir("/proc/%d/fd" % service.pid)))
            files_stay_level(self, service, [open_files], receipts=2000)
            a_stop_leaves_only_the_database(self, service, self.folder, signal.SIGTERM)

    def test_a_removed_journal_is_said_on_standard_error(self):
        with self.new_simulator(), self.service() as service:
            self.journal.unlink()
            self.assertEqual(service.post(tea("after"))[0], 503)
            service.stop()
            self.assertIn(b"was moved or removed", service.stderr)


class StartUp(JournalTest):
    def test_what_is_no_database_refuses_to_start_with_a_message(self):
        os.mkfifo(self.folder / "fifo.db")
        (self.folder / "folder.db").mkdir()
        (self.folder / "text.db").write_bytes(b"not a database " * 100)
        cases = [
            ("a FIFO", self.folder / "fifo.db", "is a FIFO, not a database file"),
            ("a device", "/dev/zero", "is a device, not a database file"),
            ("a folder", self.folder / "folder.db", "is a folder, not a database file"),
            ("another file", self.folder / "text.db", "is not a kelvora-serve database"),
            ("no folder", self.folder / "none" / "kelvora-serve.db", "cannot be opened"),
        ]
        for name, journal, words in cases:
            with self.subTest(name):
                done = self.run_service(journal)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(words.encode(), done.stderr)
                self.assertIn(str(journal).encode(), done.stderr)
                self.assertEqual(done.stdout, b"")


class Import(JournalTest):
    def records(self, id, state=None, commands=1):
        receipt = {k: v for k, v in tea(id).items() if k != "id"}
        lines = [{"record": "accepted", "id": id, "time": "2026-12-20T10:00:00.000Z", "port": 1, "receipt": receipt}]
        for k in range(commands):
            lines.append({"record": "command", "id": id, "SequenceNumber": 45 + k, "text": "01,****,1", "result": 0,
                          "status": "808182838485", "data": ""})
        if state:
            lines.append({"record": "finished", "id": id, "state": state})
        return [json.dumps(line, ensure_ascii=False, separators=(",", ":")) for line in lines]

    def test_a_json_lines_journal_is_imported_at_the_first_start_with_every_outcome(self):
        old = self.folder / "kelvora-serve-journal.jsonl"
        lines = (self.records("printed", "printed", 4) + self.records("nothing", "port_unavailable", 0)
                 + self.records("cut", None, 2))
        old.write_text("\n".join(lines) + "\n" + '{"record":"command","id":"cut","Sequ', encoding="utf-8")
        before = old.read_bytes()
        with self.new_simulator() as sim:
            cases = [
                # id, HTTP, state, replay, receipts printed on the line after it
                ("printed", 200, "printed", True, 0),
                ("cut", 200, "in_doubt", True, 0),
                ("nothing", 200, "printed", False, 1),
            ]
            with self.service() as service:
                for id, status, state, replay, on_line in cases:
                    with self.subTest(id):
                        got, _, answer = service.post(tea(id))
                        self.assertEqual((got, answer["state"], answer["replay"]), (status, state, replay), answer)
                        self.assertEqual(len(openings(sim)), on_line)
                service.stop()
                self.assertIn(b"3 receipts of the JSON-lines journal of earlier builds imported", service.stderr)
            # Imported once: a second start reads the database alone.
            with self.service() as service:
                self.assertEqual(service.post(tea("nothing"))[2]["replay"], True)
                service.stop()
                self.assertNotIn(b"imported", service.stderr)
            self.assertEqual(len(openings(sim)), 1)
        self.assertEqual(old.read_bytes(), before)
        # The export gives back the JSON lines imported, and what came since.
        exported_lines = [json.dumps(r, ensure_ascii=False, separators=(",", ":"))
                          for r in exported([str(SERVE)], self.journal)]
        self.assertEqual(exported_lines[:len(lines)], lines)
        self.assertEqual(json.loads(exported_lines[len(lines)])["id"], "nothing")
        since = exported([str(SERVE), "--since", "2026-12-21T00:00:00Z"], self.journal)
        self.assertEqual([r["id"] for r in since if r["record"] == "accepted"], ["nothing"])

    def test_a_printed_id_whose_accepted_line_is_damaged_is_never_printed_again(self):
        old = self.folder / "kelvora-serve-journal.jsonl"
        cut, zeroed, whole = (self.records(id, "printed", 4) for id in ("cut", "zeroed", "whole"))
        # Line 1: "cut"'s accepted record cut short and continued by its
        # first command, as after a crash; line 6: "zeroed"'s in NULs.
        lines = [cut[0][:45] + cut[1]] + cut[2:] + ["\0" * 512] + zeroed[1:] + whole
        old.write_text("\n".join(lines) + "\n", encoding="utf-8")
        with self.new_simulator() as sim:
            with self.service() as service:
                for id in ("cut", "zeroed"):
                    with self.subTest(id):
                        # Its own receipt or another: never printed.
                        for receipt in (tea(id), tea(id, text="Coffee")):
                            status, _, answer = service.post(receipt)
                            self.assertIn(status, (200, 409), answer)
                            if status == 200:
                                self.assertEqual((answer["state"], answer["replay"]), ("in_doubt", True), answer)
                        status, _, answer = service.get("/v1/receipts/" + id)
                        self.assertEqual((status, answer["state"], answer["port"]), (200, "in_doubt", 1), answer)
                        self.assertEqual(len(answer["commands"]), 4)
                        self.assertEqual(service.get("/receipts/" + id)[0], 200)
                self.assertEqual(service.post(tea("whole"))[2]["replay"], True)
                listed = {r["id"]: r["state"] for r in service.get("/v1/receipts")[2]["receipts"]}
                self.assertEqual(listed, {"cut": "in_doubt", "zeroed": "in_doubt", "whole": "printed"})
                service.stop()
            self.assertEqual(openings(sim), [])
        for line in (1, 6):
            self.assertIn(("line %d of %s is no whole record" % (line, old)).encode(), service.stderr)
        self.assertIn(b"3 receipts of the JSON-lines journal of earlier builds imported", service.stderr)
        records = exported([str(SERVE)], self.journal)
        self.assertEqual([(r["record"], r["id"]) for r in records if r["record"] != "command"],
                         [("accepted", "cut"), ("accepted", "zeroed"), ("accepted", "whole"), ("finished", "whole")])


@unittest.skipUnless(FAKETIME.exists(), "libfaketime (Debian's faketime) is not installed")
class Clock(JournalTest):
    def clocked(self, offset, tz="UTC"):
        """The environment of a service whose clock is off by `offset`
        ("-2d", "+365d", "+0"), in the time zone `tz`."""
        preload = [p for p in os.environ.get("LD_PRELOAD", "").split(":") if p] + [str(FAKETIME)]
        return self.env(LD_PRELOAD=":".join(preload), FAKETIME=offset, FAKETIME_DONT_FAKE_MONOTONIC="1",
                        FAKETIME_NO_CACHE="1", TZ=tz)

    def test_a_clock_that_jumps_or_changes_its_zone_prints_no_id_twice(self):
        cases = [
            # name, the clock of each start in turn
            ("back two days", [("+0", "UTC"), ("-2d", "UTC")]),
            ("forward a year and back", [("+365d", "UTC"), ("+0", "UTC")]),
            ("another time zone", [("+0", "Etc/GMT-14"), ("+0", "UTC")]),
        ]
        for name, clocks in cases:
            with self.subTest(name):
                for path in self.folder.iterdir():
                    path.unlink()
                with self.new_simulator() as sim:
                    received = []
                    for run, (offset, tz) in enumerate(clocks):
                        with self.service(env=self.clocked(offset, tz)) as service:
                            for k in range(run + 1):
                                status, _, answer = service.post(tea("x%d" % k))
                                self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", k < run))
                            received.append(answer["received"])
                            listed = service.get("/v1/receipts")[2]["receipts"]
                            # In the order they were printed, whatever the clock said.
                            self.assertEqual([r["id"] for r in listed], ["x%d" % k for k in range(run + 1)])
                            earliest = min(received)[:19] + "Z"
                            since = service.get("/v1/receipts?since=" + earliest)[2]["receipts"]
                            self.assertEqual(len(since), run + 1, (earliest, since))
                    self.assertEqual(len(openings(sim)), len(clocks))

    def test_since_compares_times_in_every_form(self):
        with self.new_simulator(), self.service() as service:
            _, _, answer = service.post(tea("a"))
            received = answer["received"]  # "2026-12-25T10:28:45.875Z"
            cases = [
                (received, 1),
                (received[:19] + "Z", 1),  # the whole second, before it
                (received[:10], 1),
                (received[:19] + "+00:00", 1),
                ("2999-01-01T00:00:00Z", 0),
            ]
            for since, count in cases:
                with self.subTest(since):
                    status, _, listed = service.get("/v1/receipts?since=" + since.replace("+", "%2B"))
                    self.assertEqual((status, len(listed["receipts"])), (200, count), listed)
            status, _, answer = service.get("/v1/receipts?since=yesterday")
            self.assertEqual(status, 400)
            self.assertIn("since must be a time", answer["error"])


if __name__ == "__main__":
    unittest.main()
