"""The release description that the configure writes into each build tree:
its one reader takes what the configure wrote and refuses anything else,
this tree's states the version and the last commit's time, and the archive
and the installer package take their version and time from it alone."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

from installer import SOURCE, WIN32_BUILD, build_msi, table

sys.path.insert(0, str(SOURCE / "scripts" / "lib"))
import release  # noqa: E402

DIST = Path(os.environ["KELVORA_DIST"])
PACKAGE = SOURCE / "scripts" / "lib" / "package.py"
# A release that this tree is not: what the packaging prints can come from
# the description only.
OTHER = {"version": "9.8.7", "epoch": 1766448000}  # 2025-12-23 00:00:00 UTC

# (case, text of release.json or None for no file, what the refusal says)
REFUSED = (
    ("no file", None, "is missing: configure that tree first"),
    ("no JSON", '{"version": "1.1.0",', "is no JSON"),
    ("a list", '["1.1.0", 1766448000]', "holds no object"),
    ("no version", '{"epoch": 1766448000}', "the version None is not X.Y.Z"),
    ("a version of two parts", '{"version": "1.1", "epoch": 1766448000}', "the version '1.1' is not X.Y.Z"),
    ("a version after a word", '{"version": "v1.1.0", "epoch": 1766448000}', "the version 'v1.1.0' is not X.Y.Z"),
    ("a number for a version", '{"version": 110, "epoch": 1766448000}', "the version 110 is not X.Y.Z"),
    ("no release time", '{"version": "1.1.0"}', "the release time None is not a number of seconds"),
    ("a text for a time", '{"version": "1.1.0", "epoch": "1766448000"}',
     "the release time '1766448000' is not a number of seconds"),
    ("a fraction for a time", '{"version": "1.1.0", "epoch": 1766448000.5}',
     "the release time 1766448000.5 is not a number of seconds"),
    ("true for a time", '{"version": "1.1.0", "epoch": true}', "the release time True is not a number of seconds"),
    ("a time before 1970", '{"version": "1.1.0", "epoch": -1}', "the release time -1 is not a number of seconds"),
)


class Reader(unittest.TestCase):
    def setUp(self):
        self.tree = Path(tempfile.mkdtemp(prefix="kelvora-release-"))
        self.addCleanup(shutil.rmtree, self.tree, True)

    def test_reads_what_the_configure_writes(self):
        (self.tree / "release.json").write_text('{"version":"12.0.34","epoch":1766448000}\n')
        self.assertEqual(release.read(self.tree), release.Release("12.0.34", 1766448000))

    def test_refuses_anything_else_naming_the_file(self):
        for case, text, says in REFUSED:
            with self.subTest(case):
                path = self.tree / "release.json"
                path.unlink(missing_ok=True)
                if text is not None:
                    path.write_text(text)
                with self.assertRaises(release.Unreadable) as refused:
                    release.read(self.tree)
                self.assertIn(str(path), str(refused.exception))
                self.assertIn(says, str(refused.exception))


class ThisTree(unittest.TestCase):
    def test_every_tree_states_the_version_and_the_last_commits_time(self):
        native = release.read(os.environ["KELVORA_NATIVE_BUILD"])
        self.assertEqual(native.version, os.environ["KELVORA_VERSION"])
        self.assertEqual(release.read(WIN32_BUILD), native)
        if "SOURCE_DATE_EPOCH" in os.environ:
            self.assertEqual(native.epoch, int(os.environ["SOURCE_DATE_EPOCH"]))
            return
        last = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=SOURCE, capture_output=True, text=True,
                              timeout=60)
        if last.returncode != 0:
            self.skipTest("the sources have no history: %s" % last.stderr.strip())
        self.assertEqual(native.epoch, int(last.stdout))


class Packaging(unittest.TestCase):
    """The archive and the installer package of a build tree that describes
    another release than this one."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="kelvora-release-packaging-"))
        cls.tree = cls.folder / "build"
        cls.tree.mkdir()
        (cls.tree / "release.json").write_text(json.dumps(OTHER))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def package(self, out, tree):
        return subprocess.run([sys.executable, str(PACKAGE), "--source", str(SOURCE), "--build", str(tree),
                               "--dist", str(DIST), "--out", str(out)], capture_output=True, text=True, timeout=120)

    def test_the_archive_takes_the_descriptions_version_and_time(self):
        out = self.folder / "kelvora.zip"
        made = self.package(out, self.tree)
        self.assertEqual(made.returncode, 0, made.stderr)
        with zipfile.ZipFile(out) as archive:
            names = archive.namelist()
            self.assertEqual({name.split("/")[0] for name in names}, {"kelvora-9.8.7-win32"})
            self.assertEqual({i.date_time for i in archive.infolist()}, {(2025, 12, 23, 0, 0, 0)})
            readme = archive.read("kelvora-9.8.7-win32/README.txt").decode("utf-8-sig")
        self.assertTrue(readme.startswith("Kelvora 9.8.7: "), readme[:40])

    def test_the_package_takes_the_descriptions_version(self):
        msi = self.folder / "kelvora.msi"
        build_msi(DIST, msi, build=self.tree)
        properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
        self.assertEqual(properties["ProductVersion"], "9.8.7")

    def test_without_a_description_nothing_is_made(self):
        out = self.folder / "none.zip"
        made = self.package(out, self.folder / "unconfigured")
        self.assertEqual(made.returncode, 1)
        self.assertIn(str(self.folder / "unconfigured" / "release.json") + " is missing", made.stderr)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
