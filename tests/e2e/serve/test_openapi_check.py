"""The checker that holds every answer of the serve tests to the API
document: answers as the service gives them pass, and each of a table of
answers that break the document in one way is refused, with a message that
names the request, the status and the fault."""

import copy
import json
import os
import unittest

from openapi_check import Contract, ContractError, parse_answer

# The service names its version in every answer.
SERVER = "kelvora-serve/" + os.environ["KELVORA_VERSION"]
BASE = [("Server", SERVER), ("Cache-Control", "no-store"), ("X-Content-Type-Options", "nosniff"),
        ("Cross-Origin-Resource-Policy", "same-origin")]
JSON = BASE + [("Content-Type", "application/json; charset=utf-8")]
PRINTED = {
    "id": "sale-1", "state": "printed", "replay": False, "received": "2026-12-23T21:50:00.444Z", "port": 1,
    "message": "every command was accepted by the printer",
    "commands": [
        {"SequenceNumber": 45, "text": "01,****,1", "result": 0, "status": "808182838485", "data": "30303031",
         "written": True, "reason": None},
        {"SequenceNumber": 46, "text": "1Tea\tB1.5*2", "result": -1, "status": None, "data": None, "written": True,
         "reason": "no reply"},
        {"SequenceNumber": 36, "text": "5Платил \tP3", "result": -1, "status": None, "data": None,
         "written": False, "reason": "not written"},
    ],
    "not_accepted": [46, 36], "not_written": [36],
}
HEALTHY = {
    "ok": True, "reasons": [], "journal": {"path": "/pos/kelvora-serve.db", "writable": True},
    "printer": {"port": 1, "last_exchange": {"at": "2026-12-23T21:50:01.210Z", "answered": True}},
    "queue": {"waiting": 0, "limit": 16}, "version": os.environ["KELVORA_VERSION"],
}
UNHEALTHY = dict(HEALTHY, ok=False, reasons=["the printer on COM1 did not answer its last exchange, at ..."],
                 printer={"port": 1, "last_exchange": {"at": "2026-12-23T21:50:01.210Z", "answered": False}})
DECISION = {"printed": False, "note": "nothing came out", "at": "2026-12-23T22:00:00.000Z"}
SETTLED = dict(PRINTED, state="in_doubt", resolution=DECISION,
               message="an operator settled it as not printed: the same id may be posted again and is printed anew")
PREFLIGHT = BASE + [("Access-Control-Allow-Origin", "https://pos.example"), ("Vary", "Origin"),
                    ("Access-Control-Allow-Methods", "GET, POST"),
                    ("Access-Control-Allow-Headers", "Content-Type, Authorization"),
                    ("Access-Control-Max-Age", "600")]
