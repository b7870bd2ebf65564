"""Makes the release archive that a shop receives, the same bytes from any
build of the same sources.

    python3 package.py --source DIR --dist DIR --out FILE [--epoch SECONDS]

The archive holds what the build installed in --dist (the DLLs, tools,
import libraries, headers, docs/hosts.md and the examples), the changelog,
README.txt for the shop (UTF-8 with a byte-order mark, CR LF, naming the
version and the installer package's product code) and SHA256SUMS of all of
them, under the folder kelvora-<version>-win32/.
Members are sorted, each stamped with --epoch (default SOURCE_DATE_EPOCH,
else 2026-01-01) and given fixed permissions, so two builds give one archive.
"""

import argparse
import hashlib
import os
import re
import sys
import time
import uuid
import zipfile
from pathlib import Path

DELIVERED = ["Kelvora.dll", "Tamblin.dll", "kelvora-print.exe", "kelvora-send.exe", "kelvora-serve.exe", "libKelvora.a",
             "libTamblin.a", "include/kelvora.h", "include/tamblin.h", "docs/hosts.md"]
DEFAULT_EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC
# Every id of the Windows Installer package is a name in this space, so that
# it never changes.
NAMESPACE = uuid.UUID("3e0c8a4f-7d52-4b19-a6e3-0f5d2c9b1a74")


def version(source):
    match = re.search(r"project\(kelvora VERSION (\d+\.\d+\.\d+)", (source / "CMakeLists.txt").read_text())
    if not match:
        sys.exit("package: no version in CMakeLists.txt")
    return match.group(1)


def product_code(release):
    """The package's product code for `release`, as Windows lists it: what
    `msiexec /x` takes to remove that version, whichever file installed it."""
    return "{%s}" % str(uuid.uuid5(NAMESPACE, "product " + release)).upper()


def members(source, dist, release):
    """(name in the archive, bytes), in archive order."""
    files = {}
    for name in DELIVERED:
        path = dist / name
        if not path.is_file():
            sys.exit("package: %s is missing: build first (scripts/build)" % path)
        files[name] = path.read_bytes()
    examples = sorted((dist / "examples").glob("*.json"))
    if not examples:
        sys.exit("package: no examples in %s: build first (scripts/build)" % dist)
    for example in examples:
        files["examples/" + example.name] = example.read_bytes()
    files["CHANGELOG.md"] = (source / "CHANGELOG.md").read_bytes()
    shop = (source / "docs" / "shop.txt").read_text(encoding="utf-8")
    shop = shop.replace("@VERSION@", release).replace("@PRODUCTCODE@", product_code(release))
    # For every Notepad: CR LF, and a byte-order mark, without which older
    # ones read UTF-8 in the ANSI code page.
    files["README.txt"] = shop.replace("\n", "\r\n").encode("utf-8-sig")
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in sorted(files.items()))
    files["SHA256SUMS"] = sums.encode("ascii")
    return sorted(files.items())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--dist", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--epoch", type=int, default=int(os.environ.get("SOURCE_DATE_EPOCH", DEFAULT_EPOCH)))
    args = parser.parse_args()
    release = version(args.source)
    folder = "kelvora-%s-win32/" % release
    stamp = time.gmtime(max(args.epoch, 315532800))[:6]  # a zip cannot hold a time before 1980
    args.out.parent.mkdir(parents=True, exist_ok=True)
    partial = args.out.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in members(args.source, args.dist, release):
            info = zipfile.ZipInfo(folder + name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = (0o755 if name.endswith((".exe", ".dll")) else 0o644) << 16
            archive.writestr(info, data, compresslevel=9)
    partial.replace(args.out)
    print(args.out)


if __name__ == "__main__":
    main()
