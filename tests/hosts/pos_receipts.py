"""What the POS programs of this folder send: each makes the same calls."""


def cp1251(text):
    return text.encode("cp1251")


# The regular receipt, the storno receipt, nothing for the refused one, then
# AnsiWriteCommand's "8" and WriteCommand's "J" on the port the program
# opened itself.
EXPECTED_COMMANDS = [
    (45, b"01,4826,1"),
    (46, b"1\xcb\xe5\xe1\t\xc11.5*2"),  # Леб, no second text, tax group Б (0xC1)
    (47, b"1\xd7\xe0\xbc\t\xe7\xe5\xeb\xe5\xedA12.5*0.5,-2.5"),  # Чај, зелен
    (38, cp1251("5Платил \tD2.5")),
    (36, cp1251("5Платил \tP100.25")),
    (37, b"8"),
    (45, b"U1,4826,1"),
    (46, cp1251("1Сок\t1лA45*3,-5.5")),
    (47, b"1Bag\tB10.05*1.25"),
    (48, cp1251("5Вратено\t")),
    (49, b"V"),
    (37, b"8"),
    (38, b"J"),
]

REFUSAL = "Kelvora: Redovna_smetka refused: item 1: TaxGroup has no element 1 (its last index is 0)"

# The library's settings, which the test's own environment must not leak in.
LIBRARY_VARIABLES = ("KELVORA_OPERATOR_PASSWORD", "KELVORA_TRACE_FILE")


def refusals(stderr):
    return [line for line in stderr.splitlines() if "refused" in line]
