"""A private Wine prefix for running the real 32-bit modules in tests and the demo.

The prefix lives in the build tree and is made once. Its COM ports are mapped
through the registry to stable symlinks (ports/comN) that each test points at
its own simulator, so a new mapping never needs a wineserver restart. Each
test module maps a COM port of its own (PORT_OF), so that the modules run
side by side in the one prefix. A module whose programs run in more than one
locale has a prefix of its own (own_root): Wine keeps the user's regional
settings in the prefix's registry, for all its programs at once, and rewrites
them whenever a program starts in another locale.
"""

import fcntl
import os
import select
import subprocess
from contextlib import contextmanager
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MAPPED_PORTS = range(1, 9)
# The COM port of each test module that maps one in the shared prefix. COM1
# is the Pascal host's, whose program is the example of docs/hosts.md, and
# the demo's, which runs alone; COM8 stays unmapped, for the link library's
# test of a port that does not exist. A module with a prefix of its own
# (own_root) uses any.
PORT_OF = {"pascal": 1, "link": 2, "print": 3, "serve": 4, "serve-import": 5}
UNMAPPED_PORT = 8


def windows_path(path) -> str:
    """The Windows name, on the prefix's drive Z:, of a path of this machine."""
    return "Z:" + str(path).replace("/", "\\")


def wine_root() -> Path:
    return Path(os.environ.get("KELVORA_WINE_ROOT", ROOT / "build" / "wine"))


def own_root(name: str) -> Path:
    """The root of a prefix that only the test module `name` uses."""
    root = wine_root()
    return root.with_name(f"{root.name}-{name}")


class WinePrefix:
    def __init__(self, root: Path | None = None):
        self.root = Path(root) if root else wine_root()
        self.prefix = self.root / "prefix"
        self.ports = self.root / "ports"

    def env(self, extra: dict | None = None) -> dict:
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            # No prompts for components the tests never use.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })
        if extra:
            env.update(extra)
        return env

    def _wine(self, *args: str, timeout: float = 120) -> None:
        subprocess.run(list(args), env=self.env(), check=True, timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ensure(self) -> "WinePrefix":
        """Makes the prefix unless it is ready; safe when tests race for it."""
        self.root.mkdir(parents=True, exist_ok=True)
        self.ports.mkdir(exist_ok=True)
        marker = self.prefix / ".kelvora-ready"
        with open(self.root / "lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if marker.exists():
                return self
            self._wine("wineboot", "-i", timeout=300)
            for n in MAPPED_PORTS:
                self._wine("wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", f"COM{n}",
                           "/t", "REG_SZ", "/d", str(self.ports / f"com{n}"), "/f")
            # The port mapping is read when the prefix's services start.
            self._wine("wineserver", "-k")
            self._wine("wineserver", "-w")
            marker.touch()
        return self

    def map_port(self, number: int, device: str) -> None:
        """Points COM<number> of the prefix at a device (a simulator's pty)."""
        if number not in MAPPED_PORTS:
            raise ValueError(f"COM{number} is not mapped in the test prefix")
        link = self.ports / f"com{number}"
        tmp = link.with_suffix(".new")
        if tmp.is_symlink() or tmp.exists():
            tmp.unlink()
        tmp.symlink_to(device)
        os.replace(tmp, link)

    def unmap_port(self, number: int) -> None:
        link = self.ports / f"com{number}"
        if link.is_symlink():
            link.unlink()

    def server_pid(self) -> int | None:
        """The pid of this prefix's wineserver while it runs: the one whose
        environment names this prefix (other prefixes have theirs)."""
        wanted = b"WINEPREFIX=" + bytes(self.prefix)
        with os.scandir("/proc") as entries:
            for entry in entries:
                if not entry.name.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry.name}/cmdline", "rb") as cmdline:
                        program = cmdline.read().split(b"\0")[0]
                    if not os.path.basename(program).startswith(b"wineserver"):
                        continue
                    with open(f"/proc/{entry.name}/environ", "rb") as environ:
                        if wanted in environ.read().split(b"\0"):
                            return int(entry.name)
                except OSError:
                    continue  # gone meanwhile, or not ours to read
        return None

    def run(self, *args: str, env: dict | None = None, timeout: float = 120,
            cwd: str | None = None) -> subprocess.CompletedProcess:
        """Runs a Windows program under the prefix; returns its exit status and output."""
        return subprocess.run(["wine", *args], env=self.env(env), timeout=timeout, cwd=cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @contextmanager
    def started(self, *args: str, env: dict | None = None, cwd: str | None = None):
        """Runs a Windows program that waits for its standard input to end,
        and keeps it running while the block runs. Gives the process and the
        first line it printed (b"" when none came within two minutes)."""
        process = subprocess.Popen(["wine", *args], env=self.env(env), cwd=cwd, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            line = b""
            if select.select([process.stdout], [], [], 120)[0]:
                line = process.stdout.readline()
            yield process, line
        finally:
            process.stdin.close()
            try:
                process.wait(120)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            process.stdout.close()

    @contextmanager
    def held(self, host_exe: str | Path | None = None):
        """Keeps the prefix's wineserver and services up while the block runs.

        Without that each program starts them anew, and the services hold the
        program's output pipes open until they exit, about 2.5 s a program.
        `host_exe` is the test host kelvora_host.exe (by default the one of
        the Windows build, $KELVORA_WIN32_BUILD), whose "hold" mode prints
        "holding" and waits for its standard input to end."""
        if host_exe is None:
            host_exe = Path(os.environ["KELVORA_WIN32_BUILD"]) / "tests" / "wine" / "kelvora_host.exe"
        with self.started(str(host_exe), "hold") as (holder, ready):
            if ready != b"holding\r\n":
                raise RuntimeError(f"the Wine holder process did not start: {ready!r}")
            yield holder
