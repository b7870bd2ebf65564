"""kelvora-serve's own cost and its journal's, natively, against a printer
that answers at once.

    python3 bench/serve_bench.py [--receipts N] [--journal-receipts N]
                                 [--starts N] [--requests N] [--json FILE]

Posting: N receipts (100,000 by default) one after the other over one
connection. From each answer's Server-Timing header it takes the time from
the request read whole to the answer composed, less the time spent inside
the link library's calls (the exchanges with the printer): the service's
own time per receipt, which should stay under 2 ms. Its memory (VmRSS) is
read after the first 1,000 receipts, every 10,000 and after all of them:
the journal lives in its database, so memory should stay level.

A full journal: a JSON-lines journal of earlier builds, 100,000 printed
receipts (four commands each), is written and imported by a first start
(timed from process start to the READY line). On the database that makes:
- start-up, start to READY, several times, against starts on an empty
  database: it should not grow with the journal;
- GET of the first and of the last id, and a POST of each again (a
  replay), 200 times each in turns over one kept-alive connection: an old
  id should cost what a new one does;
- memory after 1,000 further receipts, against the same on an empty
  database: it should not grow with the journal either.
A start reads the whole database once, to find a damaged one before it
prints: its time is what a full journal adds to a start, and it is also
timed alone, as `kelvora-serve --check` on the full journal.

Durability: the fsyncs (and fdatasyncs) of the service per receipt, counted
with strace over FSYNC_RECEIPTS receipts after a few to warm up.

Every database lives in a temporary folder, removed afterwards. Prints a
table and writes build/bench/serve_results.json.
"""

import argparse
import contextlib
import http.client
import json
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "serve"))

from service import Service, clean_environment  # noqa: E402
from simulator import Simulator  # noqa: E402

NATIVE_BUILD = Path(os.environ.get("KELVORA_NATIVE_BUILD", ROOT / "build" / "native")).resolve()
BENCH_BUILD = Path(os.environ.get("KELVORA_BENCH_BUILD", ROOT / "build" / "bench")).resolve()
SERVE = NATIVE_BUILD / "tools" / "serve" / "kelvora-serve"
RESPONDER = NATIVE_BUILD / "bench" / "bench-printer"
DATABASE = "kelvora-serve.db"
LINES_JOURNAL = "kelvora-serve-journal.jsonl"

GOAL_OWN_MS = 2.0
# Memory is level when what a receipt leaves behind is lost in the noise of
# the allocator: under 1 MB over 100,000 receipts.
GOAL_GROWTH_BYTES = 10.0
# What the full journal may cost more than an empty one. A start is mostly
# the process's own start-up, a few ms that move by one or two from start to
# start on a shared machine; reading the journal would take hundreds.
# A start now reads the journal whole, once: on 100,000 receipts that
# should stay well under a second.
GOAL_START_EXTRA_MS = 1000.0
GOAL_LOOKUP_RATIO = 1.5
GOAL_FULL_RSS_KIB = 1024
WARM_UP = 1000
SAMPLE_EVERY = 10000
FURTHER = 1000
FSYNC_RECEIPTS = 200


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def timing(header):
    parts = dict(p.strip().split(";dur=") for p in header.split(","))
    return float(parts["total"]), float(parts["link"])


def p99(values):
    return sorted(values)[max(0, int(len(values) * 0.99) - 1)]


def receipt_rest(n):
    """A one-item receipt without its id, as the journal keeps it."""
    return ('{"kind":"regular","payments":{"P":"3"},"items":[{"text":"Tea %d","tax_group":"B",'
            '"price":"1.50","quantity":"2"}]}' % n)


def receipt_body(key, n):
    return '{"id":"%s",%s' % (key, receipt_rest(n)[1:])


def old_id(n):
    return "old-%06d" % n


