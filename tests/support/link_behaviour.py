"""The link library's behaviour table (link_behaviour.json), for the tests
that run it over a pseudo-terminal and under Wine."""

import json
from collections import namedtuple
from pathlib import Path

Case = namedtuple("Case", "name simulator result data least_seconds")
SEQ = 37
COMMAND = b"8"
STATUS = bytes.fromhex("808182838485")


def cases():
    table = json.loads((Path(__file__).parent / "link_behaviour.json").read_text(encoding="utf-8"))
    return [Case(c["name"], c["simulator"], c["result"], None if c["data"] is None else c["data"].encode("ascii"),
                 c["least_ms"] / 1000) for c in table["cases"]]
