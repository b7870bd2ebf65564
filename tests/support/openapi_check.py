"""Checks an answer of kelvora-serve against its API document,
tools/serve/openapi.yaml: its status among those the document gives for the
request's path and method, each header it lists (required ones present,
every one within its schema, none sent that it does not list, HTTP/1.1's
framing aside), and the body against the schema of its media type.

    contract = Contract()
    contract.check("POST", "/v1/receipts", 200, [("Content-Type", ...), ...], body_bytes)

raises ContractError, naming the request, the status and what is wrong.
Uses Debian's python3-jsonschema and python3-yaml.
"""

import json
import re
import threading
import warnings
from pathlib import Path

import jsonschema
import yaml

DOCUMENT = Path(__file__).resolve().parents[2] / "tools" / "serve" / "openapi.yaml"
# HTTP/1.1's own: how the message is framed, not what the API says. The
# content type is checked against the answer's media types instead.
FRAMING = {"content-length", "connection", "transfer-encoding", "content-type"}
# The methods a path item may hold, in the order the document's keys have.
METHODS = ["get", "put", "post", "delete", "options", "head", "patch", "trace"]


class ContractError(AssertionError):
    pass


def _no_duplicates(pairs):
    names = [name for name, _ in pairs]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        raise ValueError("member %s given twice" % ", ".join(twice))
    return dict(pairs)


def _most_relevant(errors):
    # Not best_match, which in later jsonschema releases picks one shape of
    # several by itself: the message tells why the value fits none of them.
    return max(errors, key=jsonschema.exceptions.relevance)


def _described(error):
    """Where in the value, what, and by which part of the document; for a
    value that fits none of several shapes, why it fits none of them."""
    where = "/".join(str(part) for part in error.absolute_path) or "(the whole)"
    text = "%s: %s (schema %s)" % (where, error.message, "/".join(str(p) for p in error.absolute_schema_path))
    branches = {}
    for inner in error.context or []:
        branches.setdefault(inner.relative_schema_path[0], []).append(inner)
    for branch, inner in sorted(branches.items()):
        text += "\n    as shape %s: %s" % (branch, _described(_most_relevant(inner)))
    return text


