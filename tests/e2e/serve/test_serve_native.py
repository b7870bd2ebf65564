"""kelvora-serve natively, over a pseudo-terminal to the simulator: what a
receipt posted gives, that an id is printed once whatever the clients
retry or the service suffers, the queue under load, and requests that must
be refused with nothing sent."""

import contextlib
import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from expected_receipts import EXAMPLES, EXAMPLE_COMMANDS
from journal_cases import post_and_kill
from service import Service, clean_environment, exported
from simulator import Simulator, shows_password

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
SERVE = BUILD / "tools" / "serve" / "kelvora-serve"
PRINT = BUILD / "tools" / "print" / "kelvora-print"
RUN_TIMEOUT = 120  # a guard against a hang, not a measure
PASSWORD = "7391"


def tea(id, payment="3", text="Tea"):
    return {"id": id, "kind": "regular", "payments": {"P": payment},
            "items": [{"text": text, "tax_group": "B", "price": "1.50", "quantity": "2"}]}


TEA_COMMANDS = [(45, b"01,%s,1" % PASSWORD.encode()), (46, b"1Tea\tB1.5*2"),
                (36, "5Платил \tP3".encode("cp1251")), (37, b"8")]


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-serve-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.journal = self.folder / "kelvora-serve.db"

    def service(self, device, *args, **extra):
        env = clean_environment(TAMBLIN_COM1=device, KELVORA_OPERATOR_PASSWORD=PASSWORD, **extra)
        return Service("--journal", str(self.journal), *args, binary=str(SERVE), env=env)

    def assert_untouched(self, sim):
        self.assertEqual(sim.frames(), [])
        self.assertEqual([e for e in sim.events() if e["event"] == "opened"], [])


class Outcomes(ServeTest):
    def test_printed_byte_for_byte_as_the_receipt_library_sends_it(self):
        for name in sorted(EXAMPLE_COMMANDS):
            receipt = json.loads((EXAMPLES / name).read_text(encoding="utf-8"))
            with self.subTest(name):
                with Simulator() as sim:
                    done = subprocess.run([str(PRINT), str(EXAMPLES / name)], capture_output=True,
                                          env=clean_environment(TAMBLIN_COM1=sim.device), timeout=RUN_TIMEOUT)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    library = sim.wait_for_frames(len(EXAMPLE_COMMANDS[name]))
                    library_bytes = sim.record_bytes("in")
                with Simulator() as sim, Service("--journal", str(self.folder / (name + ".db")), binary=str(SERVE),
                                                 env=clean_environment(TAMBLIN_COM1=sim.device)) as service:
                    status, headers, answer = service.post(dict(receipt, id="example-" + name.split(".")[0]))
                    self.assertEqual(status, 200, answer)
                    total, link = (float(part.split(";dur=")[1]) for part in headers["server-timing"].split(","))
                    self.assertGreater(link, 0)
                    self.assertGreaterEqual(total, link)
                    self.assertEqual(answer["state"], "printed")
                    self.assertEqual(len(sim.frames()), len(library))
                    self.assertEqual(sim.commands(), EXAMPLE_COMMANDS[name])
                    self.assertEqual(sim.record_bytes("in"), library_bytes)
                    self.assertEqual([(c["SequenceNumber"], c["result"], c["status"]) for c in answer["commands"]],
                                     [(seq, 0, "808182838485") for seq, _ in EXAMPLE_COMMANDS[name]])
                    self.assertEqual(answer["commands"][0]["text"], "01,****,1" if "storno" not in name else "U1,****,1")

    def test_silent_printer_missing_port_and_invalid_receipt(self):
        with Simulator("--fault", "silent;seq=46") as sim, self.service(sim.device) as service:
            status, _, answer = service.post(tea("silent"))
            self.assertEqual((status, answer["state"], answer["not_accepted"]), (200, "incomplete", [46]))
            self.assertEqual([c["result"] for c in answer["commands"]], [0, -1, 0, 0])
            self.assertIsNone(answer["commands"][1]["status"])
            self.assertEqual(sim.commands(), TEA_COMMANDS)
        with self.service(str(self.folder / "no-such-device")) as service:
            status, _, answer = service.post(tea("nowhere"))
            self.assertEqual((status, answer["state"], answer["commands"]), (200, "port_unavailable", []))
        with Simulator() as sim, self.service(sim.device) as service:
            bad = tea("bad", text="x" * 221)
            status, _, answer = service.post(bad)
            self.assertEqual((status, answer["state"]), (422, "refused"))
            self.assertIn("more than the printer's 220", answer["reason"])
            # The id whose port did not open is free: nothing went out.
            status, _, answer = service.post(tea("nowhere"))
            self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", False))
            self.assertEqual(sim.commands(), TEA_COMMANDS)

    def test_the_password_shows_nowhere_but_on_the_line(self):
        with Simulator() as sim:
            with self.service(sim.device) as service:
                _, _, printed = service.post(tea("p1"))
                shown = [json.dumps(printed), json.dumps(service.get("/v1/receipts/p1")[2]),
                         service.get("/")[2].decode()]
                # The journal's own bytes while it runs, its log of pages among them.
                files = sorted(self.folder.glob("kelvora-serve.db*"))
                self.assertIn(self.folder / "kelvora-serve.db-wal", files)
                shown += [path.read_bytes().decode("latin-1") for path in files]
            shown.append(json.dumps(exported([str(SERVE)], self.journal)))
            for text in shown:
                self.assertFalse(shows_password(text, PASSWORD), text[:200])
            self.assertEqual(sim.commands()[0], (45, b"01,7391,1"))


