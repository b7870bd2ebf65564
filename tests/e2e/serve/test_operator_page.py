"""The operator's page in headless Chromium, driven through Debian's
python3-selenium and chromium-driver: two receipts cut off by a kill are
listed in doubt and settled by clicking their buttons and confirming, one in
English and one in Macedonian (the browser's Accept-Language); before that,
a page of another loopback origin that asks for a double click where a
button of the receipt's page sits settles nothing. The screenshots are kept
in the build tree as the test's artefacts (serve-page-screenshots/).

Skipped, saying why, only when chromium-driver cannot start here (a
sandbox that refuses the browser)."""

import os
import shutil
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import test_serve_native as native
from simulator import Simulator
from test_status_page import browser_environment

SCREENSHOTS = native.BUILD / "serve-page-screenshots"
CHROMEDRIVER = shutil.which("chromedriver")
WAIT_TIMEOUT = 120  # a guard against a hang, not a measure


class OtherSite:
    """Another origin on the loopback: a tiny HTTP server on a port of its
    own that answers every GET with `page`."""

    def __init__(self, page):
        body = page.encode()

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def click_at(driver, x, y):
    """A click at (x, y) of the window, on whatever page it shows then; the
    driver returns once a navigation the click started has ended."""
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(int(x), int(y))
    actions.pointer_action.click()
    actions.perform()


class PageBrowser(native.ServeTest):
    """Headless Chromium on the service's pages, its screenshots and the two
    steps of a decision; no tests of its own."""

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

    def cut_off_two(self, sim, first, second):
        """tea(`first`) and tea(`second`) each cut off by a kill while `sim`
        takes it: both in doubt. The frames sent by then."""
        native.Crash.cut_off(self, sim, first, 1)
        native.Crash.cut_off(self, sim, second, 2)
        return len(sim.frames())

    def settle(self, driver, base, id, button, note=None):
        """Opens the overview, clicks `button` (printed, not_printed) of
        `id`'s receipt in doubt, confirms on the page it leads to and waits
        for the receipt's page. What the confirmation said the choice does,
        and then what the receipt's page says of the decision."""
        driver.get(base + "/")
        section = driver.find_element(By.ID, "doubt-" + id)
        self.assertIn("01,****,1", section.text)
        section.find_element(By.CSS_SELECTOR, "button." + button).click()
        WebDriverWait(driver, WAIT_TIMEOUT).until(lambda d: "/receipts/%s/confirm?" % id in d.current_url)
        self.assertIn(id, driver.find_element(By.TAG_NAME, "h1").text)
        self.assertIn("01,****,1", driver.find_element(By.CLASS_NAME, "commands").text)
        does = driver.find_element(By.ID, "what-it-does").text
        # Nothing is settled until the confirmation is confirmed.
        self.assertNotIn("resolution", self.service_now.get("/v1/receipts/" + id)[2])
        if note is not None:
            driver.find_element(By.NAME, "note").send_keys(note)
        self.shot(driver, "confirm-" + id)
        driver.find_element(By.ID, "confirm").click()
        WebDriverWait(driver, WAIT_TIMEOUT).until(lambda d: d.current_url == base + "/receipts/" + id)
        return does, driver.find_element(By.ID, "resolution").text


