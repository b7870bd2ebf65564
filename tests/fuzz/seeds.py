"""Writes the seed corpus of the fuzz harnesses into DIR/reply_reader,
DIR/checked_exchange, DIR/checked_commands, DIR/frame, DIR/request_decoder, DIR/settings and DIR/json.

The reply seeds are the reply cases of the reply reader's unit tests, in the
reply harness's input encoding (reply_script.h): 0xFE escapes, FE 00 is a
read time-out, FE FE the byte 0xFE, FE 80..8F b a run of b. The checked
exchange's begin with a byte that picks SEQ (0x20 + b) and one that picks the
command code (0x21 + b), and add FE 90 n, a whole reply to the command, and
FE 91 n, one to the command before, each with n data bytes. Those of the
checked exchange over several commands begin with six: how many commands
(2 + b % 3), the first SEQ and four command codes; in their script FE 9k n
is a whole reply to command k.
"""

import shutil
import struct
import sys
from pathlib import Path

SILENCE = b"\xfe\x00"
HEAD = bytes([0x2B, 0x25, 0x38])  # LEN, SEQ, CMD
STATUS = bytes(range(0x80, 0x86))
TAIL = bytes([0x05, 0x30, 0x31, 0x32, 0x33, 0x03])  # end of body, check characters, ETX
DATA12 = b"\x31\x32"


def reply(data):
    return b"\x01" + HEAD + data + b"\x04" + STATUS + TAIL


def run(value, power):
    """`value` received 2 ** `power` times in a row (power 1 to 16)."""
    assert 1 <= power <= 16
    return bytes([0xFE, 0x7F + power, value])


REPLY_SEEDS = {
    "whole_reply": reply(DATA12),
    "silent_printer": b"",
    "syn_twice_then_reply": b"\x16" * 2 + reply(DATA12),
    "twenty_syn_then_reply": b"\x16" * 20 + reply(DATA12),
    "twenty_first_syn_ends_the_wait": b"\x16" * 21 + reply(DATA12),
    "syn_count_survives_soh": b"\x16" * 15 + b"\x01\x2b" + b"\x16" * 6 + reply(DATA12),
    "nak_then_silence": b"\x15" + SILENCE + b"\x01",
    "nak_inside_reply_is_dropped": b"\x01" + HEAD + b"\x15\x31\x32\x15\x04" + STATUS + TAIL,
    "stray_bytes_before_soh": b"ABC" + reply(DATA12),
    "no_soh_at_all": b"\x61\x62\x63\x64\x37\x38\x04" + STATUS + TAIL,
    "stops_after_status_then_silence": b"\x01" + HEAD + DATA12 + b"\x04" + STATUS + SILENCE,
    "time_out_inside_the_reply": b"\x01" + HEAD + DATA12 + SILENCE + b"\x04" + STATUS + TAIL,
    "etx_first": b"\x03",
    "seven_bytes_too_few": b"\x01" + HEAD + b"\x31\x04\x80\x03",
    "no_separator": b"\x01" + HEAD + b"\x31\x32\x33\x34\x35\x36" + TAIL,
    "etx_inside_status_ends_early": b"\x01" + HEAD + DATA12 + b"\x04\x80\x81\x03" + TAIL,
    "separator_right_before_etx": b"\x01" + HEAD + b"\x31\x32\x33\x04\x03",
    "separator_at_index_4": b"\x01" + HEAD + b"\x04" + STATUS + TAIL,
    "separator_at_index_3": b"\x01\x2b\x25\x04" + STATUS + TAIL,
    "separator_at_index_2_refused": b"\x01\x2b\x04" + STATUS + TAIL,
    "one_byte_data": reply(b"\x31"),
    "last_separator_counts": reply(b"\x31\x32\x04\x33"),
    "separator_before_soh_forgotten": b"\x61\x62\x63\x04\x01" + HEAD + b"\x31\x32\x33\x34\x03",
    "soh_restart_drops_a_first_reply": b"\x01" + HEAD + b"\x39\x04" + reply(DATA12),
    "byte_fe_in_the_data": reply(b"\x31\xfe\xfe\x32"),
    "ends_at_the_255th_stored_byte": (b"\x01" + HEAD + b"\x31\x04" + STATUS).ljust(255, b"A") + b"B",
    "endless_nak": run(0x15, 16) + run(0x15, 10),
    "endless_soh": run(0x01, 16) + run(0x01, 10),
    "syn_run_ends_at_the_twenty_first": run(0x16, 5) + reply(DATA12),
    "run_fills_the_area": b"\x01" + HEAD + b"\x31\x04" + STATUS + run(0x41, 8),
}


