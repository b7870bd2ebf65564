"""The host declarations as docs/hosts.md shows them: a test builds its hosts
from the document's own code blocks, so the two cannot drift apart."""

import re
from pathlib import Path

HOSTS_MD = Path(__file__).resolve().parents[2] / "docs" / "hosts.md"


def code_blocks(heading, language):
    """The code blocks in `language` of the section under `heading` (a whole
    line such as "### Delphi 7 and earlier"), up to the next heading of the
    same or a higher level."""
    text = HOSTS_MD.read_text(encoding="utf-8")
    match = re.search(r"^%s\n" % re.escape(heading), text, re.M)
    if not match:
        raise LookupError("docs/hosts.md has no section %r" % heading)
    level = heading.split(" ", 1)[0]
    section = text[match.end():]
    end = re.search(r"^#{1,%d} " % len(level), section, re.M)
    if end:
        section = section[:end.start()]
    blocks = re.findall(r"^```%s\n(.*?)^```$" % re.escape(language), section, re.M | re.S)
    if not blocks:
        raise LookupError("section %r of docs/hosts.md has no %s block" % (heading, language))
    return blocks
