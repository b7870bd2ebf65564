"""The journal's fault tables, written once and run natively and, with
kelvora-serve.exe, under Wine: a full disk at each record, a second service
on the same journal, its database or its write-ahead log removed while it
runs, the journal's files lost, cut, replaced, put back or damaged between
runs, thousands of receipts that must leave what the service holds level
and its stop the database alone, and the export of a journal or of a path
with none. "Never printed twice" is always counted on the simulator's
line: one opening command for each id that was printed."""

import html
import json
import os
import shutil
import signal
import subprocess
import threading
import unittest


RUN_TIMEOUT = 120  # a guard against a hang, not a measure
PAGE = 4096
# The commands of tea(): SEQ and text, the operator password as the journal shows it.
TEA_COMMANDS = [(45, "01,****,1"), (46, "1Tea\tB1.5*2"), (36, "5Платил \tP3"), (37, "8")]


def tea(id, payment="3", text="Tea"):
    return {"id": id, "kind": "regular", "payments": {"P": payment},
            "items": [{"text": text, "tax_group": "B", "price": "1.50", "quantity": "2"}]}


def openings(sim):
    """The receipts begun on the line: their opening commands."""
    return [text for _, text in sim.commands() if text.startswith(b"01,")]


def fill(folder, free_pages):
    """Fills the file system of `folder` but for `free_pages` pages; returns
    the filler's path."""
    filler = os.path.join(folder, "filler")
    out = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    block = b"\0" * PAGE
    try:
        while os.write(out, block) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(out)
    size = os.path.getsize(filler)
    os.truncate(filler, max(0, size - free_pages * PAGE))
    return filler


class SmallDisk:
    """A tmpfs of `size` mounted at `folder` for the test (root only)."""

    def __init__(self, folder, size="1m"):
        self.folder = str(folder)
        self.size = size

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % self.size, "tmpfs",
                                  self.folder], capture_output=True, timeout=RUN_TIMEOUT)
        if mounted.returncode != 0:
            # Root without the right to mount (a confined container).
            raise unittest.SkipTest("a small file system cannot be mounted here: %s"
                                    % mounted.stderr.decode(errors="replace").strip())
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", self.folder], check=False, timeout=RUN_TIMEOUT)
        return False

    def empty(self):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))


def full_disk_at_each_record(test, start_service, disk, journal_argument, max_free=48):
    """Sweeps the space left free on `disk` a page at a time, so that the
    disk fills at the accepted record, at each command and at the end in
    turn. `start_service(journal_argument)` gives a Service; the simulator
    is `test.sim`. Returns the records that were seen to fail."""
    failed_at = []
    for free in range(max_free):
        disk.empty()
        sim = test.new_simulator()
        with sim:
            printed = set()
            with start_service(journal_argument) as service:
                filler = fill(disk.folder, free)
                status, _, first = service.post(tea("r1"))
                if status == 503:
                    test.assertIn("the disk is full", first["error"])
                    test.assertIn("nothing was sent", first["error"])
                    test.assertEqual(openings(sim), [], "free %d: a receipt not journalled went out" % free)
                    where = "accepted"
                else:
                    test.assertEqual((status, first["state"]), (200, "printed"), first)
                    printed.add("r1")
                    # The page names the first record held back.
                    page = service.get("/")[2].decode()
                    where = None
                    for k, (seq, _) in enumerate(TEA_COMMANDS):
                        if "command %d of r1 is kept" % seq in page:
                            where = "command %d" % (k + 1)
                    if "the end of r1 is kept" in page:
                        where = where or "finished"
                    # Known all the same while it waits.
                    _, _, stored = service.get("/v1/receipts/r1")
                    test.assertEqual((stored["state"], len(stored["commands"])), ("printed", 4), stored)
                page = service.get("/")[2].decode()
                test.assertEqual("the disk is full" in page, where is not None, "free %d: %s" % (free, where))
                if where is None:
                    break
                failed_at.append(where)
                status, _, answer = service.post(tea("r2"))
                test.assertEqual(status, 503, answer)
                # Space freed: the next write succeeds, and carries what was held back.
                os.remove(filler)
                for id in ("r1", "r2"):
                    status, _, answer = service.post(tea(id))
                    test.assertEqual((status, answer["state"]), (200, "printed"), answer)
                    test.assertEqual(answer["replay"], id in printed, "free %d: %s" % (free, id))
                    printed.add(id)
                test.assertNotIn("the disk is full", service.get("/")[2].decode())
            # The next start: every id printed is known, none prints again.
            with start_service(journal_argument) as service:
                for id in sorted(printed):
                    status, _, answer = service.post(tea(id))
                    test.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", True),
                                     "free %d, %s: %s" % (free, id, answer))
                    test.assertEqual(len(answer["commands"]), 4, answer)
            test.assertEqual(len(openings(sim)), len(printed), "free %d: %s" % (free, where))
    return failed_at