def write_lines_journal(path, receipts):
    """A JSON-lines journal of earlier builds of `receipts` printed receipts, the records the
    service writes for them against the bench's printer."""
    status = '"result":0,"status":"808182838485","data":""}\n'
    with open(path, "w", encoding="utf-8") as lines:
        for n in range(receipts):
            key = old_id(n)
            seconds = n * 7  # a receipt every 7 s, from 2026-01-01 on
            stamp = "2026-%02d-%02dT%02d:%02d:%02d.%03dZ" % (
                1 + seconds // (28 * 86400) % 12, 1 + seconds // 86400 % 28, seconds // 3600 % 24,
                seconds // 60 % 60, seconds % 60, n % 1000)
            head = '{"record":"command","id":"%s",' % key
            lines.write('{"record":"accepted","id":"%s","time":"%s","port":1,"receipt":%s}\n'
                        % (key, stamp, receipt_rest(n)))
            lines.write(head + '"SequenceNumber":%d,"text":"01,****,1",' % (32 + n * 4 % 96) + status)
            lines.write(head + '"SequenceNumber":%d,"text":"1Tea %d\\tB1.5*2",' % (32 + (n * 4 + 1) % 96, n)
                        + status)
            lines.write(head + '"SequenceNumber":%d,"text":"5Платил \\tP3",' % (32 + (n * 4 + 2) % 96) + status)
            lines.write(head + '"SequenceNumber":%d,"text":"8",' % (32 + (n * 4 + 3) % 96) + status)
            lines.write('{"record":"finished","id":"%s","state":"printed"}\n' % key)
    return os.path.getsize(path)


@contextlib.contextmanager
def started(journal, env):
    """The service on `journal`, and the seconds from its process start to
    its READY line; stopped with SIGTERM at the end."""
    service = Service("--journal", str(journal), binary=str(SERVE), env=env)
    start = time.perf_counter()
    service.__enter__()
    seconds = time.perf_counter() - start
    try:
        yield service, seconds
    finally:
        service.stop()


def post_receipts(service, prefix, count, mark):
    """Posts `count` new receipts over one connection; their times, the
    service's VmRSS after `mark` of them and after all, its VmRSS every
    SAMPLE_EVERY receipts, and the answers of those that were printed but
    not accepted whole (a run of 100,000 should go on past one)."""
    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=60)
    own, link, round_trip = [], [], []
    memory = {"samples": {}, "not_printed": []}
    for n in range(count):
        body = receipt_body("%s-%06d" % (prefix, n), n)
        start = time.perf_counter()
        connection.request("POST", "/v1/receipts", body=body, headers={"Content-Type": "application/json"})
        answer = connection.getresponse()
        data = answer.read()
        round_trip.append((time.perf_counter() - start) * 1000)
        if answer.status != 200:
            raise RuntimeError("receipt %d: %d %s" % (n, answer.status, data[:2000]))
        if b'"state":"printed"' not in data:
            memory["not_printed"].append({"receipt": n, "answer": json.loads(data)})
        total_ms, link_ms = timing(answer.getheader("Server-Timing"))
        own.append(total_ms - link_ms)
        link.append(link_ms)
        if n + 1 == mark:
            memory["first"] = resident_kib(service.pid)
        if (n + 1) % SAMPLE_EVERY == 0 or n + 1 == mark:
            memory["samples"][n + 1] = resident_kib(service.pid)
    memory["all"] = memory["samples"][count] = resident_kib(service.pid)
    connection.close()
    return own, link, round_trip, memory


def fsyncs_per_receipt(env):
    """The fsync and fdatasync calls of the service, per receipt, as strace
    sees them while FSYNC_RECEIPTS receipts are posted one after the other."""
    import select
    import signal
    import subprocess
    with tempfile.TemporaryDirectory(prefix="kelvora-serve-bench-fsync-") as folder:
        log = Path(folder) / "strace.log"
        traced = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", str(log), str(SERVE),
                                   "--http-port", "0", "--journal", str(Path(folder) / DATABASE)],
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            line = b""
            while not line.endswith(b"\n"):
                if not select.select([traced.stdout], [], [], 30)[0]:
                    raise RuntimeError("kelvora-serve under strace not READY")
                line += os.read(traced.stdout.fileno(), 4096)
            port = int(line.split(b":")[2].split(b"/")[0])

            class Posted:
                pass
            service = Posted()
            service.port, service.pid = port, traced.pid
            post_receipts(service, "warm", 10, 10)
            before = len(log.read_text().splitlines())
            post_receipts(service, "fsync", FSYNC_RECEIPTS, FSYNC_RECEIPTS)
            after = len(log.read_text().splitlines())
        finally:
            children = Path("/proc/%d/task/%d/children" % (traced.pid, traced.pid))
            for child in (children.read_text().split() if children.exists() else []):
                os.kill(int(child), signal.SIGTERM)
            traced.wait(30)
            traced.stdout.close()
    return (after - before) / FSYNC_RECEIPTS


