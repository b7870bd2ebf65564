"""Writes the seed corpus of the fuzz harnesses into DIR/reply_reader, DIR/frame and
DIR/request_decoder.

The reply seeds are the reply cases of the reply reader's unit tests, in the
reply harness's input encoding (reply_script.h): 0xFE escapes, FE 00 is a
read time-out, FE FE the byte 0xFE, FE 80..8F b a run of b.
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
    write(root / "frame", FRAME_SEEDS)
    write(root / "request_decoder", REQUEST_SEEDS)


if __name__ == "__main__":
    main()