def a_second_service_is_refused(test, start_service, run_service, journal_argument):
    """A second service on the journal exits 1 at once, naming the journal;
    the first goes on printing, and nothing is printed twice."""
    sim = test.new_simulator()
    with sim, start_service(journal_argument) as first:
        status, _, answer = first.post(tea("one"))
        test.assertEqual((status, answer["state"]), (200, "printed"), answer)
        done = run_service(journal_argument)
        test.assertEqual(done.returncode, 1, done.stderr)
        message = done.stderr.decode(errors="replace")
        test.assertIn("is held by another kelvora-serve", message)
        test.assertIn("kelvora-serve.db", message)
        status, _, answer = first.post(tea("one"))
        test.assertEqual((status, answer["replay"]), (200, True), answer)
        status, _, answer = first.post(tea("two"))
        test.assertEqual((status, answer["state"]), (200, "printed"), answer)
        test.assertEqual(len(openings(sim)), 2)


# What is removed while the service runs: which of the journal's files go,
# the reason that the service gives from then on (after the database's path
# as the service names it), and whether, after a stop and a start, the
# journal still knows what it held. A removed database starts anew; a
# removed write-ahead log is still open, and the stop writes what it held
# into the database.
REMOVALS = [
    ("the database and its log", lambda name: name.startswith("kelvora-serve.db"),
     "the journal {path} was moved or removed while the service ran; restart the service", False),
    ("the write-ahead log", lambda name: name == "kelvora-serve.db-wal",
     "the journal's write-ahead log {path}-wal was moved or removed while the service ran; restart the service",
     True),
]


def a_removed_journal_takes_no_receipt(test, start_service, folder, journal_argument):
    """The database, or its write-ahead log, removed while the service runs:
    no receipt is taken (503; the page, the health and standard error say
    why), what it knew stays readable, and after a restart printing goes on.
    The service is stopped by SIGINT, a console's Ctrl-C, which Wine also
    passes on to a console program."""
    for name, removed, reason, kept in REMOVALS:
        with test.subTest(name):
            for leftover in os.listdir(folder):
                if leftover.startswith("kelvora-serve.db"):
                    os.remove(os.path.join(folder, leftover))
            sim = test.new_simulator()
            with sim:
                with start_service(journal_argument) as service:
                    test.assertEqual(service.post(tea("before"))[0], 200)
                    why = reason.format(path=service.get("/v1/health")[2]["journal"]["path"])
                    gone = [file for file in os.listdir(folder) if removed(file)]
                    test.assertTrue(gone, os.listdir(folder))
                    for file in gone:
                        os.remove(os.path.join(folder, file))
                    status, _, answer = service.post(tea("after"))
                    test.assertEqual(status, 503, answer)
                    test.assertTrue(answer["error"].startswith(why), answer["error"])
                    test.assertIn(why, html.unescape(service.get("/")[2].decode()))
                    status, _, health = service.get("/v1/health")
                    test.assertEqual((status, health["journal"]["writable"]), (503, False))
                    test.assertEqual(health["reasons"], [answer["error"][:-len(": nothing was sent")]])
                    test.assertEqual(service.post(tea("after"))[0], 503)
                    test.assertEqual(service.get("/v1/receipts/before")[2]["state"], "printed")
                    test.assertEqual(service.stop(signal.SIGINT), 0)
                    test.assertIn(why, service.stderr.decode(errors="replace"))
                test.assertEqual(len(openings(sim)), 1)
                with start_service(journal_argument) as service:
                    for id, known in (("after", False), ("before", kept)):
                        status, _, answer = service.post(tea(id))
                        test.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", known),
                                         (id, answer))
                    test.assertEqual(service.get("/v1/health")[0], 200)
                # On a new journal, "before" was printed once more.
                test.assertEqual(len(openings(sim)), 2 if kept else 3)


