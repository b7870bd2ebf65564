"""Starts kelvora-serve for a test, waits for its READY line and talks HTTP
to it with the standard library only.

    with Service(com_device=sim.device, journal=path) as service:
        status, headers, answer = service.post({"id": "sale-1", ...})
"""

import http.client
import json
import os
import select
import signal
import subprocess
import time

READY_TIMEOUT = 30.0
STOP_TIMEOUT = 30.0
REQUEST_TIMEOUT = 120.0  # a guard against a hang, not a measure


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TAMBLIN_COM") and not k.startswith("KELVORA_")}
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra)
    return env


class Service:
    """kelvora-serve as a child process, natively or under Wine (`command`)."""

    def __init__(self, *args, binary=None, env=None, command=None, host="127.0.0.1"):
        self.args = list(args)
        self.binary = binary
        self.env = env
        self.command = command
        self.host = host
        self.port = None
        self._process = None
        self.stdout_rest = b""

    def __enter__(self):
        command = self.command or [self.binary]
        self._process = subprocess.Popen([*command, "--http-port", "0", *self.args], env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
        try:
            self.port = self._wait_ready()
        except BaseException:
            self.stop(signal.SIGKILL)
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _wait_ready(self):
        deadline = time.monotonic() + READY_TIMEOUT
        pending = b""
        out = self._process.stdout.fileno()
        while b"\n" not in pending:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise RuntimeError("kelvora-serve not READY within %.0f s" % READY_TIMEOUT)
            if select.select([out], [], [], remaining)[0]:
                chunk = os.read(out, 4096)
                if not chunk:
                    self._process.wait()
                    raise RuntimeError("kelvora-serve exited with %s before READY: %s"
                                       % (self._process.returncode, self._process.stderr.read().decode()))
                pending += chunk
        line = pending.split(b"\n", 1)[0].decode()
        if not line.startswith("READY http://127.0.0.1:"):
            raise RuntimeError("kelvora-serve said %r before READY" % line)
        return int(line.split(":")[2].split("/")[0])

    @property
    def pid(self):
        return self._process.pid

    def stop(self, sig=signal.SIGTERM):
        """Sends `sig` to the service's own pid; returns its exit status and standard error."""
        if self._process is None:
            return None
        if self._process.poll() is None:
            os.kill(self._process.pid, sig)
            try:
                self._process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.kill(self._process.pid, signal.SIGKILL)
                self._process.wait()
        self.returncode = self._process.returncode
        self.stderr = self._process.stderr.read()
        self._process.stdout.close()
        self._process.stderr.close()
        self._process = None
        return self.returncode

    def connection(self, host=None):
        return http.client.HTTPConnection(host or self.host, self.port, timeout=REQUEST_TIMEOUT)

    def request(self, method, path, body=None, headers=None, host=None):
        """(status, headers as a dict with lower-case names, body parsed as JSON when it is)."""
        connection = self.connection(host)
        try:
            sent = dict(headers or {})
            if isinstance(body, (dict, list)):
                body = json.dumps(body, ensure_ascii=False).encode()
                sent.setdefault("Content-Type", "application/json")
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            data = response.read()
            found = {k.lower(): v for k, v in response.getheaders()}
        finally:
            connection.close()
        if found.get("content-type", "").startswith("application/json"):
            data = json.loads(data)
        return response.status, found, data

    def post(self, receipt, **kwargs):
        return self.request("POST", "/v1/receipts", receipt, **kwargs)

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)


def exported(command, journal, env=None):
    """The journal's records as `kelvora-serve --export` writes them (the
    service on that journal must be stopped); `command` runs the service."""
    done = subprocess.run([*command, "--export", "--journal", str(journal)], env=env, capture_output=True,
                          timeout=REQUEST_TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError("kelvora-serve --export failed: %s" % done.stderr.decode(errors="replace"))
    return [json.loads(line) for line in done.stdout.decode().splitlines()]