class OperatorPage(PageBrowser):
    def double_click_from_elsewhere(self, driver, base, id):
        """A page of another loopback origin puts a "double-click to
        continue" where "not printed" of `id` sits on its page; its first
        click sends the tab to the receipt's page, which is refused to another
        site's link, or straight to the confirmation of "not printed", and
        the clicks after land where the button was. Three clicks there settle
        nothing."""
        driver.get(base + "/receipts/" + id)
        button = driver.find_element(By.CSS_SELECTOR, "button.not_printed").rect
        x, y = button["x"] + button["width"] / 2, button["y"] + button["height"] / 2
        for lure in ("/receipts/%s" % id, "/receipts/%s/confirm?printed=false" % id):
            page = ('<!DOCTYPE html><html><body style="margin:0"><a href="%s%s" style="position:absolute;'
                    'left:%dpx;top:%dpx;width:%dpx;height:%dpx;background:#fc0">double-click to continue</a>'
                    '</body></html>' % (base, lure, button["x"], button["y"], button["width"], button["height"]))
            with OtherSite(page) as site:
                driver.get(site.url)
                click_at(driver, x, y)
                if "confirm" in lure:
                    # Another origin's link to the confirmation shows no form.
                    WebDriverWait(driver, WAIT_TIMEOUT).until(
                        lambda d: d.find_elements(By.ID, "refused") or d.find_elements(By.ID, "confirm"))
                    self.assertEqual(driver.find_elements(By.ID, "confirm"), [], "another origin's link confirms")
                    self.assertIn("another site", driver.find_element(By.ID, "refused").text)
                    self.shot(driver, "refused-" + id)
                    click_at(driver, x, y)
                else:
                    # Another site's link to a receipt's page is refused
                    # (403): no button is there for a click to land on.
                    WebDriverWait(driver, WAIT_TIMEOUT).until(
                        lambda d: "from another site's page" in d.page_source
                        or d.find_elements(By.TAG_NAME, "button"))
                    self.assertEqual(driver.find_elements(By.TAG_NAME, "button"), [], "another site's link shows it")
                    self.assertEqual(driver.current_url, base + lure)
                    click_at(driver, x, y)
                click_at(driver, x, y)
            status, _, answer = self.service_now.get("/v1/receipts/" + id)
            self.assertEqual((status, answer["state"]), (200, "in_doubt"), lure)
            self.assertNotIn("resolution", answer, lure)

    def test_receipts_in_doubt_settled_by_their_buttons_in_both_languages(self):
        english, macedonian = self.browser("en-US"), self.browser("mk")
        with Simulator("--fault", "delay=300") as sim:
            sent = self.cut_off_two(sim, "cut-en", "cut-mk")
            with self.service(sim.device) as service:
                self.service_now = service
                base = "http://127.0.0.1:%d" % service.port
                # The same pages as the browser gets, held to the API document.
                status, headers, page = service.get("/", headers={"Accept-Language": "mk;q=0.9, en;q=0.5"})
                self.assertEqual((status, headers["content-language"], headers["vary"]), (200, "mk", "Accept-Language"))
                self.assertLess(page.index(b'id="doubt-cut-mk"'), page.index(b'id="receipts"'))

                english.get(base + "/")
                self.assertEqual(english.find_element(By.TAG_NAME, "html").get_attribute("lang"), "en")
                self.assertIn("Receipts that need a person", english.page_source)
                self.shot(english, "overview-en")
                self.double_click_from_elsewhere(english, base, "cut-en")
                does, shown = self.settle(english, base, "cut-en", "printed")
                self.assertIn("Printed: the receipt is marked as printed", does)
                self.assertIn("An operator settled it as printed", shown)
                self.shot(english, "settled-en")
                status, _, answer = service.get("/v1/receipts/cut-en")
                self.assertEqual((status, answer["state"], answer["resolution"]["printed"]), (200, "printed", True))

                macedonian.get(base + "/")
                self.assertEqual(macedonian.find_element(By.TAG_NAME, "html").get_attribute("lang"), "mk")
                self.assertEqual(macedonian.find_elements(By.ID, "doubt-cut-en"), [])
                self.assertIn("Сметки што бараат внимание", macedonian.page_source)
                self.shot(macedonian, "overview-mk")
                note = "хартијата се заглави"
                does, shown = self.settle(macedonian, base, "cut-mk", "not_printed", note)
                self.assertIn("ознаката ќе се испечати одново кога касата повторно ќе ја испрати", does)
                self.assertIn("Операторот одлучи дека не е испечатена", shown)
                self.assertIn(note, shown)
                self.shot(macedonian, "settled-mk")
                status, _, answer = service.get("/v1/receipts/cut-mk")
                self.assertEqual((status, answer["state"], answer["resolution"]["printed"], answer["resolution"]["note"]),
                                 (200, "in_doubt", False, note))
                macedonian.get(base + "/")
                self.assertIsNotNone(macedonian.find_element(By.ID, "none-in-doubt"))

                # What the form refuses: another site's page, a post without
                # a confirmation's token, and a second decision.
                form = {"Content-Type": "application/x-www-form-urlencoded"}
                status, _, answer = service.request("POST", "/receipts/cut-mk/resolution", b"printed=true",
                                                    headers=dict(form, Origin="https://evil.example"))
                self.assertEqual(status, 403, answer)
                status, headers, answer = service.request("POST", "/receipts/cut-en/resolution", b"printed=false",
                                                          headers=dict(form, Origin=base, **{"Accept-Language": "mk"}))
                self.assertEqual((status, headers["content-language"]), (403, "mk"))
                self.assertIn("Формуларот дојде без потврда.".encode(), answer)
                status, _, answer = service.get("/receipts/cut-en/confirm?printed=false")
                self.assertEqual(status, 409)
                self.assertIn(b"This receipt was settled already, as \xe2\x80\x9cprinted\xe2\x80\x9d", answer)
                self.assertEqual(service.get("/receipts/no-such-receipt")[0], 404)
            # Nothing was sent again.
            self.assertEqual(len(sim.frames()), sent)


if __name__ == "__main__":
    unittest.main()