def files_stay_level(test, service, counts, receipts, warm_up=100, allowance=16):
    """`receipts` receipts posted one after the other on one connection leave
    each count of `counts` ((what, a function giving it now), in the order
    they are read) where it stood after the first `warm_up`, within
    `allowance`: a handle or a file taken per receipt and kept shows as
    thousands."""
    connection = service.connection()

    def post(k):
        connection.request("POST", "/v1/receipts", json.dumps(tea("level-%d" % k)),
                           {"Content-Type": "application/json"})
        response = connection.getresponse()
        answer = json.loads(response.read())
        test.assertEqual((response.status, answer.get("state")), (200, "printed"), "receipt %d: %s" % (k, answer))

    try:
        for k in range(warm_up):
            post(k)
        before = [(what, count()) for what, count in counts]
        for k in range(warm_up, receipts):
            post(k)
        after = [(what, count()) for what, count in counts]
    finally:
        connection.close()
    for (what, held), (_, now) in zip(before, after):
        test.assertLessEqual(now, held + allowance, "%s: %d after %d receipts, %d after %d"
                             % (what, now, receipts, held, warm_up))


def a_stop_leaves_only_the_database(test, service, folder, stop):
    """The service stopped by its clean stop (`stop`, a signal) ends with
    status 0, and of its journal leaves the database and its seal alone:
    the write-ahead log written into it."""
    test.assertEqual(service.stop(stop), 0, service.stderr)
    test.assertEqual(sorted(name for name in os.listdir(folder) if name.startswith("kelvora-serve.db")),
                     ["kelvora-serve.db", "kelvora-serve.db-seal"])


SEAL_SLOT = 512


def seal_slots(seal):
    """The write number of each of the seal's two slots (None for one that
    holds no seal), read as the file lays them out."""
    data = seal.read_bytes()
    numbers = []
    for slot in range(2):
        text = data[slot * SEAL_SLOT:(slot + 1) * SEAL_SLOT]
        lines = text.split(b"\n")
        numbers.append(int(lines[1].split(b" ")[1]) if len(lines) > 1 and lines[1].startswith(b"write ") else None)
    return numbers


def change_a_byte_of_an_index_entry(database, index, id):
    """Changes the first byte of `id` where the B-tree of `index` holds it
    (the file's own pages, not through SQLite)."""
    import sqlite3
    # Read as a file that nothing changes: no lock, no -shm, no checkpoint.
    db = sqlite3.connect("file:%s?immutable=1" % database, uri=True)
    try:
        page_size = db.execute("PRAGMA page_size").fetchone()[0]
        root = db.execute("SELECT rootpage FROM sqlite_schema WHERE name = ?", (index,)).fetchone()[0]
    finally:
        db.close()
    data = bytearray(database.read_bytes())
    start = (root - 1) * page_size
    at = data.find(id.encode(), start, start + page_size)
    assert at >= 0, "%s not found in the page of %s" % (id, index)
    data[at] ^= 0x01
    database.write_bytes(bytes(data))


