"""Another site's page in headless Chromium, driven through Debian's
python3-selenium and chromium-driver: a page served on another loopback
port (test_operator_page.OtherSite) probes the service's receipts with <link rel=prefetch> and <object>,
whose load and error events would tell a known id from an unknown one.
They must not; a link to the overview still opens it.

Skipped, saying why, only when chromium-driver cannot start here (a
sandbox that refuses the browser)."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import test_operator_page
import test_serve_native as native
from simulator import Simulator

WAIT_TIMEOUT = 120  # a guard against a hang, not a measure
PROBES = ["prefetch", "object"]
PATHS = ["/receipts/%s", "/v1/receipts/%s"]

# Each probe's outcome lands in `outcomes`, by name, as its element fires
# load or error.
ATTACKER_PAGE = """<!DOCTYPE html>
<html><head><title>another site</title></head><body>
<a id="overview" href="%(service)s/">the till's page</a>
<script>
const outcomes = {};
for (const probe of %(probes)s) {
  for (const path of %(paths)s) {
    for (const id of ["known", "unknown"]) {
      const name = probe + " " + path.replace("%%s", id);
      const element = document.createElement(probe === "object" ? "object" : "link");
      if (probe === "object") {
        element.data = "%(service)s" + path.replace("%%s", id);
      } else {
        element.rel = "prefetch";
        element.href = "%(service)s" + path.replace("%%s", id);
      }
      element.onload = () => { outcomes[name] = "load"; };
      element.onerror = () => { outcomes[name] = "error"; };
      (probe === "object" ? document.body : document.head).appendChild(element);
    }
  }
}
</script></body></html>
"""


class OtherSites(native.ServeTest):
    browser = test_operator_page.OperatorPage.browser

    def test_another_sites_probes_do_not_tell_a_known_receipt_from_an_unknown_one(self):
        browser = self.browser("en-US")
        with Simulator() as sim, self.service(sim.device) as service:
            status, _, answer = service.post(native.tea("known"))
            self.assertEqual((status, answer["state"]), (200, "printed"), answer)
            base = "http://127.0.0.1:%d" % service.port
            expected = len(PROBES) * len(PATHS) * 2
            page = ATTACKER_PAGE % {"service": base, "probes": PROBES, "paths": PATHS}
            with test_operator_page.OtherSite(page) as site:
                # The same site as the service's on another port, and another site.
                for host in ["127.0.0.1", "localhost"]:
                    with self.subTest(host):
                        browser.get(site.url.replace("127.0.0.1", host))
                        WebDriverWait(browser, WAIT_TIMEOUT).until(
                            lambda d: d.execute_script("return Object.keys(outcomes).length") == expected)
                        outcomes = browser.execute_script("return outcomes")
                        for probe in PROBES:
                            for path in PATHS:
                                known, unknown = (outcomes["%s %s" % (probe, path % id)] for id in ("known", "unknown"))
                                self.assertEqual(known, unknown, "%s of %s from %s: %s" % (probe, path, host, outcomes))
                        # The operator may still follow a link to the overview.
                        browser.find_element(By.ID, "overview").click()
                        WebDriverWait(browser, WAIT_TIMEOUT).until(lambda d: d.current_url == base + "/")
                        self.assertIn("Receipts that need a person", browser.page_source)


if __name__ == "__main__":
    unittest.main()
