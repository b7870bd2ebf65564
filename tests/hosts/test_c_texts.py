"""The C texts of docs/hosts.md ("Cyrillic texts in the source"), compiled
by mingw-w64's gcc as the document says: the bytes that each literal puts in
the object file."""

import subprocess
import tempfile
import unittest
from pathlib import Path

from host_source import code_blocks

COMPILER = "i686-w64-mingw32-gcc"  # the one cmake/toolchain-i686-mingw32.cmake names
BREAD_1251 = b"\xcb\xe5\xe1\x00"
BREAD_UTF8 = b"\xd0\x9b\xd0\xb5\xd0\xb1\x00"
BREAD_500G_1251 = b"\xcb\xe5\xe1\x35\x30\x30\x67\x00"

# (options, bytes the object must hold, bytes it must not)
CASES = [
    (["-fexec-charset=CP1251"], [BREAD_1251, BREAD_500G_1251], [BREAD_UTF8]),
    # Without the option the plain literal stays UTF-8; the written-out bytes do not change.
    ([], [BREAD_UTF8, BREAD_1251, BREAD_500G_1251], []),
]


class CTexts(unittest.TestCase):
    def test_literals_come_out_as_the_document_says(self):
        (source,) = code_blocks("## Cyrillic texts in the source", "c")
        with tempfile.TemporaryDirectory(prefix="kelvora-c-texts-") as folder:
            c_file, obj = Path(folder) / "texts.c", Path(folder) / "texts.o"
            c_file.write_text(source, encoding="utf-8")
            for options, present, absent in CASES:
                with self.subTest(options=options):
                    obj.unlink(missing_ok=True)
                    subprocess.run([COMPILER, "-Wall", "-Werror", *options, "-c", str(c_file), "-o", str(obj)],
                                   check=True, timeout=60)
                    data = obj.read_bytes()
                    for text in present:
                        self.assertTrue(text in data, "no %s in the object" % text.hex(" "))
                    for text in absent:
                        self.assertFalse(text in data, "%s in the object" % text.hex(" "))

    def test_a_letter_that_windows_1251_lacks_does_not_compile(self):
        with tempfile.TemporaryDirectory(prefix="kelvora-c-texts-") as folder:
            c_file = Path(folder) / "omega.c"
            c_file.write_text('const char *omega = "\u03a9";\n', encoding="utf-8")
            run = subprocess.run([COMPILER, "-fexec-charset=CP1251", "-c", str(c_file), "-o", str(c_file) + ".o"],
                                 capture_output=True, text=True, timeout=60)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("execution character set", run.stderr)


if __name__ == "__main__":
    unittest.main()