class JournalFiles:
    """One row's journal: the service's files in `folder`, named as the
    service names them (`shown`, a function of a path)."""

    def __init__(self, folder, shown):
        self.folder = folder
        self.database = folder / "kelvora-serve.db"
        self.wal = folder / "kelvora-serve.db-wal"
        self.seal = folder / "kelvora-serve.db-seal"
        self.shown = shown

    def copy(self, to):
        to.mkdir()
        for name in os.listdir(self.folder):
            if name.startswith("kelvora-serve.db"):
                shutil.copy(self.folder / name, to / name)

    def put_back(self, copy, names=("kelvora-serve.db", "kelvora-serve.db-wal")):
        for name in names:
            if (self.folder / name).exists():
                os.remove(self.folder / name)
            if (copy / name).exists():
                shutil.copy(copy / name, self.folder / name)


def print_all(test, service, ids):
    for id in ids:
        status, _, answer = service.post(tea(id))
        test.assertEqual((status, answer["state"]), (200, "printed"), answer)


# Each row: its name; what it does to the journal between two runs, after
# "sale-a" and "sale-b" were printed in the first (files, start_service,
# test, sim); the texts that the second start says (in its refusal, or on
# standard error when it starts); whether it refuses.
def _cut_to_zero(files, *_):
    files.database.write_bytes(b"")


def _wal_lost_after_a_cut(files, start_service, test, sim):
    # A receipt cut off by a crash lives in the write-ahead log alone.
    cut_off(test, start_service, files, sim, "sale-c")
    test.assertGreater(files.wal.stat().st_size, 0)
    files.wal.unlink()


def _wal_removed_while_running(files, start_service, test, sim):
    with start_service(files.database) as service:
        print_all(test, service, ["sale-c"])
        files.wal.unlink()
        service.stop(signal.SIGKILL)


def _an_older_copy(files, *_):
    files.put_back(files.folder.parent / "first")  # as it was after sale-a alone


def _another_journal(files, start_service, test, sim):
    other = JournalFiles(files.folder.parent / "other", files.shown)
    other.folder.mkdir()
    with start_service(other.database) as service:
        print_all(test, service, ["sale-z"])
    files.put_back(other.folder)


def _a_byte_of_the_index(files, *_):
    change_a_byte_of_an_index_entry(files.database, "receipts_counting", "sale-b")


def _no_seal(files, *_):
    files.seal.unlink()


def _a_seal_one_behind(files, *_):
    files.put_back(files.folder.parent / "first", names=("kelvora-serve.db-seal",))


def _a_seal_cut_in_its_write(cut):
    def cut_seal(files, *_):
        # A write goes to the slot without the newest seal: a cut leaves
        # that slot begun with the new seal and ended with the old one.
        slots = seal_slots(files.seal)
        newest = max(range(2), key=lambda slot: slots[slot] or 0)
        data = bytearray(files.seal.read_bytes())
        written = data[newest * SEAL_SLOT:(newest + 1) * SEAL_SLOT].replace(
            b"write %d" % slots[newest], b"write %d" % (slots[newest] + 1))
        older = 1 - newest
        data[older * SEAL_SLOT:older * SEAL_SLOT + cut] = written[:cut]
        files.seal.write_bytes(bytes(data))
    return cut_seal


