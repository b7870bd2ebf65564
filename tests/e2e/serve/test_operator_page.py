"""The operator's page in headless Chromium, driven through Debian's
python3-selenium and chromium-driver: two receipts cut off by a kill are
listed in doubt and settled by clicking their buttons, one in English and
one in Macedonian (the browser's Accept-Language). The screenshots are kept
in the build tree as the test's artefacts (serve-page-screenshots/).

Skipped, saying why, only when chromium-driver cannot start here (a
sandbox that refuses the browser)."""

import os
import shutil
import tempfile
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import test_serve_native as native
from simulator import Simulator
from test_status_page import browser_environment

SCREENSHOTS = native.BUILD / "serve-page-screenshots"
CHROMEDRIVER = shutil.which("chromedriver")
WAIT_TIMEOUT = 120  # a guard against a hang, not a measure


class OperatorPage(native.ServeTest):
    def browser(self, language):
        """Headless Chromium asking for pages in `language`, or a skip when
        chromium-driver cannot start here."""
        self.assertIsNotNone(CHROMEDRIVER, "Debian's chromium-driver is missing (scripts/lib/common.sh installs it)")
        options = webdriver.ChromeOptions()
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--hide-scrollbars", "--window-size=1000,1400", "--lang=%s" % language,
                         "--user-data-dir=%s" % tempfile.mkdtemp(prefix="profile-", dir=self.folder)):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {"intl.accept_languages": language})
        try:
            driver = webdriver.Chrome(service=DriverService(CHROMEDRIVER, env=browser_environment()), options=options)
        except WebDriverException as failure:
            self.skipTest("chromium-driver cannot start Chromium here: %s" % failure.msg)
        self.addCleanup(driver.quit)
        return driver

    def shot(self, driver, name):
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        path = SCREENSHOTS / ("%s.png" % name)
        path.unlink(missing_ok=True)
        self.assertTrue(driver.save_screenshot(str(path)), path)
        self.assertGreater(path.stat().st_size, 1000, path)

    def settle(self, driver, base, id, button, note=None):
        """Opens the overview, clicks `button` (printed, not_printed) of
        `id`'s receipt in doubt and waits for its page."""
        driver.get(base + "/")
        section = driver.find_element(By.ID, "doubt-" + id)
        self.assertIn("01,****,1", section.text)
        if note is not None:
            section.find_element(By.NAME, "note").send_keys(note)
        section.find_element(By.CSS_SELECTOR, "button." + button).click()
        WebDriverWait(driver, WAIT_TIMEOUT).until(lambda d: d.current_url == base + "/receipts/" + id)
        return driver.find_element(By.ID, "resolution").text

    def test_receipts_in_doubt_settled_by_their_buttons_in_both_languages(self):
        english, macedonian = self.browser("en-US"), self.browser("mk")
        with Simulator("--fault", "delay=300") as sim:
            native.Crash.cut_off(self, sim, "cut-en", 1)
            native.Crash.cut_off(self, sim, "cut-mk", 2)
            sent = len(sim.frames())
            with self.service(sim.device) as service:
                base = "http://127.0.0.1:%d" % service.port
                # The same pages as the browser gets, held to the API document.
                status, headers, page = service.get("/", headers={"Accept-Language": "mk;q=0.9, en;q=0.5"})
                self.assertEqual((status, headers["content-language"], headers["vary"]), (200, "mk", "Accept-Language"))
                self.assertLess(page.index(b'id="doubt-cut-mk"'), page.index(b'id="receipts"'))

                english.get(base + "/")
                self.assertEqual(english.find_element(By.TAG_NAME, "html").get_attribute("lang"), "en")
                self.assertIn("Receipts in doubt", english.page_source)
                self.shot(english, "overview-en")
                shown = self.settle(english, base, "cut-en", "printed")
                self.assertIn("An operator settled it as printed", shown)
                self.shot(english, "settled-en")
                status, _, answer = service.get("/v1/receipts/cut-en")
                self.assertEqual((status, answer["state"], answer["resolution"]["printed"]), (200, "printed", True))

                macedonian.get(base + "/")
                self.assertEqual(macedonian.find_element(By.TAG_NAME, "html").get_attribute("lang"), "mk")
                self.assertEqual(macedonian.find_elements(By.ID, "doubt-cut-en"), [])
                self.assertIn("Сметки под сомнеж", macedonian.page_source)
                self.shot(macedonian, "overview-mk")
                note = "хартијата се заглави"
                shown = self.settle(macedonian, base, "cut-mk", "not_printed", note)
                self.assertIn("Операторот одлучи дека не е испечатена", shown)
                self.assertIn(note, shown)
                self.shot(macedonian, "settled-mk")
                status, _, answer = service.get("/v1/receipts/cut-mk")
                self.assertEqual((status, answer["state"], answer["resolution"]["printed"], answer["resolution"]["note"]),
                                 (200, "in_doubt", False, note))
                macedonian.get(base + "/")
                self.assertIsNotNone(macedonian.find_element(By.ID, "none-in-doubt"))

                # What the form refuses: another site's page, and a second decision.
                form = {"Content-Type": "application/x-www-form-urlencoded"}
                status, _, answer = service.request("POST", "/receipts/cut-mk/resolution", b"printed=true",
                                                    headers=dict(form, Origin="https://evil.example"))
                self.assertEqual(status, 403, answer)
                status, _, answer = service.request("POST", "/receipts/cut-en/resolution", b"printed=false",
                                                    headers=dict(form, Origin=base))
                self.assertEqual(status, 409, answer)
                self.assertIn("a decision is not changed", answer["error"])
                self.assertEqual(service.get("/receipts/no-such-receipt")[0], 404)
            # Nothing was sent again.
            self.assertEqual(len(sim.frames()), sent)


if __name__ == "__main__":
    unittest.main()
