"""The package on booted Debian systems: a fresh root of the release named on the command
line (bookworm, trixie) made from Debian's registry, booted with systemd as PID 1, the
.deb installed with apt and started with `systemctl enable --now`. On each kind of host
(the journal only, as installed; rsyslog's default RFC 3339 auth.log; rsyslog's
traditional format) the post-install step must choose the right source, and the counts
scraped from /metrics must be those of the real sshd, sudo and su events done inside.
Also: the unit's sandboxing under real systemd, `systemctl reload`, the state across
restarts, remove and purge, and the upgrade from the previous release.

The package is built from the test build tree, or taken from $VIGILON_DEPLOY_DEB. The
roots are cached under $VIGILON_DEPLOY_CACHE (default /var/cache/vigilon-deploy)."""

import contextlib
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import time
import unittest

import auth_events
import booted
import container
from booted import CONFIG, SERVER_CONFIG, UNIT, scrape, start, wait_until
from support import skip, source_keys

if len(sys.argv) < 2:
    skip("usage: booted_test.py RELEASE")
RELEASE = sys.argv.pop(1)
booted.require_booting(RELEASE)

PACKAGE = "vigilon-exporter"
STATE = "/var/lib/private/vigilon-exporter/state"
DIAGNOSTIC_LOG = "/var/log/private/vigilon-exporter/exporter.log"
RESTORED = "Restored the counts saved in /var/lib/vigilon-exporter/state"
NOTHING_TO_RELOAD = "SIGHUP: nothing to reload, neither vigilon_rule_set nor vigilon_rule_files"
RULE_FILE = "/etc/kyt-exporter/rules.d/vpn.yml"
VPN_RULES = r"""rules:
  - name: vpnLoginFailed
    pattern: 'login failed for (?P<user>\S+) from (?P<address>\S+)'
    family: vigilon_vpn_login_fail_total
    help: Failed VPN logins
    labels:
      username: user
      ip_address: address
"""
# What remove keeps, as Debian packages do: the configuration, the counts, the log.
KEPT_BY_REMOVE = [SERVER_CONFIG, CONFIG, STATE, DIAGNOSTIC_LOG]
# The user ids systemd gives dynamic users.
DYNAMIC_UIDS = range(61184, 65520)
# Exposure above this (0 best, 10 worst) means hardening was lost.
MAX_EXPOSURE = 2.0

# (host kind, rsyslog's configuration or None for a host without it, the source keys
# the post-install step must write)
HOST_KINDS = [
    ("journal", None, {"vigilon_source": "journal"}),
    ("rfc3339", "", {"vigilon_source": "file", "vigilon_path": "/var/log/auth.log",
                     "vigilon_timestamps": "rfc3339"}),
    ("traditional", "$ActionFileDefaultTemplate RSYSLOG_TraditionalFileFormat\n",
     {"vigilon_source": "file", "vigilon_path": "/var/log/auth.log",
      "vigilon_timestamps": "traditional"}),
]

# One more event, done while the exporter is stopped or after an upgrade.
ONE_MORE = [("alice mistypes once", lambda box: auth_events.ssh(box, "alice", "oops"), 255,
             {auth_events.key("vigilon_ssh_login_fail_total", "alice"): 1,
              auth_events.key("vigilon_connections_closed_total", "alice"): 1})]

# Left out when comparing the file system before installation and after purge: what
# apt, dpkg, journald, systemd and the login records keep of their own.
OTHERS_OWN = re.compile(
    r"^/(var/lib/(dpkg|apt|systemd)|var/cache|var/log/(apt|journal|dpkg\.log|wtmp|lastlog|btmp))(/|$)")
ACCOUNT_FILES = ["/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow"]