class Idempotency(ServeTest):
    def test_ten_clients_post_one_id_at_once(self):
        with Simulator("--fault", "delay=50") as sim, self.service(sim.device) as service:
            start = threading.Barrier(10)
            answers = []

            def client():
                start.wait()
                answers.append(service.post(tea("same")))

            clients = [threading.Thread(target=client) for _ in range(10)]
            for thread in clients:
                thread.start()
            for thread in clients:
                thread.join(RUN_TIMEOUT)
            self.assertEqual(sorted(status for status, _, _ in answers), [200] * 10)
            self.assertEqual(sorted(a["replay"] for _, _, a in answers), [False] + [True] * 9)
            self.assertEqual({json.dumps(a["commands"]) for _, _, a in answers}.__len__(), 1)
            self.assertEqual(sim.commands(), TEA_COMMANDS)
            self.assertEqual(len(sim.wait_for_receipts(1)), 1)

            status, _, answer = service.post(tea("same", payment="4"))
            self.assertEqual(status, 409)
            self.assertIn("different receipt", answer["error"])
            status, _, answer = service.get("/v1/receipts/same")
            self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", False))
            self.assertEqual(len(sim.frames()), 4)


    def test_an_answer_that_waits_too_long_says_202_and_the_outcome_follows(self):
        with Simulator("--fault", "delay=300") as sim, self.service(sim.device, "--answer-wait", "1") as service:
            connection = service.connection()
            self.addCleanup(connection.close)
            connection.request("POST", "/v1/receipts", json.dumps(tea("slow")), {"Content-Type": "application/json"})
            answer = connection.getresponse()
            body = json.loads(answer.read())
            self.assertEqual((answer.status, body["state"]), (202, "printing"))
            deadline = time.monotonic() + RUN_TIMEOUT
            while service.get("/v1/receipts/slow")[2]["state"] == "printing" and time.monotonic() < deadline:
                time.sleep(0.05)
            # The outcome that came after the 202 is not sent on the
            # connection, which has moved on: its next answer is its own.
            connection.request("GET", "/v1/receipts?since=2000-01-01T00:00:00Z")
            answer = connection.getresponse()
            listed = json.loads(answer.read())
            self.assertEqual(answer.status, 200, listed)
            self.assertEqual(listed["receipts"][0]["state"], "printed", listed)
            self.assertEqual(sim.commands()[:1], [(45, b"01,7391,1")])
            self.assertEqual(len(sim.frames()), 4)


