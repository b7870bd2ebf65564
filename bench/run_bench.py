"""The driver against the limit of the serial line, side by side.

    python3 bench/run_bench.py [--calls N] [--no-wine] [--json FILE]

At 9600 baud, 8N1, a byte takes 10 bits: 960 bytes a second. For receipts of
1, 10 and 60 items it measures, natively and with the real 32-bit DLLs under
Wine, against a printer that answers at once (bench-printer, a lean responder
that keeps the exact times of each exchange):
  - the call's time, the wire time of the same request and reply bytes at
    9600 baud, and their ratio (the driver's own overhead);
  - the turnaround as the printer's side sees it: from the ETX of a reply
    written to the first byte of the next request read;
and, with every byte paced at 9600 baud, the ratio of call time to wire time.
Natively also the heap a call takes at its peak, the instructions per command
spent in framing and reply reading (callgrind), and the same receipts sent by
a straightforward pyserial client.

Prints a table and writes the figures as JSON (build/bench/results.json by
default); the previous results file, if any, is kept as results.previous.json
and the main ratios are compared with it.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, str(ROOT / "tests" / "support"))

from baseline_client import run_receipt  # noqa: E402
from simulator import Simulator, request_frame  # noqa: E402
from wine import WinePrefix  # noqa: E402

BAUD = 9600
BITS_PER_BYTE = 10  # 8N1
SIZES = (1, 10, 60)
GOALS = {
    "ratio": {"native": 0.001, "wine": 0.002},
    "turnaround_median_ms": {"native": 0.2, "wine": 1.0},
    "paced_ratio_off_by": 0.01,
}

NATIVE_BUILD = Path(os.environ.get("KELVORA_NATIVE_BUILD", ROOT / "build" / "native")).resolve()
WIN32_BUILD = Path(os.environ.get("KELVORA_WIN32_BUILD", ROOT / "build" / "win32")).resolve()
WIN32_DIR = Path(os.environ.get("KELVORA_WIN32_DIR", ROOT / "dist" / "win32")).resolve()
# The results and the benchmark's own Wine prefix.
BENCH_BUILD = Path(os.environ.get("KELVORA_BENCH_BUILD", ROOT / "build" / "bench")).resolve()
PROGRAMS = NATIVE_BUILD / "bench"
RESPONDER = PROGRAMS / "bench-printer"
# A command whose answer never reached the driver waits out its read time-out.
TIME_OUT_SECONDS = 0.4


def wire_seconds(byte_count):
    return byte_count * BITS_PER_BYTE / BAUD


class Target:
    """One way of making receipt calls: the native library or the DLL under Wine."""

    def __init__(self, name):
        self.name = name

    def calls(self, device, items, calls):
        """Makes `calls` receipts of `items` items on COM1 = device; returns the host's lines."""
        raise NotImplementedError

    @staticmethod
    def parse(output):
        rows = []
        for line in output.splitlines():
            parts = line.split()
            if parts and parts[0] == "call":
                rows.append({"seconds": float(parts[1]),
                             "heap_peak": int(parts[2]) if len(parts) > 2 else None,
                             "allocations": int(parts[3]) if len(parts) > 3 else None})
        return rows


