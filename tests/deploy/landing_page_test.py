"""The landing page of the real binary, with its built-in style sheet, in headless
Chromium at a desktop and a phone width: nothing fails to load, nothing is logged as an
error, the phone width needs no sideways scrolling, and every link answers 200.
Screenshots go to a temporary directory, or to $VIGILON_SCREENSHOT_DIR when set."""

import json
import os
import tempfile
import unittest
import urllib.request

from browser import Browser
from support import Exporter, require_root, require_tool

chromium = require_tool("chromium", "chromium")
require_root()

WIDTHS = [(1280, 800), (375, 740)]
# Page facts read in the browser: sizes after layout, and where each link points.
FACTS = """JSON.stringify({
  scrollWidth: document.documentElement.scrollWidth,
  clientWidth: document.documentElement.clientWidth,
  links: [...document.querySelectorAll('a')].map(a => a.href),
  title: document.title,
})"""


class LandingPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exporter = Exporter(os.environ["VIGILON_EXPORTER"])
        cls.exporter.wait_until_serving()
        cls.screenshots = os.environ.get("VIGILON_SCREENSHOT_DIR") or tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        cls.exporter.close()

    def test_page_renders_cleanly_at_desktop_and_phone_widths(self):
        for width, height in WIDTHS:
            with self.subTest(width=width), Browser(chromium) as browser:
                browser.open_page(width, height)
                browser.load(self.exporter.url("/"))
                self.assertEqual(browser.problems(), [])
                facts = json.loads(browser.evaluate(FACTS))
                self.assertEqual(facts["title"], "vigilon_exporter")
                self.assertLessEqual(facts["scrollWidth"], facts["clientWidth"],
                                     f"sideways scrolling at {width} px")
                self.assertEqual(facts["links"], [self.exporter.url("/metrics"),
                                                  self.exporter.url("/healthz")])
                for link in facts["links"]:
                    with urllib.request.urlopen(link, timeout=5) as reply:
                        self.assertEqual(reply.status, 200, link)
                browser.screenshot(os.path.join(self.screenshots, f"landing-{width}.png"))


if __name__ == "__main__":
    unittest.main()
