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
                self.assertEqual(events[0], "call Kelvora " + os.environ["KELVORA_VERSION"])
                events = events[1:]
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


# The bytes that the reply reader acts on wherever they stand, and the zero
# that no frame can carry: none may go out as SEQ, since the reply echoes it.
READER_BYTES = {0x00, 0x01, 0x03, 0x04, 0x15, 0x16}
COMMAND_LINE = re.compile(r"command handle=\d+ seq=(\d+) .* result=(-?\d+)(?: status=[0-9A-F]{12})?")


class NothingSilent(ReceiptCalls):
    def traced_events(self, trace, function):
        lines = trace.read_bytes().decode("ascii").splitlines()
        prefix = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} %s (.*)" % function)
        return [prefix.fullmatch(line).group(1) for line in lines]

    def test_long_receipts_stay_in_step_with_the_printer(self):
        # With 300 items the counter passes 0x100 to 0x104, 0x115 and 0x116;
        # had a reply been cut at an echoed 03, the rest would answer the
        # next command, and the trace would show a -1 and a shifted result.
        items = [item(b"Tea", b"", 0x42, 10000, 10000 + k, 0) for k in range(300)]
        for call, closing in (("Redovna_smetka", [(36, PAID + b"\t"), (37, b"8")]),
                              ("Storno_smetka", None)):
            with self.subTest(call), Simulator() as sim:
                folder = library_folder(self)
                trace = folder / "k.trace"
                self.call(sim, {"call": call, "items": items}, {"KELVORA_TRACE_FILE": str(trace)})
                count = 303
                sim.wait_for_frames(count)
                sent = sim.commands()
                self.assertEqual(len(sent), count)
                self.assertEqual([seq for seq, _ in sent if seq in READER_BYTES], [])
                if closing:
                    self.assertEqual(sent[-2:], closing)
                else:
                    self.assertEqual([c for _, c in sent[-2:]], [REFUND_TOTAL, b"V"])
                # Every command was answered by its own reply.
                commands = [COMMAND_LINE.fullmatch(e) for e in self.traced_events(trace, call)
                            if e.startswith("command ")]
                self.assertEqual(len(commands), count)
                self.assertEqual([m.group(2) for m in commands if m.group(2) != "0"], [])
                self.assertEqual([int(m.group(1)) & 0xFF for m in commands], [seq for seq, _ in sent])

    def test_fifo_as_trace_or_settings_file_does_not_block_the_call(self):
        folder = library_folder(self)
        fifo = folder / "fifo"
        os.mkfifo(fifo)
        with Simulator() as sim:
            # Nobody reads the FIFO: a blocking open would hold the call for
            # ever (CALL_TIMEOUT is the guard).
            _, stderr = self.call(sim, {"call": "Storno_smetka"}, {"KELVORA_TRACE_FILE": str(fifo)},
                                  folder / "libkelvora.so")
            self.assertEqual(stderr, b"")
            self.assert_received(sim, [(45, b"U1,4826,1"), (46, REFUND_TOTAL), (47, b"V")])
        ini = folder / "Kelvora.ini"
        os.mkfifo(ini)
        with Simulator() as sim:
            _, stderr = self.call(sim, {"call": "Storno_smetka"}, {}, folder / "libkelvora.so")
            self.assertEqual(stderr, b"Kelvora: Storno_smetka refused: the settings file %s cannot be read: it is a "
                                     b"FIFO, not a regular file; make it a readable text file or remove it\n"
                             % bytes(ini))
            self.call(sim, {"call": "Storno_smetka"})
            self.assert_received(sim, [(45, b"U1,4826,1"), (46, REFUND_TOTAL), (47, b"V")])

    def test_settings_file_without_read_right_refuses_every_receipt(self):
        folder = library_folder(self)
        os.chmod(folder, 0o755)
        ini = folder / "Kelvora.ini"
        ini.write_bytes(b"[Kelvora]\r\nOperatorPassword=7391\r\n")
        os.chmod(ini, 0)
        # Root reads any file: the POS user is someone else. That user may
        # not enter the checkout, so the host and the link library it loads
        # come from the library's own folder.
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        shutil.copy(HOST, folder / HOST.name)
        shutil.copy(LINK_LIBRARY, folder / LINK_LIBRARY.name)
        request = {"call": "Redovna_smetka", "library": str(folder / "libkelvora.so"), "port": 1}
        environment = {k: v for k, v in os.environ.items() if k not in SETTING_VARIABLES}
        environment["TAMBLIN_COM1"] = "/nonexistent/port"
        environment["LD_LIBRARY_PATH"] = str(folder)
        done = subprocess.run(as_user + [sys.executable, str(folder / HOST.name), json.dumps(request)],
                              env=environment, capture_output=True, timeout=CALL_TIMEOUT, cwd=str(folder))
        self.assertEqual(done.returncode, 0, done.stderr)
        # Refused before the port is opened: no message of the link library.
        self.assertEqual(done.stderr, b"Kelvora: Redovna_smetka refused: the settings file %s cannot be read: no "
                                      b"right to read it; make it a readable text file or remove it\n" % bytes(ini))

    def test_settings_file_in_every_encoding_gives_its_password(self):
        ini = "[Kelvora]\r\nOperatorPassword=7391\r\n"
        cases = [("ANSI", ini.encode("ascii")),
                 ("UTF-8 with a mark", b"\xef\xbb\xbf" + ini.encode("utf-8")),
                 ("UTF-16 LE with a mark", b"\xff\xfe" + ini.encode("utf-16-le")),
                 ("UTF-16 BE with a mark", b"\xfe\xff" + ini.encode("utf-16-be")),
                 ("UTF-16 LE without a mark", ini.encode("utf-16-le")),
                 ("UTF-16 BE without a mark", ini.encode("utf-16-be"))]
        for name, content in cases:
            with self.subTest(name), Simulator() as sim:
                folder = library_folder(self)
                (folder / "Kelvora.ini").write_bytes(content)
                _, stderr = self.call(sim, {"call": "Storno_smetka"}, {}, folder / "libkelvora.so")
                self.assertEqual(stderr, b"")
                self.assert_received(sim, [(45, b"U1,7391,1"), (46, REFUND_TOTAL), (47, b"V")])

    def test_tax_group_that_runs_into_the_price_is_refused_before_the_port_opens(self):
        cases = [(0x35, b"TaxGroup 53 (0x35) gives the tax-group byte 0x35 (\"5\")"),
                 (0x411, b"TaxGroup 1041 (0x411) gives the tax-group byte 0x11")]
        for tax_group, why in cases:
            with self.subTest(tax_group), Simulator() as sim:
                _, stderr = self.call(sim, {"call": "Redovna_smetka", "payment_p": 10000,
                                            "items": [item(b"Tea", b"green", tax_group, 20000, 15000, 0)]})
                self.assertTrue(stderr.startswith(b"Kelvora: Redovna_smetka refused: item 0: " + why), stderr)
                self.call(sim, {"call": "Storno_smetka"})
                self.assert_received(sim, [(45, b"U1,4826,1"), (46, REFUND_TOTAL), (47, b"V")])


if __name__ == "__main__":
    unittest.main()
