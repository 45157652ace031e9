"""The committed corpus is whole and consistent: every scenario of the table is in it for
each release, every auth or authpriv entry of the journal has its line in both auth.log
forms with the same message, rsyslog wrote nothing the journal lacks, and the time stamps
have the form of their file."""

import json
import os
import re
import unittest

from capture import split_rsyslog
from driver import RELEASES
from scenarios import SCENARIOS

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d \S+ ")
TRADITIONAL = re.compile(r"^[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \S+ ")
AUTH_FACILITIES = {"4", "10"}
ACTION_KEYS = {"user", "address", "method", "attempts", "outcome"}


def rows(release):
    with open(os.path.join(CORPUS, f"{release}.jsonl")) as f:
        return [json.loads(line) for line in f]


class CorpusTest(unittest.TestCase):
    def test_every_scenario_is_there_for_each_release(self):
        for release in RELEASES:
            with self.subTest(release=release):
                found = {row["scenario"] for row in rows(release)}
                self.assertEqual(found, {s.name for s in SCENARIOS})
                self.assertEqual({row["release"] for row in rows(release)}, {release})

    def test_actions_say_what_was_done(self):
        for release in RELEASES:
            for row in rows(release):
                if "skipped" not in row["action"]:
                    with self.subTest(release=release, scenario=row["scenario"]):
                        self.assertLessEqual(ACTION_KEYS, set(row["action"]))

    def test_auth_entries_are_in_both_files_with_the_same_message(self):
        for release in RELEASES:
            for row in rows(release):
                if row["index"] is None:
                    continue
                with self.subTest(release=release, scenario=row["scenario"],
                                  message=row["message"]):
                    self.assertIsNotNone(row["journal"], "a line only rsyslog wrote")
                    in_auth = row["journal"].get("SYSLOG_FACILITY") in AUTH_FACILITIES
                    for key, stamp, traditional in (("auth_log_rfc3339", RFC3339, False),
                                                    ("auth_log_traditional", TRADITIONAL, True)):
                        line = row[key]
                        self.assertEqual(line is not None, in_auth, key)
                        if line is not None:
                            self.assertRegex(line, stamp)
                            program, _, message = split_rsyslog(line, traditional)
                            self.assertEqual(program, row["program"])
                            self.assertEqual(message.strip(), row["message"].strip())


if __name__ == "__main__":
    unittest.main()
