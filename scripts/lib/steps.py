"""The steps of the build, each one process, for the scripts:

    python3 steps.py STEP [ARGUMENT...]
    python3 steps.py table [ARGUMENT...] <TABLE

STEP is one of STEPS below, run in the repository root. `table` runs the
steps of the table on standard input side by side, each as soon as the steps
it needs have passed (scripts/test).

A line of the table is `NAME NEEDS SHOWN STEP [ARGUMENT...]`: NEEDS names the
steps it needs, separated by commas, or is `-`; SHOWN is how many of its last
lines are shown when it passes; the rest is the step to run and its
arguments, where the word $@ stands for the arguments given to `table`. A
need must stand above the step that needs it. Lines starting with # are
comments.

At most $STEPS steps run at once: by default every step that can when $JOBS
(the processors given to each build and ctest run, by default all of them)
is 8 or more, else one at a time in the order of the table. Each step's
output goes to build/steps/NAME.log, shown whole when the step fails. A step
whose need did not pass is not run; a step still running after GUARD seconds
is stopped and fails. Exits with 1 when any step did not pass. The steps of
one table share a fresh folder, $STEPS_WORK, removed when the table ends.
"""

import hashlib
import os
import pathlib
import queue
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import release  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
JOBS = os.environ.get("JOBS") or str(len(os.sched_getaffinity(0)))
# Far above the longest step on a busy 2-core machine: only a hang meets it.
GUARD = 3600


class Failed(Exception):
    """A step cannot go on; the message says why."""


def call(*command, cwd=ROOT, quiet=False, env=None):
    """Runs `command`; its output is the step's unless `quiet`."""
    say_nothing = subprocess.DEVNULL if quiet else None
    status = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=say_nothing).returncode
    if status != 0:
        raise Failed("%s: status %d" % (shlex.join(map(str, command)), status))


def side_by_side(*commands, cwd=ROOT, quiet=False):
    """Runs the commands at once; fails, naming each that failed, once all
    have ended."""
    say_nothing = subprocess.DEVNULL if quiet else None
    running = [(command, subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=say_nothing))
               for command in commands]
    failed = ["%s: status %d" % (shlex.join(command), status)
              for command, status in ((command, process.wait()) for command, process in running) if status != 0]
    if failed:
        raise Failed("; ".join(failed))


def renew_tree(name, root=ROOT):
    """Removes build/NAME when an older checkout made it with another
    generator: cmake refuses to switch a tree's generator."""
    cache = root / "build" / name / "CMakeCache.txt"
    if cache.is_file() and "CMAKE_GENERATOR:INTERNAL=Ninja" not in cache.read_text(errors="replace").splitlines():
        shutil.rmtree(root / "build" / name)


def configure_command(name, *extra):
    return ["cmake", "--preset", name, *extra]


def configure_tree(name, *extra, root=ROOT, env=None):
    """Configures build/NAME by its preset; `extra` goes to cmake."""
    renew_tree(name, root)
    call(*configure_command(name, *extra), cwd=root, quiet=True, env=env)


def build_command(name):
    return ["cmake", "--build", "--preset", name, "-j", JOBS]


def build_tree(name):
    call(*build_command(name))


def install_win32(root=ROOT):
    """What a shop receives, from the Windows build into dist/win32."""
    call("cmake", "--install", "build/win32", cwd=root, quiet=True)


def build_configured():
    """Both builds, once both trees are configured, side by side: each waits
    on a few long compiles (the service's HTTP code above all) that the
    other's work can fill in around. The Windows one installs what a shop
    receives into dist/win32 (a file that the build did not make fails it).
    Warnings are errors."""
    side_by_side(build_command("win32"), build_command("native"))
    install_win32()


def build_all():
    configure_tree("win32")
    configure_tree("native")
    build_configured()


def configure_trees():
    """Every tree configured, so that their builds can start side by side
    (the sanitizer build takes its Python from the native one)."""
    for name in ("win32", "fuzz", "native"):
        renew_tree(name)
    side_by_side(configure_command("win32"), configure_command("fuzz"), configure_command("native"), quiet=True)
    configure_sanitized()