class NativeTarget(Target):
    def __init__(self):
        super().__init__("native")
        self.host = PROGRAMS / "receipt_bench"
        self.library = NATIVE_BUILD / "receipt" / "libkelvora.so"

    def calls(self, device, items, calls):
        env = dict(os.environ, TAMBLIN_COM1=device)
        run = subprocess.run([str(self.host), str(self.library), "1", str(items), str(calls)],
                             env=env, capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            raise RuntimeError("native host failed: %s" % run.stderr)
        return self.parse(run.stdout)


class WineTarget(Target):
    def __init__(self):
        super().__init__("wine")
        self.prefix = WinePrefix(BENCH_BUILD / "wine").ensure()
        # Windows finds Tamblin.dll in the folder of the program's .exe.
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-bench-"))
        for name in ("Kelvora.dll", "Tamblin.dll"):
            shutil.copy(WIN32_DIR / name, self.folder)
        shutil.copy(WIN32_BUILD / "bench" / "receipt_bench.exe", self.folder)

    def calls(self, device, items, calls):
        self.prefix.map_port(1, device)
        run = self.prefix.run(str(self.folder / "receipt_bench.exe"), "Kelvora.dll", "1", str(items), str(calls),
                              cwd=str(self.folder), timeout=600)
        if run.returncode != 0:
            raise RuntimeError("Wine host failed: %s" % run.stderr.decode(errors="replace"))
        return self.parse(run.stdout.decode())

    def close(self):
        self.prefix.unmap_port(1)
        shutil.rmtree(self.folder, ignore_errors=True)


def split_receipts(frames, calls):
    """The simulator's frames, one list per receipt call, each starting with its opening."""
    if not frames or len(frames) % calls:
        raise RuntimeError("%d frames for %d calls" % (len(frames), calls))
    size = len(frames) // calls
    receipts = [frames[i:i + size] for i in range(0, len(frames), size)]
    for receipt in receipts:
        if receipt[0]["code"] != "0" or not all(f["valid"] and f["answer"] == "reply" for f in receipt):
            raise RuntimeError("unexpected frames in a receipt: %s" % [f["text"] for f in receipt])
    return receipts


def wire_bytes(receipt):
    return sum(f["frame_bytes"] + len(f["answer_hex"]) // 2 for f in receipt)


def measure(target, items, calls, paced, warm_up=0):
    """Runs the calls against a fresh responder; returns the figures and the receipts' frames.
    The first `warm_up` calls are made and left out of the call times."""
    with Simulator(*(["--slow"] if paced else []), binary=str(RESPONDER), journals=False) as sim:
        rows = target.calls(sim.device, items, calls)
        frames = sim.wait_for_frames(calls * (items + 3), timeout=30)
    receipts = split_receipts(frames, calls)
    if len(rows) != calls:
        raise RuntimeError("%d call lines for %d calls" % (len(rows), calls))
    wire = wire_seconds(wire_bytes(receipts[0]))
    seconds = [row["seconds"] for row in rows[warm_up:]]
    gaps = [b["first_read_t"] - a["answered_t"] for receipt in receipts for a, b in zip(receipt, receipt[1:])]
    result = {
        "items": items,
        "calls": calls - warm_up,
        "commands": len(receipts[0]),
        "wire_bytes": wire_bytes(receipts[0]),
        "wire_s": wire,
        "call_s_median": statistics.median(seconds),
        "call_s_min": min(seconds),
        "call_s_max": max(seconds),
        "ratio": statistics.median(seconds) / wire,
        "time_outs": sum(1 for gap in gaps if gap > TIME_OUT_SECONDS),
    }
    if paced:
        result["ratio_off_by"] = abs(result["ratio"] - 1)
    else:
        result["turnaround_ms_median"] = statistics.median(gaps) * 1000 if gaps else None
        result["turnaround_ms_worst"] = max(gaps) * 1000 if gaps else None
    if rows[0]["heap_peak"] is not None:
        # The host's first call also reads the settings: a call's own figures
        # are those of the calls after it.
        steady = rows[1:] or rows
        result["heap_peak_bytes"] = max(row["heap_peak"] for row in steady)
        result["allocations"] = max(row["allocations"] for row in steady)
        result["first_call_allocations"] = rows[0]["allocations"]
    return result, receipts[0]


def baseline(items, frames_of_receipt, calls):
    """The pyserial client on the same frames, against the same kind of simulator."""
    frames = [request_frame(f["seq"], bytes.fromhex(f["command_hex"])) for f in frames_of_receipt]
    with Simulator(binary=str(RESPONDER), journals=False) as sim:
        seconds = [run_receipt(sim.device, frames) for _ in range(calls)]
        sim.wait_for_frames(calls * len(frames), timeout=30)
    return {"items": items, "calls": calls, "call_s_median": statistics.median(seconds)}


def callgrind_instructions(command):
    """Instructions per command: the whole exchange, framing alone, reply reading alone."""
    counts = {}
    repeats = 1000
    for key, function in (("exchange", "linklib::WriteCommandOn*"), ("framing", "linklib::BuildFrame*"),
                          ("reply_reading", "linklib::ReadReply*")):
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                              "--toggle-collect=" + function, str(PROGRAMS / "command_cost"), command,
                              str(repeats)], capture_output=True, timeout=600)
        stderr = run.stderr.decode(errors="replace")
        collected = [line for line in stderr.splitlines() if "Collected :" in line]
        if run.returncode != 0 or not collected:
            raise RuntimeError("callgrind failed: %s" % stderr)
        counts[key] = int(collected[-1].split(":")[-1].replace(",", "")) / repeats
    # A function the compiler inlined into the exchange counts nothing of its own.
    for key in ("framing", "reply_reading"):
        if counts[key] == 0:
            counts[key] = None
    return counts


def ms(seconds):
    return "%.3f" % (seconds * 1000)


