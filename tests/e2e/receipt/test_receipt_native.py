"""Whole receipts through the native receipt library and the real link
library, over a pseudo-terminal to the simulator."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from simulator import Simulator

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
LIBRARY = BUILD / "receipt" / "libkelvora.so"
LINK_LIBRARY = BUILD / "link" / "libtamblin.so"
HOST = Path(__file__).resolve().parent / "receipt_host.py"
CALL_TIMEOUT = 120  # a guard against a hang, not a measure

PAID = b"5\xcf\xeb\xe0\xf2\xe8\xeb"     # "5Платил"
REFUND_TOTAL = b"5\xc2\xf0\xe0\xf2\xe5\xed\xee\t"  # "5Вратено\t"
SETTING_VARIABLES = ("KELVORA_OPERATOR_PASSWORD", "KELVORA_TRACE_FILE")


def item(text, text2, tax_group, quantity, price, discount):
    return [text.hex(), text2.hex(), tax_group, quantity, price, discount]


# Amounts in ten-thousandths.
ITEMS = [item(b"Tea", b"green", 0x42, 20000, 15000, 0),
         item(b"\xd7\xe0\xbc", b"", 0x141, 10000, 1234567, 500)]


def regular_commands(separator):
    return [(45, b"01,4826,1"),
            (46, b"1Tea\tgreenB1.5*2"),
            (47, b"1\xd7\xe0\xbc\tA123.4567*1,-0" + separator + b"05"),
            (38, PAID + b" \tD5" + separator + b"5"),
            (36, PAID + b" \tP20"),
            (37, b"8")]


def numeric_locale(test, name):
    """An environment whose numeric locale is `name`, built into a private
    folder when the system has none installed."""
    folder = tempfile.mkdtemp(prefix="kelvora-locale-")
    test.addCleanup(shutil.rmtree, folder, True)
    language, charmap = name.split(".")
    if shutil.which("localedef") is None:
        test.skipTest("localedef is not installed")
    built = subprocess.run(["localedef", "-i", language, "-f", charmap, os.path.join(folder, name)],
                           capture_output=True, timeout=CALL_TIMEOUT)
    if not os.path.isdir(os.path.join(folder, name)):
        test.skipTest("cannot build the locale %s: %s" % (name, built.stderr.decode(errors="replace")))
    return {"LOCPATH": folder, "LC_ALL": name}


class ReceiptCalls(unittest.TestCase):
    """Calls of the library in processes of their own, and what the simulator received."""

    def call(self, sim, request, env=None, library=LIBRARY):
        """Runs one call in a process of its own; returns (stdout, stderr)."""
        environment = {k: v for k, v in os.environ.items() if k not in SETTING_VARIABLES}
        environment.update({"TAMBLIN_COM1": sim.device, "LC_ALL": "C.UTF-8"})
        environment.update(env or {})
        request = dict(request, library=str(library), link_library=str(LINK_LIBRARY), port=1)
        done = subprocess.run([sys.executable, str(HOST), json.dumps(request)], env=environment,
                              capture_output=True, timeout=CALL_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout, done.stderr

    def assert_received(self, sim, expected):
        sim.wait_for_frames(len(expected))
        self.assertEqual(sim.commands(), expected)
        self.assertEqual(len(sim.frames()), len(expected))


class ReceiptsOverPty(ReceiptCalls):
    def test_regular_receipt(self):
        with Simulator() as sim:
            _, stderr = self.call(sim, {"call": "Redovna_smetka", "payment_p": 200000, "payment_d": 55000,
                                        "items": ITEMS})
            self.assert_received(sim, regular_commands(b"."))
        self.assertEqual(stderr, b"")

    def test_storno_receipt(self):
        with Simulator() as sim:
            self.call(sim, {"call": "Storno_smetka", "items": ITEMS + [item(b"", b"", 0x43, 5000, 1, -1)]})
            self.assert_received(sim, [(45, b"U1,4826,1"),
                                       (46, b"1Tea\tgreenB1.5*2"),
                                       (47, b"1\xd7\xe0\xbc\tA123.4567*1,-0.05"),
                                       (48, b"1\tC0.0001*0.5"),
                                       (49, REFUND_TOTAL),
                                       (50, b"V")])

    def test_comma_from_the_numeric_locale(self):
        env = numeric_locale(self, "de_DE.UTF-8")
        with Simulator() as sim:
            self.call(sim, {"call": "Redovna_smetka", "payment_p": 200000, "payment_d": 55000, "items": ITEMS},
                      env)
            self.assert_received(sim, regular_commands(b","))

    def test_operator_password_from_the_file_beside_the_library_and_the_environment(self):
        folder = tempfile.mkdtemp(prefix="kelvora-module-")
        self.addCleanup(shutil.rmtree, folder, True)
        library = Path(folder) / "libkelvora.so"
        shutil.copy(LIBRARY, library)
        (Path(folder) / "Kelvora.ini").write_bytes(b"; shop settings\r\n[Kelvora]\r\nOperatorPassword = 1357\r\n")
        # A host may load the library by a relative name and change its
        # working folder before the first receipt.
        moved = {"folder_at_load": folder, "folder_at_call": tempfile.gettempdir()}
        cases = [("file", {}, library, {}, b"01,1357,1"),
                 ("environment over file", {"KELVORA_OPERATOR_PASSWORD": "2468"}, library, {}, b"01,2468,1"),
                 ("relative name, folder changed", {}, "./libkelvora.so", moved, b"01,1357,1")]
        for name, env, name_loaded, folders, opening in cases:
            with self.subTest(name), Simulator() as sim:
                self.call(sim, dict({"call": "Redovna_smetka"}, **folders), env, name_loaded)
                self.assert_received(sim, [(45, opening), (36, PAID + b"\t"), (37, b"8")])

    def test_invalid_operator_password_refuses_without_showing_it(self):
        with Simulator() as sim:
            _, stderr = self.call(sim, {"call": "Storno_smetka", "items": ITEMS},
                                  {"KELVORA_OPERATOR_PASSWORD": "98765"})
            self.assertEqual(stderr, b"Kelvora: Storno_smetka refused: the OperatorPassword setting from the "
                                     b"environment variable KELVORA_OPERATOR_PASSWORD is not exactly four digits\n")
            self.assertNotIn(b"98765", stderr)
            # Had the refused call sent anything, it would arrive before this.
            self.call(sim, {"call": "Storno_smetka"})
            self.assert_received(sim, [(45, b"U1,4826,1"), (46, REFUND_TOTAL), (47, b"V")])

    def test_ansi_write_command_gives_the_link_result_on_the_callers_port(self):
        cases = [("answered", [], [0, 0]), ("silent printer", ["--fault", "silent"], [-1, -1])]
        for name, args, results in cases:
            with self.subTest(name), Simulator(*args) as sim:
                stdout, _ = self.call(sim, {"call": "AnsiWriteCommand", "commands": [[37, 0x38], [300, 0x156]]})
                self.assertEqual(json.loads(stdout), results)
                sim.wait_for_frames(2)
                self.assertEqual(sim.commands(), [(37, b"8"), (44, b"V")])


def library_folder(test):
    """A folder of its own with a copy of the library, where Kelvora.ini goes."""
    folder = Path(tempfile.mkdtemp(prefix="kelvora-module-"))
    test.addCleanup(shutil.rmtree, folder, True)
    shutil.copy(LIBRARY, folder / "libkelvora.so")
    return folder


TRACE_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Redovna_smetka (.*)")


class CommandTrace(ReceiptCalls):
    def test_trace_from_the_file_and_the_environment(self):
        folder = library_folder(self)
        folder_trace = folder / "file.trace"
        (folder / "Kelvora.ini").write_bytes(b"[Kelvora]\r\nOperatorPassword=1357\r\nTraceFile=%s\r\n"
                                             % bytes(folder_trace))
        env_trace = folder / "env.trace"
        cases = [("file", {}, folder_trace, env_trace),
                 ("environment over file", {"KELVORA_TRACE_FILE": str(env_trace)}, env_trace, folder_trace)]
        for name, env, written, untouched in cases:
            with self.subTest(name), Simulator("--fault", "silent;seq=46") as sim:
                for trace in (written, untouched):
                    trace.unlink(missing_ok=True)
                _, stderr = self.call(sim, {"call": "Redovna_smetka", "payment_p": 200000, "payment_d": 55000,
                                            "items": ITEMS}, env, folder / "libkelvora.so")
                expected = regular_commands(b".")
                expected[0] = (45, b"01,1357,1")
                self.assert_received(sim, expected)
                self.assertEqual(stderr, b"")
                self.assertFalse(untouched.exists())
                text = written.read_bytes()
                self.assertNotIn(b"1357", text)
                self.assertNotIn(b"31333537", text)
                events = []
                for line in text.decode("ascii").splitlines():
                    match = TRACE_LINE.fullmatch(line)
                    self.assertIsNotNone(match, line)
                    events.append(match.group(1))
                self.assertRegex(events[0], r"^open Port=1 handle=[1-9]\d*$")
                handle = events[0].split("handle=")[1]
                status = " status=808182838485"
                self.assertEqual(events[1:], [
                    "command handle=%s seq=45 hex=30312C********2C31 text=\"01,****,1\" result=0%s" % (handle, status),
                    "command handle=%s seq=46 hex=%s text=\"1Tea\\tgreenB1.5*2\" result=-1"
                    % (handle, expected[1][1].hex().upper()),
                    "command handle=%s seq=47 hex=%s text=\"1\\xD7\\xE0\\xBC\\tA123.4567*1,-0.05\" result=0%s"
                    % (handle, expected[2][1].hex().upper(), status),
                    "command handle=%s seq=38 hex=%s text=\"5\\xCF\\xEB\\xE0\\xF2\\xE8\\xEB \\tD5.5\" result=0%s"
                    % (handle, expected[3][1].hex().upper(), status),
                    "command handle=%s seq=36 hex=%s text=\"5\\xCF\\xEB\\xE0\\xF2\\xE8\\xEB \\tP20\" result=0%s"
                    % (handle, expected[4][1].hex().upper(), status),
                    "command handle=%s seq=37 hex=38 text=\"8\" result=0%s" % (handle, status),
                    "close handle=%s result=1" % handle,
                ])

    def test_no_trace_without_the_setting_and_an_unwritable_one_changes_nothing(self):
        cases = [("no setting", b"[Kelvora]\r\n", {}),
                 ("empty environment over the file", b"[Kelvora]\r\nTraceFile=%s\r\n", {"KELVORA_TRACE_FILE": ""}),
                 ("a folder", b"[Kelvora]\r\nTraceFile=%s\r\n", {}),
                 ("a missing folder", b"[Kelvora]\r\nTraceFile=%s/missing/k.trace\r\n", {})]
        for name, ini, env in cases:
            with self.subTest(name), Simulator() as sim:
                folder = library_folder(self)
                (folder / "Kelvora.ini").write_bytes(ini.replace(b"%s", bytes(folder)))
                before = sorted(p.name for p in folder.iterdir())
                _, stderr = self.call(sim, {"call": "Redovna_smetka", "payment_p": 200000, "payment_d": 55000,
                                            "items": ITEMS}, env, folder / "libkelvora.so")
                self.assert_received(sim, regular_commands(b"."))
                self.assertEqual(stderr, b"")
                self.assertEqual(sorted(p.name for p in folder.iterdir()), before)


if __name__ == "__main__":
    unittest.main()
