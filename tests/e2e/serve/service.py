"""Starts kelvora-serve for a test, waits for its READY line and talks HTTP
to it with the standard library only.

    with Service(com_device=sim.device, journal=path) as service:
        status, headers, answer = service.post({"id": "sale-1", ...})

Every answer received here, and every answer's bytes that a test reads off
a socket of its own and hands to `check_raw`, is checked against the API
document, tools/serve/openapi.yaml: a mismatch fails the test, at once in
the thread that received it and again when the service stops, so that a
client thread cannot hide it.
"""

import atexit
import http.client
import json
import os
import select
import signal
import subprocess
import sys
import time

from openapi_check import Contract, ContractError, parse_answer, parse_request_line

READY_TIMEOUT = 30.0
STOP_TIMEOUT = 30.0
REQUEST_TIMEOUT = 120.0  # a guard against a hang, not a measure


CONTRACT = Contract()


@atexit.register
def _tell_checked():
    if CONTRACT.checked:
        sys.stderr.write("openapi_check: %d answers checked against %s\n"
                         % (CONTRACT.checked, CONTRACT.name))


class CheckedResponse(http.client.HTTPResponse):
    """An answer whose body its connection has read and checked already."""

    checked_body = None

    def read(self, amt=None):
        if self.checked_body is None:
            return super().read(amt)
        body, self.checked_body = self.checked_body, (b"" if amt is None else self.checked_body[amt:])
        return body if amt is None else body[:amt]


class CheckedConnection(http.client.HTTPConnection):
    """An HTTP connection to the service whose every answer is checked."""

    response_class = CheckedResponse

    def __init__(self, service, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._service = service
        self._sent = None

    def putrequest(self, method, url, *args, **kwargs):
        # http.client sends the next request only once this one's answer is read.
        self._sent = (method, url)
        return super().putrequest(method, url, *args, **kwargs)

    def getresponse(self):
        response = super().getresponse()
        body = response.read()
        self._service.check(*self._sent, response.status, response.getheaders(), body)
        response.checked_body = body
        return response


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TAMBLIN_COM") and not k.startswith("KELVORA_")}
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra)
    return env


class Service:
    """kelvora-serve as a child process, natively or under Wine (`command`)."""

    def __init__(self, *args, binary=None, env=None, command=None, host="127.0.0.1", ready_timeout=READY_TIMEOUT):
        self.args = list(args)
        self.ready_timeout = ready_timeout
        self.binary = binary
        self.env = env
        self.command = command
        self.host = host
        self.port = None
        self._process = None
        self.stdout_rest = b""
        self._contract_failures = []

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

    def __exit__(self, kind, *exc):
        if kind is ContractError:
            self._contract_failures.clear()  # on its way already
        self.stop()
        return False

    def _wait_ready(self):
        deadline = time.monotonic() + self.ready_timeout
        pending = b""
        out = self._process.stdout.fileno()
        while b"\n" not in pending:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise RuntimeError("kelvora-serve not READY within %.0f s" % self.ready_timeout)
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
        """Sends `sig` to the service's own pid; returns its exit status and standard error.
        ContractError when an answer broke the API document meanwhile."""
        if self._process is None:
            self._raise_contract_failures()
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
        self._raise_contract_failures()
        return self.returncode

    def _raise_contract_failures(self):
        if self._contract_failures:
            failures, self._contract_failures = self._contract_failures, []
            raise ContractError("%d answers broke the API document:\n%s" % (len(failures), "\n".join(failures)))

    def check(self, method, target, status, headers, body):
        """Checks an answer against the API document; ContractError when it
        breaks it. `method` and `target` None: a request that was no HTTP."""
        try:
            CONTRACT.check(method, target, status, headers, body)
        except ContractError as failure:
            self._contract_failures.append(str(failure))
            raise

    def check_raw(self, request, answer):
        """Checks the bytes of an answer to the bytes of `request` (b"" when
        nothing was sent)."""
        method, target = parse_request_line(request)
        try:
            status, headers, body = parse_answer(answer, method)
        except ContractError as failure:
            self._contract_failures.append(str(failure))
            raise
        self.check(method, target, status, headers, body)

    def connection(self, host=None):
        return CheckedConnection(self, host or self.host, self.port, timeout=REQUEST_TIMEOUT)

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


class KilledService(Service):
    """kelvora-serve.exe stopped as a crash would stop it, by its pid: Wine
    passes no SIGTERM on to a console program."""

    def __exit__(self, *exc):
        self.stop(signal.SIGKILL)
        return False


def exported(command, journal, env=None):
    """The journal's records as `kelvora-serve --export` writes them (the
    service on that journal must be stopped); `command` runs the service."""
    done = subprocess.run([*command, "--export", "--journal", str(journal)], env=env, capture_output=True,
                          timeout=REQUEST_TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError("kelvora-serve --export failed: %s" % done.stderr.decode(errors="replace"))
    return [json.loads(line) for line in done.stdout.decode().splitlines()]
