"""The settings table of tools/serve/README.md held against the program's
own `--help`: each key beside the flag that overrides it, and each number
the README gives as a default said by the flag's help too, so that neither
text can drift from the other when a setting is added or changed."""

import os
import re
import subprocess
import unittest
from pathlib import Path

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
SERVE = BUILD / "tools" / "serve" / "kelvora-serve"
README = Path(__file__).resolve().parents[3] / "tools" / "serve" / "README.md"
RUN_TIMEOUT = 60  # a guard against a hang, not a measure

# A row of the table: | `Key` | `--flag ARG` | default | what it is |
ROW = re.compile(r"^\| `(?P<key>[A-Za-z]+)` \| (?:`(?P<flag>--[a-z-]+)(?: [A-Z]+)?`)? \| (?P<default>[^|]*) \|")
# An option of --help: two spaces, the flag, its argument, then `Key:` when a key has one.
OPTION = re.compile(r"^  (?P<flag>--[a-z-]+)(?: [A-Z]+)?\s+(?:(?P<key>[A-Z][A-Za-z]+): )?")


def readme_rows(text):
    section = text.split("\n## Settings\n", 1)[1].split("\n## ", 1)[0]
    return [match.groupdict() for match in map(ROW.match, section.splitlines()) if match]


def help_options(text):
    """Each option of --help with the whole text of its entry, continuation lines joined."""
    options = []
    for line in text.splitlines():
        match = OPTION.match(line)
        if match:
            options.append(dict(match.groupdict(), text=line[match.end():]))
        elif options and line.startswith(" " * 10):
            options[-1]["text"] += " " + line.strip()
        elif options and not line.strip():
            break
    return options


class ReadmeSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run = subprocess.run([SERVE, "--help"], capture_output=True, timeout=RUN_TIMEOUT, check=True)
        cls.options = help_options(run.stdout.decode())
        cls.rows = readme_rows(README.read_text(encoding="utf-8"))

    def test_each_key_has_the_flag_that_help_names_for_it(self):
        self.assertGreater(len(self.rows), 5, "the README's settings table was not found")
        in_readme = {(row["key"], row["flag"]) for row in self.rows if row["flag"]}
        in_help = {(option["key"], option["flag"]) for option in self.options if option["key"]}
        self.assertEqual(in_help, in_readme)

    def test_each_default_number_of_the_readme_is_the_one_help_gives(self):
        by_flag = {option["flag"]: option["text"] for option in self.options}
        for row in self.rows:
            default = row["default"].strip()
            if not row["flag"] or not re.fullmatch(r"\d+", default):
                continue
            with self.subTest(key=row["key"]):
                self.assertRegex(by_flag[row["flag"]], r"\(default %s\b" % default)


if __name__ == "__main__":
    unittest.main()