SEQ_25_CLOSE = bytes([0x05, 0x17])  # SEQ 0x25, command "8"
OURS = b"\xfe\x90\x04"
EARLIER = b"\xfe\x91\x02"
# The reply to "8" with SEQ 0x25 and data "0001", written out by hand.
OURS_BY_HAND = bytes([0x01, 0x2F, 0x25, 0x38, 0x30, 0x30, 0x30, 0x31, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85,
                      0x05, 0x30, 0x34, 0x36, 0x35, 0x03])

CHECKED_SEEDS = {
    "its_reply": SEQ_25_CLOSE + OURS,
    "its_reply_by_hand": SEQ_25_CLOSE + OURS_BY_HAND,
    "stray_soh": SEQ_25_CLOSE + b"\x01" + OURS,
    "stray_soh_and_short_len": SEQ_25_CLOSE + b"\x01\x2f" + OURS_BY_HAND,
    "stray_soh_and_long_len": SEQ_25_CLOSE + b"\x01\xff" + OURS_BY_HAND,
    "stray_frame_start": SEQ_25_CLOSE + b"\x01\x3f\x25\x38" + OURS,
    "earlier_reply_first": SEQ_25_CLOSE + EARLIER + OURS,
    "stray_len_then_earlier_reply": SEQ_25_CLOSE + b"\x01\x50" + EARLIER + OURS,
    "syn_and_nak_first": SEQ_25_CLOSE + b"\x16\x16\x15" + OURS,
    "stray_len_swallows_syn": SEQ_25_CLOSE + b"\x01\x40" + b"\x16" * 21,
    "stray_len_then_nak": SEQ_25_CLOSE + b"\x01\x40\x15" + SILENCE,
    "seq_20_stray_len": bytes([0x00, 0x17]) + b"\x01\x40" + OURS,
    "seq_ff_stray_len": bytes([0xDF, 0x17]) + b"\x01\xff" + OURS,
    "seq_80_other_code": bytes([0x60, 0x10]) + b"\x01" + OURS,
    "reply_cut_short": SEQ_25_CLOSE + OURS_BY_HAND[:12] + SILENCE + OURS_BY_HAND,
    "endless_soh_and_len": SEQ_25_CLOSE + b"\x01\xff" * 700 + OURS,
    "endless_noise": SEQ_25_CLOSE + run(0x41, 11) + OURS,
}


# Two commands "8", SEQ 0x25 and 0x26; four with "8", "1", "2" and "3".
TWO_CLOSES = bytes([0x00, 0x05, 0x17, 0x17, 0x17, 0x17])
FOUR_COMMANDS = bytes([0x02, 0x05, 0x17, 0x10, 0x11, 0x12])
FIRST, SECOND = b"\xfe\x90\x04", b"\xfe\x91\x04"

COMMANDS_SEEDS = {
    "each_its_reply": TWO_CLOSES + SILENCE + FIRST + SILENCE + SECOND,
    "a_late_reply_discarded": TWO_CLOSES + SILENCE + SILENCE + FIRST + SILENCE + SECOND,
    "a_late_reply_after_the_discard": TWO_CLOSES + SILENCE * 3 + FIRST + SECOND,
    "a_reply_split_by_a_time_out": TWO_CLOSES + SILENCE + OURS_BY_HAND[:12] + SILENCE + OURS_BY_HAND[12:] + SILENCE
    + SECOND,
    "replies_run_together": TWO_CLOSES + SILENCE + FIRST + SECOND + SILENCE + SILENCE,
    "four_commands": FOUR_COMMANDS + SILENCE + FIRST + SILENCE + SECOND + SILENCE + b"\xfe\x92\x00" + SILENCE
    + b"\xfe\x93\x07",
    "busy_then_the_reply": TWO_CLOSES + SILENCE + FIRST + SILENCE + b"\x16" * 20 + SECOND,
}


