"""scripts/bench's measuring on the native build, once with few calls: it
runs through, and its figures are what they claim to be (wire time from the
receipt's own bytes, paced calls that really take the line's time)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
RUN_TIMEOUT = 600  # a guard against a hang, not a measure
SIZES = (1, 10, 60)


# The line's bytes of receipt_bench's receipt of each size (request and reply
# frames of "01,4826,1", the item lines "1Item 001\tKelvora benchB12.5*1"...,
# the payment and "8", each answered with an empty data field) and the
# seconds they take at 9600 baud, 10 bits a byte.
WIRE = {1: (158, 0.16458333), 10: (663, 0.690625), 60: (3462, 3.60625)}


class NativeBench(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="kelvora-bench-test-")
        results = Path(cls.dir.name) / "results.json"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("KELVORA_OPERATOR", "KELVORA_TRACE"))}
        env.update(LC_ALL="C.UTF-8", KELVORA_BENCH_BUILD=cls.dir.name)
        cls.bench = subprocess.run([sys.executable, str(ROOT / "bench" / "run_bench.py"), "--no-wine", "--calls", "2",
                                    "--json", str(results)],
                                   env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT)
        cls.results = json.loads(results.read_text()) if results.exists() else None

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def setUp(self):
        self.assertEqual(self.bench.returncode, 0, self.bench.stdout + self.bench.stderr)
        self.assertIsNotNone(self.results)

    def test_the_table_is_printed_for_each_receipt_size(self):
        lines = self.bench.stdout.splitlines()
        for items in SIZES:
            self.assertTrue(any(line.split()[:2] == ["native", str(items)] for line in lines if line.strip()),
                            "no table row for %d items" % items)

    def test_wire_time_comes_from_the_receipts_own_bytes(self):
        rows = self.results["instant"]["native"]
        self.assertEqual([r["items"] for r in rows], list(SIZES))
        for r in rows:
            with self.subTest(items=r["items"]):
                self.assertEqual(r["commands"], r["items"] + 3)
                self.assertEqual(r["wire_bytes"], WIRE[r["items"]][0])
                self.assertAlmostEqual(r["wire_s"], WIRE[r["items"]][1])
                self.assertAlmostEqual(r["ratio"], r["call_s_median"] / r["wire_s"])
                self.assertLessEqual(r["turnaround_ms_median"], r["turnaround_ms_worst"])
                self.assertGreater(r["turnaround_ms_median"], 0)

    def test_paced_calls_take_at_least_the_lines_time(self):
        for r in self.results["paced"]["native"]:
            with self.subTest(items=r["items"]):
                self.assertEqual(r["wire_bytes"], WIRE[r["items"]][0])
                # Pacing that did not happen would give the instant ratio, far below 1.
                self.assertGreater(r["ratio"], 0.99)

    def test_no_call_takes_memory_from_the_heap(self):
        for r in self.results["instant"]["native"]:
            with self.subTest(items=r["items"]):
                self.assertEqual((r["heap_peak_bytes"], r["allocations"], r["first_call_allocations"]), (0, 0, 0))

    def test_baseline_and_instruction_counts_are_measured(self):
        self.assertEqual([b["items"] for b in self.results["baseline"]], list(SIZES))
        self.assertTrue(all(b["call_s_median"] > 0 for b in self.results["baseline"]))
        cost = self.results["instructions_per_command"]
        self.assertGreater(cost["exchange"], 0)


if __name__ == "__main__":
    unittest.main()