class Contract:
    def __init__(self, document=DOCUMENT):
        self.document_path = Path(document)
        self.name = "/".join(self.document_path.parts[-3:])
        with open(self.document_path, encoding="utf-8") as file:
            self.document = yaml.safe_load(file)
        self.checked = 0
        self._lock = threading.Lock()
        self._validators = {}
        self._paths = []
        for template, item in self.document["paths"].items():
            pattern = "".join("[^/]+" if part.startswith("{") else re.escape(part)
                              for part in re.split(r"(\{[^}]+\})", template))
            # A path without a template wins over one with, as OpenAPI says.
            self._paths.append(("{" in template, re.compile(pattern + r"\Z"), template, item))
        self._paths.sort(key=lambda entry: entry[0])

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            ref = node["$ref"]
            if not ref.startswith("#/"):
                raise ContractError("%s: only references within the document are read: %s" % (self.document_path, ref))
            node = self.document
            for part in ref[2:].split("/"):
                node = node[part.replace("~1", "/").replace("~0", "~")]
        return node

    def _validator(self, schema):
        # Each schema is a node of the document, which holds it for as long
        # as the cache does.
        validator = self._validators.get(id(schema))
        if validator is None:
            with warnings.catch_warnings():
                # Later jsonschema releases prefer the referencing library;
                # Debian 12's has RefResolver alone.
                warnings.simplefilter("ignore", DeprecationWarning)
                resolver = jsonschema.RefResolver.from_schema(self.document)
                validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
            self._validators[id(schema)] = validator
        return validator

    def _schema_error(self, schema, value):
        errors = list(self._validator(schema).iter_errors(value))
        if not errors:
            return None
        return _described(_most_relevant(errors))

    def responses(self, method, path):
        """The answers the document allows for `method` on `path` (None for
        a request that could not be read), and the path item when the path
        is listed."""
        others = self.document["x-other-requests"]
        if method is None or path is None:
            return others["otherPath"], None
        for _, pattern, _, item in self._paths:
            if pattern.match(path):
                operation = item.get(method.lower()) if method.lower() in METHODS else None
                return (operation["responses"] if operation else others["otherMethod"]), item
        return others["otherPath"], None

    def check(self, method, target, status, headers, body):
        """`headers` as (name, value) pairs as they came, `body` the bytes."""
        path = target.split("?", 1)[0] if target is not None else None
        request = "%s %s" % (method, target) if method is not None else "an unreadable request"
        # One check at a time: a resolver keeps the scope of the reference
        # it is in, which two threads would mix up.
        with self._lock:
            problems = self._problems(method, path, status, headers, body)
            self.checked += 1
        if problems:
            raise ContractError("kelvora-serve's answer to %s, status %s, breaks %s:\n  %s\nbody: %r"
                                % (request, status, self.name, "\n  ".join(problems), body[:400]))

    def _problems(self, method, path, status, headers, body):
        responses, item = self.responses(method, path)
        response = responses.get(str(status)) or responses.get("default")
        if response is None:
            return ["status %s is not among the document's answers (%s)" % (status, ", ".join(sorted(responses)))]
        response = self.resolve(response)
        problems = []
        got = {}
        for name, value in headers:
            got.setdefault(name.lower(), []).append(value)
        listed = {name.lower(): self.resolve(header) for name, header in response.get("headers", {}).items()}
        for name, header in listed.items():
            values = got.get(name, [])
            if not values:
                if header.get("required"):
                    problems.append("header %s is missing" % name)
                continue
            if len(values) > 1:
                problems.append("header %s is sent %d times" % (name, len(values)))
            problems += self._header_problems(name, values[0], header.get("schema", {}))
        for name in sorted(set(got) - set(listed) - FRAMING):
            problems.append("header %s is sent, which the document does not list for this answer" % name)
        if status == 405 and item is not None:
            allowed = ", ".join(m.upper() for m in METHODS if m in item and m != "options")
            if got.get("allow", [allowed])[0] != allowed:
                problems.append("header allow: %r, but the path takes %r" % (got["allow"][0], allowed))
        if method == "HEAD":
            # The header of the answer a GET would get, and never a body.
            return problems + (["a body of %d bytes in the answer to HEAD" % len(body)] if body else [])
        return problems + self._body_problems(response.get("content"), got.get("content-type", []), body)

    def _header_problems(self, name, value, schema):
        schema = self.resolve(schema)
        if schema.get("type") == "integer":
            if not re.fullmatch(r"[0-9]+", value):
                return ["header %s: %r is not an integer" % (name, value)]
            value = int(value)
        error = self._schema_error(schema, value)
        return ["header %s: %s" % (name, error)] if error else []

    def _body_problems(self, content, types, body):
        if not content:
            problems = ["a body of %d bytes, where the document gives none" % len(body)] if body else []
            return problems + ["header content-type %r, where the document gives no body" % t for t in types]
        if len(types) != 1:
            return ["header content-type is sent %d times; the document gives %s" % (len(types), ", ".join(content))]
        media, _, parameters = types[0].partition(";")
        media = media.strip().lower()
        if media not in content:
            return ["content-type %r, where the document gives %s" % (types[0], ", ".join(content))]
        if parameters and parameters.strip().lower() != "charset=utf-8":
            return ["content-type %r: the service's bodies are UTF-8 alone" % types[0]]
        try:
            text = body.decode("utf-8")
            value = json.loads(text, object_pairs_hook=_no_duplicates) if media == "application/json" else text
        except ValueError as failure:
            return ["the body is not %s: %s" % (media, failure)]
        error = self._schema_error(self.resolve(content[media].get("schema", {})), value)
        return ["body at %s" % error] if error else []


def parse_answer(answer, method=None):
    """(status, headers as (name, value) pairs, body) of an answer's bytes
    as they came, to a request of `method`; ContractError when they are no
    whole HTTP/1.1 answer. A 204 has no body and no Content-Length; the
    answer to HEAD no body, and the Content-Length of the one a GET gets."""
    head, separator, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = re.fullmatch(r"HTTP/1\.1 ([0-9]{3}) .*", lines[0])
    if not separator or status is None:
        raise ContractError("not an HTTP/1.1 answer: %r" % answer[:200])
    headers = []
    for line in lines[1:]:
        name, colon, value = line.partition(":")
        if not colon:
            raise ContractError("not a header line: %r" % line)
        headers.append((name.strip(), value.strip()))
    length = [int(v) for n, v in headers if n.lower() == "content-length"]
    code = int(status.group(1))
    if code == 204 and (length or body):
        raise ContractError("a 204 with Content-Length %s and %d bytes of body: %r" % (length, len(body), answer[:200]))
    if method == "HEAD" and (len(length) != 1 or body):
        raise ContractError("the answer to HEAD with Content-Length %s and %d bytes of body: %r"
                            % (length, len(body), answer[:200]))
    if code != 204 and method != "HEAD" and length != [len(body)]:
        raise ContractError("Content-Length %s for a body of %d bytes: %r" % (length, len(body), answer[:200]))
    return code, headers, body


def parse_request_line(request):
    """The method and target of a request's bytes, (None, None) when they
    are no HTTP request."""
    line = request.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
    if len(line) == 3 and line[2].startswith("HTTP/"):
        return line[0], line[1]
    return None, None