def check_ms(journal, env, times=5):
    """`kelvora-serve --check` on `journal`: the median time of `times` runs."""
    import subprocess
    spent = []
    for _ in range(times):
        start = time.perf_counter()
        done = subprocess.run([str(SERVE), "--check", "--journal", str(journal)], env=env, capture_output=True,
                              timeout=600)
        spent.append((time.perf_counter() - start) * 1000)
        if done.returncode != 0:
            raise RuntimeError("kelvora-serve --check refused the bench's journal: %s" % done.stdout.decode())
    return statistics.median(spent)


def database_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)
               if name.startswith(DATABASE))


def run_posting(receipts, env):
    with tempfile.TemporaryDirectory(prefix="kelvora-serve-bench-") as folder:
        with started(Path(folder) / DATABASE, env) as (service, _):
            mark = min(WARM_UP, receipts)
            start = time.perf_counter()
            own, link, round_trip, memory = post_receipts(service, "bench", receipts, mark)
            seconds = time.perf_counter() - start
        database = database_bytes(folder)
    return {
        "receipts": receipts,
        "posting_seconds": seconds,
        "own_ms_median": statistics.median(own),
        "own_ms_p99": p99(own),
        "link_ms_median": statistics.median(link),
        "round_trip_ms_median": statistics.median(round_trip),
        "rss_kib_after_first": memory["first"],
        "rss_kib_after_all": memory["all"],
        "rss_first_receipts": mark,
        "rss_growth_bytes_per_receipt": (memory["all"] - memory["first"]) * 1024 / max(1, receipts - mark),
        "rss_kib_by_receipts": memory["samples"],
        "database_bytes": database,
        "not_printed": memory["not_printed"],
    }


def timed_requests(connection, requests):
    """Sends each (method, path, body, check) in turn, round after round,
    over one kept-alive connection; the milliseconds of each, by place."""
    times = [[] for _ in requests[0]]
    for round_of in requests:
        for k, (method, path, body, check) in enumerate(round_of):
            start = time.perf_counter()
            connection.request(method, path, body=body,
                               headers={"Content-Type": "application/json"} if body else {})
            answer = connection.getresponse()
            data = answer.read()
            times[k].append((time.perf_counter() - start) * 1000)
            if answer.status != 200 or check not in data:
                raise RuntimeError("%s %s: %d %s" % (method, path, answer.status, data[:200]))
    return times


def lookups(service, first, last, count):
    """GET and replayed POST of the first and the last id, interleaved so
    that both see the same machine."""
    def get(n):
        key = old_id(n)
        return ("GET", "/v1/receipts/" + key, None, b'"id":"%s"' % key.encode())

    def replay(n):
        return ("POST", "/v1/receipts", receipt_body(old_id(n), n), b'"replay":true')

    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=60)
    rounds = [[get(first), get(last), replay(first), replay(last)]]
    timed_requests(connection, rounds * 20)  # warm-up: caches, allocator, branch predictors
    times = timed_requests(connection, rounds * count)
    connection.close()
    return [statistics.median(t) for t in times]


