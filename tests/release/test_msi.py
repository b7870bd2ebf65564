"""The Windows Installer package: it holds the release archive's files where
a shop expects them, installs and controls the service with the command line
that the msiexec properties make, upgrades earlier versions and refuses to
replace a later one, and two builds of the same files are the same bytes."""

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

from installer import EPOCH, SOURCE, WIN32_BUILD, build_msi, msiinfo, summary, table, tables

sys.path.insert(0, str(SOURCE / "scripts" / "lib"))
import release  # noqa: E402

DIST = Path(os.environ["KELVORA_DIST"])
VERSION = release.read(WIN32_BUILD).version
PACKAGE = SOURCE / "scripts" / "lib" / "package.py"
UPGRADE_CODE = "{6F1D3C2A-5B7E-4C1A-9D0E-2A4B6C8D0E1F}"
ROOT = "Program Files/Kelvora/"
# The Start menu's shortcut to the operator's page: its short and long name.
SHORTCUT = "KELVOR~1.URL|Kelvora \u2014 receipts.url"


class InstallerPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="kelvora-msi-"))
        cls.msi = cls.folder / "kelvora.msi"
        cls.bytes = build_msi(DIST, cls.msi)
        cls.extracted = cls.folder / "extracted"
        subprocess.run(["msiextract", "-C", str(cls.extracted), str(cls.msi)], check=True, capture_output=True,
                       timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_installs_the_archives_files_into_program_files(self):
        archive = self.folder / "kelvora.zip"
        subprocess.run([sys.executable, str(PACKAGE), "--source", str(SOURCE), "--build", str(WIN32_BUILD),
                        "--dist", str(DIST), "--out", str(archive), "--epoch", str(EPOCH)],
                       check=True, capture_output=True, timeout=120)
        prefix = "kelvora-%s-win32/" % VERSION
        with zipfile.ZipFile(archive) as zipped:
            members = {n[len(prefix):]: zipped.read(n) for n in zipped.namelist()}
        extracted = self.extracted
        installed = {str(p.relative_to(extracted)): p.read_bytes() for p in extracted.rglob("*") if p.is_file()}
        self.assertEqual(sorted(installed), sorted(ROOT + name for name in members))
        for name, data in members.items():
            self.assertEqual(hashlib.sha256(installed[ROOT + name]).hexdigest(), hashlib.sha256(data).hexdigest(), name)

    def test_the_readme_names_the_page_and_how_to_remove_this_package(self):
        data = (self.extracted / ROOT / "README.txt").read_bytes()
        self.assertTrue(data.startswith(codecs.BOM_UTF8), data[:8])
        lines = data[len(codecs.BOM_UTF8):].decode("utf-8").split("\r\n")
        self.assertEqual([n for n, line in enumerate(lines) if "\n" in line or "\r" in line], [])
        self.assertEqual(lines[-1], "", "the last line ends in CR LF")
        properties = {row["Property"]: row["Value"] for row in table(self.msi, "Property")}
        code = properties["ProductCode"]
        self.assertRegex(code, r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
        # In both languages: the page, and the removal that works after an
        # upgrade, by the product code of the package that is installed.
        removals = [line for line in lines if "msiexec /x %s /qn" % code in line]
        self.assertEqual(len(removals), 2, [line for line in lines if "msiexec /x" in line])
        self.assertEqual(len([line for line in lines if "http://127.0.0.1:8471/" in line]), 2)
        self.assertEqual(len([line for line in lines if "msiexec /i kelvora-%s.msi" % VERSION in line]), 2)

    def test_puts_the_operators_page_in_the_start_menu_on_the_installed_port(self):
        service, = table(self.msi, "ServiceInstall")
        shortcut, = table(self.msi, "IniFile")
        self.assertEqual((shortcut["FileName"], shortcut["DirProperty"], shortcut["Section"], shortcut["Key"],
                          shortcut["Value"], shortcut["Action"], shortcut["Component_"]),
                         (SHORTCUT, "ProgramMenuFolder", "InternetShortcut", "URL", "http://127.0.0.1:[HTTPPORT]/",
                          "0", service["Component_"]))
        # Its line would go with RemoveIniValues, the file itself only so.
        removed, = table(self.msi, "RemoveFile")
        self.assertEqual((removed["FileName"], removed["DirProperty"], removed["InstallMode"], removed["Component_"]),
                         (SHORTCUT, "ProgramMenuFolder", "2", service["Component_"]))
        sequence = {row["Action"]: int(row["Sequence"]) for row in table(self.msi, "InstallExecuteSequence")}
        self.assertLess(sequence["InstallInitialize"], sequence["RemoveIniValues"])
        self.assertLess(sequence["RemoveIniValues"], sequence["RemoveFiles"])
        self.assertLess(sequence["InstallFiles"], sequence["WriteIniValues"])
        self.assertLess(sequence["WriteIniValues"], sequence["InstallFinalize"])
        # The name's dash is one byte of the database's code page.
        self.assertEqual(msiinfo("export", str(self.msi), "_ForceCodepage").strip("\0").split(), ["1252", "_ForceCodepage"])

    def test_registers_the_service_and_controls_it(self):
        service, = table(self.msi, "ServiceInstall")
        self.assertEqual((service["Name"], service["DisplayName"], service["ServiceType"], service["StartType"],
                          service["ErrorControl"], service["StartName"], service["Arguments"]),
                         ("kelvora-serve", "Kelvora print service", "16", "2", "1", "",
                          "--service --com-port [COMPORT] --http-port [HTTPPORT] [ORIGINARGUMENTS]"))
        control, = table(self.msi, "ServiceControl")
        # Started at install; stopped and removed at install and uninstall
        # (an upgrade removes the earlier one's); the installer waits.
        self.assertEqual((control["Name"], int(control["Event"]), control["Wait"]),
                         ("kelvora-serve", 0x1 | 0x2 | 0x8 | 0x20 | 0x80, "1"))
        self.assertEqual(control["Component_"], service["Component_"])
        files = {row["File"]: row for row in table(self.msi, "File")}
        components = {row["Component"]: row for row in table(self.msi, "Component")}
        program = files[components[service["Component_"]]["KeyPath"]]
        self.assertEqual(program["FileName"], "kelvora-serve.exe")
        # The Event Log's source, whose messages the program holds.
        source = {row["Name"]: (row["Root"], row["Value"], row["Component_"]) for row in table(self.msi, "Registry")
                  if row["Key"] == "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\kelvora-serve"}
        self.assertEqual(source, {"EventMessageFile": ("2", "[#%s]" % program["File"], service["Component_"]),
                                  "TypesSupported": ("2", "#7", service["Component_"])})

    def test_the_service_command_line_is_made_from_the_properties(self):
        actions = {row["Action"]: row for row in table(self.msi, "CustomAction")}
        sequence = {row["Action"]: (int(row["Sequence"]), row["Condition"]) for row in
                    table(self.msi, "InstallExecuteSequence")}
        # Each property: what the command line said is kept before the
        # registry's remembered value is read, and put back after it.
        for name, default in (("COMPORT", "1"), ("HTTPPORT", "8471"), ("ALLOWEDORIGINS", None)):
            with self.subTest(name):
                given = [a for a, row in actions.items() if row["Target"] == "[%s]" % name]
                again = [a for a, row in actions.items() if row["Source"] == name and row["Target"].startswith("[")]
                self.assertEqual(len(given), 1, actions)
                self.assertEqual(len(again), 1, actions)
                self.assertLess(sequence[given[0]][0], sequence["AppSearch"][0])
                self.assertGreater(sequence[again[0]][0], sequence["AppSearch"][0])
                self.assertEqual(sequence[given[0]][1], name)
                defaults = [a for a, row in actions.items() if row["Source"] == name and not row["Target"].startswith("[")]
                self.assertEqual([actions[a]["Target"] for a in defaults], [default] if default else [])
                for action in defaults:
                    self.assertGreater(sequence[action][0], sequence[again[0]][0])
                    self.assertEqual(sequence[action][1], "NOT " + name)
        # The origins' flag only when one is named.
        origins = {sequence[a][1]: actions[a]["Target"] for a in actions if actions[a]["Source"] == "ORIGINARGUMENTS"}
        self.assertEqual(origins, {"ALLOWEDORIGINS": '--allow-origin "[ALLOWEDORIGINS]"'})
        for action in actions:
            if actions[action]["Source"] == "ORIGINARGUMENTS":
                self.assertLess(sequence[action][0], sequence["InstallServices"][0])
        searched = {row["Property"] for row in table(self.msi, "AppSearch")}
        self.assertEqual(searched, {"COMPORT", "HTTPPORT", "ALLOWEDORIGINS"})
        remembered = {row["Name"]: row["Value"] for row in table(self.msi, "Registry") if row["Key"] == "Software\\Kelvora"}
        self.assertEqual(remembered, {"ComPort": "[COMPORT]", "HttpPort": "[HTTPPORT]",
                                      "AllowedOrigins": "[ALLOWEDORIGINS]"})

    def test_refuses_the_values_as_resolved_before_anything_changes(self):
        actions = {row["Action"]: row for row in table(self.msi, "CustomAction")}
        refusals = {a for a, row in actions.items() if row["Source"] == "KelvoraRefusal"}
        # One refusal a property, each naming it, and a launch condition that
        # ends the install with the refusal's text, except on a removal.
        self.assertEqual(sorted(actions[a]["Target"].split()[0] for a in refusals),
                         ["ALLOWEDORIGINS", "COMPORT", "HTTPPORT"])
        launch = {row["Condition"]: row["Description"] for row in table(self.msi, "LaunchCondition")}
        self.assertEqual(launch['REMOVE~="ALL" OR NOT KelvoraRefusal'], "[KelvoraRefusal]")
        for name in ("InstallUISequence", "InstallExecuteSequence"):
            with self.subTest(name):
                sequence = {row["Action"]: int(row["Sequence"]) for row in table(self.msi, name)}
                # After every action that sets a value (the remembered ones
                # too), before the launch conditions read the refusal.
                setting = [sequence[a] for a, row in actions.items()
                           if row["Source"] in ("COMPORT", "HTTPPORT", "ALLOWEDORIGINS") and a in sequence]
                for refusal in refusals:
                    self.assertGreater(sequence[refusal], max(setting + [sequence["AppSearch"]]), refusal)
                    self.assertLess(sequence[refusal], sequence["LaunchConditions"], refusal)
                self.assertLess(sequence["LaunchConditions"], sequence["InstallInitialize"]
                                if "InstallInitialize" in sequence else sequence["ExecuteAction"])

    def test_upgrades_an_earlier_version_and_refuses_to_replace_a_later(self):
        properties = {row["Property"]: row["Value"] for row in table(self.msi, "Property")}
        self.assertEqual((properties["ProductVersion"], properties["UpgradeCode"]), (VERSION, UPGRADE_CODE))
        upgrades = {row["ActionProperty"]: row for row in table(self.msi, "Upgrade")}
        self.assertEqual(set(upgrades), {"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"})
        self.assertEqual(upgrades["WIX_UPGRADE_DETECTED"]["VersionMax"], VERSION)
        self.assertEqual(upgrades["WIX_DOWNGRADE_DETECTED"]["VersionMin"], VERSION)
        conditions = [row["Condition"] for row in table(self.msi, "LaunchCondition")]
        self.assertIn("NOT WIX_DOWNGRADE_DETECTED", conditions)

        later = self.folder / "later.msi"
        build_msi(DIST, later, version="9.8.7")
        other = {row["Property"]: row["Value"] for row in table(later, "Property")}
        self.assertEqual((other["ProductVersion"], other["UpgradeCode"]), ("9.8.7", UPGRADE_CODE))
        self.assertNotEqual(other["ProductCode"], properties["ProductCode"])
        self.assertNotEqual(summary(later)["Revision number (UUID)"], summary(self.msi)["Revision number (UUID)"])
        same = lambda name: self.assertEqual(table(later, name), table(self.msi, name), name)
        for name in ("File", "Component", "Directory", "ServiceInstall"):
            same(name)

    def test_two_builds_of_the_same_files_in_other_folders_are_the_same_bytes(self):
        copy = self.folder / "another place" / "win32"
        shutil.copytree(DIST, copy)
        again = build_msi(copy, self.folder / "another place" / "kelvora.msi")
        self.assertEqual(hashlib.sha256(again).hexdigest(), hashlib.sha256(self.bytes).hexdigest())
        self.assertIn("2025", summary(self.msi)["Created"])
        self.assertGreater(len(tables(self.msi)), 20)

    def test_names_what_is_missing_when_the_build_has_not_run(self):
        empty = self.folder / "empty"
        empty.mkdir()
        with self.assertRaises(subprocess.CalledProcessError) as refused:
            build_msi(empty, self.folder / "none.msi")
        self.assertIn(b"build first", refused.exception.stderr)
        self.assertFalse((self.folder / "none.msi").exists())


if __name__ == "__main__":
    unittest.main()