def frame_input(seq, command):
    return struct.pack("<i", seq) + command


FRAME_SEEDS = {
    "close_receipt": frame_input(0x25, b"8"),
    "opening_command": frame_input(45, b"01,4826,1"),
    "item_line_nibble_above_nine": frame_input(0x2E, b"1Tea\tB1.5*2"),
    "cyrillic_bytes_summed_unsigned": frame_input(0x24, b"5\xcf\xeb\xe0\xf2\xe8\xeb\t"),
    "longest_command": frame_input(0x31, b"1" + b"A" * 219),
    "command_of_221_bytes": frame_input(0x31, b"1" + b"A" * 220),
    "high_bytes_all_the_way": frame_input(0x7F, b"\xff" * 220),
    "empty_command": frame_input(0x25, b""),
    "null_command": b"\x25",
    "text_after_the_terminator": frame_input(0x25, b"8\x00ignored"),
    "seq_zero": frame_input(0, b"8"),
    "seq_256_low_byte_zero": frame_input(256, b"8"),
    "seq_minus_256": frame_input(-256, b"8"),
    "seq_high_bits_set": frame_input(0x7FFFFF25, b"8"),
}


CLOSE = bytes([0x01, 0x24, 0x25, 0x38, 0x05, 0x30, 0x30, 0x38, 0x36, 0x03])
ITEM = bytes([0x01, 0x2E, 0x2E, 0x31, 0x54, 0x65, 0x61, 0x09, 0x42, 0x31, 0x2E, 0x35, 0x2A, 0x32, 0x05, 0x30, 0x32,
              0x3E, 0x37, 0x03])
PAID = bytes([0x01, 0x2B, 0x24, 0x35, 0xCF, 0xEB, 0xE0, 0xF2, 0xE8, 0xEB, 0x09, 0x05, 0x30, 0x35, 0x3F, 0x31, 0x03])

REQUEST_SEEDS = {
    "close": CLOSE,
    "item_line": ITEM,
    "cyrillic": PAID,
    "two_frames": CLOSE + ITEM,
    "cut": ITEM[:15],
    "no_soh": b"\x02" + CLOSE[1:],
    "len_below_shortest": CLOSE[:1] + b"\x23" + CLOSE[2:],
    "len_too_high": CLOSE[:1] + b"\x25" + CLOSE[2:] + b"\x00",
    "no_end_of_body": CLOSE[:4] + b"\x06" + CLOSE[5:],
    "check_characters": ITEM[:17] + b"\x3f" + ITEM[18:],
    "len_ff": b"\x01\xff" + b"\x41" * 227,
}


INI = "[Kelvora]\r\nOperatorPassword=1234\r\nTraceFile=C:\\Kelvora\\trace.log\r\n"


def utf16(text, order):
    return text.encode("utf-16-le" if order == "le" else "utf-16-be")


