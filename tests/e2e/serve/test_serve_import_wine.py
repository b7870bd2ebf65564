"""kelvora-serve.exe, the 32-bit service under Wine, importing a 1 GB
JSON-lines journal of earlier builds with its memory bounded: the import
is read a line at a time, never whole. The journal is made here, one block of
receipts written again and again with distinct ids."""

import json
import os
import shutil
import tempfile
import time
import unittest
from pathlib import Path

from journal_cases import tea
from service import KilledService
from wine import PORT_OF, WinePrefix, windows_path

DIST = Path(os.environ["KELVORA_WIN32_DIR"])
PORT = PORT_OF["serve-import"]
SIZE = 10**9
BLOCK_RECEIPTS = 1000
# The whole process's peak: Wine's own share and the service's. Reading
# the journal whole would take its size, and more.
PEAK_LIMIT = 64 << 20
IMPORT_TIMEOUT = 900.0  # a guard against a hang, not a measure


def block():
    """The JSON lines of BLOCK_RECEIPTS receipts of tea, each printed, with
    the ids "@-0000" to "@-0999"."""
    receipt = {k: v for k, v in tea("@").items() if k != "id"}
    records = []
    for k in range(BLOCK_RECEIPTS):
        id = "@-%04d" % k
        records.append({"record": "accepted", "id": id, "time": "2026-12-20T10:00:00.000Z", "port": PORT,
                        "receipt": receipt})
        for n, text in enumerate(("01,****,1", "1Tea\tB1.5*2", "5Платил \tP3", "8")):
            records.append({"record": "command", "id": id, "SequenceNumber": 45 + n, "text": text, "result": 0,
                            "status": "808182838485", "data": "30303032"})
        records.append({"record": "finished", "id": id, "state": "printed"})
    return "".join(json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n" for r in records).encode()


def peak_memory(pid):
    """The high-water mark of the process's resident memory, in bytes."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM for process %d" % pid)


class LargeImportUnderWine(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-wine-import-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copy(DIST / "kelvora-serve.exe", self.folder)

    def test_a_1_gb_journal_is_imported_in_bounded_memory(self):
        template = block()
        journal = self.folder / "kelvora-serve-journal.jsonl"
        blocks = 0
        with open(journal, "wb") as out:
            while blocks * len(template) < SIZE:
                out.write(template.replace(b'"@-', b'"b%06d-' % blocks))
                blocks += 1
        self.assertGreaterEqual(journal.stat().st_size, SIZE)
        receipts = blocks * BLOCK_RECEIPTS

        wine = WinePrefix().ensure()
        env = wine.env({"LC_ALL": "en_US.UTF-8"})
        command = ["wine", str(self.folder / "kelvora-serve.exe"), "--com-port", str(PORT), "--journal",
                   windows_path(journal)]
        with wine.held():
            started = time.monotonic()
            with KilledService(command=command, env=env, ready_timeout=IMPORT_TIMEOUT) as service:
                took = time.monotonic() - started
                peak = peak_memory(service.pid)
                for id in ("b000000-0000", "b%06d-0500" % (blocks // 2), "b%06d-0999" % (blocks - 1)):
                    with self.subTest(id):
                        status, _, answer = service.get("/v1/receipts/" + id)
                        self.assertEqual((status, answer["state"], len(answer["commands"])), (200, "printed", 4))
                status, _, answer = service.post(tea("b%06d-0001" % (blocks - 1)))
                self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", True), answer)
                self.assertEqual(service.get("/v1/receipts/b%06d-0000" % blocks)[0], 404)
        print("\n%d receipts, %d bytes imported in %.1f s, peak memory %.1f MiB"
              % (receipts, journal.stat().st_size, took, peak / 2**20))
        self.assertIn(b"%d receipts of the JSON-lines journal of earlier builds imported" % receipts, service.stderr)
        self.assertNotIn(b"no whole record", service.stderr)
        self.assertLess(peak, PEAK_LIMIT, "peak memory %d bytes importing %d" % (peak, journal.stat().st_size))


if __name__ == "__main__":
    unittest.main()
