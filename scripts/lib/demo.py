"""The demo: the real 32-bit DLLs under Wine against the printer simulator.

First single commands through Tamblin.dll (kelvora-send.exe), then a regular
and a storno receipt through Kelvora.dll (kelvora-print.exe), as the
simulator's journal shows them, then the print service (kelvora-serve.exe)
as a POS program talks to it over HTTP: a receipt, its replay, and a receipt
cut off by a crash of the service, in doubt and settled by an operator.
"""

import http.client
import json
import os
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

from simulator import Simulator
from wine import WinePrefix

ROOT = Path(__file__).resolve().parents[2]
DIST = Path(os.environ["KELVORA_WIN32_DIR"])
PORT = 1  # the demo runs alone: COM1 of the shared prefix is its own
READY_TIMEOUT = 60.0
REQUEST_TIMEOUT = 60.0  # a guard against a hang, not a measure
# The payment's answer waits, within the link library's 500 ms read time-out,
# so that the service is caught mid-receipt.
SLOW_PAYMENT = "delay=300;seq=36"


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


def sale(id):
    return {"id": id, "kind": "regular", "payments": {"P": "3.00"},
            "items": [{"text": "Tea", "tax_group": "B", "price": "1.50", "quantity": "2"}]}


class PrintService:
    """kelvora-serve.exe under Wine on the folder's journal, until it is
    killed by its pid: Wine passes no SIGTERM on to a console program, so a
    stop is always as hard as a crash."""

    def __init__(self, wine, folder):
        self.wine = wine
        self.folder = folder
        self.process = None

    def __enter__(self):
        with open(self.folder / "kelvora-serve.stderr.txt", "ab") as stderr:
            self.process = subprocess.Popen(
                ["wine", str(self.folder / "kelvora-serve.exe"), "--com-port", str(PORT), "--http-port", "0"],
                env=self.wine.env({"LC_ALL": "en_US.UTF-8"}), cwd=str(self.folder),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr)
        try:
            self.ready = self._wait_ready()
        except BaseException:
            self.kill()
            raise
        self.port = int(self.ready.split(":")[2].split("/")[0])
        print(f"  kelvora-serve.exe (pid {self.process.pid}) says: {self.ready}")
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    def _wait_ready(self):
        out = self.process.stdout.fileno()
        pending = b""
        while b"\n" not in pending:
            if not select.select([out], [], [], READY_TIMEOUT)[0]:
                raise RuntimeError("kelvora-serve.exe not READY within %.0f s" % READY_TIMEOUT)
            chunk = os.read(out, 4096)
            if not chunk:
                raise RuntimeError("kelvora-serve.exe exited with %s before READY: %s"
                                   % (self.process.wait(), self.stderr_text()))
            pending += chunk
        line = pending.split(b"\n", 1)[0].decode(errors="replace").strip()
        if not line.startswith("READY http://127.0.0.1:"):
            raise RuntimeError(f"kelvora-serve.exe said {line!r} before READY")
        return line

    def stderr_text(self):
        return (self.folder / "kelvora-serve.stderr.txt").read_text(errors="replace")

    def kill(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.process.stdout.close()
        self.process = None


class Client:
    """A POS program's requests as curl command lines; sent by curl, or by
    Python's http.client when curl is not installed (the line shown is the
    same)."""

    def __init__(self, port):
        self.port = port
        self.curl = shutil.which("curl")

    def command(self, method, path, body=None):
        line = ["curl", "-sS", f"http://127.0.0.1:{self.port}{path}"]
        if body is not None:
            line += ["-H", "Content-Type: application/json", "-d", json.dumps(body, ensure_ascii=False)]
        return line

    def send(self, method, path, body=None):
        """Shows the command line, sends it and gives the answer's text (an
        error's when the connection broke)."""
        print("  $ " + shlex.join(self.command(method, path, body)))
        if not self.curl:
            return self._send_natively(method, path, body)
        # A proxy of the environment must not stand between it and the loopback.
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        done = subprocess.run(self.command(method, path, body), env=env, capture_output=True,
                              timeout=REQUEST_TIMEOUT)
        return (done.stdout + done.stderr).decode(errors="replace")

    def _send_natively(self, method, path, body):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=REQUEST_TIMEOUT)
        try:
            data = None if body is None else json.dumps(body, ensure_ascii=False).encode()
            headers = {} if body is None else {"Content-Type": "application/json"}
            connection.request(method, path, body=data, headers=headers)
            return connection.getresponse().read().decode(errors="replace")
        except (OSError, http.client.HTTPException) as failure:
            return f"the connection broke: {failure!r}"
        finally:
            connection.close()

    def show(self, method, path, body=None):
        """Sends a request and shows its answer; the answer as JSON (None when
        it is not)."""
        text = self.send(method, path, body)
        try:
            answer = json.loads(text)
        except ValueError:
            for line in text.splitlines():
                print("  | " + line)
            return None
        for line in readable(answer):
            print("  | " + line)
        return answer