SETTINGS_SEEDS = {
    "ansi": INI.encode("ascii"),
    "utf8_with_mark": b"\xef\xbb\xbf" + INI.encode("ascii"),
    "utf16_le_with_mark": b"\xff\xfe" + utf16(INI, "le"),
    "utf16_be_with_mark": b"\xfe\xff" + utf16(INI, "be"),
    "utf16_le_without_mark": utf16(INI, "le"),
    "utf16_be_without_mark": utf16(INI, "be"),
    "utf16_outside_ascii": b"\xff\xfe" + utf16("; Поставки\r\n" + INI, "le"),
    "utf16_odd_length": b"\xff\xfe" + utf16(INI, "le") + b"\x00",
    "zero_bytes_on_both_sides": b"[Kelvora]\x00\x00\r\nOperatorPassword=1234",
    "zero_character": b"\xff\xfe" + utf16("[Kelvora]\0", "le"),
    "comments_and_other_sections": b"; OperatorPassword=1111\n# OperatorPassword=2222\n[Other]\n"
                                   b"OperatorPassword=3333\n[ kelvora ]\n  operatorpassword =  4444  \n",
    "first_key_wins": b"[Kelvora]\nOperatorPassword=5555\nOperatorPassword=6666\n",
    "lone_cr_line_ends": b"[Kelvora]\rOperatorPassword=7788\rTraceFile=t.log\r",
    "password_not_four_digits": b"[Kelvora]\nOperatorPassword=12a45\n",
    "empty_password": b"[Kelvora]\nOperatorPassword=\n",
    "quoted_trace_file": b'[Kelvora]\nTraceFile="C:\\Program Files\\Kelvora\\trace.log"\n',
    "section_without_close": b"[Kelvora\nOperatorPassword=9999\n",
    "empty": b"",
}


RECEIPT = """{
  "kind": "regular",
  "port": 1,
  "payments": {"P": "65.00", "D": "50.00"},
  "items": [
    {"text": "Чај", "text2": "зелен", "tax_group": "B", "price": "12.50", "quantity": "2"},
    {"text": "Јаболка", "tax_group": 66, "price": "60.00", "quantity": "0.75", "discount": "5.00"}
  ]
}
"""

RECEIPT_HEAD = b'{"kind": "regular", "payments": {"P": "1", "D": "0"}, "items": ['

JSON_SEEDS = {
    "receipt": RECEIPT.encode("utf-8"),
    "receipt_with_mark": b"\xef\xbb\xbf" + RECEIPT.encode("utf-8"),
    "storno": b'{"kind": "storno", "port": 255, "items": [{"text": "Tea", "tax_group": "A", "price": "1", '
              b'"quantity": "1"}]}',
    "escapes": b'{"a": "\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u00e9\\ud83d\\ude00", "b": [1, -0, 2.5e-3, true, null]}',
    "journal_line": b'{"seq":37,"command":"8","amounts":[1250,-3],"receipt":{"open":false},"note":null}',
    "lone_surrogate": b'{"a": "\\ud800"}',
    "duplicate_names": b'{"a": 1, "a": 2}',
    "nested_64": b"[" * 64 + b"]" * 64,
    "nested_65": b"[" * 65 + b"]" * 65,
    "invalid_utf8": b'{"text": "\xc0\xaf"}',
    "control_in_string": b'{"text": "a\tb"}',
    "trailing_comma": b'{"a": 1,}',
    "leading_zero": b"[01]",
    "text_after_value": b"{} {}",
    "item_with_control_escape": RECEIPT_HEAD + b'{"text": "a\\u0009b", "tax_group": "B", "price": "1", '
                                b'"quantity": "1"}]}',
    "number_as_amount": RECEIPT_HEAD + b'{"text": "Tea", "tax_group": "B", "price": 1.5, "quantity": "1"}]}',
    "tax_group_as_number": RECEIPT_HEAD + b'{"text": "Tea", "tax_group": 9, "price": "1", "quantity": "1"}]}',
    "every_control_escape": ("{" + ", ".join('"k%d": "\\u%04x"' % (c, c) for c in list(range(0x20)) + [0x7F]) + "}").encode(),
    "empty": b"",
}


def write(directory, seeds):
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: seeds.py DIR")
    root = Path(sys.argv[1])
    write(root / "reply_reader", REPLY_SEEDS)
    write(root / "checked_exchange", CHECKED_SEEDS)
    write(root / "checked_commands", COMMANDS_SEEDS)
    write(root / "frame", FRAME_SEEDS)
    write(root / "request_decoder", REQUEST_SEEDS)
    write(root / "settings", SETTINGS_SEEDS)
    write(root / "json", JSON_SEEDS)


if __name__ == "__main__":
    main()
