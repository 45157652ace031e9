"""The counts that the booted test expects of the extended set (extended_counts.EXPECTED)
are those the exporter makes of what Debian's daemons wrote in those scenarios: each
release's lines of each scenario in the corpus (tests/daemons/corpus) are appended, as
rsyslog wrote them to auth.log, to a log that the real exporter follows with the extended
set, and what each scenario adds is compared with the table. So the table stays true to
the corpus without booting anything, and a new corpus that differs shows here first."""

import json
import os
import tempfile
import time
import unittest
import urllib.request

import extended_counts
from support import REPO, Exporter, require_root

CORPUS = os.path.join(REPO, "tests", "daemons", "corpus")
CONFIG = ("vigilon_timestamps: rfc3339\nvigilon_rule_set: extended\n"
          "vigilon_rule_files: [{marks}]\n")
END_MARK = "2026-01-01T00:00:00.000000+00:00 corpus vigilon-scenario: end {scenario} 000000000000\n"
WAIT = 10


def scenario_rows(release):
    rows = {}
    with open(os.path.join(CORPUS, f"{release}.jsonl")) as f:
        for line in f:
            row = json.loads(line)
            rows.setdefault(row["scenario"], []).append(row)
    return rows


def scrape(exporter):
    with urllib.request.urlopen(exporter.url("/metrics"), timeout=5) as reply:
        return reply.read().decode()


def wait_for_mark(exporter, scenario):
    deadline = time.monotonic() + WAIT
    while True:
        exposition = scrape(exporter)
        if extended_counts.marked(exposition, scenario):
            return exposition
        if time.monotonic() > deadline:
            raise AssertionError(f"{scenario}: its end not counted within {WAIT} s")
        time.sleep(0.02)


class CorpusCountsTest(unittest.TestCase):
    def test_each_scenario_adds_what_the_table_says(self):
        binary = os.environ.get("VIGILON_EXPORTER")
        if not binary:
            self.skipTest("VIGILON_EXPORTER is not set")
        problems = []
        with tempfile.TemporaryDirectory(prefix="vigilon-corpus-counts-") as work:
            marks = os.path.join(work, "marks.yml")
            with open(marks, "w") as f:
                f.write(extended_counts.MARKS_RULES)
            for release in extended_counts.RELEASES:
                problems += self.check_release(binary, release, CONFIG.format(marks=marks))
        if problems:
            self.fail("\n" + "\n".join(problems))

    def check_release(self, binary, release, config):
        rows = scenario_rows(release)
        problems = []
        with Exporter(binary, extra_config=config) as exporter:
            exporter.wait_until_serving()
            before = extended_counts.counts(scrape(exporter))
            for scenario in extended_counts.SCENARIOS:
                action = rows[scenario][0]["action"]
                expected = extended_counts.expected_counts(release, scenario, action, "file")
                mismatch = extended_counts.skip_mismatch(f"{release} corpus", scenario, expected,
                                                         action)
                problems += [mismatch] if mismatch else []
                if expected is None or mismatch:
                    continue
                with open(exporter.sandbox.log, "a") as log:
                    for row in rows[scenario]:
                        if row["auth_log_rfc3339"]:
                            log.write(row["auth_log_rfc3339"] + "\n")
                    log.write(END_MARK.format(scenario=scenario))
                after = extended_counts.counts(wait_for_mark(exporter, scenario))
                problems += extended_counts.differences(
                    f"{release} corpus", scenario, action, expected,
                    extended_counts.delta(before, after))
                before = after
        return problems


if __name__ == "__main__":
    require_root()
    unittest.main()
