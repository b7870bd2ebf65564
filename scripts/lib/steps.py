"""Runs the steps of the table on standard input, each as soon as the steps
it needs have passed, for scripts/test.

A line of the table is `NAME NEEDS SHOWN COMMAND`: NEEDS names the steps it
needs, separated by commas, or is `-`; SHOWN is how many of its last lines
are shown when it passes; COMMAND is run by bash with scripts/lib/common.sh
sourced, in the repository root, with this script's arguments as "$@". A
need must stand above the step that needs it. Lines starting with # are
comments.

At most $STEPS steps run at once: by default every step that can when $JOBS
is 8 or more, else one at a time in the order of the table. Each step's
output goes to build/steps/NAME.log, shown whole when the step fails. A step
whose need did not pass is not run; a step still running after GUARD seconds
is stopped and fails. Exits with 1 when any step did not pass.
"""

import os
import pathlib
import queue
import signal
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
COMMON = ROOT / "scripts" / "lib" / "common.sh"
# Far above the longest step on a busy 2-core machine: only a hang meets it.
GUARD = 3600


class Step:
    def __init__(self, line):
        self.name, needs, shown, self.command = line.split(None, 3)
        self.needs = [] if needs == "-" else needs.split(",")
        self.shown = int(shown)
        self.state = "waiting"
        self.log = ROOT / "build" / "steps" / f"{self.name}.log"
        self.process = None
        self.started = 0.0


def read_table(lines):
    steps = {}
    for line in lines:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        step = Step(line.strip())
        for need in step.needs:
            if need not in steps:
                sys.exit(f"step {step.name}: needs {need}, which does not stand above it")
        steps[step.name] = step
    return list(steps.values())


def stop(process):
    """Ends the step's process group (its own session, started here)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=10)
            return
        except subprocess.TimeoutExpired:
            pass


def watch(step, ended):
    try:
        status = step.process.wait(timeout=GUARD)
    except subprocess.TimeoutExpired:
        stop(step.process)
        status = f"still running after {GUARD} s, stopped"
    ended.put((step, status))


def main(args):
    steps = read_table(sys.stdin)
    jobs = int(os.environ.get("JOBS") or os.cpu_count() or 2)
    at_once = int(os.environ.get("STEPS") or (len(steps) if jobs >= 8 else 1))
    (ROOT / "build" / "steps").mkdir(parents=True, exist_ok=True)
    by_name = {step.name: step for step in steps}
    start = time.monotonic()
    ended = queue.Queue()
    running = 0
    failed = False

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    try:
        while True:
            for step in steps:
                if step.state != "waiting" or running >= at_once:
                    continue
                states = {by_name[need].state for need in step.needs}
                if states & {"failed", "skipped"}:
                    step.state = "skipped"
                    failed = True
                    say(f"== {step.name}: not run, a step it needs did not pass")
                elif states <= {"passed"}:
                    with open(step.log, "wb") as log:
                        step.process = subprocess.Popen(
                            ["bash", "-c", f'source "{COMMON}"\n{step.command}', "scripts/test", *args],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            cwd=ROOT, start_new_session=True)
                    step.started = time.monotonic()
                    step.state = "running"
                    running += 1
                    threading.Thread(target=watch, args=(step, ended), daemon=True).start()
                    say(f"== {step.name}: started at {seconds_since(start)} s")
            if running == 0:
                break
            step, status = ended.get()
            running -= 1
            log = step.log.read_text(errors="replace")
            where = f"in {seconds_since(step.started)} s, at {seconds_since(start)} s"
            if status == 0:
                step.state = "passed"
                say(f"== {step.name}: passed {where}")
                lines = log.splitlines()[-step.shown:]
                if lines:
                    say("\n".join(lines))
            else:
                step.state = "failed"
                failed = True
                status = status if isinstance(status, str) else f"status {status}"
                say(f"== {step.name}: FAILED ({status}) {where}; its output, {step.log.relative_to(ROOT)}:")
                say(log.rstrip("\n"))
    except KeyboardInterrupt:
        for step in steps:
            if step.state == "running":
                stop(step.process)
        say("== interrupted: the running steps are stopped")
        return 130
    say(f"== all steps: {seconds_since(start)} s")
    return 1 if failed else 0


def seconds_since(moment):
    return round(time.monotonic() - moment)


def say(text):
    print(text, flush=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