def run_full_journal(journal_receipts, starts, requests, env):
    results = {"journal_receipts": journal_receipts, "starts": starts, "requests": requests}
    with tempfile.TemporaryDirectory(prefix="kelvora-serve-bench-full-") as folder, \
            tempfile.TemporaryDirectory(prefix="kelvora-serve-bench-empty-") as empty_folder:
        full, empty = Path(folder) / DATABASE, Path(empty_folder) / DATABASE
        lines = Path(folder) / LINES_JOURNAL
        start = time.perf_counter()
        results["lines_journal_bytes"] = write_lines_journal(lines, journal_receipts)
        results["lines_journal_write_seconds"] = time.perf_counter() - start

        with started(lines, env) as (service, seconds):
            results["import_start_ms"] = seconds * 1000
            results["rss_kib_after_import"] = resident_kib(service.pid)
        said = service.stderr.decode(errors="replace")
        if "%d receipts of the JSON-lines journal of earlier builds imported" % journal_receipts not in said:
            raise RuntimeError("the import did not say it took %d receipts: %s" % (journal_receipts, said))
        lines.unlink()  # the database holds it now; the next starts must not find it either way
        results["database_bytes"] = database_bytes(folder)
        with started(empty, env):
            pass  # makes the empty database, so that every start timed below opens one

        # In turns, each database first every other round, so that neither
        # gains from its place.
        full_ms, empty_ms = [], []
        for round_of in range(starts):
            turns = [(full, full_ms), (empty, empty_ms)]
            for database, times in turns[::-1] if round_of % 2 else turns:
                with started(database, env) as (service, seconds):
                    times.append(seconds * 1000)
        for name, times in (("full", full_ms), ("empty", empty_ms)):
            results["start_ms_%s_median" % name] = statistics.median(times)
            results["start_ms_%s_min" % name] = min(times)
            results["start_ms_%s_max" % name] = max(times)

        results["check_ms_full_median"] = check_ms(full, env)

        with started(full, env) as (service, _):
            medians = lookups(service, 0, journal_receipts - 1, requests)
        for name, value in zip(("get_first", "get_last", "replay_first", "replay_last"), medians):
            results["%s_ms_median" % name] = value

        # Last, as it adds to the full journal.
        for name, database in (("full", full), ("empty", empty)):
            with started(database, env) as (service, _):
                own, _, _, memory = post_receipts(service, "further", FURTHER, FURTHER)
            results["rss_kib_%s_after_%d" % (name, FURTHER)] = memory["all"]
            results["own_ms_%s_median" % name] = statistics.median(own)
            results["not_printed_%s" % name] = memory["not_printed"]
    return results


def verdict(ok):
    return "ok" if ok else "MISSED"


def report_not_printed(not_printed):
    """The printer here accepts every command: any receipt it did not is a
    fault of the run, shown with its commands' results."""
    print("  receipts not printed whole: %d   goal 0  %s" % (len(not_printed), verdict(not not_printed)))
    for failed in not_printed[:3]:
        answer = failed["answer"]
        results = ", ".join("%s: %s" % (c.get("text"), c.get("result")) for c in answer.get("commands", []))
        print("    receipt %d: %s (%s); commands %s"
              % (failed["receipt"], answer.get("state"), answer.get("message"), results))


