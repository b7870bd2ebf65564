"""The simulator's journal: receipts as a person reads them, from the frames."""

import json
import os
import re
import subprocess
import sys
import unittest
from pathlib import Path

from simulator import RawPort, Simulator, default_binary, request_frame, shows_password

PAID = "5Платил".encode("cp1251")

# The receipt commands as the receipt library sends them (SEQ, command text):
# the worked item line, Cyrillic texts with a tax group in Cyrillic, and a
# discount written with a comma as the decimal separator.
REGULAR = [
    (45, b"01,4826,1"),
    (46, bytes.fromhex("315465610942312e352a32")),  # 1Tea, a tab, B1.5*2
    (47, "1Хлеб\tбелА12.5*2,-2,5".encode("cp1251")),
    (38, PAID + b" \tD5"),
    (36, PAID + b" \tP23"),
    (37, b"8"),
]
STORNO = [
    (45, b"U1,4826,1"),
    (46, "1Млеко\t1лБ65*1".encode("cp1251")),
    (47, bytes.fromhex("35c2f0e0f2e5edee09")),  # 5Вратено\t
    (48, b"V"),
]


def item(seq, text, text2, tax, price, quantity, discount, amount):
    return {"seq": seq, "text": text, "text2": text2, "tax_group": tax, "price": price, "quantity": quantity,
            "discount": discount, "amount": amount, "printed": True, "answer": "reply"}


EXPECTED = [
    {"kind": "regular", "complete": True, "end": "closing", "seqs": [45, 46, 47, 38, 36, 37],
     "opening": {"seq": 45, "printed": True, "well_formed": True},
     "items": [item(46, "Tea", "", "B", "1.5", "2", None, "3"),
               item(47, "Хлеб", "бел", "А", "12.5", "2", "2.5", "25")],
     "payments": [{"seq": 38, "type": "D", "amount": "5", "printed": True},
                  {"seq": 36, "type": "P", "amount": "23", "printed": True}],
     "refund_totals": [], "closing": {"seq": 37, "code": "8", "printed": True}, "other": [], "total": "28"},
    {"kind": "storno", "complete": True, "end": "closing", "seqs": [45, 46, 47, 48],
     "opening": {"seq": 45, "printed": True, "well_formed": True},
     "items": [item(46, "Млеко", "1л", "Б", "65", "1", None, "65")],
     "payments": [], "refund_totals": [{"seq": 47, "printed": True}],
     "closing": {"seq": 48, "code": "V", "printed": True}, "other": [], "total": "65"},
]


def without_times(receipt):
    return {key: value for key, value in receipt.items() if key not in ("opened_t", "ended_t")}


