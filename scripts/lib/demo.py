"""The demo: the real 32-bit DLLs under Wine against the printer simulator.

First single commands through Tamblin.dll (kelvora-send.exe), then a regular
and a storno receipt through Kelvora.dll (kelvora-print.exe), as the
simulator's journal shows them.
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

from simulator import Simulator
from wine import WinePrefix

ROOT = Path(__file__).resolve().parents[2]
DIST = Path(os.environ["KELVORA_WIN32_DIR"])


def show(run):
    for line in (run.stdout + run.stderr).decode("utf-8", errors="replace").splitlines():
        print("  | " + line)


def single_commands(wine, folder):
    steps = [
        ("An answered command: close receipt \"8\" with SEQ 37", []),
        ("A busy printer: three SYN bytes, then the answer", ["--fault", "syn=3"]),
        ("A silent printer: the wait ends after the 500 ms read time-out", ["--fault", "silent"]),
    ]
    for title, sim_args in steps:
        print(f"\n== {title}")
        with Simulator(*sim_args) as sim:
            wine.map_port(1, sim.device)
            print("  $ wine kelvora-send.exe --port 1 --seq 37 8")
            show(wine.run(str(folder / "kelvora-send.exe"), "--port", "1", "--seq", "37", "8", cwd=str(folder)))
            for f in sim.wait_for_frames(1):
                print(f"  simulator received SEQ {f['seq']} {f['text']!r} (hex {f['command_hex']}), "
                      f"answered with {f['answer']}")


def receipts(wine, folder):
    for example in ("regular.json", "storno.json"):
        print(f"\n== kelvora-print.exe examples/{example} through Kelvora.dll")
        journal = folder / f"{example}.journal.txt"
        with Simulator("--journal", str(journal)) as sim:
            wine.map_port(1, sim.device)
            shutil.copy(ROOT / "examples" / example, folder)
            print(f"  $ wine kelvora-print.exe {example}")
            show(wine.run(str(folder / "kelvora-print.exe"), example, cwd=str(folder),
                          env={"LC_ALL": "en_US.UTF-8"}))
            frames = sim.wait_for_frames(len(sim.frames()) or 1)
            sim.wait_for_event("closed")
            print(f"  {len(frames)} commands went over the line:")
            # The texts as the simulator shows them, the operator password masked.
            for f in frames:
                print(f"    SEQ {f['seq']:3}  {f['text']!r}")
        print("  The simulator's journal:")
        for line in journal.read_text(encoding="utf-8").splitlines():
            print("    " + line)


def main() -> int:
    print("Preparing the Wine prefix (once per build tree)...")
    wine = WinePrefix().ensure()
    folder = Path(tempfile.mkdtemp(prefix="kelvora-demo-"))
    try:
        for name in ("Tamblin.dll", "Kelvora.dll", "kelvora-send.exe", "kelvora-print.exe"):
            shutil.copy(DIST / name, folder)
        with wine.held():
            single_commands(wine, folder)
            receipts(wine, folder)
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
