"""kelvora-serve under a flood of connections: the POS on 127.0.0.1 prints
while other clients hold half-sent requests or reconnect in a loop, an added
address has places of its own, and a connection for which no place can be
had is answered 503 rather than reset."""

import collections
import json
import resource
import select
import socket
import threading
import time
import unittest

from simulator import Simulator
from test_serve_native import RUN_TIMEOUT, ServeTest, tea

RECEIPTS = 20
STALLED = 300
# The loopback's places, as the README gives them.
LOOPBACK_PLACES = 192
TOKEN = "0123456789abcdef-token"
# A request whose header never ends.
HALF_SENT = b"POST /v1/receipts HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"


def setUpModule():
    # Some hundreds of sockets at once, beyond a soft limit of 1024 with the
    # loop's and the service's.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 4096 if hard == resource.RLIM_INFINITY else min(4096, hard)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def stalled(host, port, count):
    """`count` connections that have each sent part of a request header."""
    connections = []
    for _ in range(count):
        connection = socket.create_connection((host, port), timeout=RUN_TIMEOUT)
        connection.sendall(HALF_SENT)
        connections.append(connection)
    return connections


def ended(connection):
    """Whether the service has closed the connection (read end or reset)."""
    try:
        return connection.recv(4096) == b""
    except ConnectionResetError:
        return True


def wait_all_closed(connections):
    """Waits, with one guard, until the service has closed every connection."""
    deadline = time.monotonic() + RUN_TIMEOUT
    open_ones = list(connections)
    while open_ones and time.monotonic() < deadline:
        ready = select.select(open_ones, [], [], deadline - time.monotonic())[0]
        open_ones = [c for c in open_ones if c not in ready or not ended(c)]
    return len(open_ones)


def raw_post(port, receipt, headers=b"", host="127.0.0.1"):
    body = json.dumps(receipt).encode()
    return (b"POST /v1/receipts HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n%s\r\n" % (host.encode(), port, len(body), headers)) + body


def whole_answer(connection):
    """Everything the service sends until it closes; ConnectionResetError
    when it resets the connection instead."""
    answer = b""
    while chunk := connection.recv(65536):
        answer += chunk
    return answer


