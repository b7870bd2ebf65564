"""A C# POS program on mono, built by mcs from the C# declarations and the
example of docs/hosts.md, natively against libkelvora.so and libtamblin.so:
the commands that reach the simulator. This shows how the texts, the arrays
and the Currency values are marshalled, not the 32-bit stdcall layout."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from host_source import code_blocks
from pos_receipts import EXPECTED_COMMANDS, LIBRARY_VARIABLES, REFUSAL, refusals
from simulator import Simulator

HERE = Path(__file__).resolve().parent
NATIVE = Path(os.environ["KELVORA_NATIVE_BUILD"])
LIBRARIES = {"Kelvora.dll": NATIVE / "receipt" / "libkelvora.so", "Tamblin.dll": NATIVE / "link" / "libtamblin.so"}

EXPECTED_OUTPUT = [
    "Redovna_smetka returned",
    "Storno_smetka returned",
    "refused returned",
    "InitComm opened",
    "AnsiWriteCommand 0",
    "WriteCommand 0 808182838485",
    "CloseComm 1",
]


def program_source():
    """The document's declarations and example, then the program's own calls."""
    declarations, example = code_blocks("## C#", "csharp")
    indented = "".join("        " + line if line.strip() else line for line in example.splitlines(True))
    return (declarations
            + "\nstatic class DocExample\n{\n    public static void Run()\n    {\n" + indented + "    }\n}\n\n"
            + (HERE / "kelvora_pos.cs").read_text(encoding="utf-8"))


class CSharpHost(unittest.TestCase):
    def test_declarations_and_example_on_mono(self):
        with tempfile.TemporaryDirectory(prefix="kelvora-csharp-") as made:
            folder = Path(made)
            (folder / "kelvora_pos.cs").write_text(program_source(), encoding="utf-8")
            compiled = subprocess.run(["mcs", "-warnaserror+", "-out:kelvora_pos.exe", "kelvora_pos.cs"],
                                      cwd=folder, capture_output=True, timeout=120)
            self.assertEqual(compiled.returncode, 0, compiled.stdout.decode(errors="replace"))
            # mono maps each DllImport name to a native library through the
            # program's configuration file.
            maps = "".join('  <dllmap dll="%s" target="%s"/>\n' % (name, path) for name, path in LIBRARIES.items())
            (folder / "kelvora_pos.exe.config").write_text("<configuration>\n%s</configuration>\n" % maps)
            env = {key: value for key, value in os.environ.items() if key not in LIBRARY_VARIABLES}
            with Simulator() as sim:
                env.update({"TAMBLIN_COM1": sim.device, "LC_ALL": "C.UTF-8"})
                run = subprocess.run(["mono", "kelvora_pos.exe"], cwd=folder, env=env,
                                     capture_output=True, timeout=120)
                commands = sim.commands()
            stderr = run.stderr.decode(errors="replace")
            self.assertEqual(run.returncode, 0, stderr)
            self.assertEqual(run.stdout.decode(errors="replace").splitlines(), EXPECTED_OUTPUT, stderr)
            self.assertEqual(commands, EXPECTED_COMMANDS)
            self.assertEqual(refusals(stderr), [REFUSAL])


if __name__ == "__main__":
    unittest.main()