# A unit that two containers start over and over at once: with one cgroup tree for both,
# about one start in eight failed ("Failed to spawn executor" on Debian 13, "Failed to
# kill control group ...: Input/output error" on Debian 12).
PROBE_UNIT = "[Service]\nType=oneshot\nExecStart=/bin/true\n"
PROBE_STARTS = 100
PROBE_LOOP = (f"failed=0; for i in $(seq {PROBE_STARTS}); do systemctl start probe || "
              "failed=$((failed+1)); systemctl reset-failed probe 2>/dev/null; done; echo $failed")


def packaged_binary_digest(deb):
    """The SHA-256 of the program a .deb installs."""
    files = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True,
                           timeout=120).stdout
    with tarfile.open(fileobj=io.BytesIO(files)) as archive:
        return hashlib.sha256(archive.extractfile("./usr/bin/vigilon_exporter").read()).hexdigest()


class BootedDebianTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.resources = contextlib.ExitStack()
        cls.deb, cls.previous, cls.no_previous, cls.root = booted.package_and_root(
            cls.resources, RELEASE)

    @classmethod
    def tearDownClass(cls):
        cls.resources.close()

    # --- steps -------------------------------------------------------------------------

    def boot(self, kind):
        return container.Container(self.root, f"vd-{RELEASE[:6]}-{kind}-{os.getpid()}")

    def rotate_with_logrotate(self, box):
        """Debian's rotation of rsyslog's files, which ends with `systemctl kill -s HUP
        rsyslog.service`."""
        box.run(["logrotate", "--force", "/etc/logrotate.d/rsyslog"])
        self.assertTrue(self.exists(box, "/var/log/auth.log.1"))

    def main_pid(self, box):
        return box.run(["systemctl", "show", "-p", "MainPID", "--value", UNIT]).stdout.strip()

    def exists(self, box, path):
        return box.run(["test", "-e", path], check=False).returncode == 0

    def assert_counts(self, box, expected):
        """Waits until the ten families hold exactly `expected`, then checks it."""
        expected = {series: float(value) for series, value in expected.items()}
        seen = {}

        def matches():
            nonlocal seen
            seen = auth_events.scraped_counts(scrape(box) or "")
            return seen == expected
        with contextlib.suppress(AssertionError):
            wait_until(matches, "the expected counts")
        self.assertEqual(seen, expected)

    def snapshot(self, box):
        """Every path of the root file system with its type, mode and owner, and the
        accounts, but for what other programs keep of their own."""
        listing = box.run(["find", "/", "-xdev", "-printf", r"%p %y %m %u:%g\n"]).stdout
        paths = {line for line in listing.splitlines() if not OTHERS_OWN.match(line.split(" ")[0])}
        accounts = {path: box.read(path) for path in ACCOUNT_FILES}
        return paths, accounts

    # --- checks ------------------------------------------------------------------------

    def check_sandbox(self, box, reads_auth_log):
        """The unit's hardening score, and that the exporter runs as a dynamic user that
        reads the journal or auth.log only through the groups the unit gives it."""
        security = box.run(["systemd-analyze", "security", "--no-pager", UNIT]).stdout
        overall = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\w+)", security)
        self.assertIsNotNone(overall, security)
        print(f"{RELEASE}: {overall.group(0)}")
        self.assertLessEqual(float(overall.group(1)), MAX_EXPOSURE)

        status = box.read(f"/proc/{self.main_pid(box)}/status")
        uid = int(re.search(r"^Uid:\s+(\d+)", status, re.M).group(1))
        self.assertIn(uid, DYNAMIC_UIDS)
        self.assertNotIn(f":{uid}:", box.read("/etc/passwd"))
        groups = set(re.search(r"^Groups:(.*)$", status, re.M).group(1).split())
        for group in ("adm", "systemd-journal"):
            self.assertIn(box.run(["getent", "group", group]).stdout.split(":")[2], groups, group)
        if reads_auth_log:
            owner = box.run(["stat", "-c", "%U:%G %a", "/var/log/auth.log"]).stdout.split()
            self.assertEqual(owner, ["root:adm", "640"])
        self.assertIn("\nvigilon_exporter_source_up 1\n", scrape(box))

    def journal_of_unit(self, box):
        return box.run(["journalctl", "-q", "-o", "cat", "-u", UNIT]).stdout

    def check_rule_files_reload(self, box):
        """A rule file named in the configuration after start and read with `systemctl
        reload`: its rule counts from the next event, and the outcome is in the journal."""
        box.write(RULE_FILE, VPN_RULES)
        box.write(CONFIG, box.read(CONFIG) + "vigilon_rule_files: [rules.d/*.yml]\n")
        box.run(["systemctl", "reload", UNIT])
        wait_until(lambda: "Reloaded the rules: 11 rules in 11 families" in
                   self.journal_of_unit(box), "the reload of the rule files in the journal")
        box.run(["logger", "-p", "auth.notice", "-t", "vpnd",
                 "login failed for alice from 203.0.113.9"])
        series = 'vigilon_vpn_login_fail_total{ip_address="203.0.113.9",username="alice"} 1\n'
        wait_until(lambda: series in (scrape(box) or ""), "the reloaded rule counting")

    def check_reload(self, box):
        """`systemctl reload` reaches the exporter, which goes on in the same process and
        says, in the journal and in its log, that it had nothing to reload."""
        pid = self.main_pid(box)
        box.run(["systemctl", "reload", UNIT])
        wait_until(lambda: NOTHING_TO_RELOAD in self.journal_of_unit(box),
                   "the reload in the journal")
        wait_until(lambda: NOTHING_TO_RELOAD in box.read(DIAGNOSTIC_LOG), "the reload in the log")
        self.assertEqual(box.run(["systemctl", "is-active", UNIT]).stdout.strip(), "active")
        self.assertEqual(self.main_pid(box), pid)

    def check_state_across_restarts(self, box, counts, journal):
        """A restart restores the counts from the state directory; so does a start after
        the log moved on while the exporter was stopped (rotated by logrotate, or the
        journal vacuumed), with the events of meanwhile counted once."""
        start(box, command=("restart",))
        self.assert_counts(box, counts)
        self.assertEqual(box.read(DIAGNOSTIC_LOG).count(RESTORED), 1)

        box.run(["systemctl", "stop", UNIT])
        self.assertTrue(self.exists(box, STATE))
        if journal:
            box.run(["journalctl", "--rotate"])
            time.sleep(1.1)
            box.run(["journalctl", "--vacuum-time=1s"])
        else:
            self.rotate_with_logrotate(box)
        counts = counts + auth_events.perform(box, ONE_MORE)
        start(box, command=("start",))
        self.assert_counts(box, counts)
        self.assertEqual(box.read(DIAGNOSTIC_LOG).count(RESTORED), 2)

    # --- tests -------------------------------------------------------------------------

    def test_counts_real_events_on_each_kind_of_host(self):
        for kind, rsyslog, source in HOST_KINDS:
            with self.subTest(kind), self.boot(kind) as box:
                auth_events.prepare_users(box)
                if rsyslog is not None:
                    booted.install_rsyslog(box, rsyslog)
                said = booted.install(box, self.deb)
                self.assertIn(f"Wrote {CONFIG}", said)
                self.assertEqual(source_keys(box.read(CONFIG)), source)
                start(box)
                counts = auth_events.perform(box, auth_events.STANDARD)
                self.assert_counts(box, counts)
                self.check_sandbox(box, reads_auth_log=rsyslog is not None)
                self.check_reload(box)
                self.check_state_across_restarts(box, counts, journal=rsyslog is None)
                if rsyslog is None:
                    self.check_rule_files_reload(box)

    def test_containers_booted_at_once_keep_their_units_apart(self):
        with self.boot("apart-a") as a, self.boot("apart-b") as b:
            boxes = [a, b]
            trees = {open(f"/proc/{box.init_pid}/cgroup").read() for box in boxes}
            self.assertEqual(len(trees), 2, trees)
            for box in boxes:
                box.write("/etc/systemd/system/probe.service", PROBE_UNIT)
                box.run(["systemctl", "daemon-reload"])
            loops = [box.popen(["sh", "-c", PROBE_LOOP], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True) for box in boxes]
            try:
                said = [loop.communicate(timeout=300) for loop in loops]
            finally:
                for loop in loops:
                    if loop.poll() is None:
                        loop.kill()
                        loop.wait(timeout=10)
            for box, (out, err) in zip(boxes, said):
                self.assertEqual(out.strip(), "0", f"{box.name}: failed starts of "
                                 f"{PROBE_STARTS}:\n{err[-2000:]}")

    def test_remove_stops_and_keeps_the_configuration_and_purge_leaves_nothing(self):
        with self.boot("purge") as box:
            before = self.snapshot(box)
            booted.install(box, self.deb)
            start(box)

            box.run(["apt-get", "remove", "-y", PACKAGE], timeout=300)
            self.assertNotEqual(box.run(["systemctl", "is-active", UNIT], check=False).stdout.strip(),
                                "active")
            self.assertNotEqual(box.run(["pgrep", "-f", "/usr/bin/vigilon_exporter"],
                                        check=False).returncode, 0)
            self.assertEqual([path for path in KEPT_BY_REMOVE if self.exists(box, path)],
                             KEPT_BY_REMOVE)
            status = box.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", PACKAGE]).stdout
            self.assertEqual(status.strip(), "rc")

            box.run(["apt-get", "purge", "-y", PACKAGE], timeout=300)
            after = self.snapshot(box)
            self.assertEqual(sorted(after[0] - before[0]), [], "left behind")
            self.assertEqual(sorted(before[0] - after[0]), [], "removed")
            self.assertEqual(after[1], before[1])

    def test_upgrade_from_the_previous_release_keeps_configuration_and_state(self):
        if self.previous is None:
            self.skipTest(self.no_previous)
        previous = self.previous
        with self.boot("upgrade") as box:
            auth_events.prepare_users(box)
            booted.install(box, previous, offline=["previous"])
            start(box)
            # The operator's own change to the shipped server settings.
            box.run(["sed", "-i", "s/^  level: info/  level: debug/", SERVER_CONFIG])
            configuration = {path: box.read(path) for path in (CONFIG, SERVER_CONFIG)}
            self.assertIn("level: debug", configuration[SERVER_CONFIG])
            counts = auth_events.perform(box, auth_events.STANDARD[:2])
            self.assert_counts(box, counts)
            old_pid = self.main_pid(box)

            options = ["-o", "Dpkg::Options::=--force-confold"]
            if booted.deb_field(previous, "Version") == booted.deb_field(self.deb, "Version"):
                options.append("--reinstall")
            booted.install(box, self.deb, *options)
            self.assertEqual({path: box.read(path) for path in configuration}, configuration)
            # The running exporter is the new program, restarted from its saved state.
            wait_until(lambda: scrape(box, "/healthz"), f"{UNIT} answering after the upgrade")
            pid = self.main_pid(box)
            self.assertNotEqual(pid, old_pid)
            self.assertEqual(box.run(["readlink", f"/proc/{pid}/exe"]).stdout.strip(),
                             "/usr/bin/vigilon_exporter")
            digest = box.run(["sha256sum", "/usr/bin/vigilon_exporter"]).stdout.split()[0]
            self.assertEqual(digest, packaged_binary_digest(self.deb))
            self.assert_counts(box, counts)
            self.assertEqual(box.read(DIAGNOSTIC_LOG).count(RESTORED), 1)
            counts = counts + auth_events.perform(box, ONE_MORE)
            self.assert_counts(box, counts)


if __name__ == "__main__":
    unittest.main()
