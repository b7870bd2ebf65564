"""The release description that the configure writes into every build tree
(cmake/release.cmake): the one place where the scripts, the packaging and
the tests learn the version and the release time."""

import json
import re
from dataclasses import dataclass
from pathlib import Path

FILE_NAME = "release.json"


class Unreadable(Exception):
    """The description is missing or not what the configure writes."""


@dataclass(frozen=True)
class Release:
    version: str
    # Seconds since 1970 stamped on what a shop receives.
    epoch: int


def read(tree):
    """The Release that the configure of build tree `tree` described."""
    path = Path(tree) / FILE_NAME
    try:
        fields = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise Unreadable("%s is missing: configure that tree first" % path) from None
    except ValueError as error:
        raise Unreadable("%s is no JSON: %s" % (path, error)) from None
    if not isinstance(fields, dict):
        raise Unreadable("%s holds no object" % path)
    version, epoch = fields.get("version"), fields.get("epoch")
    if not isinstance(version, str) or not re.fullmatch(r"\d+\.\d+\.\d+", version):
        raise Unreadable("%s: the version %r is not X.Y.Z" % (path, version))
    if type(epoch) is not int or epoch < 0:
        raise Unreadable("%s: the release time %r is not a number of seconds" % (path, epoch))
    return Release(version, epoch)
