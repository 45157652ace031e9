"""The landing page of the real binary, with its built-in style sheet, in headless
Chromium at a desktop and a phone width: nothing fails to load, nothing is logged as an
error, every link answers 200, no width needs sideways scrolling, the name and the link
texts keep to one line inside their boxes, and a 1280x800 window shows the whole page.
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
FACTS = """(() => {
  const lines = element => {
    const range = document.createRange();
    range.selectNodeContents(element);
    return new Set([...range.getClientRects()].map(r => Math.round(r.top))).size;
  };
  const inside = (inner, outer) => {
    const a = inner.getBoundingClientRect(), b = outer.getBoundingClientRect();
    return a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
  };
  return JSON.stringify({
    scrollWidth: document.documentElement.scrollWidth,
    clientWidth: document.documentElement.clientWidth,
    scrollHeight: document.documentElement.scrollHeight,
    innerHeight: window.innerHeight,
    links: [...document.querySelectorAll('a')].map(a => a.href),
    title: document.title,
    titleLines: lines(document.querySelector('h1')),
    linkLines: [...document.querySelectorAll('a')].map(lines),
    linksInsideItems: [...document.querySelectorAll('li')].every(li => inside(li.querySelector('a'), li)),
    versionBottom: document.querySelector('p.version').getBoundingClientRect().bottom,
  });
})()"""


class LandingPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exporter = Exporter(os.environ["VIGILON_EXPORTER"])
        cls.exporter.wait_until_serving()
        cls.scratch = tempfile.TemporaryDirectory()
        cls.screenshots = os.environ.get("VIGILON_SCREENSHOT_DIR") or cls.scratch.name

    @classmethod
    def tearDownClass(cls):
        cls.exporter.close()
        cls.scratch.cleanup()

    def facts_at(self, width, height):
        """Loads / at that size; returns the problems seen and the page facts."""
        with Browser(chromium) as browser:
            browser.open_page(width, height)
            browser.load(self.exporter.url("/"))
            browser.screenshot(os.path.join(self.screenshots, f"landing-{width}.png"))
            return browser.problems(), json.loads(browser.evaluate(FACTS))

    def test_page_loads_cleanly_and_every_link_works(self):
        for width, height in WIDTHS:
            with self.subTest(width=width):
                problems, facts = self.facts_at(width, height)
                self.assertEqual(problems, [])
                self.assertEqual(facts["title"], "vigilon_exporter")
                self.assertEqual(facts["links"], [self.exporter.url("/metrics"),
                                                  self.exporter.url("/healthz")])
                for link in facts["links"]:
                    with urllib.request.urlopen(link, timeout=5) as reply:
                        self.assertEqual(reply.status, 200, link)

    def test_name_and_link_texts_stay_on_one_line_inside_their_boxes(self):
        for width, height in WIDTHS:
            with self.subTest(width=width):
                _, facts = self.facts_at(width, height)
                self.assertEqual(facts["titleLines"], 1)
                self.assertEqual(facts["linkLines"], [1, 1])
                self.assertTrue(facts["linksInsideItems"])

    def test_desktop_window_shows_the_whole_page_version_included(self):
        _, facts = self.facts_at(1280, 800)
        self.assertLessEqual(facts["scrollHeight"], facts["innerHeight"])
        self.assertLessEqual(facts["versionBottom"], facts["innerHeight"])

    def test_desktop_width_needs_no_sideways_scrolling(self):
        _, facts = self.facts_at(1280, 800)
        self.assertLessEqual(facts["scrollWidth"], facts["clientWidth"])

    def test_phone_width_needs_no_sideways_scrolling(self):
        _, facts = self.facts_at(375, 740)
        self.assertLessEqual(facts["scrollWidth"], facts["clientWidth"])

if __name__ == "__main__":
    unittest.main()
