"""Makes the Windows Installer package that a shop receives, the same bytes
from any build of the same sources.

    python3 msi.py --source DIR --build DIR --dist DIR --out FILE
                   [--epoch SECONDS] [--version X.Y.Z]

The package (installer/kelvora.wxs, built with Debian's wixl) installs the
release archive's members into Program Files\\Kelvora\\ and kelvora-serve.exe
as the service kelvora-serve. The version and the release time are those of
the release description of the Windows build tree --build, as for the
archive (package.py); --version gives the package another version (a test's
upgrade), the files being the same.

The Start menu's shortcut to the operator's page, which wixl cannot make,
is added to its tables afterwards (SHORTCUT_ROWS).

wixl stamps the summary with the time and a random package code: it runs
with its clock fixed at --epoch, and the package code is set afterwards to
one made from the version and the files, as are the product code (from the
version) and the components' ids (from their paths). The cabinet takes the
files' times, which are --epoch too.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path
from xml.sax.saxutils import quoteattr

sys.path.insert(0, str(Path(__file__).resolve().parent))
import package  # noqa: E402

NAMESPACE = package.NAMESPACE
# Installed by hand in kelvora.wxs, with the service.
SERVICE_PROGRAM = "kelvora-serve.exe"

# The Start menu's shortcut to the operator's page: an Internet shortcut in
# the Programs menu, written at install with the HTTP port the install
# resolved, and deleted at removal (RemoveIniValues would leave the file
# with its section). wixl knows no IniFile element, so the rows are added
# after it; the service's component carries them, so they come and go with
# it. The database's code page is 1252, so that the dash of the name reads as
# one on every system.
SHORTCUT_FILE = "KELVOR~1.URL|Kelvora \u2014 receipts.url"
SHORTCUT_ROWS = [
    "CREATE TABLE `IniFile` (`IniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL LOCALIZABLE, "
    "`DirProperty` CHAR(72), `Section` CHAR(96) NOT NULL LOCALIZABLE, `Key` CHAR(128) NOT NULL LOCALIZABLE, "
    "`Value` CHAR(255) NOT NULL LOCALIZABLE, `Action` INT NOT NULL, `Component_` CHAR(72) NOT NULL "
    "PRIMARY KEY `IniFile`)",
    "INSERT INTO `IniFile` (`IniFile`, `FileName`, `DirProperty`, `Section`, `Key`, `Value`, `Action`, `Component_`) "
    "VALUES ('ReceiptsPage', '%s', 'ProgramMenuFolder', 'InternetShortcut', 'URL', 'http://127.0.0.1:[HTTPPORT]/', "
    "0, 'PrintService')" % SHORTCUT_FILE,
    "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) "
    "VALUES ('ReceiptsPage', 'PrintService', '%s', 'ProgramMenuFolder', 2)" % SHORTCUT_FILE,
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveIniValues', 3100)",
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteIniValues', 5100)",
]
CODEPAGE_TABLE = "\r\n\r\n1252\t_ForceCodepage\r\n"


def identifier(kind, name):
    """A WiX id for a path: letters, digits, dots and underscores."""
    return kind + "_" + "".join(c if c.isalnum() or c == "." else "_" for c in name)


def write_members(members, folder, epoch):
    for name, data in members:
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (epoch, epoch))


def component_lists(names):
    """files.wxi (folders, components and files under INSTALLDIR) and
    refs.wxi (the feature's references), one component a file."""
    tree = {}
    for name in names:
        node = tree
        *folders, leaf = name.split("/")
        for folder in folders:
            node = node.setdefault(folder + "/", {})
        node[leaf] = name

    refs = []

    def lines(node, depth):
        out = []
        pad = "  " * depth
        for key in sorted(node):
            value = node[key]
            if isinstance(value, dict):
                folder = key.rstrip("/")
                out.append('%s<Directory Id=%s Name=%s>' % (pad, quoteattr(identifier("dir", folder)), quoteattr(folder)))
                out.extend(lines(value, depth + 1))
                out.append("%s</Directory>" % pad)
            else:
                component = identifier("c", value)
                guid = str(uuid.uuid5(NAMESPACE, "component " + value)).upper()
                out.append('%s<Component Id=%s Guid="%s">' % (pad, quoteattr(component), guid))
                out.append('%s  <File Id=%s Name=%s Source=%s KeyPath="yes"/>'
                           % (pad, quoteattr(identifier("f", value)), quoteattr(key), quoteattr(value)))
                out.append("%s</Component>" % pad)
                refs.append('<ComponentRef Id=%s/>' % quoteattr(component))
        return out

    files = lines(tree, 0)
    wrap = lambda body: '<?xml version="1.0" encoding="utf-8"?>\n<Include>\n%s\n</Include>\n' % "\n".join(body)
    return wrap(files), wrap(refs)


def build(source, dist, out, release, epoch, version=None):
    """Writes the package of the archive of `release` (stamped `epoch`) to
    `out`, as `version` when given."""
    members = package.members(source, dist, release)
    names = [n for n, _ in members]
    if SERVICE_PROGRAM not in names:
        sys.exit("msi: %s is missing: build first (scripts/build)" % SERVICE_PROGRAM)
    version = version or release
    content = hashlib.sha256()
    for name, data in members:
        content.update(name.encode() + b"\0" + hashlib.sha256(data).digest())
    product_code = package.product_code(version)
    package_code = uuid.uuid5(NAMESPACE, "package %s %s" % (version, content.hexdigest()))
    out.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="kelvora-msi-") as work:
        work = Path(work)
        write_members(members, work, epoch)
        files, refs = component_lists(n for n in names if n != SERVICE_PROGRAM)
        (work / "files.wxi").write_text(files, encoding="utf-8")
        (work / "refs.wxi").write_text(refs, encoding="utf-8")
        partial = work / "kelvora.msi"
        # A fixed clock (UTC, stopped) for what wixl and msibuild stamp.
        clock = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
        env = dict(os.environ, TZ="UTC", FAKETIME_DONT_FAKE_MONOTONIC="1")
        fixed = ["faketime", clock]
        run = lambda *command: subprocess.run([*fixed, *command], cwd=work, env=env, check=True,
                                              stdout=subprocess.DEVNULL)
        run("wixl", "--define", "Version=" + version, "--define", "ProductCode=" + product_code.strip("{}"),
            "--includedir", str(work), "--output", str(partial), str(source / "installer" / "kelvora.wxs"))
        (work / "_ForceCodepage.idt").write_text(CODEPAGE_TABLE, encoding="ascii", newline="")
        run("msibuild", str(partial), "-i", str(work / "_ForceCodepage.idt"),
            *(arg for row in SHORTCUT_ROWS for arg in ("-q", row)))
        run("msibuild", str(partial), "-s", "Kelvora %s" % version, "Kelvora", "Intel;1033",
            "{%s}" % str(package_code).upper())
        staged = out.with_name(out.name + ".partial")
        staged.write_bytes(partial.read_bytes())
        staged.replace(out)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", help="the package's version, when not the release description's")
    args, release, epoch = package.arguments(parser)
    build(args.source.resolve(), args.dist.resolve(), args.out.resolve(), release, epoch, args.version)
    print(args.out)


if __name__ == "__main__":
    main()
