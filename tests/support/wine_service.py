"""The Windows service kelvora-serve in a Wine prefix, as the tests ask the
Service Control Manager about it: `sc query` read as numbers, and a wait for
a state that polls it."""

import re
import socket
import time

NAME = "kelvora-serve"
STATE_TIMEOUT = 120.0  # a guard against a hang, not a measure
STOPPED, STOP_PENDING, RUNNING = 1, 3, 4
SPECIFIC_ERROR = 1066  # ERROR_SERVICE_SPECIFIC_ERROR
QUERIED = ("STATE", "WIN32_EXIT_CODE", "SERVICE_EXIT_CODE", "CHECKPOINT", "WAIT_HINT")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ServiceManager:
    """`sc` for the service NAME in `wine` (a WinePrefix)."""

    def __init__(self, wine, timeout):
        self.wine = wine
        self.timeout = timeout

    def sc(self, *args, env=None):
        done = self.wine.run("sc", *args, env=env, timeout=self.timeout)
        return done.returncode, done.stdout.decode(errors="replace")

    def query(self):
        """The fields of QUERIED as numbers; None when there is no such
        service."""
        code, shown = self.sc("query", NAME)
        fields = dict(re.findall(r"^\s*([A-Z0-9_]+)\s*:\s*(\S+)", shown, re.M))
        if "STATE" not in fields:
            if code != 0:
                return None
            raise AssertionError("sc query shows no state: " + shown)
        return {k: int(v, 0) for k, v in fields.items() if k in QUERIED}

    def wait_for(self, done):
        """Polls `sc query` until `done` holds; every status seen."""
        seen = []
        deadline = time.monotonic() + STATE_TIMEOUT
        while not seen or not done(seen[-1]):
            if time.monotonic() > deadline:
                raise AssertionError("the service did not reach the state: %s" % seen[-5:])
            seen.append(self.query())
        return seen

    def image_path(self):
        """The command line that the service is started with."""
        done = self.wine.run("reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\" + NAME, "/v", "ImagePath")
        found = re.search(r"ImagePath\s+REG_(?:EXPAND_)?SZ\s+(.*?)\s*$", done.stdout.decode(errors="replace"), re.M)
        return found.group(1) if found else None