class Flood(ServeTest):
    def close_all(self, connections):
        for connection in connections:
            connection.close()

    def print_receipts(self, service, prefix, host_of=lambda n: ("127.0.0.1", {})):
        """Posts RECEIPTS receipts one after another, each once; those not
        answered 200 printed, with what came instead."""
        failures = []
        for n in range(RECEIPTS):
            host, headers = host_of(n)
            id = "%s-%02d" % (prefix, n)
            try:
                status, _, answer = service.post(tea(id), headers=headers, host=host)
            except OSError as failure:
                failures.append((id, repr(failure)))
                continue
            if (status, answer.get("state") if isinstance(answer, dict) else answer) != (200, "printed"):
                failures.append((id, status, answer))
        return failures

    def test_the_pos_prints_past_half_sent_requests_which_are_cut_off_before_client_timeout(self):
        with Simulator() as sim, self.service(sim.device, "--client-timeout", "3600") as service:
            flood = stalled("127.0.0.1", service.port, STALLED)
            self.addCleanup(self.close_all, flood)
            self.assertEqual(self.print_receipts(service, "stalled"), [])
            self.assertEqual(len(sim.wait_for_receipts(RECEIPTS, timeout=RUN_TIMEOUT)), RECEIPTS)
            # A header is due long before the hour a client has for its body.
            self.assertEqual(wait_all_closed(flood), 0)

    def test_the_pos_prints_while_a_client_reconnects_in_a_loop(self):
        with Simulator() as sim, self.service(sim.device) as service:
            stop, going = threading.Event(), threading.Event()
            made = 0

            def reconnect_in_a_loop():
                nonlocal made
                held = collections.deque()
                try:
                    while not stop.is_set():
                        connection = socket.create_connection(("127.0.0.1", service.port), timeout=RUN_TIMEOUT)
                        try:
                            connection.sendall(HALF_SENT)
                        except OSError:
                            pass  # closed for a newcomer already
                        held.append(connection)
                        if len(held) > STALLED:
                            held.popleft().close()
                        made += 1
                        if made == STALLED:
                            going.set()
                finally:
                    going.set()
                    self.close_all(held)

            loop = threading.Thread(target=reconnect_in_a_loop)
            loop.start()
            try:
                self.assertTrue(going.wait(RUN_TIMEOUT))
                self.assertTrue(loop.is_alive(), "the looping client stopped before the POS began")
                failures = self.print_receipts(service, "looped")
                self.assertTrue(loop.is_alive(), "the looping client stopped while the POS printed")
            finally:
                stop.set()
                loop.join(RUN_TIMEOUT)
            self.assertEqual(failures, [])
            self.assertGreater(made, STALLED)
            self.assertEqual(len(sim.wait_for_receipts(RECEIPTS, timeout=RUN_TIMEOUT)), RECEIPTS)

    def test_an_added_address_holds_places_of_its_own(self):
        (self.folder / "token").write_text(TOKEN + "\n")
        bearer = {"Authorization": "Bearer " + TOKEN}
        with Simulator() as sim, self.service(sim.device, "--listen", "127.0.0.2", "--token-file",
                                              str(self.folder / "token")) as service:
            # Connections without the token on the added address take none of
            # the loopback's places, nor those of a client that shows it. The
            # first receipt comes through the added address, after the flood
            # on the same socket: the loopback's come once all of it is in.
            flood = stalled("127.0.0.2", service.port, STALLED)
            self.addCleanup(self.close_all, flood)
            failures = self.print_receipts(service, "beside", lambda n: ("127.0.0.1", {}) if n % 2 else
                                           ("127.0.0.2", bearer))
            self.assertEqual(failures, [])
            self.assertEqual(len(sim.wait_for_receipts(RECEIPTS, timeout=RUN_TIMEOUT)), RECEIPTS)

    def test_a_connection_beyond_every_place_is_answered_503_not_reset(self):
        (self.folder / "token").write_text(TOKEN + "\n")
        bearer = {"Authorization": "Bearer " + TOKEN}
        # About six seconds a receipt: the loopback's requests wait behind
        # three receipts posted on the added address, and each of them holds
        # its place while it waits.
        with Simulator("--fault", "delay=300;syn=20") as sim, self.service(
                sim.device, "--listen", "127.0.0.2", "--token-file", str(self.folder / "token"),
                "--queue-limit", "500") as service:
            held = []
            self.addCleanup(self.close_all, held)

            def states():
                status, _, listed = service.get("/v1/receipts", headers=bearer, host="127.0.0.2")
                self.assertEqual(status, 200, listed)
                return {r["id"]: r["state"] for r in listed["receipts"]}

            def wait_until(ids, wanted):
                deadline = time.monotonic() + RUN_TIMEOUT
                while time.monotonic() < deadline:
                    listed = states()
                    if all(listed.get(id) in wanted for id in ids):
                        break
                    time.sleep(0.05)
                self.assertEqual({id: listed.get(id) for id in ids if listed.get(id) not in wanted}, {})

            ahead = ["ahead-%d" % n for n in range(3)]
            for id in ahead:
                held.append(socket.create_connection(("127.0.0.2", service.port), timeout=RUN_TIMEOUT))
                held[-1].sendall(raw_post(service.port, tea(id), b"Authorization: Bearer %s\r\n" % TOKEN.encode(),
                                          host="127.0.0.2"))
            # The two addresses are accepted in turn: the loopback's receipts
            # are posted once the three are in the queue, so that they wait.
            wait_until(ahead, {"printing", "queued"})
            waiting = ["waiting-%03d" % n for n in range(LOOPBACK_PLACES)]
            for id in waiting:
                held.append(socket.create_connection(("127.0.0.1", service.port), timeout=RUN_TIMEOUT))
                held[-1].sendall(raw_post(service.port, tea(id)))
            wait_until(waiting, {"queued"})

            # Every loopback place holds a request being answered: one more
            # connection is answered at once, before it has sent anything.
            with socket.create_connection(("127.0.0.1", service.port), timeout=RUN_TIMEOUT) as beyond:
                answer = whole_answer(beyond)
            service.check_raw(b"", answer)
            head, _, body = answer.partition(b"\r\n\r\n")
            lines = head.split(b"\r\n")
            fields = {k.strip().lower(): v.strip() for k, v in (line.split(b":", 1) for line in lines[1:])}
            self.assertEqual(lines[0], b"HTTP/1.1 503 Service Unavailable", answer)
            self.assertEqual((fields[b"retry-after"], fields[b"connection"]), (b"1", b"close"))
            self.assertIn("every connection", json.loads(body)["error"])
            # A client that sends its request first reads the same answer.
            status, found, refused = service.post(tea("one-more"))
            self.assertEqual((status, found["retry-after"]), (503, "1"), refused)
            # Nothing of it was taken, the loopback's requests still wait, and
            # the added address, whose places are its own, still answers.
            listed = states()
            self.assertEqual({id: listed.get(id) for id in waiting}, {id: "queued" for id in waiting})
            self.assertNotIn("one-more", listed)


if __name__ == "__main__":
    unittest.main()