def readable(answer):
    """An answer's members one a line, and each command of a list on a line
    of its own."""
    def compact(value):
        return json.dumps(value, ensure_ascii=False)

    if not isinstance(answer, dict):
        return [compact(answer)]
    lines = ["{"]
    for n, (key, value) in enumerate(answer.items()):
        comma = "," if n + 1 < len(answer) else ""
        if isinstance(value, list) and value and all(isinstance(v, dict) for v in value):
            lines.append(f"  {compact(key)}: [")
            lines += [f"    {compact(v)}" + ("," if i + 1 < len(value) else "") for i, v in enumerate(value)]
            lines.append(f"  ]{comma}")
        else:
            lines.append(f"  {compact(key)}: {compact(value)}{comma}")
    return lines + ["}"]


def show_frames(frames):
    for f in frames:
        print(f"    SEQ {f['seq']:3}  {f['text']!r}")


def opens(sim):
    return len([e for e in sim.events() if e["event"] == "opened"])


def expect(answer, **members):
    """Stops the demo when the service did not answer as shown."""
    found = {key: (answer or {}).get(key) for key in members}
    if found != members:
        raise RuntimeError(f"kelvora-serve.exe answered {found}, the demo shows {members}")


def print_service(wine, folder):
    print("\n== kelvora-serve.exe: the print service, on a free port, its journal beside it")
    with Simulator() as sim:
        wine.map_port(PORT, sim.device)
        print(f"  $ wine kelvora-serve.exe --com-port {PORT} --http-port 0")
        with PrintService(wine, folder) as service:
            client = Client(service.port)
            if not client.curl:
                print("  (curl is not installed: each request shown goes by Python's http.client)")

            print("\n== Its health, as a shop's monitoring asks")
            client.show("GET", "/v1/health")

            print("\n== A receipt posted by a POS program, with the id of its sale")
            expect(client.show("POST", "/v1/receipts", sale("demo-sale-1")), state="printed", replay=False)
            frames = sim.wait_for_frames(4)
            print(f"  {len(frames)} commands went over the line:")
            show_frames(frames)

            print("\n== The same id again, as a POS program retries after a time-out: a replay")
            before, opened = len(sim.frames()), opens(sim)
            expect(client.show("POST", "/v1/receipts", sale("demo-sale-1")), state="printed", replay=True)
            # The answer came from the journal; the port was not even opened.
            print(f"  The simulator's line: {len(sim.frames()) - before} new frames "
                  f"({len(sim.frames())} in all); the port was opened {opens(sim) - opened} more times.")

    print("\n== A receipt cut off: the service is killed while the printer is slow")
    with Simulator("--fault", SLOW_PAYMENT) as sim:
        wine.map_port(PORT, sim.device)
        print(f"  The printer (a fresh simulator, --fault '{SLOW_PAYMENT}') answers the payment late.")
        print(f"  $ wine kelvora-serve.exe --com-port {PORT} --http-port 0")
        with PrintService(wine, folder) as service:
            client = Client(service.port)
            cut = []
            poster = threading.Thread(target=lambda: cut.append(
                client.show("POST", "/v1/receipts", sale("demo-sale-2"))))
            poster.start()
            frames = sim.wait_for_frames(3, timeout=REQUEST_TIMEOUT)
            print(f"  The printer has SEQ {frames[-1]['seq']} {frames[-1]['text']!r} and answers late: "
                  f"kill -KILL {service.process.pid}")
            service.kill()
            poster.join(REQUEST_TIMEOUT)
            if cut != [None]:
                raise RuntimeError(f"the receipt cut off was answered: {cut}")
        # The printer's late answer goes to nobody (dropped): a service
        # started meanwhile would read it as the next receipt's.
        closed = sim.wait_for_event("closed", timeout=REQUEST_TIMEOUT)["t"]
        owed = [f for f in sim.frames() if f["t"] + f["delay_ms"] / 1000 >= closed]
        if owed:
            sim.wait_for_event("dropped", timeout=REQUEST_TIMEOUT, count=len(owed))
        sent = len(sim.frames())
        print(f"  The client got no answer; {sent} of the receipt's 4 commands went over the line.")

        print("\n== Started again on the same journal, the receipt is in doubt: never sent again by itself")
        print(f"  $ wine kelvora-serve.exe --com-port {PORT} --http-port 0")
        with PrintService(wine, folder) as service:
            client = Client(service.port)
            expect(client.show("GET", "/v1/receipts/demo-sale-2"), state="in_doubt")

            print("\n== An operator looks at the printer: no receipt came out, and settles it")
            expect(client.show("POST", "/v1/receipts/demo-sale-2/resolution",
                               {"printed": False, "note": "nothing came out of the printer"}), state="in_doubt")

            print("\n== The same id posted again prints it anew")
            expect(client.show("POST", "/v1/receipts", sale("demo-sale-2")), state="printed", replay=False)
            frames = sim.wait_for_frames(sent + 4, timeout=REQUEST_TIMEOUT)[sent:]
            print(f"  {len(frames)} commands went over the line:")
            show_frames(frames)


def main() -> int:
    print("Preparing the Wine prefix (once per build tree)...")
    wine = WinePrefix().ensure()
    folder = Path(tempfile.mkdtemp(prefix="kelvora-demo-"))
    try:
        for name in ("Tamblin.dll", "Kelvora.dll", "kelvora-send.exe", "kelvora-print.exe", "kelvora-serve.exe"):
            shutil.copy(DIST / name, folder)
        with wine.held():
            single_commands(wine, folder)
            receipts(wine, folder)
            print_service(wine, folder)
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