FILE_FAULTS = [
    ("the -wal lost after a receipt was cut off", _wal_lost_after_a_cut, True,
     ["holds 2 receipts, fewer than the 3 its seal", "lost its write-ahead log",
      "the receipt it accepted last, sale-c, is not in it"]),
    ("the -wal removed while it ran, then a crash", _wal_removed_while_running, False, []),
    ("the database cut to 0 bytes", _cut_to_zero, True,
     ["is gone: its seal", "says it held 2 receipts, the last of them sale-b"]),
    ("a copy taken before the last receipt put back", _an_older_copy, True,
     ["holds 1 receipts, fewer than the 2 its seal", "the receipt it accepted last, sale-b, is not in it"]),
    ("another journal put in its place", _another_journal, True,
     ["is not the one its seal", "another journal was put in its place"]),
    ("a changed byte in the index of ids", _a_byte_of_the_index, True, ["is damaged ("]),
    ("no seal", _no_seal, False, ["had no seal", "is made now, for its 2 receipts"]),
    ("a seal one receipt behind", _a_seal_one_behind, False, ["one more than its seal"]),
    ("the seal's write cut after its first byte", _a_seal_cut_in_its_write(1), False, []),
    ("the seal's write cut halfway", _a_seal_cut_in_its_write(SEAL_SLOT // 2), False, []),
    ("the seal's write cut before its last byte", _a_seal_cut_in_its_write(SEAL_SLOT - 1), False, []),
]


def post_and_kill(service, sim, id, frames):
    """Posts tea(`id`) to `service` from a thread and kills the service once
    the printer `sim` has received `frames` frames; what the client got (an
    OSError when its connection broke)."""
    outcome = []

    def client():
        try:
            outcome.append(service.post(tea(id)))
        except OSError as failure:
            outcome.append(failure)

    thread = threading.Thread(target=client)
    thread.start()
    sim.wait_for_frames(frames, timeout=RUN_TIMEOUT)
    service.stop(signal.SIGKILL)
    thread.join(RUN_TIMEOUT)
    return outcome[0] if outcome else None


def cut_off(test, start_service, files, sim, id):
    """tea(`id`) cut off by a crash once the printer, which answers slowly,
    has the receipt's first two commands."""
    before = len(sim.frames())
    with start_service(files.database) as service:
        post_and_kill(service, sim, id, before + 2)


def journal_file_faults(test, start_service, run_check, root, shown):
    """The table of FILE_FAULTS: each row on a journal of its own in `root`,
    whose first run printed sale-a, then sale-b. `start_service(database,
    *flags)` gives a Service, `run_check(database)` the finished run of
    kelvora-serve --check, `test.new_simulator(*args)` a simulator, and
    `shown(path)` a path as the service names it. No id is printed twice:
    every receipt begun on the simulator's line is counted."""
    for name, fault, refused, said in FILE_FAULTS:
        with test.subTest(name):
            row = root / ("row%d" % FILE_FAULTS.index((name, fault, refused, said)))
            row.mkdir()
            files = JournalFiles(row / "journal", shown)
            files.folder.mkdir()
            # Replies slowed for the row that cuts a receipt off.
            with test.new_simulator("--fault", "delay=200;seq=46") as sim:
                with start_service(files.database) as service:
                    print_all(test, service, ["sale-a"])
                files.copy(row / "first")
                with start_service(files.database) as service:
                    print_all(test, service, ["sale-b"])
                fault(files, start_service, test, sim)
                begun = len(openings(sim))
                checked = run_check(files.database)
                test.assertEqual(checked.returncode, 1 if refused else 0, checked)
                with start_service(files.database) as service:
                    status, _, health = service.get("/v1/health")
                    page = service.get("/")[2].decode()
                    answers = [service.post(tea(id)) for id in ("sale-a", "sale-b", "sale-c")]
                said_on_stderr = service.stderr.decode(errors="replace")
                if refused:
                    reason = health["reasons"][0]
                    test.assertEqual(status, 503, health)
                    for text in said + [shown(files.database), shown(files.seal) if "seal" in reason else ""]:
                        test.assertIn(text, reason)
                    test.assertIn("--accept-journal", reason)
                    test.assertIn(reason, checked.stdout.decode(errors="replace"))
                    # Said once where a shop looks, and on the page.
                    test.assertEqual(said_on_stderr.count(reason), 1, said_on_stderr)
                    test.assertIn(said[0].replace("'", "&#39;"), page)
                    for answer in answers:
                        test.assertEqual(answer[0], 503, answer)
                        test.assertIn(said[0], answer[2]["error"])
                    test.assertEqual(len(openings(sim)), begun, "%s: a refused journal printed" % name)
                else:
                    test.assertEqual(status, 200, health)
                    for text in said:
                        test.assertIn(text, said_on_stderr)
                    for id, (status, _, answer) in zip(("sale-a", "sale-b"), answers):
                        test.assertEqual((status, answer["replay"]), (200, True), "%s: %s" % (id, answer))
                    test.assertEqual(len(openings(sim)), begun + (0 if answers[2][2]["replay"] else 1))


def a_refused_journal_taken_by_the_operator(test, start_service, root):
    """After journal_file_faults: the journal cut to 0 bytes started with
    --accept-journal prints again, and the decision is in the journal."""
    import sqlite3
    files = JournalFiles(root / ("row%d" % [row[1] for row in FILE_FAULTS].index(_cut_to_zero)) / "journal", str)
    with test.new_simulator() as sim:
        with start_service(files.database, "--accept-journal") as service:
            test.assertEqual(service.get("/v1/health")[0], 200)
            status, _, answer = service.post(tea("sale-a"))
            test.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", False), answer)
        test.assertEqual(len(openings(sim)), 1)
    test.assertIn("started with --accept-journal, though the journal", service.stderr.decode(errors="replace"))
    db = sqlite3.connect("file:%s?immutable=1" % files.database, uri=True)
    try:
        decisions = db.execute("SELECT refusal, seal, journal FROM accepted_starts").fetchall()
    finally:
        db.close()
    test.assertEqual(len(decisions), 1, decisions)
    refusal, seal, journal = decisions[0]
    test.assertIn("is gone", refusal)
    test.assertEqual(seal, "2 receipts, the last of them sale-b")
    test.assertRegex(journal, r"^journal [0-9a-f]{32}, 0 receipts$")


# The JSON-lines journal as earlier builds wrote it: imported at a service's first start,
# the export gives these very bytes back, each line ended by "\n" alone on
# every platform.
EARLIER_LINES = (
    '{"record":"accepted","id":"sale-é","time":"2026-12-20T10:00:00.000Z","port":4,"receipt":{"id":"sale-é",'
    '"kind":"regular","payments":{"P":"3"},"items":[{"text":"Чај","tax_group":"B","price":"1.50","quantity":"2"}]}}\n'
    '{"record":"command","id":"sale-é","SequenceNumber":45,"text":"01,****,1","result":0,"status":"808182838485",'
    '"data":""}\n'
    '{"record":"finished","id":"sale-é","state":"printed"}\n'
).encode()


def the_export_gives_the_journal_or_refuses(test, start_service, run_export, name_of, folder):
    """`--export` into a pipe: a journal's JSON lines byte for byte; a path
    where there is no journal, exit status 1 with a message, nothing made
    there. `run_export(journal)` runs it, `name_of(path)` is the path as the
    program names it."""
    (folder / "kelvora-serve-journal.jsonl").write_bytes(EARLIER_LINES)
    with start_service(folder / "kelvora-serve.db"):
        pass
    cases = [
        # name, journal, exit status, message (%s: its path), standard output
        ("the journal", folder / "kelvora-serve.db", 0, None, EARLIER_LINES),
        ("no file at its path", folder / "none.db", 1, "kelvora-serve: there is no journal %s to export", b""),
        ("in a folder that does not exist", folder / "none" / "kelvora-serve.db", 1,
         "kelvora-serve: there is no journal %s to export", b""),
    ]
    for name, journal, code, message, lines in cases:
        with test.subTest(name):
            before = set(os.listdir(folder))
            done = run_export(journal)
            said = done.stderr.decode(errors="replace").splitlines()
            test.assertEqual((done.returncode, said, done.stdout),
                             (code, [message % name_of(journal)] if message else [], lines))
            test.assertEqual(set(os.listdir(folder)) - before, set(), "made by the export")
