"""The Windows Installer package as the tests make and read it: built by
scripts/lib/msi.py from the delivered files, its tables read with msitools'
msiinfo."""

import os
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
MAKER = SOURCE / "scripts" / "lib" / "msi.py"
# The Windows build, whose release description names the package's version.
WIN32_BUILD = Path(os.environ["KELVORA_WIN32_BUILD"])
EPOCH = 1766448000  # 2025-12-23 00:00:00 UTC


def build_msi(dist, out, version=None, epoch=EPOCH, build=WIN32_BUILD):
    """Builds the package of the files in `dist` into `out`, as the release
    description of build tree `build` says; its bytes."""
    command = [sys.executable, str(MAKER), "--source", str(SOURCE), "--build", str(build), "--dist", str(dist),
               "--out", str(out), "--epoch", str(epoch)]
    if version:
        command += ["--version", version]
    done = subprocess.run(command, capture_output=True, timeout=300)
    if done.returncode != 0:
        raise subprocess.CalledProcessError(done.returncode, command, done.stdout, done.stderr)
    return Path(out).read_bytes()


def msiinfo(*args):
    return subprocess.run(["msiinfo", *args], check=True, capture_output=True, timeout=60).stdout.decode("utf-8")


def table(msi, name):
    """The rows of table `name`, each a dict by column, in the file's order."""
    lines = msiinfo("export", str(msi), name).splitlines()
    columns = lines[0].split("\t")
    # The second line gives the columns' types, the third the table's keys.
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def tables(msi):
    return sorted(line for line in msiinfo("tables", str(msi)).splitlines() if line)


def summary(msi):
    """The summary's fields by name (Title, Revision number (UUID), ...)."""
    return dict(line.split(": ", 1) for line in msiinfo("suminfo", str(msi)).splitlines() if ": " in line)