class Crash(ServeTest):
    def cut_off(self, sim, id, cuts):
        """Posts tea(`id`) and kills the service while the printer (with
        replies delayed) takes it: the `cuts`-th receipt cut off on `sim`.
        The frames the printer has received then."""
        before = len(sim.frames())
        dropped = len([e for e in sim.events() if e["event"] == "dropped"])
        with self.service(sim.device) as service:
            # The client learnt nothing: its connection broke.
            self.assertIsInstance(post_and_kill(service, sim, id, before + 2), OSError)
        sent = len(sim.frames())
        # The printer finishes the reply it owed the killed service first
        # (dropped, as nobody has the port open); a reply that came late
        # would be read as the next receipt's.
        closed = sim.wait_for_event("closed", timeout=RUN_TIMEOUT, count=cuts)["t"]
        owed = [f for f in sim.frames() if f["t"] + f["delay_ms"] / 1000 >= closed]
        if owed:
            sim.wait_for_event("dropped", timeout=RUN_TIMEOUT, count=dropped + len(owed))
        return sent

    def test_killed_mid_receipt_it_is_in_doubt_and_never_sent_again(self):
        with Simulator("--fault", "delay=300") as sim:
            sent = self.cut_off(sim, "cut", 1)
            self.assertLess(sent, 4)
            with self.service(sim.device) as service:
                status, _, answer = service.get("/v1/receipts/cut")
                self.assertEqual((status, answer["state"]), (200, "in_doubt"))
                self.assertGreaterEqual(len(answer["commands"]), 1)
                status, _, retried = service.post(tea("cut"))
                self.assertEqual((status, retried["state"], retried["replay"]), (200, "in_doubt", True))
                self.assertIn("an operator decides", retried["message"])
                self.assertEqual(len(sim.frames()), sent)
                # The next receipt goes out whole, and its records are read back.
                status, _, answer = service.post(tea("after"))
                self.assertEqual((status, answer["state"]), (200, "printed"))
            self.assertEqual(len(sim.frames()), sent + 4)
            with self.service(sim.device) as service:
                self.assertEqual(service.get("/v1/receipts/after")[2]["state"], "printed")
                self.assertEqual(service.get("/v1/receipts/cut")[2]["state"], "in_doubt")
        records = exported([str(SERVE)], self.journal)
        self.assertEqual([r["record"] for r in records if r["id"] == "after"],
                         ["accepted", "command", "command", "command", "command", "finished"])


    def test_a_receipt_in_doubt_behind_600_printed_is_on_the_overview(self):
        with Simulator("--fault", "delay=300") as sim:
            self.cut_off(sim, "cut-early", 1)
            # 600 printed after it, written into the journal as the service
            # writes them, each with its command.
            db = sqlite3.connect(self.journal)
            with db:
                first = db.execute("SELECT max(attempt) FROM receipts").fetchone()[0] + 1
                db.executemany("INSERT INTO receipts (attempt, id, received, received_ms, port, receipt, state) "
                               "VALUES (?, ?, '2026-12-25T10:00:00.000Z', 0, 1, '{}', 'printed')",
                               [(first + n, "later-%03d" % n) for n in range(600)])
                db.executemany("INSERT INTO commands VALUES (?, 0, 45, '01,****,1', 0, '808182838485', '', '', 1)",
                               [(first + n,) for n in range(600)])
            db.close()
            with self.service(sim.device) as service:
                listed = [r["id"] for r in service.get("/v1/receipts")[2]["receipts"]]
                self.assertEqual((len(listed), listed[0]), (500, "later-100"))
                status, _, page = service.get("/")
                self.assertEqual(status, 200)
                self.assertIn(b'id="doubt-cut-early"', page)
                start = page.index(b'<section class="doubt in_doubt" id="doubt-cut-early">')
                self.assertLess(start, page.index(b'id="receipts"'))
                section = page[start:page.index(b"</section>", start)]
                self.assertIn(b'action="/receipts/cut-early/confirm"', section)
                self.assertIn(b"<code>01,****,1</code>", section)
                self.assertEqual(page.count(b'<section class="doubt'), 1)

    def test_an_operator_settles_a_receipt_in_doubt_either_way(self):
        def settle(service, id, decision):
            return service.request("POST", "/v1/receipts/%s/resolution" % id, decision)

        with Simulator("--fault", "delay=300") as sim:
            self.cut_off(sim, "kept", 1)
            sent = self.cut_off(sim, "lost", 2)
            with self.service(sim.device) as service:
                status, _, kept = settle(service, "kept", {"printed": True, "note": "came out whole"})
                self.assertEqual((status, kept["state"], kept["replay"]), (200, "printed", False), kept)
                self.assertEqual((kept["resolution"]["printed"], kept["resolution"]["note"]),
                                 (True, "came out whole"))
                self.assertGreaterEqual(len(kept["commands"]), 1)
                status, _, lost = settle(service, "lost", {"printed": False})
                self.assertEqual((status, lost["state"], lost["resolution"]["printed"], lost["resolution"]["note"]),
                                 (200, "in_doubt", False, ""), lost)
                self.assertIn("may be posted again", lost["message"])
                # A decision stays; only a receipt in doubt is settled.
                status, _, again = settle(service, "kept", {"printed": False})
                self.assertEqual((status, again["resolution"]), (409, kept["resolution"]), again)
                status, _, unknown = settle(service, "none", {"printed": True})
                self.assertEqual(status, 404, unknown)
                status, _, wrong = settle(service, "lost", {"printed": "no"})
                self.assertEqual(status, 400, wrong)
                self.assertEqual(service.get("/v1/receipts/kept")[2], kept)
                # Printed: replayed. Not printed: printed anew.
                status, _, retried = service.post(tea("kept"))
                self.assertEqual((status, retried["state"], retried["replay"], retried["resolution"]),
                                 (200, "printed", True, kept["resolution"]))
                self.assertEqual(len(sim.frames()), sent)
                status, _, anew = service.post(tea("lost"))
                self.assertEqual((status, anew["state"], anew["replay"]), (200, "printed", False), anew)
                self.assertNotIn("resolution", anew)
                self.assertEqual(sim.commands()[-4:], TEA_COMMANDS)
                status, _, late = settle(service, "lost", {"printed": True})
                self.assertEqual(status, 409, late)
                self.assertIn("not in doubt", late["error"])
                listed = {r["id"]: r for r in service.get("/v1/receipts")[2]["receipts"]}
                self.assertEqual(listed["kept"]["resolution"], kept["resolution"])
                self.assertNotIn("resolution", listed["lost"])
            with self.service(sim.device) as service:
                self.assertEqual(service.get("/v1/receipts/kept")[2], kept)
                found = service.get("/v1/receipts/lost")[2]
                self.assertEqual(found["state"], "printed")
                self.assertNotIn("resolution", found)
            self.assertEqual(len(sim.frames()), sent + 4)
        records = exported([str(SERVE)], self.journal)
        kept_records = [r for r in records if r["id"] == "kept"]
        self.assertEqual(kept_records[-1], {"record": "resolved", "id": "kept", "printed": True,
                                            "note": "came out whole", "time": kept["resolution"]["at"]})
        self.assertEqual([r["record"] for r in kept_records],
                         ["accepted"] + ["command"] * len(kept["commands"]) + ["resolved"])
        lost_kinds = [r["record"] for r in records if r["id"] == "lost"]
        self.assertEqual(lost_kinds, ["accepted"] + ["command"] * len(lost["commands"]) + ["resolved", "accepted"]
                         + ["command"] * 4 + ["finished"])
        self.assertIn({"record": "resolved", "id": "lost", "printed": False, "note": "",
                       "time": lost["resolution"]["at"]}, records)

