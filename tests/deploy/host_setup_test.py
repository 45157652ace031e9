"""deploy/host-setup.sh on simulated hosts: a directory stands in for the host's root
(VIGILON_HOST_ROOT), so the machine's own /var/log is never looked at."""

import os
import subprocess
import tempfile
import unittest

from support import REPO, read_text as read, source_keys

SCRIPT = os.path.join(REPO, "deploy", "host-setup.sh")
BASE = os.path.join(REPO, "deploy", "server.yaml")

TRADITIONAL = "Mar  3 10:15:01 web1 sshd[812]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2\n"
RFC3339 = "2026-12-15T10:15:01.123456+00:00 web1 sshd[812]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2\n"
RFC3339_Z = "2026-12-15T10:15:01Z web1 sudo:    alice : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/id\n"

JOURNAL = {"var/log/journal/0123456789abcdef/system.journal": ""}


class HostSetupTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vigilon-host-")
        self.config = os.path.join(self.root, "etc", "kyt-exporter", "vigilon-exporter.yaml")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.root], check=True)

    def make_host(self, files):
        for path, content in files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(content)

    def run_script(self, *args, env=None):
        environment = {"PATH": os.environ["PATH"], "VIGILON_HOST_ROOT": self.root, **(env or {})}
        return subprocess.run(["sh", SCRIPT, *args], env=environment, capture_output=True,
                              text=True, timeout=30)

    def test_chooses_the_source_the_host_has(self):
        cases = [
            # (host kind, files, environment, expected keys, words of the one-line message)
            ("traditional syslog", {"var/log/auth.log": TRADITIONAL * 3}, {},
             {"vigilon_source": "file", "vigilon_path": "/var/log/auth.log",
              "vigilon_timestamps": "traditional"},
             "following /var/log/auth.log (traditional time stamps)"),
            ("Debian 12 with rsyslog", {"var/log/auth.log": RFC3339 + RFC3339_Z}, {},
             {"vigilon_source": "file", "vigilon_path": "/var/log/auth.log",
              "vigilon_timestamps": "rfc3339"},
             "following /var/log/auth.log (RFC 3339 time stamps)"),
            ("rsyslog switched format: the last lines decide",
             {"var/log/auth.log": TRADITIONAL * 200 + RFC3339 * 60}, {},
             {"vigilon_timestamps": "rfc3339"}, "RFC 3339"),
            ("both forms among the last lines", {"var/log/auth.log": TRADITIONAL + RFC3339}, {},
             {"vigilon_timestamps": "any"}, "either time-stamp form"),
            ("empty log: nothing to judge by", {"var/log/auth.log": ""}, {},
             {"vigilon_path": "/var/log/auth.log", "vigilon_timestamps": "any"},
             "following /var/log/auth.log"),
            ("RHEL with a journal too", {"var/log/secure": TRADITIONAL, **JOURNAL}, {},
             {"vigilon_source": "file", "vigilon_path": "/var/log/secure",
              "vigilon_timestamps": "traditional"},
             "following /var/log/secure"),
            ("auth.log wins over secure", {"var/log/auth.log": RFC3339, "var/log/secure": TRADITIONAL},
             {}, {"vigilon_path": "/var/log/auth.log", "vigilon_timestamps": "rfc3339"},
             "following /var/log/auth.log"),
            ("Debian 12 journal only", JOURNAL, {}, {"vigilon_source": "journal"},
             "reading the systemd journal (found /var/log/journal"),
            ("volatile journal only", {"run/log/journal/0123/system.journal": ""}, {},
             {"vigilon_source": "journal"}, "found /run/log/journal"),
            ("VIGILON_AUTH_LOG overrides", {"var/log/auth.log": TRADITIONAL, "srv/it's #1/auth.log": RFC3339},
             {"VIGILON_AUTH_LOG": "/srv/it's #1/auth.log"},
             {"vigilon_source": "file", "vigilon_path": "/srv/it's #1/auth.log",
              "vigilon_timestamps": "rfc3339"},
             "following /srv/it's #1/auth.log"),
        ]
        for kind, files, env, expected, message in cases:
            with self.subTest(kind):
                self.tearDown()
                self.setUp()
                self.make_host(files)
                result = self.run_script("write-config", self.config, BASE, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(message, result.stderr)
                written = read(self.config)
                keys = source_keys(written)
                for name, value in expected.items():
                    self.assertEqual(keys.get(name), value, written)
                if keys["vigilon_source"] == "journal":
                    self.assertNotIn("vigilon_path", keys)
                # The server settings follow, and the base file's source keys do not.
                self.assertIn("\nport: 8080\n", written)
                self.assertEqual(len(keys), len(set(keys)))
                self.assertEqual(written.count("\nvigilon_source:"), 1, written)

    def test_nothing_to_read_is_one_clear_line_and_no_file(self):
        cases = [
            ("bare host", {}, {},
             "No authentication log found (no readable /var/log/auth.log or /var/log/secure, "
             "no systemd journal): set VIGILON_AUTH_LOG=/path/to/auth.log"),
            ("log directory without auth files", {"var/log/syslog": TRADITIONAL}, {},
             "No authentication log found"),
            ("VIGILON_AUTH_LOG names a missing file", {"var/log/auth.log": TRADITIONAL},
             {"VIGILON_AUTH_LOG": "/srv/missing.log"}, "Cannot read /srv/missing.log"),
        ]
        for kind, files, env, message in cases:
            with self.subTest(kind):
                self.tearDown()
                self.setUp()
                self.make_host(files)
                result = self.run_script("write-config", self.config, BASE, env=env)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.config))

    def test_an_existing_configuration_is_kept(self):
        self.make_host({"var/log/auth.log": TRADITIONAL, "etc/kyt-exporter/vigilon-exporter.yaml":
                        "vigilon_path: /srv/mine.log\n"})
        result = self.run_script("write-config", self.config, BASE)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(read(self.config), "vigilon_path: /srv/mine.log\n")

    def test_prepare_says_where_it_serves_and_logs(self):
        cases = [
            ("defaults", "", "http://127.0.0.1:8080/ (metrics at /metrics)",
             "/var/log/exporter.log"),
            ("the shipped server settings", read(BASE),
             "http://127.0.0.1:8080/ (metrics at /metrics)",
             "/var/log/vigilon-exporter/exporter.log"),
            ("custom, quoted and commented", 'address: "10.1.2.3"\nport: 9100  # scrape me\n'
             "metricsPath: '/stats'\nlog:\n  level: warn\n  log_path: /srv/x/diag.log\n",
             "http://10.1.2.3:9100/ (metrics at /stats)", "/srv/x/diag.log"),
            ("empty address: all interfaces", 'address: ""\n',
             "http://0.0.0.0:8080/ (all interfaces, metrics at /metrics)", "/var/log/exporter.log"),
            ("log_path outside log: is not the log path", "log_path: /elsewhere.log\n",
             "http://127.0.0.1:8080/", "diagnostic log: /var/log/exporter.log"),
        ]
        for kind, text, serves, log in cases:
            with self.subTest(kind):
                config = os.path.join(self.root, "server.yaml")
                with open(config, "w") as f:
                    f.write(text)
                result = self.run_script("prepare", config)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(serves, result.stderr)
                self.assertIn(log, result.stderr)
                log_dir = os.path.dirname(log.split()[-1])
                self.assertTrue(os.path.isdir(self.root + log_dir), log_dir)
        self.assertTrue(os.path.isdir(os.path.join(self.root, "var/lib/vigilon-exporter")))


if __name__ == "__main__":
    unittest.main()
