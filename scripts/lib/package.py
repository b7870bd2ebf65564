"""Makes the release archive that a shop receives, the same bytes from any
build of the same sources.

    python3 package.py --source DIR --build DIR --dist DIR --out FILE
                       [--epoch SECONDS]

The archive holds what the build installed in --dist (the DLLs, tools,
import libraries, headers, docs/hosts.md and the examples), the changelog,
README.txt for the shop (UTF-8 with a byte-order mark, CR LF, naming the
version and the installer package's product code) and SHA256SUMS of all of
them, under the folder kelvora-<version>-win32/.
Members are sorted, each stamped with the release time and given fixed
permissions, so two builds give one archive. The version and the release
time are those of the release description of the Windows build tree --build
(the one that installed --dist); --epoch stamps another time.
"""

import argparse
import hashlib
import sys
import time
import uuid
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import release  # noqa: E402

DELIVERED = ["Kelvora.dll", "Tamblin.dll", "kelvora-print.exe", "kelvora-send.exe", "kelvora-serve.exe", "libKelvora.a",
             "libTamblin.a", "include/kelvora.h", "include/tamblin.h", "docs/hosts.md"]
# Every id of the Windows Installer package is a name in this space, so that
# it never changes.
NAMESPACE = uuid.UUID("3e0c8a4f-7d52-4b19-a6e3-0f5d2c9b1a74")


def product_code(version):
    """The package's product code for `version`, as Windows lists it: what
    `msiexec /x` takes to remove that version, whichever file installed it."""
    return "{%s}" % str(uuid.uuid5(NAMESPACE, "product " + version)).upper()


def members(source, dist, version):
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
    shop = shop.replace("@VERSION@", version).replace("@PRODUCTCODE@", product_code(version))
    # For every Notepad: CR LF, and a byte-order mark, without which older
    # ones read UTF-8 in the ANSI code page.
    files["README.txt"] = shop.replace("\n", "\r\n").encode("utf-8-sig")
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in sorted(files.items()))
    files["SHA256SUMS"] = sums.encode("ascii")
    return sorted(files.items())


def make(source, dist, out, version, epoch):
    """Writes the archive of `version` stamped `epoch` to `out`."""
    folder = "kelvora-%s-win32/" % version
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip cannot hold a time before 1980
    out.parent.mkdir(parents=True, exist_ok=True)
    partial = out.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in members(source, dist, version):
            info = zipfile.ZipInfo(folder + name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = (0o755 if name.endswith((".exe", ".dll")) else 0o644) << 16
            archive.writestr(info, data, compresslevel=9)
    partial.replace(out)


def arguments(parser):
    """The arguments that the archive and the installer package share; the
    release description of --build with --epoch applied."""
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True, help="the Windows build tree")
    parser.add_argument("--dist", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--epoch", type=int, help="another time than the release description's")
    args = parser.parse_args()
    try:
        found = release.read(args.build)
    except release.Unreadable as error:
        parser.exit(1, "%s: %s\n" % (parser.prog, error))
    return args, found.version, found.epoch if args.epoch is None else args.epoch


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    args, version, epoch = arguments(parser)
    make(args.source, args.dist, args.out, version, epoch)
    print(args.out)


if __name__ == "__main__":
    main()
