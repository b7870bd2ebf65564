"""The status page in headless Chromium: it renders the table of the run's
receipts. The screenshot is kept in the build tree as the test's artefact
(tests/e2e/serve/status_page.png)."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib
from pathlib import Path

from service import Service, clean_environment
from simulator import Simulator

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
SERVE = BUILD / "tools" / "serve" / "kelvora-serve"
ARTEFACT = BUILD / "tests" / "e2e" / "serve" / "status_page.png"
CHROMIUM = shutil.which("chromium")
RUN_TIMEOUT = 120  # a guard against a hang, not a measure
HEADER_COLOUR = (0x2B, 0x4C, 0x7E)  # the table head's background in the page's style


def browser_environment():
    """This environment without a sanitizer runtime preloaded for our own
    programs: the browser is not one of them, and spins under it."""
    return {k: v for k, v in os.environ.items()
            if k != "LD_PRELOAD" and not k.startswith(("ASAN_", "UBSAN_", "LSAN_"))}


def png_pixels(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up, corner = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


class StatusPage(unittest.TestCase):
    def test_renders_the_receipts_of_the_run(self):
        self.assertIsNotNone(CHROMIUM, "Debian's chromium is missing (scripts/lib/common.sh installs it)")
        folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-page-"))
        self.addCleanup(shutil.rmtree, folder, True)
        with Simulator("--fault", "silent;seq=46") as sim, \
                Service("--journal", str(folder / "journal.jsonl"), binary=str(SERVE),
                        env=clean_environment(TAMBLIN_COM1=sim.device)) as service:
            ids = ["page-printed", "page-incomplete"]
            item = {"text": "Tea", "tax_group": "B", "price": "1.50", "quantity": "2"}
            service.post({"id": ids[1], "kind": "regular", "payments": {"P": "3"}, "items": [item]})
            # No item line: the silent sequence number is not among its commands.
            service.post({"id": ids[0], "kind": "regular", "payments": {"P": "0"}, "items": []})
            url = "http://127.0.0.1:%d/" % service.port
            chromium = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--user-data-dir=%s" % (folder / "profile"), "--window-size=900,500"]
            dom = subprocess.run([*chromium, "--dump-dom", url], capture_output=True, timeout=RUN_TIMEOUT,
                                 env=browser_environment())
            self.assertEqual(dom.returncode, 0, dom.stderr)
            page = dom.stdout.decode()
            for id, state in zip(ids, ["printed", "incomplete"]):
                self.assertIn('<tr class="%s"><td>' % state, page)
                self.assertIn('<td><a href="/receipts/%s">%s</a></td>' % (id, id), page)
            ARTEFACT.parent.mkdir(parents=True, exist_ok=True)
            ARTEFACT.unlink(missing_ok=True)
            shot = subprocess.run([*chromium, "--screenshot=%s" % ARTEFACT, url], capture_output=True,
                                  timeout=RUN_TIMEOUT, env=browser_environment())
            self.assertEqual(shot.returncode, 0, shot.stderr)
        width, height, rows = png_pixels(ARTEFACT)
        self.assertEqual((width, height), (900, 500))
        head = [(x, y) for y, row in enumerate(rows) for x, pixel in enumerate(row)
                if all(abs(a - b) <= 2 for a, b in zip(pixel, HEADER_COLOUR))]
        # The table's head: a band of its colour, wide as the table, over
        # rows that show the receipts in dark text on white.
        self.assertGreater(len(head), 5000)
        bottom = max(y for _, y in head)
        left, right = min(x for x, _ in head), max(x for x, _ in head)
        self.assertGreater(right - left, 400)
        below = [rows[y][x] for y in range(bottom + 1, min(height, bottom + 60)) for x in range(left, right)]
        self.assertGreater(sum(1 for p in below if p == (255, 255, 255)), len(below) // 2)
        self.assertGreater(sum(1 for p in below if max(p) < 128), 50)


if __name__ == "__main__":
    unittest.main()
