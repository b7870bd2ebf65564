"""kelvora-serve's own cost, natively, against a printer that answers at once.

    python3 bench/serve_bench.py [--receipts N] [--json FILE]

Posts N receipts (10,000 by default) one after the other over one
connection and takes, from each answer's Server-Timing header, the time
from the request read whole to the answer composed, less the time spent
inside the link library's calls (the exchanges with the printer): the
service's own time per receipt, which should stay under 2 ms. Its memory
(VmRSS) is read after the first 1,000 receipts and after all of them: it
should stay level but for the journal, which lives in the file. Prints a
table and writes build/bench/serve_results.json.
"""

import argparse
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
GOAL_OWN_MS = 2.0
WARM_UP = 1000


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def timing(header):
    parts = dict(p.strip().split(";dur=") for p in header.split(","))
    return float(parts["total"]), float(parts["link"])


def receipt(n):
    return json.dumps({"id": "bench-%06d" % n, "kind": "regular", "payments": {"P": "3"},
                       "items": [{"text": "Tea %d" % n, "tax_group": "B", "price": "1.50", "quantity": "2"}]})


def run(receipts):
    with tempfile.TemporaryDirectory(prefix="kelvora-serve-bench-") as folder, \
            Simulator(binary=str(RESPONDER), journals=False) as sim, \
            Service("--journal", os.path.join(folder, "journal.jsonl"), binary=str(SERVE),
                    env=clean_environment(TAMBLIN_COM1=sim.device)) as service:
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=60)
        own, link, round_trip = [], [], []
        memory = {}
        for n in range(receipts):
            start = time.perf_counter()
            connection.request("POST", "/v1/receipts", body=receipt(n),
                               headers={"Content-Type": "application/json"})
            answer = connection.getresponse()
            body = answer.read()
            round_trip.append((time.perf_counter() - start) * 1000)
            if answer.status != 200 or b'"state":"printed"' not in body:
                raise RuntimeError("receipt %d: %d %s" % (n, answer.status, body[:200]))
            total_ms, link_ms = timing(answer.getheader("Server-Timing"))
            own.append(total_ms - link_ms)
            link.append(link_ms)
            if n + 1 == min(WARM_UP, receipts):
                memory["after_first"] = resident_kib(service.pid)
        memory["after_all"] = resident_kib(service.pid)
        journal_bytes = os.path.getsize(os.path.join(folder, "journal.jsonl"))
        connection.close()
    return {
        "receipts": receipts,
        "own_ms_median": statistics.median(own),
        "own_ms_p99": sorted(own)[int(len(own) * 0.99) - 1],
        "link_ms_median": statistics.median(link),
        "round_trip_ms_median": statistics.median(round_trip),
        "rss_kib_after_%d" % min(WARM_UP, receipts): memory["after_first"],
        "rss_kib_after_%d" % receipts: memory["after_all"],
        "rss_growth_bytes_per_receipt": (memory["after_all"] - memory["after_first"]) * 1024
        / max(1, receipts - min(WARM_UP, receipts)),
        "journal_bytes": journal_bytes,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--receipts", type=int, default=10000)
    parser.add_argument("--json", default=str(BENCH_BUILD / "serve_results.json"))
    options = parser.parse_args()
    results = run(options.receipts)
    print("kelvora-serve, %d receipts of one item, natively:" % results["receipts"])
    print("  own time per receipt (median, p99): %.3f ms, %.3f ms   goal < %.1f ms  %s"
          % (results["own_ms_median"], results["own_ms_p99"], GOAL_OWN_MS,
             "ok" if results["own_ms_median"] < GOAL_OWN_MS else "MISSED"))
    print("  link library's exchanges (median):  %.3f ms" % results["link_ms_median"])
    print("  client's round trip (median):       %.3f ms" % results["round_trip_ms_median"])
    first = min(WARM_UP, results["receipts"])
    print("  memory (VmRSS) after %d / %d receipts: %d KiB / %d KiB (%.0f bytes a receipt)"
          % (first, results["receipts"], results["rss_kib_after_%d" % first],
             results["rss_kib_after_%d" % results["receipts"]], results["rss_growth_bytes_per_receipt"]))
    print("  journal: %d bytes" % results["journal_bytes"])
    Path(options.json).parent.mkdir(parents=True, exist_ok=True)
    Path(options.json).write_text(json.dumps(results, indent=2) + "\n")


if __name__ == "__main__":
    main()
