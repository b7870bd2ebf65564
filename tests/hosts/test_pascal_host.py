"""A Pascal POS program under Wine, built by Free Pascal in mode delphi with
each form of the Delphi declarations and example of docs/hosts.md, against
the real 32-bit DLLs: the commands that reach the simulator, and the stack
pointer after every call."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from host_source import code_blocks
from pos_receipts import EXPECTED_COMMANDS, LIBRARY_VARIABLES, REFUSAL, refusals
from simulator import Simulator
from wine import PORT_OF, WinePrefix

HERE = Path(__file__).resolve().parent
DIST = Path(os.environ["KELVORA_WIN32_DIR"])
CROSS = Path(os.environ["KELVORA_NATIVE_BUILD"]) / "tests" / "hosts" / "fpc-i386-win32"


EXPECTED_OUTPUT = [
    "Redovna_smetka stack kept",
    "Storno_smetka stack kept",
    "refused stack kept",
    "InitComm opened stack kept",
    "AnsiWriteCommand 0 stack kept",
    "WriteCommand 0 808182838485 stack kept",
    "CloseComm 1 stack kept",
]

# Each form of the declarations: its section, the encoding of the program's
# source (a Delphi 7 project is saved in the Windows code page) and the
# compiler's defines.
FORMS = [
    ("### Delphi 2009 and later", "utf-8", []),
    ("### Delphi 7 and earlier", "cp1251", ["-dDELPHI7"]),
]

wine = None
held = contextlib.ExitStack()


def setUpModule():
    global wine
    for name in LIBRARY_VARIABLES:
        os.environ.pop(name, None)
    subprocess.run([str(HERE / "build_fpc_cross.sh"), str(CROSS)], check=True, timeout=600)
    wine = WinePrefix().ensure()
    held.enter_context(wine.held())


def tearDownModule():
    held.close()


class PascalHost(unittest.TestCase):
    def build(self, folder, heading, encoding, defines):
        declarations, example = code_blocks(heading, "pascal")
        (folder / "kelvora_decl.inc").write_bytes(declarations.encode(encoding))
        (folder / "kelvora_example.inc").write_bytes(example.encode(encoding))
        source = (HERE / "kelvora_pos.pas").read_text(encoding="utf-8")
        (folder / "kelvora_pos.pas").write_bytes(source.encode(encoding))
        compiled = subprocess.run(
            [str(CROSS / "ppcross386"), "-n", "-Twin32", "-Pi386", "-Mdelphi", "-Sew", "-vew",
             "-Fu" + str(CROSS / "rtl" / "units" / "i386-win32"), *defines, "kelvora_pos.pas"],
            cwd=folder, capture_output=True, timeout=120)
        self.assertEqual(compiled.returncode, 0, compiled.stdout.decode(errors="replace"))
        for name in ("Kelvora.dll", "Tamblin.dll"):
            shutil.copy(DIST / name, folder)

    def test_each_form_of_the_declarations(self):
        for heading, encoding, defines in FORMS:
            with self.subTest(heading), tempfile.TemporaryDirectory(prefix="kelvora-pascal-") as made:
                folder = Path(made)
                self.build(folder, heading, encoding, defines)
                with Simulator() as sim:
                    wine.map_port(PORT_OF["pascal"], sim.device)
                    run = wine.run(str(folder / "kelvora_pos.exe"), cwd=str(folder),
                                   env={"LC_ALL": "en_US.UTF-8"})
                    commands = sim.commands()
                stdout = run.stdout.decode(errors="replace").splitlines()
                stderr = run.stderr.decode(errors="replace")
                # What the calls printed first: a stack pointer that moved
                # may well crash the program afterwards.
                self.assertEqual(stdout, EXPECTED_OUTPUT, stderr)
                self.assertEqual(run.returncode, 0, stderr)
                self.assertEqual(commands, EXPECTED_COMMANDS)
                self.assertEqual(refusals(stderr), [REFUSAL])


if __name__ == "__main__":
    unittest.main()
