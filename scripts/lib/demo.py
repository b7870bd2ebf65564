"""The demo: commands through the real Tamblin.dll under Wine to the simulator."""

import os
import shutil
import sys
import tempfile
from pathlib import Path

from simulator import Simulator
from wine import WinePrefix

DIST = Path(os.environ["KELVORA_WIN32_DIR"])
WIN32_BUILD = Path(os.environ["KELVORA_WIN32_BUILD"])


def show_frames(sim, count):
    for f in sim.wait_for_frames(count)[-1:]:
        print(f"  simulator received SEQ {f['seq']}: {f['text']!r} (bytes {f['command_hex']}), answered: {f['answer']}")


def main() -> int:
    print("Preparing the Wine prefix (once per build tree)...")
    wine = WinePrefix().ensure()
    folder = Path(tempfile.mkdtemp(prefix="kelvora-demo-"))
    try:
        shutil.copy(DIST / "Tamblin.dll", folder)
        shutil.copy(WIN32_BUILD / "tools" / "send" / "kelvora-send.exe", folder)
        steps = [
            ("An answered command: close receipt \"8\" with SEQ 37", [], ["--seq", "37", "8"]),
            ("A busy printer: three SYN bytes, then the answer", ["--fault", "syn=3"], ["--seq", "37", "8"]),
            ("A silent printer: the wait ends after the 500 ms read time-out", ["--fault", "silent"],
             ["--seq", "37", "8"]),
        ]
        for title, sim_args, send_args in steps:
            print(f"\n== {title}")
            with Simulator(*sim_args) as sim:
                wine.map_port(1, sim.device)
                print(f"  simulator on {sim.device}, mapped to COM1 of the Wine prefix")
                print("  $ wine kelvora-send.exe --port 1 " + " ".join(send_args))
                run = wine.run(str(folder / "kelvora-send.exe"), "--port", "1", *send_args, cwd=str(folder))
                for line in run.stdout.decode(errors="replace").splitlines():
                    print("  " + line)
                show_frames(sim, 1)
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
