"""kelvora-print through the native receipt and link libraries, over a
pseudo-terminal to the simulator: the shipped examples, files of our own,
and input that must be refused before anything reaches the port."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from expected_receipts import EXAMPLES, EXAMPLE_COMMANDS, EXAMPLE_JOURNALS, cp1251
from simulator import Simulator

BUILD = Path(os.environ["KELVORA_NATIVE_BUILD"])
TOOL = BUILD / "tools" / "print" / "kelvora-print"
RUN_TIMEOUT = 120  # a guard against a hang, not a measure
REFUSED = 2


def clean_environment(**extra):
    """This process's environment without settings that would change a
    receipt, with a full stop as decimal separator."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TAMBLIN_COM") and not k.startswith("KELVORA_")}
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra)
    return env


def item(text="Tea", **fields):
    return dict({"text": text, "tax_group": "B", "price": "1.50", "quantity": "2"}, **fields)


def regular(*items, **fields):
    return dict({"kind": "regular", "payments": {"P": "3"}, "items": list(items)}, **fields)


class PrintTool(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="kelvora-print-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def write(self, name, content):
        """A receipt file: bytes as they are, anything else as JSON."""
        path = self.folder / name
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(json.dumps(content, ensure_ascii=False), encoding="utf-8")
        return path

    def run_tool(self, *args, env=None):
        return subprocess.run([str(TOOL), *map(str, args)], env=env or clean_environment(),
                              capture_output=True, timeout=RUN_TIMEOUT)

    def assert_received(self, sim, expected):
        sim.wait_for_frames(len(expected))
        self.assertEqual(sim.commands(), expected)
        self.assertEqual(len(sim.frames()), len(expected))

    def assert_untouched(self, sim):
        self.assertEqual(sim.frames(), [])
        self.assertEqual([e for e in sim.events() if e["event"] == "opened"], [])

    def test_shipped_examples(self):
        self.assertEqual(sorted(p.name for p in EXAMPLES.glob("*.json")), sorted(EXAMPLE_COMMANDS))
        for name, expected in EXAMPLE_COMMANDS.items():
            with self.subTest(name), Simulator() as sim:
                done = self.run_tool(EXAMPLES / name, env=clean_environment(TAMBLIN_COM1=sim.device))
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assert_received(sim, expected)
                receipt = sim.wait_for_receipts(1)[0]
                self.assertEqual(
                    (receipt["kind"], receipt["complete"],
                     [(i["text"], i["text2"], i["tax_group"], i["price"], i["quantity"], i["discount"], i["amount"])
                      for i in receipt["items"]],
                     [(p["type"], p["amount"]) for p in receipt["payments"]], receipt["total"]),
                    (EXAMPLE_JOURNALS[name][0], True, *EXAMPLE_JOURNALS[name][1:]))

    def test_receipts_of_our_own(self):
        longest_text = "Я" * (220 - len("1\tB1.5*2"))  # an item line of exactly 220 bytes
        cases = [
            # name, receipt, extra arguments, COM number of the simulator, commands
            ("port from the file, tax group as a number",
             regular(item(tax_group=65), port=7), [], 7,
             [(45, b"01,4826,1"), (46, b"1Tea\tA1.5*2"), (36, cp1251("5Платил \tP3")), (37, b"8")]),
            ("--port wins over the file",
             regular(item(), port=7), ["--port", "3"], 3,
             [(45, b"01,4826,1"), (46, b"1Tea\tB1.5*2"), (36, cp1251("5Платил \tP3")), (37, b"8")]),
            ("item line of the longest length",
             regular(item(longest_text)), [], 1,
             [(45, b"01,4826,1"), (46, cp1251("1" + longest_text + "\tB1.5*2")),
              (36, cp1251("5Платил \tP3")), (37, b"8")]),
            # 1 + 214 text bytes + tab + "B" + "3" + "*" + "2": 220 bytes, with no separator in an amount.
            ("item line of exactly 220 bytes, whole amounts",
             regular(item("t" * 214, price="3")), [], 1,
             [(45, b"01,4826,1"), (46, b"1" + b"t" * 214 + b"\tB3*2"), (36, cp1251("5Платил \tP3")), (37, b"8")]),
            ("no items, payments that cancel out",
             {"kind": "regular", "payments": {"P": "10", "D": "-10"}, "items": []}, [], 1,
             [(45, b"01,4826,1"), (36, cp1251("5Платил \tP10")), (36, cp1251("5Платил\t")), (37, b"8")]),
            ("escaped text, Cyrillic tax group, smallest discount, negative quantity",
             rb'{"kind": "storno", "items": [{"text": "\u0427\u0430\u0458", "tax_group": "\u0411",'
             rb' "price": "1.50", "quantity": "-1", "discount": "0.0001"}]}', [], 1,
             [(45, b"U1,4826,1"), (46, cp1251("1Чај\tБ1.5*-1,-0.0001")), (47, cp1251("5Вратено\t")), (48, b"V")]),
        ]
        for name, receipt, args, port, expected in cases:
            with self.subTest(name), Simulator() as sim:
                path = self.write("receipt.json", receipt)
                env = clean_environment(**{f"TAMBLIN_COM{port}": sim.device})
                done = self.run_tool(*args, path, env=env)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assert_received(sim, expected)

    def test_dry_run_shows_the_receipt_and_sends_nothing(self):
        with Simulator() as sim:
            done = self.run_tool("--dry-run", "--port", "2", EXAMPLES / "discount.json",
                                 env=clean_environment(TAMBLIN_COM1=sim.device, TAMBLIN_COM2=sim.device))
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertEqual(done.stdout.decode(), "\n".join([
                "regular receipt on COM2, 2 items",
                'item 1: text "Кафе", text2 "мелено 200 г", tax group B (0x42), 150 x 2, discount 15',
                'item 2: text "Шеќер", text2 "", tax group B (0x42), 12.5 x 1',
                "payment D: 0",
                "payment P: 297.5",
                "command lengths in bytes (at most 220), by sequence number: 45: 9, 46: 28, 47: 14, 36: 15, 37: 1",
                "dry run: nothing was sent", ""]))
            self.assert_untouched(sim)

    def test_help(self):
        done = self.run_tool("--help")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith(b"usage: kelvora-print [--port N] [--dry-run] RECEIPT.json\n"))
        self.assertIn(b"Exit status:", done.stdout)

    def test_version(self):
        done = self.run_tool("--version")
        self.assertEqual((done.returncode, done.stdout), (0, b"kelvora-print %s\n" % os.environ["KELVORA_VERSION"].encode()))

    def test_output_that_cannot_be_written_is_a_failure(self):
        for args in (["--dry-run", EXAMPLES / "storno.json"], ["--help"]):
            with self.subTest(args=args[0]), open("/dev/full", "wb") as full:
                done = subprocess.run([str(TOOL), *map(str, args)], env=clean_environment(), stdout=full,
                                      stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
                self.assertEqual((done.returncode, done.stderr), (1, b"kelvora-print: the output could not be written\n"))

    def test_bad_input_is_refused_and_nothing_is_sent(self):
        too_long = "Я" * (221 - len("1\tB1.5*2"))
        cases = [
            # name, file content (None: no file), arguments before the file, message after "kelvora-print: "
            ("JSON syntax", b'{"kind": "regular",\n "items": [}', [],
             "FILE: line 2, column 12: unexpected character '}'"),
            ("Windows-1251 file", '{"kind": "storno", "items": [{"text": "Чај"}]}'.encode("cp1251"), [],
             "FILE: line 1, column 40: invalid UTF-8 (byte 0xD7); save the file as UTF-8"),
            ("not an object", [regular()], [],
             'FILE: the receipt must be a JSON object such as {"kind": "regular", ...}, not an array'),
            ("unknown field", dict(regular(), paymnets={}), [],
             'FILE: unknown field "paymnets" (the fields are kind, port, payments, items)'),
            ("no kind", {"items": []}, [], 'FILE: kind is missing (e.g. "regular" or "storno")'),
            ("unknown kind", {"kind": "sale", "items": []}, [], 'FILE: kind: "sale" is neither "regular" nor "storno"'),
            ("port zero", regular(port=0), [], "FILE: port: must be a COM port number from 1 to 255, not 0"),
            ("port as a string", regular(port="1"), [],
             "FILE: port: must be a COM port number from 1 to 255, not a string"),
            ("regular without payments", {"kind": "regular", "items": []}, [],
             'FILE: payments is missing (e.g. {"P": "10.00", "D": "0"})'),
            ("storno with payments", {"kind": "storno", "payments": {}, "items": []}, [],
             "FILE: payments: a storno receipt has no payments"),
            ("payment as a number", regular(payments={"P": 10.5}), [],
             'FILE: payments P: write the amount as a string such as "12.50", not as the number 10.5'),
            ("unknown payment type", regular(payments={"C": "1"}), [],
             'FILE: payments: unknown field "C" (the fields are P, D)'),
            ("no items", {"kind": "storno"}, [], 'FILE: items is missing (e.g. [{"text": "Tea", ...}])'),
            ("item not an object", regular(item(), "Tea"), [],
             'FILE: item 2: must be an object such as {"text": "Tea", ...}, not a string'),
            ("misspelt item field", regular(item(discout="1")), [],
             'FILE: item 1: unknown field "discout" (the fields are text, text2, tax_group, price, quantity, '
             'discount)'),
            ("emoji", regular(item(), item(text2="ok 😀")), [],
             'FILE: item 2 text2: "😀" (U+1F600, character 4) has no Windows-1251 form'),
            ("CJK", regular(item("茶")), [], 'FILE: item 1 text: "茶" (U+8336, character 1) has no Windows-1251 form'),
            ("tab in a text", regular(item("Tea\tgreen")), [],
             "FILE: item 1 text: character 4 is the control character U+0009, which a receipt line cannot carry"),
            ("zero in a text", b'{"kind": "storno", "items": [{"text": "a\\u0000b", "tax_group": "B", '
                               b'"price": "1", "quantity": "1"}]}', [],
             "FILE: item 1 text: character 2 is the control character U+0000, which a receipt line cannot carry"),
            ("no text", regular({"tax_group": "B", "price": "1", "quantity": "1"}), [],
             'FILE: item 1 text is missing (e.g. "Tea")'),
            ("five decimals", regular(item(price="1.00001")), [],
             'FILE: item 1 price: "1.00001" has more than four decimals'),
            ("quantity out of range", regular(item(quantity="922337203685477.5808")), [],
             'FILE: item 1 quantity: "922337203685477.5808" is out of range '
             '(-922337203685477.5808 to 922337203685477.5807)'),
            ("empty price", regular(item(price="")), [], 'FILE: item 1 price is empty; write an amount such as "12.50"'),
            ("decimal comma", regular(item(price="1,50")), [],
             'FILE: item 1 price: "1,50" is not an amount such as "12.50"'),
            ("negative discount", regular(item(discount="-2.50")), [],
             'FILE: item 1 discount: "-2.5" is negative; a discount is a positive amount'),
            ("the smallest negative discount", regular(item(discount="-0.0001")), [],
             'FILE: item 1 discount: "-0.0001" is negative; a discount is a positive amount'),
            ("tax group of two characters", regular(item(tax_group="AB")), [],
             'FILE: item 1 tax_group: "AB" must be one character such as "B" or a number from 32 to 255'),
            ("tax group 0", regular(item(tax_group=0)), [],
             'FILE: item 1 tax_group: 0 must be one character such as "B" or a number from 32 to 255'),
            ("tax group 256", regular(item(tax_group=256)), [],
             'FILE: item 1 tax_group: 256 must be one character such as "B" or a number from 32 to 255'),
            ("tax group as the byte of a tab", regular(item(tax_group=9)), [],
             'FILE: item 1 tax_group: 9 is the control byte 0x09, which would cut or garble the item line; '
             'use the tax-group letter, such as "B"'),
            ("tax group as the byte DEL", regular(item(tax_group=127)), [],
             'FILE: item 1 tax_group: 127 is the control byte 0x7F, which would cut or garble the item line; '
             'use the tax-group letter, such as "B"'),
            ("tax group a digit", regular(item(), item(tax_group="5")), [],
             'FILE: item 2 tax_group: "5" is a digit (0x35), which would run into the price on the item line; '
             'use the tax-group letter, such as "B"'),
            # The receipt library's own reason, with the item counted from 1.
            ("item line too long", regular(item(too_long)), [],
             "FILE: item 1: the item line is 221 bytes, more than the printer's 220"),
            # 1 + 215 text bytes + tab + "B" + "3" + "*" + "2": 221 bytes.
            ("second item's line of 221 bytes, whole amounts", regular(item(), item("t" * 215, price="3")), [],
             "FILE: item 2: the item line is 221 bytes, more than the printer's 220"),
            # What a message quotes from the input shows ESC and its kin escaped, and at most 60 characters.
            ("escape in an amount", regular(item(price="\x1b[2J1.50")), [],
             'FILE: item 1 price: "\\x1B[2J1.50" is not an amount such as "12.50"'),
            ("escape in a field name", dict(regular(), **{"\x1b[31mkind": "regular"}), [],
             'FILE: unknown field "\\x1B[31mkind" (the fields are kind, port, payments, items)'),
            ("long value cut", regular(kind="x" * 100), [],
             'FILE: kind: "' + "x" * 60 + '\u2026" is neither "regular" nor "storno"'),
            ("escape in --port", regular(), ["--port", "\x1b[2J"],
             "--port \\x1B[2J: not a COM port number from 1 to 255 (kelvora-print --help shows the usage)"),
            ("escape in an option", regular(), ["--\x1b[2J"],
             "unknown option --\\x1B[2J (kelvora-print --help shows the usage)"),
            # Notepad's "Unicode" is UTF-16: named as such, not as a stray byte.
            ("UTF-16 LE with its byte order mark", b"\xff\xfe" + json.dumps(regular()).encode("utf-16-le"), [],
             "FILE is UTF-16 (little-endian); save it as UTF-8"),
            ("UTF-16 BE with its byte order mark", b"\xfe\xff" + json.dumps(regular()).encode("utf-16-be"), [],
             "FILE is UTF-16 (big-endian); save it as UTF-8"),
            ("UTF-16 LE without a byte order mark", json.dumps(regular()).encode("utf-16-le"), [],
             "FILE is UTF-16 (little-endian); save it as UTF-8"),
            ("UTF-16 BE without a byte order mark", json.dumps(regular()).encode("utf-16-be"), [],
             "FILE is UTF-16 (big-endian); save it as UTF-8"),
            ("no such file", None, [], "cannot open FILE: No such file or directory"),
            ("no file given", None, ["--dry-run"], "no receipt file given (kelvora-print --help shows the usage)"),
            ("bad --port", regular(), ["--port", "256"],
             "--port 256: not a COM port number from 1 to 255 (kelvora-print --help shows the usage)"),
            ("unknown option", regular(), ["--copies", "2"],
             "unknown option --copies (kelvora-print --help shows the usage)"),
        ]
        with Simulator() as sim:
            env = clean_environment(TAMBLIN_COM1=sim.device)
            for name, content, args, message in cases:
                with self.subTest(name):
                    path = self.folder / "missing.json" if content is None else self.write("bad.json", content)
                    file_args = [] if name == "no file given" else [path]
                    done = self.run_tool(*args, *file_args, env=env)
                    self.assertEqual(done.returncode, REFUSED, done.stderr)
                    expected = "kelvora-print: " + message.replace("FILE", str(path)) + "\n"
                    self.assertEqual(done.stderr.decode(), expected)
                    self.assertNotIn(b"\x1b", done.stderr)
                    self.assertEqual(done.stdout, b"")
                    self.assert_untouched(sim)
            # Anything a refused run had sent would arrive before this receipt.
            done = self.run_tool(EXAMPLES / "storno.json", env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assert_received(sim, EXAMPLE_COMMANDS["storno.json"])
            self.assertEqual(len([e for e in sim.events() if e["event"] == "opened"]), 1)


if __name__ == "__main__":
    unittest.main()
