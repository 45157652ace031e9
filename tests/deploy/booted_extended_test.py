"""The extended rule set against the live daemons of a booted Debian system (the release
named on the command line: bookworm, trixie): the package installed with apt, three
exporters with `vigilon_rule_set: extended` under the package's unit, one reading the
journal, one rsyslog's default auth.log (RFC 3339 stamps), one a second auth.log in the
traditional form; the daemon driver of tests/daemons runs real sshd, sudo and su
scenarios, one for each form of line the extended set adds that Debian writes, and what
each scenario added to each family and label set of each exporter must be what
extended_counts.EXPECTED says, no family gaining more than the scenario had tries.

The roots are those of booted_test.py (cached under $VIGILON_DEPLOY_CACHE, default
/var/cache/vigilon-deploy)."""

import contextlib
import os
import sys
import time
import unittest

import booted
import container
import extended_counts
from booted import CONFIG, SERVER_CONFIG, UNIT, scrape, start, wait_until
from support import REPO, skip

sys.path.insert(0, os.path.join(REPO, "tests", "daemons"))
import driver  # noqa: E402
import lab  # noqa: E402
from capture import TRADITIONAL_AUTH_LOG  # noqa: E402
from target import NsenterTarget  # noqa: E402

if len(sys.argv) < 2:
    skip("usage: booted_extended_test.py RELEASE")
RELEASE = sys.argv.pop(1)
CORPUS_RELEASE = {code: name for name, code in driver.RELEASES.items()}[RELEASE]
booted.require_booting(RELEASE)

MARKS = "scenario-marks.yml"
PACKAGED_UNIT = f"/usr/lib/systemd/system/{UNIT}.service"
# (name, the unit, its port, the keys that say what it reads). The first is the package's
# own unit; the others are copies of it that see a configuration directory of their own
# at /etc/kyt-exporter and keep their own state and log directories.
INSTANCES = [
    ("journal", UNIT, 8080, "vigilon_source: journal\n"),
    ("rfc3339", f"{UNIT}-rfc3339", 8081,
     "vigilon_source: file\nvigilon_path: /var/log/auth.log\nvigilon_timestamps: rfc3339\n"),
    ("traditional", f"{UNIT}-traditional", 8082,
     f"vigilon_source: file\nvigilon_path: {TRADITIONAL_AUTH_LOG}\n"
     "vigilon_timestamps: traditional\n"),
]
MARK_WAIT = 30


def url(port):
    return f"http://127.0.0.1:{port}"


class BootedExtendedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resources = contextlib.ExitStack()
        cls.deb, _, _, cls.root = booted.package_and_root(cls.resources, RELEASE)

    @classmethod
    def tearDownClass(cls):
        cls.resources.close()

    def configure(self, box, name, unit, port, source):
        """The configuration of one exporter, and for the copies their unit."""
        directory = "/etc/kyt-exporter" if unit == UNIT else f"/etc/kyt-exporter-{name}"
        box.write(f"{directory}/vigilon-exporter.yaml",
                  f"{source}vigilon_rule_set: extended\nvigilon_rule_files: [{MARKS}]\n")
        box.write(f"{directory}/{MARKS}", extended_counts.MARKS_RULES)
        if unit == UNIT:
            return
        box.write(f"{directory}/server.yaml", box.read(SERVER_CONFIG)
                  .replace("\nport: 8080\n", f"\nport: {port}\n")
                  .replace("/vigilon-exporter/", f"/{unit}/"))
        box.write(f"/etc/systemd/system/{unit}.service", box.read(PACKAGED_UNIT)
                  .replace("[Service]\n", f"[Service]\nBindReadOnlyPaths={directory}:/etc/kyt-exporter\n")
                  .replace("Directory=vigilon-exporter\n", f"Directory={unit}\n"))

    def wait_for_mark(self, box, name, port, scenario):
        """The scrape in which the exporter has counted the end of `scenario`."""
        def end_counted():
            text = scrape(box, url=url(port))
            return text if text and extended_counts.marked(text, scenario) else None
        return wait_until(end_counted, f"{name}: the end of {scenario} counted", MARK_WAIT)

    def test_extended_set_counts_each_form_the_daemons_write_once(self):
        name = f"vx-{RELEASE[:6]}-{os.getpid()}"
        with container.Container(self.root, name) as box:
            target = NsenterTarget(box.init_pid)
            booted.install(box, self.deb, offline=["rsyslog", "daemons"])
            # polkit answers on the system bus, which came with the door packages after
            # the boot: a system that has it runs it from the start.
            box.run(["systemctl", "start", "dbus.socket", "dbus.service"])
            started = time.monotonic()
            lab.prepare(target)
            print(f"{RELEASE}: the daemon driver's accounts, keys and files: "
                  f"{time.monotonic() - started:.1f} s")
            for instance in INSTANCES:
                self.configure(box, *instance)
            box.run(["systemctl", "daemon-reload"])
            for instance_name, unit, port, _ in INSTANCES:
                start(box, unit, ("start",), url(port))
                self.assertIn("\nvigilon_exporter_source_up 1\n", scrape(box, url=url(port)),
                              instance_name)

            counted = {instance[0]: extended_counts.counts(scrape(box, url=url(instance[2])))
                       for instance in INSTANCES}
            problems = []
            started = time.monotonic()
            for result in driver.each(target, extended_counts.SCENARIOS, prepare=False):
                scenario, action = result.scenario.name, result.action
                expected = extended_counts.expected_counts(CORPUS_RELEASE, scenario, action)
                mismatch = extended_counts.skip_mismatch(RELEASE, scenario, expected, action)
                problems += [mismatch] if mismatch else []
                if expected is None or mismatch:
                    continue
                for instance_name, _, port, _ in INSTANCES:
                    source = "journal" if instance_name == "journal" else "file"
                    expected = extended_counts.expected_counts(CORPUS_RELEASE, scenario, action,
                                                               source)
                    now = extended_counts.counts(self.wait_for_mark(box, instance_name, port, scenario))
                    problems += extended_counts.differences(
                        f"{RELEASE} {instance_name}", scenario, action, expected,
                        extended_counts.delta(counted[instance_name], now))
                    counted[instance_name] = now
            print(f"{RELEASE}: {len(extended_counts.SCENARIOS)} scenarios: "
                  f"{time.monotonic() - started:.1f} s")
            if problems:
                self.fail("\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