PAGE = BASE + [("Content-Type", "text/html; charset=utf-8"),
               ("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                                           "frame-ancestors 'none'; base-uri 'none'"),
               ("Content-Language", "mk"), ("X-Frame-Options", "DENY"), ("Vary", "Accept-Language")]
SETTLED_BY_FORM = BASE + [("Location", "/receipts/sale-1")]


def changed(answer, change):
    answer = copy.deepcopy(answer)
    change(answer)
    return json.dumps(answer, ensure_ascii=False).encode()


def error(text):
    return json.dumps({"error": text}).encode()


# Answers the service gives: method, target, status, headers, body.
RIGHT = [
    ("an incomplete receipt", "POST", "/v1/receipts", 200,
     JSON + [("Server-Timing", "total;dur=12.345, link;dur=10.000")], json.dumps(PRINTED).encode()),
    ("a receipt being printed", "GET", "/v1/receipts/sale-1", 202, JSON,
     changed(PRINTED, lambda a: a.update(state="printing", commands=[], not_accepted=[], not_written=[]))),
    ("the list", "GET", "/v1/receipts?since=2026-12-23", 200, JSON,
     json.dumps({"receipts": [{"id": "a", "state": "queued", "received": "2026-12-23T21:50:00.444Z"}]}).encode()),
    ("a refusal", "POST", "/v1/receipts", 422, JSON,
     json.dumps({"id": "a", "state": "refused", "reason": "item 1 price: ...",
                 "message": "the receipt is invalid: nothing was sent"}).encode()),
    ("a full queue", "POST", "/v1/receipts", 503, JSON + [("Retry-After", "1")], error("the printer's queue is full")),
    ("a journal moved away", "POST", "/v1/receipts", 503, JSON, error("the journal ... was moved or removed")),
    ("a preflight on any path", "OPTIONS", "/anywhere", 204, PREFLIGHT, b""),
    ("the page", "GET", "/", 200, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("the page for an allowed origin", "GET", "/", 200,
     PAGE[:-1] + [("Access-Control-Allow-Origin", "https://pos.example"), ("Vary", "Origin, Accept-Language")],
     b"<!DOCTYPE html>\n<html></html>\n"),
    ("a receipt's page", "GET", "/receipts/sale-1", 200, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("an unknown receipt's page", "GET", "/receipts/sale-9", 404, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("settled by form", "POST", "/receipts/sale-1/resolution", 303, SETTLED_BY_FORM, b""),
    ("a form from elsewhere", "POST", "/receipts/sale-1/resolution", 403, JSON, error("nothing was settled")),
    ("another site's probe", "GET", "/receipts/sale-1", 403, JSON, error("from another site's page")),
    ("a form without its token", "POST", "/receipts/sale-1/resolution", 403, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("a form not whole", "POST", "/receipts/sale-1/resolution", 400, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("a second decision from an old tab", "POST", "/receipts/sale-1/resolution", 409, PAGE,
     b"<!DOCTYPE html>\n<html></html>\n"),
    ("a form for no receipt", "POST", "/receipts/sale-9/resolution", 404, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("a form as JSON", "POST", "/receipts/sale-1/resolution", 415, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("a form's note too long", "POST", "/receipts/sale-1/resolution", 422, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("a form the journal did not take", "POST", "/receipts/sale-1/resolution", 503, PAGE + [("Retry-After", "5")],
     b"<!DOCTYPE html>\n<html></html>\n"),
    ("a form, every connection taken", "POST", "/receipts/sale-1/resolution", 503, JSON + [("Retry-After", "1")],
     error("every connection")),
    ("a confirmation", "GET", "/receipts/sale-1/confirm?printed=false", 200, PAGE, b"<!DOCTYPE html>\n<html></html>\n"),
    ("a confirmation from elsewhere", "GET", "/receipts/sale-1/confirm?printed=false", 403, PAGE,
     b"<!DOCTYPE html>\n<html></html>\n"),
    ("a wrong method", "DELETE", "/v1/receipts", 405, JSON + [("Allow", "GET, POST")], error("method not allowed")),
    ("an unknown path", "GET", "/v2/receipts", 404, JSON, error("unknown path")),
    ("no token", "GET", "/v1/receipts", 401, JSON + [("WWW-Authenticate", "Bearer")], error("token")),
    ("no HTTP request", None, None, 400, JSON, error("not an HTTP request")),
    ("healthy", "GET", "/v1/health", 200, JSON, json.dumps(HEALTHY).encode()),
    ("healthy, never spoken to the printer", "GET", "/v1/health", 200, JSON,
     changed(HEALTHY, lambda a: a["printer"].update(last_exchange=None))),
    ("unhealthy", "GET", "/v1/health", 503, JSON, json.dumps(UNHEALTHY).encode()),
    ("health, no place", "GET", "/v1/health", 503, JSON + [("Retry-After", "1")], error("every connection")),
    ("a receipt settled", "POST", "/v1/receipts/sale-1/resolution", 200, JSON, json.dumps(SETTLED).encode()),
    ("a settled receipt", "GET", "/v1/receipts/sale-1", 200, JSON, json.dumps(SETTLED).encode()),
    ("a settled receipt listed", "GET", "/v1/receipts", 200, JSON,
     json.dumps({"receipts": [{"id": "a", "state": "printed", "received": "2026-12-23T21:50:00.444Z",
                               "resolution": dict(DECISION, printed=True)}]}).encode()),
    ("settled before", "POST", "/v1/receipts/sale-1/resolution", 409, JSON,
     json.dumps({"error": "id sale-1 was settled at ...", "resolution": DECISION}).encode()),
    ("not in doubt", "POST", "/v1/receipts/sale-1/resolution", 409, JSON, error("id sale-1 is printed, not in doubt")),
    ("a decision asked for", "GET", "/v1/receipts/sale-1/resolution", 405, JSON + [("Allow", "POST")],
     error("method not allowed")),
]

# Answers that break the document: name, method, target, status, headers,
# body, words of the complaint.
WRONG = [
    ("a state the API does not have", "POST", "/v1/receipts", 200, JSON,
     changed(PRINTED, lambda a: a.update(state="done")), "'done' is not one of"),
    ("a member missing", "POST", "/v1/receipts", 200, JSON,
     changed(PRINTED, lambda a: a.pop("not_written")), "'not_written' is a required property"),
    ("a member the API does not have", "GET", "/v1/receipts/sale-1", 200, JSON,
     changed(PRINTED, lambda a: a.update(attempt=2)), "('attempt' was unexpected)"),
    ("status bytes of an accepted reply missing", "POST", "/v1/receipts", 200, JSON,
     changed(PRINTED, lambda a: a["commands"][0].update(status=None)), "None is not of type 'string'"),
    ("status bytes in capitals", "POST", "/v1/receipts", 200, JSON,
     changed(PRINTED, lambda a: a["commands"][0].update(status="80818283848A")), "does not match"),
    ("a reason beside an accepted reply", "POST", "/v1/receipts", 200, JSON,
     changed(PRINTED, lambda a: a["commands"][0].update(reason="NAK")), "'NAK' is not of type 'null'"),
    ("a command not written that says it was", "POST", "/v1/receipts", 200, JSON,
     changed(PRINTED, lambda a: a["commands"][2].update(written=True)), "False was expected"),
    ("a reason the API does not have", "POST", "/v1/receipts", 200, JSON,
     changed(PRINTED, lambda a: a["commands"][1].update(reason="timeout")), "'timeout' is not one of"),
    ("a replay on GET", "GET", "/v1/receipts/sale-1", 200, JSON,
     changed(PRINTED, lambda a: a.update(replay=True)), "False was expected"),
    ("a pending state with 200", "GET", "/v1/receipts/sale-1", 200, JSON,
     changed(PRINTED, lambda a: a.update(state="queued")), "'queued' is not one of"),
    ("a finished state with 202", "POST", "/v1/receipts", 202, JSON, json.dumps(PRINTED).encode(),
     "'printed' is not one of"),
    ("a time in local time", "POST", "/v1/receipts", 200, JSON,
     changed(PRINTED, lambda a: a.update(received="2026-12-23T22:50:00.444+01:00")), "does not match"),
    ("more than 500 receipts listed", "GET", "/v1/receipts", 200, JSON,
     json.dumps({"receipts": [{"id": "r%d" % n, "state": "printed", "received": "2026-12-23T21:50:00.444Z"}
                              for n in range(501)]}).encode(), "is too long"),
    ("a receipt settled without its decision", "POST", "/v1/receipts/sale-1/resolution", 200, JSON,
     changed(SETTLED, lambda a: a.pop("resolution")), "'resolution' is a required property"),
    ("a decision that is no boolean", "GET", "/v1/receipts/sale-1", 200, JSON,
     changed(SETTLED, lambda a: a["resolution"].update(printed="no")), "'no' is not of type 'boolean'"),
    ("a note over 500 characters", "POST", "/v1/receipts/sale-1/resolution", 200, JSON,
     changed(SETTLED, lambda a: a["resolution"].update(note="ä" * 501)), "is too long"),
    ("a receipt settled still queued", "POST", "/v1/receipts/sale-1/resolution", 200, JSON,
     changed(SETTLED, lambda a: a.update(state="queued")), "'queued' is not one of"),
    ("a member given twice", "GET", "/v1/receipts/sale-1", 404, JSON, b'{"error": "a", "error": "b"}',
     "member error given twice"),
    ("an error that is no text", "GET", "/v1/receipts/sale-1", 404, JSON, b'{"error": 404}',
     "404 is not of type 'string'"),
    ("a body that is not JSON", "GET", "/v1/receipts", 200, JSON, b"receipts: none", "not application/json"),
    ("JSON sent as text", "GET", "/v1/receipts", 200, BASE + [("Content-Type", "text/plain")], b'{"receipts": []}',
     "content-type 'text/plain'"),
    ("a status the document does not give", "POST", "/v1/receipts", 418, JSON, error("teapot"),
     "status 418 is not among"),
    ("405 on a path where the method is taken", "GET", "/v1/receipts", 405, JSON + [("Allow", "GET, POST")],
     error("no"), "status 405 is not among"),
    ("405 without Allow", "PUT", "/v1/receipts/a", 405, JSON, error("method not allowed"),
     "header allow is missing"),
    ("Allow that is not the path's", "PUT", "/v1/receipts", 405, JSON + [("Allow", "GET")], error("no"),
     "but the path takes 'GET, POST'"),
    ("Retry-After as a date", "POST", "/v1/receipts", 503,
     JSON + [("Retry-After", "Wed, 23 Dec 2026 21:50:00 GMT")], error("busy"), "is not an integer"),
    ("a Retry-After the service never asks", "POST", "/v1/receipts", 503, JSON + [("Retry-After", "60")],
     error("busy"), "60 is not one of [1, 5]"),
    ("a cache allowed to keep it", "GET", "/v1/receipts", 200,
     [("Server", SERVER), ("Cache-Control", "max-age=60"), ("X-Content-Type-Options", "nosniff"),
      ("Content-Type", "application/json")], b'{"receipts": []}', "header cache-control: (the whole): 'no-store'"),
    ("no Server", "GET", "/v1/receipts", 200, JSON[1:], b'{"receipts": []}', "header server is missing"),
    ("a header the document does not list", "GET", "/v1/receipts", 200, JSON + [("X-Powered-By", "C++")],
     b'{"receipts": []}', "header x-powered-by is sent"),
    ("a CORS header where no origin counts", "GET", "/v1/receipts", 421,
     JSON + [("Access-Control-Allow-Origin", "*")], error("Host"), "header access-control-allow-origin is sent"),
    ("a header sent twice", "GET", "/v1/receipts", 200, JSON + [("Cache-Control", "no-store")], b'{"receipts": []}',
     "header cache-control is sent 2 times"),
    ("401 without WWW-Authenticate", "POST", "/v1/receipts", 401, JSON, error("token"),
     "header www-authenticate is missing"),
    ("a preflight that allows more", "OPTIONS", "/v1/receipts", 204,
     [h if h[0] != "Access-Control-Allow-Methods" else (h[0], "GET, POST, DELETE") for h in PREFLIGHT], b"",
     "header access-control-allow-methods"),
    ("a preflight with a body", "OPTIONS", "/v1/receipts", 204, PREFLIGHT, b"{}", "a body of 2 bytes"),
    ("the page without its policy", "GET", "/", 200, [h for h in PAGE if h[0] != "Content-Security-Policy"],
     b"<!DOCTYPE html>\n", "content-security-policy"),
    ("the page without its language", "GET", "/", 200, [h for h in PAGE if h[0] != "Content-Language"],
     b"<!DOCTYPE html>\n", "header content-language is missing"),
    ("the page in another language", "GET", "/", 200,
     [h if h[0] != "Content-Language" else (h[0], "de") for h in PAGE], b"<!DOCTYPE html>\n", "content-language"),
    ("the page varying by Origin alone", "GET", "/", 200,
     [h if h[0] != "Vary" else (h[0], "Origin") for h in PAGE], b"<!DOCTYPE html>\n", "header vary"),
    ("a receipt's page as JSON", "GET", "/receipts/sale-1", 200, JSON, b"{}", "content-type 'application/json"),
    ("an answer another site may embed", "GET", "/v1/receipts/sale-1", 404,
     [h for h in JSON if h[0] != "Cross-Origin-Resource-Policy"], error("no receipt"),
     "header cross-origin-resource-policy is missing"),
    ("an answer for every site", "GET", "/v1/receipts", 200,
     [h if h[0] != "Cross-Origin-Resource-Policy" else (h[0], "cross-origin") for h in JSON], b'{"receipts": []}',
     "header cross-origin-resource-policy: (the whole): 'same-origin' was expected"),
    ("a page any site may frame", "GET", "/receipts/sale-1", 200, [h for h in PAGE if h[0] != "X-Frame-Options"],
     b"<!DOCTYPE html>\n", "header x-frame-options is missing"),
    ("a page framed by its own site", "GET", "/", 200,
     [h if h[0] != "X-Frame-Options" else (h[0], "SAMEORIGIN") for h in PAGE], b"<!DOCTYPE html>\n",
     "header x-frame-options"),
    ("settled by form, sent nowhere", "POST", "/receipts/sale-1/resolution", 303, BASE, b"",
     "header location is missing"),
    ("settled by form, sent elsewhere", "POST", "/receipts/sale-1/resolution", 303,
     BASE + [("Location", "https://evil.example/")], b"", "header location"),
    ("the page as JSON", "GET", "/", 200, JSON, b'{"receipts": []}', "content-type 'application/json"),
    ("healthy with a reason", "GET", "/v1/health", 200, JSON,
     changed(HEALTHY, lambda a: a.update(reasons=["why"])), "is too long"),
    ("unhealthy as 200", "GET", "/v1/health", 200, JSON, json.dumps(UNHEALTHY).encode(), "True was expected"),
    ("unhealthy without a reason", "GET", "/v1/health", 503, JSON,
     changed(UNHEALTHY, lambda a: a.update(reasons=[])), "[] is too short"),
    ("a last exchange without its time", "GET", "/v1/health", 200, JSON,
     changed(HEALTHY, lambda a: a["printer"]["last_exchange"].pop("at")), "'at' is a required property"),
    ("a charset other than UTF-8", "GET", "/v1/receipts", 200,
     BASE + [("Content-Type", "application/json; charset=windows-1251")], b'{"receipts": []}', "UTF-8 alone"),
]


class Checker(unittest.TestCase):
    def setUp(self):
        self.contract = Contract()

    def test_the_document_is_of_this_version(self):
        self.assertEqual(self.contract.document["info"]["version"], os.environ["KELVORA_VERSION"])

    def test_answers_as_the_service_gives_them_pass(self):
        for name, method, target, status, headers, body in RIGHT:
            with self.subTest(name):
                self.contract.check(method, target, status, headers, body)
        self.assertEqual(self.contract.checked, len(RIGHT))

    def test_each_wrong_answer_is_refused_naming_request_status_and_fault(self):
        for name, method, target, status, headers, body, words in WRONG:
            with self.subTest(name):
                with self.assertRaises(ContractError) as refused:
                    self.contract.check(method, target, status, headers, body)
                message = str(refused.exception)
                self.assertIn("%s %s, status %d" % (method, target, status), message)
                self.assertIn(words, message)

    def test_answer_bytes_cut_short_or_not_http_are_refused(self):
        whole = b"HTTP/1.1 404 Not Found\r\nServer: %s\r\nContent-Length: 2\r\n\r\n{}" % SERVER.encode()
        self.assertEqual(parse_answer(whole), (404, [("Server", SERVER), ("Content-Length", "2")],
                                               b"{}"))
        cases = [
            ("a body cut short", whole[:-1], "Content-Length [2] for a body of 1 bytes"),
            ("no end of the header", whole.split(b"\r\n\r\n")[0], "not an HTTP/1.1 answer"),
            ("HTTP/1.0", whole.replace(b"HTTP/1.1", b"HTTP/1.0"), "not an HTTP/1.1 answer"),
            ("a header line without a colon", whole.replace(b"Server:", b"Server"), "not a header line"),
        ]
        for name, answer, words in cases:
            with self.subTest(name):
                with self.assertRaises(ContractError) as refused:
                    parse_answer(answer)
                self.assertIn(words, str(refused.exception))


if __name__ == "__main__":
    unittest.main()