def build_python():
    """The Python that the native build found (Debian's, the one that sees
    python3-serial): the one every script and test runs."""
    cache = ROOT / "build" / "native" / "CMakeCache.txt"
    lines = cache.read_text(errors="replace").splitlines() if cache.is_file() else []
    # Given on the command line, or found (which CMake keeps as an internal).
    for key in ("Python3_EXECUTABLE:", "_Python3_EXECUTABLE:"):
        for line in lines:
            if line.startswith(key) and "=" in line:
                return line.split("=", 1)[1]
    raise Failed("no Python in build/native: configure the native build first (scripts/build)")


def package_release(out, root=ROOT, quiet=False):
    """The release archive and the Windows Installer package from dist/win32/
    into folder `out`, named and stamped as the release description of
    build/win32 says, and SHA256SUMS of the two beside them."""
    win32 = root / "build" / "win32"
    version = release.read(win32).version
    out = root / out
    files = ["kelvora-%s-win32.zip" % version, "kelvora-%s.msi" % version]
    for maker, name in zip(("package.py", "msi.py"), files):
        call(build_python(), ROOT / "scripts" / "lib" / maker, "--source", root, "--build", win32,
             "--dist", root / "dist" / "win32", "--out", out / name, quiet=quiet)
    sums = "".join("%s  %s\n" % (hashlib.sha256((out / name).read_bytes()).hexdigest(), name) for name in files)
    partial = out / "SHA256SUMS.partial"
    partial.write_text(sums, encoding="ascii")
    partial.replace(out / "SHA256SUMS")


def reproducible_trees():
    """The two trees whose delivered files, tools and release archive must
    be the same bytes, built in folders of different names. A clean
    checkout (as in CI) is one of the two, its build done already; the other
    is a copy of what git tracks, in $STEPS_WORK. A checkout with changes is
    compared as two copies."""
    if not os.environ.get("STEPS_WORK"):
        raise Failed("no STEPS_WORK: this step runs in a table (scripts/test)")
    work = pathlib.Path(os.environ["STEPS_WORK"])
    changed = subprocess.run(["git", "status", "--porcelain"], cwd=ROOT, capture_output=True, text=True).stdout
    return (work / "first", work / "second") if changed else (work / "here", work / "copy")


