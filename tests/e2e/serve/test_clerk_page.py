"""The receipt's page as a clerk reads it, in headless Chromium (Debian's
python3-selenium and chromium-driver), in English and Macedonian, the
service on the till's time zone (TZ=Europe/Skopje): a receipt the printer
went silent on after its item line (incomplete: its payment and its closing
got no reply); two receipts cut off by a kill (in doubt), one settled as
printed and one as not printed, the second decision from a tab opened
before refused, and the one not printed posted again and printed anew. Each
page's words are held to what went out (the journal's answer), to the
items and total posted, and to the local time of the receipt's UTC. The
screenshots are kept under the build tree (serve-page-screenshots/).

Skipped, saying why, only when chromium-driver cannot start here."""

import unittest
from datetime import datetime
from zoneinfo import ZoneInfo

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import test_serve_native as native
from simulator import Simulator
from test_operator_page import WAIT_TIMEOUT, PageBrowser

ZONE = "Europe/Skopje"

# The tea receipt's commands as the page shows them: the password masked, a
# tab as its mark.
TEA_SHOWN = [("45", "01,****,1"), ("46", "1Tea→B1.5*2"), ("36", "5Платил →P3"), ("37", "8")]

WORDS = {
    "en": {"accepted": "went out, accepted", "no_reply": "went out, no acceptable reply: ",
           "not_whole": "did not go out whole: ", "not_known": "not known to have gone out",
           "reasons": {"no reply": "no reply", "not written": "not written"}},
    "mk": {"accepted": "излезе, прифатена", "no_reply": "излезе, без прифатлив одговор: ",
           "not_whole": "не излезе цела: ", "not_known": "не се знае дали излезе",
           "reasons": {"no reply": "нема одговор", "not written": "не е запишана"}},
}