def print_table(results):
    print("\nReceipt calls against a printer that answers at once (median of %d calls)" % results["calls"])
    print("%-7s %5s %8s %10s %10s %9s %9s %10s %10s" % (
        "target", "items", "commands", "wire ms", "call ms", "ratio", "goal", "turn med", "turn worst"))
    for target, rows in results["instant"].items():
        for r in rows:
            goal = GOALS["ratio"][target]
            print("%-7s %5d %8d %10.1f %10s %9.5f %9s %8.3f ms %8.3f ms" % (
                target, r["items"], r["commands"], r["wire_s"] * 1000, ms(r["call_s_median"]), r["ratio"],
                ("<= %g" % goal) + (" ok" if r["ratio"] <= goal else " MISS"),
                r["turnaround_ms_median"], r["turnaround_ms_worst"]))
    print("Turnaround: reply's ETX written to the next request's first byte read, median and worst over the "
          "calls; goal for the median: native <= %.1f ms, Wine <= %.1f ms" % (
              GOALS["turnaround_median_ms"]["native"], GOALS["turnaround_median_ms"]["wine"]))
    lost = sum(r["time_outs"] for rows in results["instant"].values() for r in rows)
    if lost:
        print("WARNING: %d commands waited out the read time-out; their calls are slow for that reason" % lost)

    print("\nEvery byte paced at 9600 baud (one call each, after one left out)")
    print("%-7s %5s %10s %10s %9s %8s" % ("target", "items", "wire ms", "call ms", "ratio", "within 1%"))
    for target, rows in results["paced"].items():
        for r in rows:
            print("%-7s %5d %10.1f %10.1f %9.4f %8s" % (target, r["items"], r["wire_s"] * 1000,
                                                          r["call_s_median"] * 1000, r["ratio"],
                                                          "yes" if r["ratio_off_by"] <= 0.01 else "NO"))

    native = {r["items"]: r for r in results["instant"]["native"]}
    print("\nNative: heap at the peak of one call, and the pyserial client on the same frames")
    print("%5s %12s %12s %14s %14s %8s" % ("items", "heap bytes", "allocations", "our call ms", "pyserial ms",
                                          "ours/it"))
    for b in results["baseline"]:
        r = native[b["items"]]
        print("%5d %12d %12d %14s %14s %8.3f" % (b["items"], r["heap_peak_bytes"], r["allocations"],
                                                 ms(r["call_s_median"]), ms(b["call_s_median"]),
                                                 r["call_s_median"] / b["call_s_median"]))

    cost = results["instructions_per_command"]
    if cost["framing"] is None or cost["reply_reading"] is None:
        print("\nInstructions per item command (callgrind, native): exchange %.0f (framing and reply reading "
              "inlined, not counted apart)" % cost["exchange"])
    else:
        print("\nInstructions per item command (callgrind, native): exchange %.0f = framing %.0f + reply reading "
              "%.0f + sending and copying %.0f" % (cost["exchange"], cost["framing"], cost["reply_reading"],
                                                   cost["exchange"] - cost["framing"] - cost["reply_reading"]))


def key_figures(results):
    figures = {}
    for target, rows in results.get("instant", {}).items():
        for r in rows:
            figures["%s %d items ratio" % (target, r["items"])] = r["ratio"]
            figures["%s %d items turnaround median ms" % (target, r["items"])] = r["turnaround_ms_median"]
    if "instructions_per_command" in results:
        figures["instructions per command"] = results["instructions_per_command"]["exchange"]
    return figures


def compare(previous, results):
    old, new = key_figures(previous), key_figures(results)
    shared = [k for k in new if k in old and old[k]]
    if not shared:
        return
    print("\nAgainst the last run (%s):" % previous.get("when", "unknown"))
    for k in shared:
        print("  %-40s %12.5g -> %12.5g (%+.0f%%)" % (k, old[k], new[k], (new[k] / old[k] - 1) * 100))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=15, help="calls per receipt size at once (default 15)")
    parser.add_argument("--no-wine", action="store_true", help="leave out the DLLs under Wine")
    parser.add_argument("--json", type=Path, default=BENCH_BUILD / "results.json")
    args = parser.parse_args()

    targets = [NativeTarget()]
    if not args.no_wine:
        targets.append(WineTarget())
    results = {"when": subprocess.run(["date", "-u", "+%Y-%m-%dT%H:%M:%SZ"], capture_output=True,
                                      text=True).stdout.strip(),
               "calls": args.calls, "cpus": os.cpu_count(), "goals": GOALS,
               "instant": {}, "paced": {}, "baseline": []}
    native_frames = {}
    try:
        for target in targets:
            results["instant"][target.name] = []
            results["paced"][target.name] = []
            for items in SIZES:
                row, frames = measure(target, items, args.calls, paced=False)
                results["instant"][target.name].append(row)
                if target.name == "native":
                    native_frames[items] = frames
                # The host's first call also reads the settings; a paced run
                # is one receipt, so a first one is made and left out.
                results["paced"][target.name].append(measure(target, items, 2, paced=True, warm_up=1)[0])
    finally:
        for target in targets:
            if hasattr(target, "close"):
                target.close()
    for items in SIZES:
        results["baseline"].append(baseline(items, native_frames[items], args.calls))
    results["instructions_per_command"] = callgrind_instructions(bytes.fromhex(native_frames[1][1]["command_hex"]))

    print_table(results)
    args.json.parent.mkdir(parents=True, exist_ok=True)
    if args.json.exists():
        previous = json.loads(args.json.read_text())
        shutil.copy(args.json, args.json.with_suffix(".previous.json"))
        compare(previous, results)
    args.json.write_text(json.dumps(results, indent=2) + "\n")
    print("\nfigures written to %s" % args.json)


if __name__ == "__main__":
    main()
