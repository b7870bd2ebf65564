"""The release archive: what it holds, its checksums, and the same bytes from
the same files."""

import codecs
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "scripts" / "lib"))
import release  # noqa: E402

DIST = Path(os.environ["KELVORA_DIST"])
WIN32_BUILD = Path(os.environ["KELVORA_WIN32_BUILD"])
VERSION = release.read(WIN32_BUILD).version
PACKAGE = SOURCE / "scripts" / "lib" / "package.py"
EPOCH = 1766448000  # 2025-12-23 00:00:00 UTC

FILES = ["CHANGELOG.md", "Kelvora.dll", "README.txt", "SHA256SUMS", "Tamblin.dll", "docs/hosts.md",
         "examples/discount.json", "examples/regular.json", "examples/storno.json", "include/kelvora.h",
         "include/tamblin.h", "kelvora-print.exe", "kelvora-send.exe", "kelvora-serve.exe", "libKelvora.a",
         "libTamblin.a"]


def package(out):
    subprocess.run([sys.executable, str(PACKAGE), "--source", str(SOURCE), "--build", str(WIN32_BUILD),
                    "--dist", str(DIST), "--out", str(out), "--epoch", str(EPOCH)],
                   check=True, capture_output=True, timeout=120)
    return out.read_bytes()


class ReleaseArchive(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-package-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_holds_the_delivered_files_with_their_checksums(self):
        out = self.folder / "kelvora.zip"
        package(out)
        prefix = "kelvora-%s-win32/" % VERSION
        with zipfile.ZipFile(out) as archive:
            names = archive.namelist()
            self.assertEqual(names, [prefix + name for name in FILES])
            files = {name[len(prefix):]: archive.read(name) for name in names}
            self.assertEqual({i.date_time for i in archive.infolist()}, {(2025, 12, 23, 0, 0, 0)})
        self.assertEqual(files["Kelvora.dll"], (DIST / "Kelvora.dll").read_bytes())
        self.assertEqual(files["include/kelvora.h"], (SOURCE / "include" / "kelvora.h").read_bytes())
        sums = {}
        for line in files["SHA256SUMS"].decode("ascii").splitlines():
            digest, name = line.split("  ")
            sums[name] = digest
        self.assertEqual(sorted(sums), [n for n in FILES if n != "SHA256SUMS"])
        for name, digest in sums.items():
            self.assertEqual(hashlib.sha256(files[name]).hexdigest(), digest, name)
        # For every Notepad: a byte-order mark, and CR LF alone.
        self.assertTrue(files["README.txt"].startswith(codecs.BOM_UTF8), files["README.txt"][:8])
        readme = files["README.txt"][len(codecs.BOM_UTF8):].decode("utf-8")
        self.assertEqual(readme.replace("\r\n", "").count("\n") + readme.replace("\r\n", "").count("\r"), 0)
        self.assertTrue(readme.startswith("Kelvora %s: " % VERSION), readme[:40])
        self.assertIn("\r\n       OperatorPassword=1234\r\n", readme)
        self.assertIn("МАКЕДОНСКИ", readme)

    def test_the_same_files_give_the_same_bytes(self):
        first = package(self.folder / "first.zip")
        second = package(self.folder / "second.zip")
        self.assertEqual(hashlib.sha256(first).hexdigest(), hashlib.sha256(second).hexdigest())


# Stands in for scripts/lib/common.sh: each helper that scripts/package calls
# only notes its name and arguments, so the script itself runs in a moment.
STUB_HELPERS = """set -euo pipefail
note() { echo "$*" >>"$CALLS"; }
install_dependencies() { note install_dependencies "$@"; }
step() { note step "$@"; }
"""


class PackageScript(unittest.TestCase):
    def test_runs_its_steps_and_nothing_else(self):
        folder = Path(tempfile.mkdtemp(prefix="kelvora-package-script-"))
        self.addCleanup(shutil.rmtree, folder, True)
        (folder / "lib").mkdir()
        (folder / "lib" / "common.sh").write_text(STUB_HELPERS)
        script = folder / "package"
        shutil.copy2(SOURCE / "scripts" / "package", script)
        calls = folder / "calls"
        run = subprocess.run([str(script)], cwd=folder, env=dict(os.environ, CALLS=str(calls)),
                             capture_output=True, text=True, timeout=60)
        # A line of the header left uncommented runs as a command: bash says
        # so on the standard error and goes on.
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(calls.read_text().splitlines(),
                         ["install_dependencies", "step build_all", "step package_release dist"])


if __name__ == "__main__":
    unittest.main()