def report(posting, full):
    n = posting["receipts"]
    print("kelvora-serve, receipts of one item against a printer that answers at once, natively:")
    print("  %d receipts posted one after the other in %.1f s" % (n, posting["posting_seconds"]))
    print("  own time per receipt (median, p99): %.3f ms, %.3f ms   goal < %.1f ms  %s"
          % (posting["own_ms_median"], posting["own_ms_p99"], GOAL_OWN_MS,
             verdict(posting["own_ms_median"] < GOAL_OWN_MS)))
    print("  link library's exchanges (median):  %.3f ms" % posting["link_ms_median"])
    print("  client's round trip (median):       %.3f ms" % posting["round_trip_ms_median"])
    print("  memory (VmRSS) after %d / %d receipts: %d KiB / %d KiB (%.1f bytes a receipt)   goal < %.0f  %s"
          % (posting["rss_first_receipts"], n, posting["rss_kib_after_first"], posting["rss_kib_after_all"],
             posting["rss_growth_bytes_per_receipt"], GOAL_GROWTH_BYTES,
             verdict(posting["rss_growth_bytes_per_receipt"] < GOAL_GROWTH_BYTES)))
    steps = ", ".join("%d: %d" % item for item in sorted(posting["rss_kib_by_receipts"].items()))
    print("  memory (VmRSS, KiB) by receipts posted: %s" % steps)
    print("  database after them: %d bytes (%.0f a receipt)" % (posting["database_bytes"],
                                                               posting["database_bytes"] / max(1, n)))
    report_not_printed(posting["not_printed"])
    print("  fsyncs and fdatasyncs of the service per receipt (strace, %d receipts): %.2f"
          % (FSYNC_RECEIPTS, posting["fsyncs_per_receipt"]))
    m = full["journal_receipts"]
    print()
    print("The journal of %d printed receipts (4 commands each), against an empty one:" % m)
    print("  JSON-lines journal of earlier builds: %d bytes, written in %.1f s; imported by the first start in %.0f ms "
          "(start to READY), %d KiB resident after it; database %d bytes"
          % (full["lines_journal_bytes"], full["lines_journal_write_seconds"], full["import_start_ms"],
             full["rss_kib_after_import"], full["database_bytes"]))
    print("  start to READY (median [min, max] of %d):  full %.1f ms [%.1f, %.1f], empty %.1f ms [%.1f, %.1f]"
          "   goal full < empty + %.0f ms  %s"
          % (full["starts"], full["start_ms_full_median"], full["start_ms_full_min"], full["start_ms_full_max"],
             full["start_ms_empty_median"], full["start_ms_empty_min"], full["start_ms_empty_max"],
             GOAL_START_EXTRA_MS,
             verdict(full["start_ms_full_median"] < full["start_ms_empty_median"] + GOAL_START_EXTRA_MS)))
    print("  kelvora-serve --check of the full journal (median of 5): %.1f ms" % full["check_ms_full_median"])
    for what in ("get", "replay"):
        first, last = full["%s_first_ms_median" % what], full["%s_last_ms_median" % what]
        print("  %-6s of the first / the last id (median of %d): %.3f ms / %.3f ms"
              "   goal within %.1fx of each other  %s"
              % ("GET" if what == "get" else "replay", full["requests"], first, last, GOAL_LOOKUP_RATIO,
                 verdict(max(first, last) <= GOAL_LOOKUP_RATIO * min(first, last))))
    grown = full["rss_kib_full_after_%d" % FURTHER] - full["rss_kib_empty_after_%d" % FURTHER]
    print("  memory (VmRSS) after %d further receipts: full %d KiB, empty %d KiB (%+d KiB)"
          "   goal < %d KiB more  %s"
          % (FURTHER, full["rss_kib_full_after_%d" % FURTHER], full["rss_kib_empty_after_%d" % FURTHER],
             grown, GOAL_FULL_RSS_KIB, verdict(grown < GOAL_FULL_RSS_KIB)))
    print("  own time per receipt of those (median): full %.3f ms, empty %.3f ms"
          % (full["own_ms_full_median"], full["own_ms_empty_median"]))
    report_not_printed(full["not_printed_full"] + full["not_printed_empty"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--receipts", type=int, default=100000, help="receipts to post (default 100,000)")
    parser.add_argument("--journal-receipts", type=int, default=100000,
                        help="receipts of the JSON-lines journal to import (default 100,000)")
    parser.add_argument("--starts", type=int, default=20, help="timed starts on each database (default 20)")
    parser.add_argument("--requests", type=int, default=200,
                        help="GETs and replays of the first and of the last id (default 200 each)")
    parser.add_argument("--json", default=str(BENCH_BUILD / "serve_results.json"))
    options = parser.parse_args()
    if options.receipts < 1 or options.journal_receipts < 1 or options.starts < 1 or options.requests < 1:
        parser.error("every count must be at least 1")
    began = time.perf_counter()
    with Simulator(binary=str(RESPONDER), journals=False) as sim:
        env = clean_environment(TAMBLIN_COM1=sim.device)
        posting = run_posting(options.receipts, env)
        posting["fsyncs_per_receipt"] = fsyncs_per_receipt(env)
        full = run_full_journal(options.journal_receipts, options.starts, options.requests, env)
    report(posting, full)
    results = {"posting": posting, "full_journal": full, "run_seconds": time.perf_counter() - began}
    print("  (the whole run: %.0f s)" % results["run_seconds"])
    Path(options.json).parent.mkdir(parents=True, exist_ok=True)
    Path(options.json).write_text(json.dumps(results, indent=2) + "\n")


if __name__ == "__main__":
    main()