def local_time(utc):
    """`utc` ("2027-01-03T18:12:09.066Z") as the till shows it in ZONE."""
    moment = datetime.fromisoformat(utc.replace("Z", "+00:00")).astimezone(ZoneInfo(ZONE))
    minutes = int(moment.utcoffset().total_seconds()) // 60
    return "%s (UTC%s%02d:%02d)" % (moment.strftime("%d.%m.%Y %H:%M:%S"), "+" if minutes >= 0 else "-",
                                    abs(minutes) // 60, abs(minutes) % 60)


class ClerkPage(PageBrowser):
    def service(self, device, *args, **extra):
        return super().service(device, *args, TZ=ZONE, **extra)

    def rows(self, element):
        """The commands' table under `element`: (number, command, what became of it) a row."""
        table = element.find_element(By.CLASS_NAME, "commands")
        return [tuple(cell.text for cell in row.find_elements(By.TAG_NAME, "td")[:3])
                for row in table.find_elements(By.CSS_SELECTOR, "tbody tr")]

    def expected_rows(self, language, answer):
        """The rows the page owes `answer` (the journal's account): each
        command that went out as it fared, then those of the tea receipt that
        no record says went out."""
        words = WORDS[language]
        rows = []
        for (number, shown), command in zip(TEA_SHOWN, answer["commands"]):
            self.assertEqual((str(command["SequenceNumber"]), command["text"].replace("\t", "→")), (number, shown))
            if command["result"] == 0:
                fate = words["accepted"]
            else:
                fate = words["no_reply" if command["written"] else "not_whole"] + words["reasons"][command["reason"]]
            rows.append((number, shown, fate))
        if answer["state"] == "in_doubt":
            rows += [(number, shown, words["not_known"]) for number, shown in TEA_SHOWN[len(rows):]]
        return rows

    def assert_the_receipt(self, driver, mark):
        """The tea receipt: its item, 2 x 1.50, its line amount and total,
        paid with P; `mark` the language's decimal mark."""
        total = "3" + mark + "00"
        items = driver.find_element(By.CLASS_NAME, "items").find_elements(By.CSS_SELECTOR, "tbody td")
        self.assertEqual([cell.text for cell in items], ["Tea", "2", "1" + mark + "50", "", total])
        self.assertEqual(driver.find_element(By.ID, "total").text, total)
        self.assertEqual(driver.find_element(By.ID, "payment-p").text, total)

    def assert_received(self, driver, answer):
        received = driver.find_element(By.CSS_SELECTOR, "dl.service time, h2 time")
        self.assertEqual(received.text, local_time(answer["received"]))
        self.assertEqual(received.get_attribute("datetime"), answer["received"])
        self.assertEqual(received.get_attribute("title"),
                         answer["received"][:10] + " " + answer["received"][11:19] + " UTC")

    def test_each_receipt_as_it_happened_in_both_languages(self):
        english, macedonian = self.browser("en-US"), self.browser("mk")
        # The printer goes silent after the item line: the payment and the
        # closing go out and get no reply.
        with Simulator("--fault", "silent;seq=36", "--fault", "silent;seq=37") as silent:
            with self.service(silent.device) as service:
                status, _, answer = service.post(native.tea("silent"))
                self.assertEqual((status, answer["state"]), (200, "incomplete"))
        with Simulator("--fault", "delay=300") as sim:
            sent = self.cut_off_two(sim, "clerk-en", "clerk-mk")
            with self.service(sim.device) as service:
                self.service_now = service
                base = "http://127.0.0.1:%d" % service.port

                # The overview lists all three as needing a person.
                english.get(base + "/")
                for id in ("doubt-clerk-en", "doubt-clerk-mk", "incomplete-silent"):
                    self.assertEqual(len(english.find_elements(By.ID, id)), 1, id)
                self.assertEqual(english.find_elements(By.ID, "none-in-doubt"), [])

                # Incomplete: the closing got no reply, so the printer may
                # hold the receipt open; never printed again under its id.
                _, _, answer = service.get("/v1/receipts/silent")
                for driver, language, mark in ((english, "en", "."), (macedonian, "mk", ",")):
                    driver.get(base + "/receipts/silent")
                    self.assertEqual(self.rows(driver), self.expected_rows(language, answer))
                    self.assert_the_receipt(driver, mark)
                    self.assert_received(driver, answer)
                    self.shot(driver, "incomplete-closing-no-reply-" + language)
                closing = english.find_element(By.ID, "closing").text
                self.assertEqual(closing, "The closing (the last command) went out, but no acceptable reply came: no reply.")
                to_do = english.find_element(By.CLASS_NAME, "to-do").text
                self.assertIn("never printed again under its id", to_do)
                self.assertIn("finish or cancel the receipt the printer holds open", to_do)
                self.assertIn("under a new id", to_do)
                self.assertIn("нема одговор", macedonian.find_element(By.ID, "closing").text)
                self.assertIn("под нова ознака", macedonian.find_element(By.CLASS_NAME, "to-do").text)

                # In doubt: the commands no record tells of, and the closing
                # among them.
                for driver, language, id, mark in ((english, "en", "clerk-en", "."), (macedonian, "mk", "clerk-mk", ",")):
                    _, _, answer = service.get("/v1/receipts/" + id)
                    self.assertEqual(answer["state"], "in_doubt")
                    driver.get(base + "/receipts/" + id)
                    section = driver.find_element(By.ID, "doubt-" + id)
                    expected = self.expected_rows(language, answer)
                    self.assertEqual(expected[-1], ("37", "8", WORDS[language]["not_known"]))
                    self.assertEqual(self.rows(section), expected)
                    self.assert_the_receipt(driver, mark)
                    self.assert_received(driver, answer)
                    self.shot(driver, "in-doubt-cut-off-" + language)
                self.assertIn("No record says that the closing (the last command) went out",
                              english.find_element(By.ID, "closing").text)

                # Settled as printed: read back, with what follows.
                self.settle(english, base, "clerk-en", "printed")
                _, _, answer = service.get("/v1/receipts/clerk-en")
                self.assertEqual(english.find_element(By.ID, "headline").text, "Settled as printed by an operator.")
                self.assertIn(local_time(answer["resolution"]["at"]), english.find_element(By.ID, "resolution").text)
                self.assertIn("never sent again", english.find_element(By.ID, "next").text)
                # The decision tells nothing of what went out: the commands
                # stay as the records have them.
                self.assertIn("No record says that the closing", english.find_element(By.ID, "closing").text)
                self.assertEqual(self.rows(english), self.expected_rows("en", dict(answer, state="in_doubt")))
                self.shot(english, "settled-printed-en")

                # An old tab holds the confirmation of "printed" on clerk-mk;
                # another settles it as not printed; the old tab's confirm
                # is refused, saying how and when it was settled.
                macedonian.get(base + "/")
                macedonian.find_element(By.ID, "doubt-clerk-mk").find_element(By.CSS_SELECTOR, "button.printed").click()
                WebDriverWait(macedonian, WAIT_TIMEOUT).until(lambda d: "/receipts/clerk-mk/confirm?" in d.current_url)
                old_tab = macedonian.current_window_handle
                macedonian.switch_to.new_window("tab")
                self.settle(macedonian, base, "clerk-mk", "not_printed", "хартијата се заглави")
                _, _, answer = service.get("/v1/receipts/clerk-mk")
                settled_at = local_time(answer["resolution"]["at"])
                self.assertEqual(macedonian.find_element(By.ID, "headline").text, "Операторот одлучи: не е испечатена.")
                self.assertIn(settled_at, macedonian.find_element(By.ID, "resolution").text)
                self.assertIn("Касата може повторно да ја испрати истата ознака",
                              macedonian.find_element(By.ID, "next").text)
                self.shot(macedonian, "settled-not-printed-mk")
                macedonian.switch_to.window(old_tab)
                macedonian.find_element(By.ID, "confirm").click()
                WebDriverWait(macedonian, WAIT_TIMEOUT).until(lambda d: d.find_elements(By.ID, "refused"))
                refused = macedonian.find_element(By.ID, "refused").text
                self.assertIn("Оваа сметка е веќе одлучена, како „не е испечатена“, во " + settled_at, refused)
                self.assertEqual(macedonian.find_element(By.LINK_TEXT, "Назад кон сметката").get_attribute("href"),
                                 base + "/receipts/clerk-mk")
                self.shot(macedonian, "stale-second-decision-mk")
                _, _, answer = service.get("/v1/receipts/clerk-mk")
                self.assertEqual((answer["state"], answer["resolution"]["printed"]), ("in_doubt", False))

                # Posted again, it prints anew, and its page shows the new
                # attempt.
                status, _, answer = service.post(native.tea("clerk-mk"))
                self.assertEqual((status, answer["state"], answer["replay"]), (200, "printed", False))
                macedonian.get(base + "/receipts/clerk-mk")
                self.assertEqual(macedonian.find_element(By.ID, "headline").text,
                                 "Испечатена: печатачот ја прифати секоја команда, и затворањето.")
                self.assertEqual(self.rows(macedonian), [(n, t, WORDS["mk"]["accepted"]) for n, t in TEA_SHOWN])
                self.assert_received(macedonian, answer)
            # Only the receipt posted again was sent since.
            self.assertEqual(len(sim.frames()), sent + 4)


if __name__ == "__main__":
    unittest.main()