def build_copies():
    """The copies of reproducible_trees, each built and packaged (the
    checkout itself is packaged by compare_builds, once its own build is
    done). A copy has no history: its configure is given the checkout's
    release time."""
    epoch = release.read(ROOT / "build" / "win32").epoch
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
    for tree in reproducible_trees():
        if tree.name == "here":
            continue
        shutil.rmtree(tree, ignore_errors=True)
        for name in listed.decode().split("\0"):
            if name:
                (tree / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(ROOT / name, tree / name)
        configure_tree("win32", root=tree, env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
        call(*build_command("win32"), cwd=tree, quiet=True)
        install_win32(tree)
        package_release("out", root=tree, quiet=True)


def compare_builds():
    first, second = reproducible_trees()
    if first.name == "here":
        if not (ROOT / "dist" / "win32" / "Kelvora.dll").is_file():
            raise Failed("no dist/win32: build first")
        first.mkdir(parents=True, exist_ok=True)
        package_release(first / "out", quiet=True)
        link = first / "dist"
        if link.is_symlink():
            link.unlink()
        link.symlink_to(ROOT / "dist")
    for folder in ("dist/win32", "out"):
        if subprocess.run(["diff", "-r", first / folder, second / folder]).returncode != 0:
            raise Failed("the two builds differ")
    files = sum(1 for path in (second / "dist" / "win32").rglob("*") if path.is_file())
    say("reproducible build: %s and %d files the same from two builds"
        % (" ".join(sorted(path.name for path in (second / "out").iterdir())), files))


def configure_sanitized():
    """The native unit and end-to-end tests again, built with AddressSanitizer
    and UndefinedBehaviorSanitizer (the Wine and host tests run in the
    ordinary build only, which carries the standard library's assertions)."""
    python = build_python()
    libasan = subprocess.run(["g++", "-print-file-name=libasan.so"], capture_output=True, text=True,
                             check=True).stdout.strip()
    renew_tree("asan")
    wrapper = ROOT / "build" / "asan" / "python3"
    wrapper.parent.mkdir(parents=True, exist_ok=True)
    # Python can load the sanitized libraries only with the runtime preloaded;
    # the interpreter's own allocations are not ours to leak-check.
    wrapper.write_text("#!/bin/sh\n"
                       'export LD_PRELOAD="%s${LD_PRELOAD:+:$LD_PRELOAD}"\n'
                       'export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"\n'
                       'exec "%s" "$@"\n' % (libasan, python))
    wrapper.chmod(0o755)
    call(*configure_command("asan", "-DPython3_EXECUTABLE=%s" % wrapper), quiet=True)


def run_tests(preset, *args):
    call("ctest", "--preset", preset, "-j", JOBS, *args)


def test_sanitized(*args):
    """The sanitized tests; any sanitizer report fails them, even one from a
    helper process whose exit a test would not notice. `args` go to ctest."""
    reports = ROOT / "build" / "asan" / "sanitizer-reports"
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir(parents=True)
    env = dict(os.environ, ASAN_OPTIONS="log_path=%s/asan" % reports, UBSAN_OPTIONS="log_path=%s/ubsan" % reports)
    failure = None
    try:
        call("ctest", "--preset", "asan", "-j", JOBS, *args, env=env)
    except Failed as error:
        failure = error
    found = sorted(reports.iterdir())
    for report in found:
        lines = report.read_text(errors="replace").splitlines(keepends=True)
        sys.stderr.write("== sanitizer report %s\n%s" % (report, "".join(lines[:100])))
    if failure:
        raise failure
    if found:
        raise Failed("%d sanitizer reports" % len(found))


def fuzz_side_by_side(seconds="20"):
    """Every fuzz target under libFuzzer for `seconds`, all side by side,
    each with its own log in build/fuzz/NAME.log; prints each one's
    executions and rate from libFuzzer's final statistics. New inputs collect
    in build/fuzz/corpus/, beside the seeds; an input that fails a check is
    kept in build/fuzz/crashes/ and fails the step."""
    fuzz = ROOT / "build" / "fuzz"
    # The fuzz targets, each built as build/fuzz/tests/fuzz/fuzz_NAME, as the
    # fuzz tree's configure names them.
    listed = fuzz / "tests" / "fuzz" / "fuzzers.txt"
    harnesses = listed.read_text().split() if listed.is_file() else []
    if not harnesses:
        raise Failed("no %s: configure the fuzz tree first (cmake --preset fuzz)" % listed.relative_to(ROOT))
    (fuzz / "crashes").mkdir(parents=True, exist_ok=True)
    # A smaller quarantine keeps memory modest on a small machine.
    env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, ["quarantine_size_mb=64",
                                                               os.environ.get("ASAN_OPTIONS")])))
    running = {}
    failed = []
    try:
        for harness in harnesses:
            (fuzz / "corpus" / harness).mkdir(parents=True, exist_ok=True)
            # 10 s for one input is a hang, never a slow case. Slow inputs (a
            # wait that runs to the per-wait byte limit) get less of the time
            # than quick ones.
            with open(fuzz / ("%s.log" % harness), "wb") as log:
                running[harness] = subprocess.Popen(
                    ["build/fuzz/tests/fuzz/fuzz_" + harness, "-max_total_time=%s" % seconds, "-timeout=10",
                     "-rss_limit_mb=1024", "-entropic_scale_per_exec_time=1", "-print_final_stats=1",
                     "-artifact_prefix=build/fuzz/crashes/%s-" % harness, "build/fuzz/corpus/" + harness,
                     "build/fuzz/tests/fuzz/seeds/" + harness],
                    cwd=ROOT, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        for harness, process in running.items():
            status = process.wait()
            log = fuzz / ("%s.log" % harness)
            lines = log.read_text(errors="replace").splitlines()
            if status == 0:
                stats = dict(line[len("stat::"):].split(":", 1) for line in lines if line.startswith("stat::"))
                execs, rate = (stats.get(key, "").strip() or "?"
                               for key in ("number_of_executed_units", "average_exec_per_sec"))
                say("fuzz_%s: %s executions, %s a second, corpus of %d inputs"
                    % (harness, execs, rate, sum(1 for _ in (fuzz / "corpus" / harness).iterdir())))
            else:
                sys.stderr.write("\n".join(lines[-60:]) + "\n")
                sys.stderr.write("fuzz_%s failed: the input is in build/fuzz/crashes/, the log in %s\n"
                                 % (harness, log.relative_to(ROOT)))
                failed.append("fuzz_" + harness)
    finally:
        # An interrupted run stops the fuzzers that it started, and only those.
        for process in running.values():
            if process.poll() is None:
                process.kill()
                process.wait()
    if failed:
        raise Failed("failed: " + " ".join(failed))


def run_fuzzers(seconds="60"):
    configure_tree("fuzz")
    build_tree("fuzz")
    fuzz_side_by_side(seconds)


def bench(*args):
    """The benchmark, its own programs being part of the native build."""
    build_all()
    (ROOT / "build" / "bench").mkdir(parents=True, exist_ok=True)
    python = build_python()
    call(python, "bench/run_bench.py", *args)
    call(python, "bench/serve_bench.py")


def demo():
    build_all()
    env = dict(os.environ, PYTHONPATH=str(ROOT / "tests" / "support"), KELVORA_NATIVE_BUILD=str(ROOT / "build" / "native"),
               KELVORA_WIN32_DIR=str(ROOT / "dist" / "win32"), KELVORA_WIN32_BUILD=str(ROOT / "build" / "win32"))
    call(build_python(), ROOT / "scripts" / "lib" / "demo.py", env=env)


STEPS = {step.__name__: step for step in (
    configure_trees, build_configured, build_all, build_tree, run_tests, test_sanitized, build_copies,
    compare_builds, fuzz_side_by_side, run_fuzzers, package_release, bench, demo)}


class TableStep:
    def __init__(self, line):
        self.name, needs, shown, command = line.split(None, 3)
        self.needs = [] if needs == "-" else needs.split(",")
        self.shown = int(shown)
        self.command = shlex.split(command)
        self.state = "waiting"
        self.log = ROOT / "build" / "steps" / f"{self.name}.log"
        self.process = None
        self.started = 0.0


def read_table(lines):
    steps = {}
    for line in lines:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        step = TableStep(line.strip())
        if step.command[0] not in STEPS:
            sys.exit(f"step {step.name}: no step {step.command[0]} in {pathlib.Path(__file__).name}")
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


def table(*args):
    steps = read_table(sys.stdin)
    at_once = int(os.environ.get("STEPS") or (len(steps) if int(JOBS) >= 8 else 1))
    (ROOT / "build" / "steps").mkdir(parents=True, exist_ok=True)
    by_name = {step.name: step for step in steps}
    start = time.monotonic()
    ended = queue.Queue()
    running = 0
    failed = False
    work = tempfile.TemporaryDirectory(prefix="kelvora-steps-")
    env = dict(os.environ, STEPS_WORK=work.name, JOBS=JOBS)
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
                    command = [word for part in step.command for word in (args if part == "$@" else [part])]
                    with open(step.log, "wb") as log:
                        step.process = subprocess.Popen(
                            [sys.executable, __file__, *command], env=env,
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
    finally:
        work.cleanup()
    say(f"== all steps: {seconds_since(start)} s")
    return 1 if failed else 0


def seconds_since(moment):
    return round(time.monotonic() - moment)


def say(text):
    print(text, flush=True)


def main(args):
    if not args or args[0] not in (*STEPS, "table"):
        sys.exit("usage: steps.py STEP [ARGUMENT...], STEP one of: table %s" % " ".join(STEPS))
    os.chdir(ROOT)

    # A step stopped ends what it started (the table its steps' process
    # groups, the fuzzers their fuzzers).
    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    try:
        return (table if args[0] == "table" else STEPS[args[0]])(*args[1:]) or 0
    except (Failed, release.Unreadable) as error:
        say("%s: %s" % (args[0], error))
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