class JournalTest(unittest.TestCase):
    def test_receipts_from_their_frames(self):
        with Simulator() as sim, RawPort(sim.device) as port:
            for seq, command in REGULAR + [(50, b"X1")] + STORNO:
                port.write(request_frame(seq, command))
                port.read_frame()
            receipts = sim.wait_for_receipts(2)
            outside = [entry for entry in sim.journal() if entry["kind"] == "outside"]
            text = sim.journal_text()
            sim.stop()
            logs = {"human log": sim.stderr_text(), "journal": text,
                    "journal JSON": Path(sim.journal_json_path).read_text(encoding="utf-8"),
                    "frame texts": json.dumps([frame["text"] for frame in sim.frames()], ensure_ascii=False)}
            command_hex = [frame["command_hex"] for frame in sim.frames()]

        self.assertEqual([without_times(receipt) for receipt in receipts], EXPECTED)
        self.assertLessEqual(receipts[0]["opened_t"], receipts[0]["ended_t"])
        self.assertEqual(len(outside), 1)
        self.assertEqual((outside[0]["seq"], outside[0]["code"], outside[0]["command_hex"], outside[0]["note"]),
                         (50, "X", "5831", "unknown command"))

        for line in ("=== REGULAR RECEIPT ===", "Opening, operator password ****",
                     "Хлеб | бел", "12.5 × 2 =           25   discount 2.5", "Paid D", "Paid P",
                     "=== STORNO RECEIPT (refund) ===", "Refund total", "=== complete ===",
                     'unknown command: "X1" [58 31]'):
            self.assertIn(line, text)
        self.assertRegex(text, r"Total of the items +28\n")
        self.assertRegex(text, r"Total of the items +65\n")

        # The password shows in no text for people; the hex fields keep the
        # bytes as sent, for byte-exact checks.
        for name, shown in logs.items():
            with self.subTest(name):
                self.assertFalse(shows_password(shown, "4826"))
        self.assertIn("01,****,1", logs["frame texts"])
        self.assertEqual(command_hex[0], b"01,4826,1".hex())

    def test_a_receipt_of_the_real_receipt_library(self):
        build = Path(os.environ["KELVORA_NATIVE_BUILD"])
        host = Path(__file__).resolve().parents[1] / "receipt" / "receipt_host.py"
        cp = lambda text: text.encode("cp1251").hex()
        request = {"library": str(build / "receipt" / "libkelvora.so"), "call": "Redovna_smetka", "port": 1,
                   "payment_p": 0, "payment_d": 0,
                   "items": [[cp("Чај"), cp("зелен"), ord("Б".encode("cp1251")), 30000, 12500, 0]]}
        with Simulator() as sim:
            env = dict(os.environ, TAMBLIN_COM1=sim.device, KELVORA_OPERATOR_PASSWORD="7391", LC_ALL="C")
            subprocess.run([sys.executable, str(host), json.dumps(request)], env=env, check=True, timeout=60)
            receipt = sim.wait_for_receipts(1)[0]
            sim.stop()
            shown = sim.journal_text() + sim.stderr_text() + Path(sim.journal_json_path).read_text(encoding="utf-8")
        self.assertTrue(receipt["complete"])
        self.assertEqual(receipt["seqs"], [45, 46, 36, 37])
        self.assertEqual([(i["text"], i["text2"], i["tax_group"], i["price"], i["quantity"], i["amount"])
                          for i in receipt["items"]], [("Чај", "зелен", "Б", "1.25", "3", "3.75")])
        self.assertEqual(receipt["payments"], [{"seq": 36, "type": "none", "amount": None, "printed": True}])
        self.assertFalse(shows_password(shown, "7391"))

    def test_a_damaged_opening_does_not_show_its_password(self):
        password = "7391"
        opening = request_frame(45, b"01," + password.encode() + b",1")
        cases = [
            # name, bytes sent, the event they make
            ("SOH lost", opening[1:], "stray"),
            ("storno opening, SOH lost", request_frame(45, b"U1," + password.encode() + b",1")[1:], "stray"),
            ("noise, then an opening without SOH", b"AB\x16" + opening[1:], "stray"),
            ("check characters wrong", opening[:-2] + b"\x3f\x03", "bad_frame"),
        ]
        reported = {"stray": 0, "bad_frame": 0}
        with Simulator() as sim, RawPort(sim.device) as port:
            for name, sent, event in cases:
                # Each waits for its own report: stray bytes run on until a silence.
                port.write(sent)
                reported[event] += 1
                self.assertEqual(sim.wait_for_event(event, count=reported[event])["bytes_hex"], sent.hex(),
                                 "the JSON log's hex keeps the bytes as sent: " + name)
            sim.stop()
            shown = {"human log": sim.stderr_text()}
        for name, text in shown.items():
            with self.subTest(name):
                self.assertFalse(shows_password(text, password))
                # The hex views, read back as bytes, hold no password either.
                for run in re.findall(r"[0-9a-f]{2}(?: [0-9a-f]{2})+", text):
                    self.assertFalse(shows_password(bytes.fromhex(run).decode("latin-1"), password), run)
                self.assertGreaterEqual(text.count("** ** ** **"), reported["stray"], "masked where it stood")

    def test_refused_commands_are_not_printed(self):
        with Simulator("--fault", "nak;seq=47", "--fault", "silent;seq=37") as sim, RawPort(sim.device) as port:
            for seq, command in REGULAR:
                port.write(request_frame(seq, command))
                port.drain(0.05)
            receipt = sim.wait_for_receipts(1)[0]
            text = sim.journal_text()
        self.assertEqual([i["printed"] for i in receipt["items"]], [True, False])
        self.assertEqual(receipt["total"], "3")
        self.assertFalse(receipt["complete"])
        self.assertEqual(receipt["closing"], {"seq": 37, "code": "8", "printed": False})
        self.assertIn("[not printed: nak]", text)
        self.assertIn("INCOMPLETE: the printer did not carry out the closing", text)

    def test_a_receipt_left_open_is_written_when_the_simulator_stops(self):
        with Simulator() as sim, RawPort(sim.device) as port:
            for seq, command in REGULAR[:2]:
                port.write(request_frame(seq, command))
                port.read_frame()
            sim.wait_for_frames(2)
            self.assertEqual(sim.receipts(), [])
            self.assertEqual(sim.stop(), 0)
            receipts = sim.receipts()
        self.assertEqual([(r["kind"], r["complete"], r["end"], r["seqs"]) for r in receipts],
                         [("regular", False, "stop", [45, 46])])


if __name__ == "__main__":
    unittest.main()
