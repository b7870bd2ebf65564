"""What the printer must receive for each shipped example receipt, as
(sequence number, command bytes), with the default operator password and a
full stop as decimal separator."""

from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"


def cp1251(text):
    return text.encode("cp1251")


EXAMPLE_COMMANDS = {
    "regular.json": [
        (45, b"01,4826,1"),
        (46, cp1251("1Чај\tзеленB12.5*2")),
        (47, cp1251("1Леб\tбелA45*1")),
        (48, cp1251("1Јаболка\tB60*0.75")),
        (38, cp1251("5Платил \tD50")),
        (36, cp1251("5Платил \tP65")),
        (37, b"8"),
    ],
    "storno.json": [
        (45, b"U1,4826,1"),
        (46, cp1251("1Млеко\t1 лB58*2")),
        (47, cp1251("1Кеса\tA3*1")),
        (48, cp1251("5Вратено\t")),
        (49, b"V"),
    ],
    "discount.json": [
        (45, b"01,4826,1"),
        (46, cp1251("1Кафе\tмелено 200 гB150*2,-15")),
        (47, cp1251("1Шеќер\tB12.5*1")),
        (36, cp1251("5Платил \tP297.5")),
        (37, b"8"),
    ],
}


# How the simulator's journal shows each shipped example: its kind, the items
# as (text, text2, tax group, price, quantity, discount, amount), the
# payments as (type, amount), and the total of the items.
EXAMPLE_JOURNALS = {
    "regular.json": ("regular",
                     [("Чај", "зелен", "B", "12.5", "2", None, "25"),
                      ("Леб", "бел", "A", "45", "1", None, "45"),
                      ("Јаболка", "", "B", "60", "0.75", None, "45")],
                     [("D", "50"), ("P", "65")], "115"),
    "storno.json": ("storno",
                    [("Млеко", "1 л", "B", "58", "2", None, "116"),
                     ("Кеса", "", "A", "3", "1", None, "3")],
                    [], "119"),
    "discount.json": ("regular",
                      [("Кафе", "мелено 200 г", "B", "150", "2", "15", "300"),
                       ("Шеќер", "", "B", "12.5", "1", None, "12.5")],
                      [("P", "297.5")], "312.5"),
}