class Port80(ServeTest):
    cut_off = Crash.cut_off

    def test_on_port_80_a_host_or_origin_without_a_port_is_the_services(self):
        """As browsers send them for http://127.0.0.1/: the overview, the
        API and the page's form on the service's port 80."""
        with Simulator("--fault", "delay=300") as sim, contextlib.ExitStack() as stack:
            self.cut_off(sim, "cut", 1)
            try:
                service = stack.enter_context(self.service(sim.device, "--http-port", "80"))
            except RuntimeError as failure:
                if "cannot listen on 127.0.0.1:80" not in str(failure):
                    raise
                self.skipTest("port 80 cannot be listened on here (it needs root, and a free port): %s" % failure)
            self.assertEqual(service.port, 80)
            # http.client leaves the default port out of Host, as browsers do.
            status, _, page = service.get("/")
            self.assertEqual(status, 200, page)
            self.assertIn(b'id="doubt-cut"', page)
            for host, origin, status in [
                ("127.0.0.1", "http://127.0.0.1", 200),
                ("localhost", "http://localhost", 200),
                ("127.0.0.1:80", "http://127.0.0.1", 200),
                ("127.0.0.1:8471", None, 421),
                ("127.0.0.1", "http://127.0.0.1:8471", 403),
            ]:
                with self.subTest(host=host, origin=origin):
                    headers = {"Host": host}
                    if origin:
                        headers["Origin"] = origin
                    got, found, answer = service.get("/v1/health", headers=headers)
                    self.assertEqual(got, status, answer)
                    self.assertNotIn("access-control-allow-origin", found)
            status, _, confirmation = service.get("/receipts/cut/confirm?printed=false")
            self.assertEqual(status, 200, confirmation)
            token = re.search(rb'name="token" value="([^"]+)"', confirmation).group(1)
            status, found, _ = service.request("POST", "/receipts/cut/resolution", b"printed=false&token=" + token,
                                               headers={"Origin": "http://127.0.0.1",
                                                        "Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual((status, found["location"]), (303, "/receipts/cut"))
            status, _, answer = service.post(tea("after"))
            self.assertEqual((status, answer["state"]), (200, "printed"), answer)


class Load(ServeTest):
    def test_twenty_clients_fifty_receipts_each(self):
        clients, each = 20, 50
        with Simulator() as sim, self.service(sim.device, "--queue-limit", "4") as service:
            busy = []
            failures = []

            def client(k):
                for n in range(each):
                    id = "c%02d-r%02d" % (k, n)
                    while True:
                        status, headers, answer = service.post(tea(id, text=id))
                        if status != 503:
                            break
                        busy.append(headers.get("retry-after"))
                        time.sleep(0.02)
                    if (status, answer.get("state")) != (200, "printed"):
                        failures.append((id, status, answer))

            threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(RUN_TIMEOUT * 5)
            self.assertEqual(failures, [])
            self.assertGreater(len(busy), 0)
            self.assertEqual(set(busy), {"1"})
            commands = sim.commands()
            self.assertEqual(len(commands), clients * each * 4)
            # Four commands a receipt, one receipt after the other.
            texts = [text for _, text in commands]
            items = [texts[k + 1][1:].split(b"\t")[0] for k in range(0, len(texts), 4)]
            for k in range(0, len(texts), 4):
                self.assertEqual((texts[k], texts[k + 2][:1], texts[k + 3]), (b"01,7391,1", b"5", b"8"))
            self.assertEqual(len(set(items)), clients * each)
            status, _, listed = service.get("/v1/receipts?since=2000-01-01T00%3A00%3A00Z")
            self.assertEqual((status, len(listed["receipts"])), (200, 500))


class Health(ServeTest):
    def health(self, service):
        status, headers, answer = service.get("/v1/health")
        self.assertNotIn("retry-after", headers)
        self.assertEqual((answer["journal"]["path"], answer["printer"]["port"]), (str(self.journal), 1))
        return status, answer

    def test_healthy_until_the_printer_does_not_answer_its_last_exchange(self):
        # The last command of the receipt, "8", goes unanswered.
        with Simulator("--fault", "silent;seq=37") as sim, self.service(sim.device) as service:
            status, answer = self.health(service)
            self.assertEqual((status, answer["ok"], answer["reasons"]), (200, True, []))
            self.assertIsNone(answer["printer"]["last_exchange"])
            self.assertEqual(answer["queue"], {"waiting": 0, "limit": 16})
            status, _, printed = service.post(tea("first"))
            self.assertEqual((status, printed["state"]), (200, "incomplete"))
            status, answer = self.health(service)
            self.assertEqual((status, answer["ok"], answer["journal"]["writable"]), (503, False, True))
            exchange = answer["printer"]["last_exchange"]
            self.assertFalse(exchange["answered"])
            self.assertEqual(answer["reasons"],
                             ["the printer on COM1 did not answer its last exchange, at " + exchange["at"]])
            self.assertGreaterEqual(exchange["at"], printed["received"])
        with Simulator() as sim, self.service(sim.device) as service:
            _, _, printed = service.post(tea("second"))
            self.assertEqual(printed["state"], "printed")
            status, answer = self.health(service)
            self.assertEqual((status, answer["ok"], answer["reasons"]), (200, True, []))
            self.assertTrue(answer["printer"]["last_exchange"]["answered"])

    def test_a_port_that_did_not_open_is_a_printer_that_did_not_answer(self):
        with self.service(str(self.folder / "no-such-device")) as service:
            self.assertEqual(self.health(service)[0], 200)
            self.assertEqual(service.post(tea("nowhere"))[2]["state"], "port_unavailable")
            status, answer = self.health(service)
            self.assertEqual((status, answer["printer"]["last_exchange"]["answered"]), (503, False))


class BadRequests(ServeTest):
    def raw(self, service, data, host="127.0.0.1"):
        """The status line and the body of the answer to bytes sent as they
        are, on a connection that the answer ends."""
        with socket.create_connection((host, service.port), timeout=RUN_TIMEOUT) as connection:
            connection.sendall(data)
            answer = b""
            while chunk := connection.recv(65536):
                answer += chunk
        service.check_raw(data, answer)
        head, _, body = answer.partition(b"\r\n\r\n")
        return head.split(b"\r\n", 1)[0], body

    def test_refused_with_a_clear_message_and_nothing_sent(self):
        token = "0123456789abcdef-token"
        (self.folder / "token").write_text(token + "\n")
        with Simulator() as sim, self.service(sim.device, "--listen", "127.0.0.2", "--token-file",
                                              str(self.folder / "token"), "--allow-origin",
                                              "https://pos.example") as service:
            cases = [
                # name, method, path, body, headers, host, status, words of the message
                ("malformed JSON", "POST", "/v1/receipts", b'{"id": "a", ', {"Content-Type": "application/json"},
                 None, 400, "not JSON"),
                ("oversized body", "POST", "/v1/receipts", b" " * ((1 << 20) + 1),
                 {"Content-Type": "application/json"}, None, 413, "larger than 1 MiB"),
                ("not JSON content", "POST", "/v1/receipts", b"{}", {"Content-Type": "text/plain"}, None, 415,
                 "application/json"),
                ("unknown path", "GET", "/v2/receipts", None, {}, None, 404, "unknown path"),
                ("wrong method", "DELETE", "/v1/receipts/a", None, {}, None, 405, "allowed: GET"),
                ("another site's page", "POST", "/v1/receipts", tea("o"), {"Origin": "https://evil.example"}, None,
                 403, "not among the allowed origins"),
                ("a name that is not ours", "GET", "/v1/receipts", None, {"Host": "evil.example"}, None, 421,
                 "Host"),
                ("a type that only begins as JSON", "POST", "/v1/receipts", b"{}",
                 {"Content-Type": "application/jsonp"}, None, 415, "application/json"),
                ("JSON with a charset is read as JSON", "POST", "/v1/receipts", b'{"id": "a", ',
                 {"Content-Type": "application/json; charset=utf-8"}, None, 400, "not JSON"),
                ("the scheme in lower case", "GET", "/v1/receipts/none", None, {"Authorization": "bearer " + token},
                 "127.0.0.2", 404, "no receipt has"),
                ("no token on another address", "POST", "/v1/receipts", tea("t"), {}, "127.0.0.2", 401,
                 "requires the service's token"),
                ("wrong token", "POST", "/v1/receipts", tea("t"), {"Authorization": "Bearer " + token + "x"},
                 "127.0.0.2", 401, "token is wrong"),
            ]
            for name, method, path, body, headers, host, status, words in cases:
                with self.subTest(name):
                    got, found, answer = service.request(method, path, body, headers, host=host)
                    self.assertEqual(got, status, answer)
                    self.assertIn(words, answer["error"])
            self.assertEqual(found.get("www-authenticate"), "Bearer")

            ours = b"Host: 127.0.0.1:%d\r\n" % service.port
            get = b"GET /v1/receipts HTTP/1.1\r\n" + ours
            post = b"POST /v1/receipts HTTP/1.1\r\n" + ours + b"Content-Type: application/json\r\nConnection: close\r\n"
            raw_cases = [
                # name, bytes, status, words of the message
                ("not HTTP", b"NOT HTTP\r\n\r\n", b"400 Bad Request", "not an HTTP request"),
                ("two Host headers", get + b"Host: evil.example\r\n\r\n", b"400 Bad Request", "more than one Host"),
                ("two Origin headers, ours first",
                 get + b"Origin: http://127.0.0.1:%d\r\nOrigin: https://evil.example\r\n\r\n" % service.port,
                 b"400 Bad Request", "more than one Origin"),
                ("a coding before chunked", post + b"Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                 b"501 Not Implemented", "only chunked"),
                ("a coding that is not chunked", post + b"Transfer-Encoding: xchunked\r\n\r\n{}",
                 b"501 Not Implemented", "only chunked"),
                ("chunked alone is read", post + b"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                 b"400 Bad Request", "id is missing"),
            ]
            for name, data, status, words in raw_cases:
                with self.subTest(name):
                    got, body = self.raw(service, data)
                    self.assertEqual(got, b"HTTP/1.1 " + status, body)
                    self.assertIn(words, json.loads(body)["error"])
            self.assert_untouched(sim)

            got, _, answer = service.post(tea("t"), headers={"Authorization": "Bearer " + token}, host="127.0.0.2")
            self.assertEqual((got, answer["state"]), (200, "printed"))
            got, found, _ = service.request("OPTIONS", "/v1/receipts", headers={
                "Origin": "https://pos.example", "Access-Control-Request-Method": "POST"})
            self.assertEqual((got, found["access-control-allow-origin"]), (204, "https://pos.example"))
            got, found, _ = service.get("/v1/receipts/t", headers={"Origin": "https://pos.example"})
            self.assertEqual((got, found["access-control-allow-origin"]), (200, "https://pos.example"))
            self.assertEqual(len(sim.frames()), 4)

    def test_a_head_or_204_answer_carries_no_body_and_the_connection_goes_on(self):
        """The answers without a body: a client reads none after them, so bytes
        of one would be read as the start of the next answer."""
        with Simulator() as sim, self.service(sim.device, "--allow-origin", "https://pos.example") as service:
            ours = b"Host: 127.0.0.1:%d\r\n" % service.port
            head = b"HEAD /v1/receipts HTTP/1.1\r\n" + ours + b"\r\n"
            preflight = (b"OPTIONS /v1/receipts HTTP/1.1\r\n" + ours + b"Origin: https://pos.example\r\n"
                         b"Access-Control-Request-Method: POST\r\n\r\n")
            last = b"GET /v1/receipts/none HTTP/1.1\r\n" + ours + b"Connection: close\r\n\r\n"
            with socket.create_connection(("127.0.0.1", service.port), timeout=RUN_TIMEOUT) as connection:
                connection.sendall(head + preflight + last)
                answer = b""
                while chunk := connection.recv(65536):
                    answer += chunk
            answers = answer.split(b"HTTP/1.1 ")[1:]
            self.assertEqual([a.split(b"\r\n", 1)[0] for a in answers],
                             [b"405 Method Not Allowed", b"204 No Content", b"404 Not Found"], answer)
            for request, got in ((head, answers[0]), (preflight, answers[1])):
                with self.subTest(request.split(b" ", 1)[0]):
                    self.assertTrue(got.endswith(b"\r\n\r\n"), got)
                    service.check_raw(request, b"HTTP/1.1 " + got)
            self.assertIn(b"Content-Length: ", answers[0])
            self.assertNotIn(b"Content-Length", answers[1])
            self.assertIn("no receipt has", json.loads(answers[2].partition(b"\r\n\r\n")[2])["error"])
            self.assert_untouched(sim)

    def test_a_stalled_client_times_out_without_holding_the_printer(self):
        with Simulator() as sim, self.service(sim.device, "--client-timeout", "1") as service:
            with socket.create_connection(("127.0.0.1", service.port), timeout=RUN_TIMEOUT) as stalled:
                stalled.sendall(b"POST /v1/receipts HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500\r\n\r\n{")
                status, _, answer = service.post(tea("meanwhile"))
                self.assertEqual((status, answer["state"]), (200, "printed"))
                # The service closes the stalled connection: the read ends.
                self.assertEqual(stalled.recv(4096), b"")
            self.assertEqual(sim.commands(), TEA_COMMANDS)


class Program(ServeTest):
    def test_help_version_and_bad_settings(self):
        done = subprocess.run([str(SERVE), "--help"], capture_output=True, timeout=RUN_TIMEOUT)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith(b"usage: kelvora-serve [OPTION]...\n"))
        done = subprocess.run([str(SERVE), "--version"], capture_output=True, timeout=RUN_TIMEOUT)
        self.assertEqual((done.returncode, done.stdout),
                         (0, b"kelvora-serve %s\n" % os.environ["KELVORA_VERSION"].encode()))
        done = subprocess.run([str(SERVE), "--listen", "10.1.2.3"], capture_output=True, timeout=RUN_TIMEOUT,
                              env=clean_environment())
        self.assertEqual((done.returncode, done.stderr),
                         (2, b"kelvora-serve: listening beside 127.0.0.1 requires a token "
                             b"(Token in the settings or --token-file)\n"))


if __name__ == "__main__":
    unittest.main()
