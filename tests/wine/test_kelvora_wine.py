"""The delivered Kelvora.dll under Wine: its structure, how the loader binds it
to Tamblin.dll, and whole receipts through both real DLLs to the simulator."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from pe import PeModule
from simulator import Simulator
from wine import WinePrefix, own_root, windows_path

DIST = Path(os.environ["KELVORA_WIN32_DIR"])
WIN32_BUILD = Path(os.environ["KELVORA_WIN32_BUILD"])
KELVORA = DIST / "Kelvora.dll"
TAMBLIN = DIST / "Tamblin.dll"
HOSTS = WIN32_BUILD / "tests" / "wine"
RECEIPTS = Path(__file__).resolve().parent / "receipts"
INCLUDE = Path(__file__).resolve().parents[2] / "include"
REGULAR = RECEIPTS / "regular.txt"
STORNO = RECEIPTS / "storno.txt"

FULL_STOP = "en_US.UTF-8"
COMMA = "de_DE.UTF-8"
# Settings of the library that the test's own environment must not leak in.
LIBRARY_VARIABLES = ("KELVORA_OPERATOR_PASSWORD", "KELVORA_TRACE_FILE")

def cp1251(text):
    return text.encode("cp1251")


def expected_regular(separator):
    return [
        (45, b"01,4826,1"),
        (46, cp1251("1Леб\tB1.5*2")),
        (47, cp1251(f"1Tea\tgreenA12.5*0.5,-2{separator}5")),
        (38, cp1251(f"5Платил \tD2{separator}5")),
        (36, cp1251(f"5Платил \tP100{separator}25")),
        (37, b"8"),
    ]


def expected_storno(separator):
    return [
        (45, b"U1,4826,1"),
        (46, cp1251("1Milk\tB0.99*1")),
        (47, cp1251(f"1Сок\t1лA45*3,-5{separator}5")),
        (48, cp1251("1Bag\tC10.05*1.25")),
        (49, cp1251("5Вратено\t")),
        (50, b"V"),
    ]


wine = None
held = contextlib.ExitStack()
folders = []


def setUpModule():
    global wine
    for name in LIBRARY_VARIABLES:
        os.environ.pop(name, None)
    # Its receipts run with a full stop and with a comma as the decimal
    # separator, which would change them for the programs of other modules.
    wine = WinePrefix(own_root("kelvora")).ensure()
    held.enter_context(wine.held())


def tearDownModule():
    held.close()
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)


def folder(name, *files):
    """A folder of its own holding copies of `files`, removed after the tests."""
    made = Path(tempfile.mkdtemp(prefix=f"kelvora-wine-{name}-"))
    folders.append(made)
    for source in files:
        shutil.copy(source, made)
    return made


def host(folder_path, *args, locale=FULL_STOP, env=None):
    """kelvora_host.exe of `folder_path` under Wine, in the given locale
    (LC_ALL: Wine takes its regional settings from it, not from LANG alone)."""
    return wine.run(str(folder_path / "kelvora_host.exe"), *args, env={**(env or {}), "LC_ALL": locale},
                    cwd=str(folder_path))


def receipt(folder_path, receipt_file, mode="receipt", dll="Kelvora.dll", **kwargs):
    return host(folder_path, mode, str(folder_path / dll), str(receipt_file), **kwargs)


def output(run):
    return run.stdout.decode(errors="replace").strip()


class KelvoraStructure(unittest.TestCase):
    def test_export_directory(self):
        module = PeModule(KELVORA)
        self.assertTrue(module.is_i386_dll)
        exports = module.exports()
        self.assertEqual(exports.dll_name, "Kelvora.dll")
        self.assertEqual(exports.ordinal_base, 1)
        self.assertEqual(exports.functions, 3)
        self.assertEqual(exports.by_name, {"AnsiWriteCommand": 1, "Storno_smetka": 2, "Redovna_smetka": 3})
        # The loader looks names up by binary search.
        self.assertEqual(exports.names_in_order,
                         sorted(exports.names_in_order, key=lambda name: name.encode("latin-1")))
        self.assertEqual(exports.forwarders, [])

    def test_imports_link_library_and_kernel32_alone_and_no_heap(self):
        # No C or C++ run-time: a call that takes nothing from the heap
        # cannot fail for want of it.
        imports = PeModule(KELVORA).imports()
        self.assertEqual(sorted(imports.pop("Tamblin.dll", [])), ["CloseComm", "InitComm", "WriteCommand"])
        self.assertEqual([name.lower() for name in imports], ["kernel32.dll"])
        kernel32 = next(iter(imports.values()))
        heap = {"HeapAlloc", "HeapReAlloc", "HeapCreate", "LocalAlloc", "LocalReAlloc", "GlobalAlloc",
                "GlobalReAlloc", "VirtualAlloc", "VirtualAllocEx"}
        self.assertEqual(sorted(heap & set(kernel32)), [])

    def test_a_host_binds_by_name_through_the_delivered_import_libraries(self):
        made = folder("import-libraries")
        source = made / "pos.c"
        source.write_text(
            '#include "kelvora.h"\n'
            "int main(void) {\n"
            "  char data[256] = {0}, status[256] = {0};\n"
            "  int32_t port = InitComm(1);\n"
            "  AnsiWriteCommand(port, 37, '8');\n"
            '  WriteCommand(port, 37, "8", data, status);\n'
            "  CloseComm(port);\n"
            "  Redovna_smetka(1, 0, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1);\n"
            "  Storno_smetka(1, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1);\n"
            "  return 0;\n"
            "}\n")
        program = made / "pos.exe"
        subprocess.run(["i686-w64-mingw32-gcc", "-Wall", "-Werror", "-I", str(INCLUDE), str(source),
                        str(DIST / "libKelvora.a"), str(DIST / "libTamblin.a"), "-o", str(program)],
                       check=True, capture_output=True, timeout=120)
        imports = PeModule(program).imports()
        self.assertEqual(sorted(imports["Kelvora.dll"]), ["AnsiWriteCommand", "Redovna_smetka", "Storno_smetka"])
        self.assertEqual(sorted(imports["Tamblin.dll"]), ["CloseComm", "InitComm", "WriteCommand"])

    def test_carries_the_delivered_link_library(self):
        resources = PeModule(KELVORA).resources()
        carried = {key: data for key, data in resources.items() if key[1] == "MYDLL"}
        self.assertEqual(list(carried), [(10, "MYDLL", 0)])  # RT_RCDATA, by name, neutral
        self.assertEqual(carried[(10, "MYDLL", 0)], TAMBLIN.read_bytes())


class DeliveredVersion(unittest.TestCase):
    def test_every_delivered_file_carries_the_version(self):
        version = os.environ["KELVORA_VERSION"]
        numbers = tuple(int(n) for n in version.split(".")) + (0,)
        cases = [
            # file, file type (VFT_DLL 2, VFT_APP 1), description
            ("Kelvora.dll", 2, "Kelvora fiscal receipt library"),
            ("Tamblin.dll", 2, "Kelvora link library (C_DLL)"),
            ("kelvora-print.exe", 1, "Kelvora receipt printer"),
            ("kelvora-send.exe", 1, "Kelvora single-command sender"),
        ]
        for name, file_type, description in cases:
            with self.subTest(name):
                info = PeModule(DIST / name).version_info()
                self.assertIsNotNone(info, "no version resource")
                self.assertEqual(info["fixed_file_version"], numbers)
                self.assertEqual(info["fixed_product_version"], numbers)
                self.assertEqual(info["file_type"], file_type)
                self.assertEqual({k: info.get(k) for k in ("FileVersion", "ProductVersion", "OriginalFilename",
                                                            "FileDescription", "ProductName")},
                                 {"FileVersion": version, "ProductVersion": version, "OriginalFilename": name,
                                  "FileDescription": description, "ProductName": "Kelvora fiscal receipt driver"})
                self.assertTrue(info.get("LegalCopyright"))


class KelvoraLoading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = folder("loading", KELVORA, TAMBLIN, HOSTS / "kelvora_host.exe", HOSTS / "exports_host.exe")

    def test_exports_by_name_and_ordinal(self):
        run = wine.run(str(self.folder / "exports_host.exe"), str(self.folder / "Kelvora.dll"),
                       "AnsiWriteCommand=1", "Storno_smetka=2", "Redovna_smetka=3")
        self.assertEqual(run.returncode, 0, output(run))
        self.assertEqual(output(run).split(), ["AnsiWriteCommand", "1", "same", "Storno_smetka", "2", "same",
                                               "Redovna_smetka", "3", "same"])

    def test_without_link_library_the_loader_refuses(self):
        # The host sits in the same folder: the loader also looks in the
        # program's folder and the current one.
        alone = folder("alone", KELVORA, HOSTS / "exports_host.exe")
        run = wine.run(str(alone / "exports_host.exe"), str(alone / "Kelvora.dll"), "AnsiWriteCommand=1",
                       cwd=str(alone))
        self.assertEqual((run.returncode, output(run)), (2, "load failed 126"))  # ERROR_MOD_NOT_FOUND

    def test_carried_copy_serves_as_link_library(self):
        carried = folder("carried", KELVORA, HOSTS / "kelvora_host.exe")
        (carried / "Tamblin.dll").write_bytes(PeModule(KELVORA).resources()[(10, "MYDLL", 0)])
        with Simulator() as sim:
            wine.map_port(1, sim.device)
            run = receipt(carried, STORNO)
            self.assertEqual(output(run), "returned", run.stderr.decode(errors="replace"))
            self.assertEqual(sim.commands(), expected_storno("."))

    def test_load_call_unload_leaves_nothing_behind(self):
        with Simulator() as sim:
            wine.map_port(1, sim.device)
            run = receipt(self.folder, REGULAR, mode="threads")
            fields = output(run).split()
            self.assertEqual(sim.commands(), expected_regular("."))
        self.assertEqual(len(fields), 12, output(run))
        self.assertEqual(fields[0], "threads")
        before, loaded, unloaded = fields[1:4]
        self.assertEqual((loaded, unloaded), (before, before), "threads before, once loaded, after unloading")
        self.assertEqual(fields[4], "windows")
        self.assertEqual(fields[5:8], ["0", "0", "0"], "windows before, once loaded, after unloading")
        self.assertEqual(fields[8:], ["kelvora", "0", "tamblin", "0"], "modules still loaded")


class Receipts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = folder("receipts", KELVORA, TAMBLIN, HOSTS / "kelvora_host.exe")

    def test_whole_receipts_command_by_command(self):
        cases = [
            # name, receipt file, locale, expected commands (SEQ, bytes)
            ("regular_full_stop", REGULAR, FULL_STOP, expected_regular(".")),
            ("regular_comma", REGULAR, COMMA, expected_regular(",")),
            ("storno_full_stop", STORNO, FULL_STOP, expected_storno(".")),
            ("storno_comma", STORNO, COMMA, expected_storno(",")),
        ]
        for name, receipt_file, locale, expected in cases:
            with self.subTest(name), Simulator() as sim:
                wine.map_port(1, sim.device)
                run = receipt(self.folder, receipt_file, locale=locale)
                self.assertEqual(output(run), "returned")
                self.assertEqual(run.stderr, b"")
                self.assertEqual(sim.commands(), expected)
                self.assertTrue(all(frame["valid"] for frame in sim.frames()))

    def test_ansi_write_command(self):
        cases = [
            # name, simulator arguments, command argument, printed results, commands seen
            ("answered_low_byte_only", [], 0x14A, "ansi 0 then 0", [(50, b"J"), (51, b"8")]),
            ("silent_printer_port_still_usable", ["--fault", "silent;seq=50"], 0x4A, "ansi -1 then 0",
             [(50, b"J"), (51, b"8")]),
            ("zero_byte_sends_nothing", [], 0x100, "ansi -1 then 0", [(51, b"8")]),
        ]
        for name, sim_args, command, printed, commands in cases:
            with self.subTest(name), Simulator(*sim_args) as sim:
                wine.map_port(1, sim.device)
                run = host(self.folder, "ansi", str(self.folder / "Kelvora.dll"), "1", "50", str(command))
                self.assertEqual(output(run), printed)
                self.assertEqual(sim.commands(), commands)


class OperatorPasswordSetting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = folder("setting", KELVORA, TAMBLIN, HOSTS / "kelvora_host.exe")

    def test_file_environment_and_invalid_values(self):
        cases = [
            # name, Kelvora.ini value (None: no file), environment value, opening command (None: refused)
            ("file", "1234", None, b"01,1234,1"),
            ("environment_over_file", "1234", "5678", b"01,5678,1"),
            ("invalid_in_environment", "1234", "12A4", None),
            ("invalid_in_file", "98X7", None, None),
        ]
        ini = self.folder / "Kelvora.ini"
        for name, in_file, in_environment, opening in cases:
            with self.subTest(name), Simulator() as sim:
                if in_file is None:
                    ini.unlink(missing_ok=True)
                else:
                    ini.write_bytes(f"[Kelvora]\r\nOperatorPassword={in_file}\r\n".encode())
                env = {"KELVORA_OPERATOR_PASSWORD": in_environment} if in_environment else {}
                wine.map_port(1, sim.device)
                run = receipt(self.folder, REGULAR, env=env)
                self.assertEqual(output(run), "returned")
                stderr = run.stderr.decode(errors="replace")
                if opening:
                    self.assertEqual(sim.commands(), [(45, opening)] + expected_regular(".")[1:])
                    self.assertEqual(stderr, "")
                    continue
                self.assertEqual([e["event"] for e in sim.events()], [], "the port was opened")
                lines = stderr.splitlines()
                self.assertEqual(len(lines), 1, stderr)
                self.assertTrue(lines[0].startswith("Kelvora: Redovna_smetka refused: "), stderr)
                self.assertIn("OperatorPassword", lines[0])
                self.assertNotIn(in_environment or in_file, lines[0])


    def test_every_encoding_of_the_file_and_a_file_that_cannot_be_read(self):
        text = "; \u041a\u0430\u0441\u0430\r\n[Kelvora]\r\nOperatorPassword=7391\r\n"
        cases = [
            # name, what Kelvora.ini is (bytes, or None for a folder), refusal reason (None: printed)
            ("ansi", text.encode("cp1251"), None),
            ("utf8_with_mark", b"\xef\xbb\xbf" + text.encode("utf-8"), None),
            ("utf16_le_with_mark", b"\xff\xfe" + text.encode("utf-16-le"), None),
            ("utf16_be_with_mark", b"\xfe\xff" + text.encode("utf-16-be"), None),
            ("utf16_le_without_mark", text.encode("utf-16-le"), None),
            ("utf16_be_without_mark", text.encode("utf-16-be"), None),
            ("a_folder", None, "it is a folder"),
            ("larger_than_64_kib", text.encode() + b";" * 65536, "it is larger than 65536 bytes"),
        ]
        ini = self.folder / "Kelvora.ini"
        for name, content, why in cases:
            with self.subTest(name), Simulator() as sim:
                shutil.rmtree(ini, ignore_errors=True)
                ini.unlink(missing_ok=True)
                if content is None:
                    ini.mkdir()
                else:
                    ini.write_bytes(content)
                wine.map_port(1, sim.device)
                run = receipt(self.folder, REGULAR)
                self.assertEqual(output(run), "returned")
                stderr = run.stderr.decode(errors="replace")
                if why is None:
                    self.assertEqual(stderr, "")
                    self.assertEqual(sim.commands(), [(45, b"01,7391,1")] + expected_regular(".")[1:])
                    continue
                self.assertEqual([e["event"] for e in sim.events()], [], "the port was opened")
                self.assertRegex(stderr, r"^Kelvora: Redovna_smetka refused: the settings file [A-Z]:\\.*\\Kelvora\.ini "
                                         r"cannot be read: %s; make it a readable text file or remove it\r?\n$" % why)
        shutil.rmtree(ini, ignore_errors=True)
        ini.unlink(missing_ok=True)


class CommandTrace(unittest.TestCase):
    """The opt-in trace as the Windows build writes it: one CRLF line per
    command, the operator password masked."""

    @classmethod
    def setUpClass(cls):
        cls.folder = folder("trace", KELVORA, TAMBLIN, HOSTS / "kelvora_host.exe")

    def test_trace_from_file_and_environment(self):
        ini = self.folder / "Kelvora.ini"
        cases = [
            # name, TraceFile in Kelvora.ini, KELVORA_TRACE_FILE, the file that gets the trace
            ("file", "from-ini.log", None, "from-ini.log"),
            ("environment_over_file", "from-ini.log", "from-env.log", "from-env.log"),
        ]
        for name, in_file, in_environment, written in cases:
            for log in self.folder.glob("*.log"):
                log.unlink()
            ini.write_bytes(f"[Kelvora]\r\nTraceFile={windows_path(self.folder / in_file)}\r\n".encode())
            env = {"KELVORA_TRACE_FILE": windows_path(self.folder / in_environment)} if in_environment else {}
            with self.subTest(name), Simulator() as sim:
                wine.map_port(1, sim.device)
                run = receipt(self.folder, REGULAR, env=env)
                self.assertEqual(output(run), "returned")
                self.assertEqual(sim.commands(), expected_regular("."))
                self.assertEqual(sorted(p.name for p in self.folder.glob("*.log")), [written])
                trace = (self.folder / written).read_bytes()
                lines = trace.split(b"\r\n")
                self.assertEqual(lines[-1], b"", "lines end with CRLF")
                # A call's first line names the version that wrote it.
                self.assertRegex(lines[0], rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Redovna_smetka call Kelvora %s$"
                                 % os.environ["KELVORA_VERSION"].encode())
                commands = [line for line in lines if b" command " in line]
                self.assertEqual(len(commands), len(expected_regular(".")))
                self.assertIn(b'seq=45 hex=30312C********2C31 text="01,****,1" result=0 status=808182838485',
                              commands[0])
                for (seq, _), line in zip(expected_regular("."), commands):
                    self.assertIn(b"Redovna_smetka command", line)
                    self.assertIn(b" seq=%d " % seq, line)
                self.assertNotIn(b"4826", trace)
                self.assertNotIn(b"34383236", trace.upper())
        ini.unlink()


if __name__ == "__main__":
    unittest.main()
