"""The journal's fault tables, written once and run natively and, with
kelvora-serve.exe, under Wine: a full disk at each record, a second service
on the same journal, its database or its write-ahead log removed while it
runs, and thousands of receipts that must leave what the service holds
level and its stop the database alone. "Never printed twice" is always
counted on the simulator's line: one opening command for each id that was
printed."""

import html
import json
import os
import signal
import subprocess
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
    status 0, and of its journal leaves the database alone: the write-ahead
    log written into it."""
    test.assertEqual(service.stop(stop), 0, service.stderr)
    test.assertEqual(sorted(name for name in os.listdir(folder) if name.startswith("kelvora-serve.db")),
                     ["kelvora-serve.db"])
