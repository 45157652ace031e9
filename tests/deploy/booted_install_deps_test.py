"""scripts/install-deps.sh on a booted Debian system (the release named on the command
line: bookworm, trixie), with systemd as PID 1 and the real maintainer scripts of the
Prometheus, Alertmanager and rsyslog packages: installed plainly, they enable their
services and start a Prometheus listening on every interface; installed by the script, nothing of
theirs runs or is enabled, and a second run changes nothing.

The container has no network: the root keeps the servers' packages (and, from Debian 13
on, promtool's) downloaded, and an apt-get placed before the real one on PATH installs
those whatever the script asks for, after recording what it asked. The script itself,
systemctl and dpkg are the real ones."""

import contextlib
import os
import sys
import unittest

import booted
import container
from booted import wait_until
from support import REPO, read_text, skip

if len(sys.argv) < 2:
    skip("usage: booted_install_deps_test.py RELEASE")
RELEASE = sys.argv.pop(1)
booted.require_containers()

SERVICES = ["prometheus.service", "prometheus-alertmanager.service", "rsyslog.service"]
SERVER_PACKAGES = {"bookworm": "prometheus, prometheus-alertmanager, rsyslog",
                   "trixie": "prometheus, prometheus-alertmanager, promtool, rsyslog"}
# Prometheus's port, Alertmanager's and its cluster's.
PORTS = [9090, 9093, 9094]
OFFLINE_SERVERS = f"{container.OFFLINE_DEBS}/servers"
ASKED = "/root/apt-get-asked"
OFFLINE_APT_GET = f"""#!/bin/sh
# Lists stay as they are; an install gets the server packages the root keeps.
echo "$*" >> {ASKED}
case " $* " in
*" update "*) exit 0 ;;
*" install "*) exec /usr/bin/apt-get install -y --no-install-recommends {OFFLINE_SERVERS}/*.deb ;;
esac
exec /usr/bin/apt-get "$@"
"""


def listening_ports(box):
    """{port: local address} of the TCP sockets listening inside the container."""
    found = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in box.read(table).splitlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == "0A":
                address, port = local.rsplit(":", 1)
                found[int(port, 16)] = address
    return found


def unit_states(box, verb):
    result = box.run(["systemctl", verb, *SERVICES], check=False)
    return result.stdout.split()


class InstallDepsBootedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resources = contextlib.ExitStack()
        cache = container.RootCache(RELEASE, offline={"servers": SERVER_PACKAGES[RELEASE]},
                                    purpose="deps")
        cls.root = booted.root_of(cls.resources, cache)

    @classmethod
    def tearDownClass(cls):
        cls.resources.close()

    def test_the_servers_it_installs_leave_no_service_running_or_enabled(self):
        with container.Container(self.root, f"deps-{RELEASE[:6]}-{os.getpid()}") as box:
            servers = container.offline_debs(box, "servers")
            self.assertTrue(servers)

            # As the packages come: enabled, and Prometheus serving on every interface.
            box.run(["apt-get", "install", "-y", *servers], timeout=300)
            self.assertEqual(unit_states(box, "is-enabled"), ["enabled"] * len(SERVICES))
            address = wait_until(lambda: listening_ports(box).get(9090),
                                 "Prometheus listening on 9090")
            self.assertIn(address, ("00000000", "00000000000000000000000000000000"))
            box.run(["apt-get", "purge", "-y", "prometheus", "prometheus-alertmanager", "rsyslog",
                     *(["promtool"] if RELEASE != "bookworm" else [])], timeout=300)
            # Alertmanager may have failed (it finds no address to announce on a host with
            # loopback only): forget that, as a fresh host would not have it.
            box.run(["systemctl", "reset-failed"], check=False)
            self.assertEqual(unit_states(box, "is-active"), ["inactive"] * len(SERVICES))

            box.write("/usr/local/sbin/apt-get", OFFLINE_APT_GET, mode=0o755)
            box.write("/root/install-deps.sh", read_text(f"{REPO}/scripts/install-deps.sh"))
            for attempt in ("first", "second"):
                with self.subTest(attempt):
                    result = box.run(["bash", "/root/install-deps.sh", "test"], timeout=600)
                    lines = result.stdout.splitlines()
                    self.assertTrue(all(line.startswith("install-deps: ") for line in lines),
                                    result.stdout)
                    held = [line for line in lines if "disabled and stopped" in line]
                    self.assertEqual(len(held), 1 if attempt == "first" else 0, result.stdout)
                    self.assertEqual(unit_states(box, "is-enabled"), ["disabled"] * len(SERVICES))
                    self.assertEqual(unit_states(box, "is-active"), ["inactive"] * len(SERVICES))
                    listening = listening_ports(box)
                    self.assertEqual([port for port in PORTS if port in listening], [])
                    masks = box.run(["ls", "/etc/systemd/system"]).stdout.split()
                    self.assertFalse(set(SERVICES) & set(masks), masks)

            asked = box.read(ASKED)
            install = next(line for line in asked.splitlines() if " install " in f" {line} ")
            wanted = set(install.split())
            self.assertLessEqual({"prometheus", "prometheus-alertmanager", "rsyslog"}, wanted)
            self.assertEqual("promtool" in wanted, RELEASE != "bookworm")
            for program in ("prometheus", "prometheus-alertmanager", "promtool"):
                box.run(["sh", "-c", f"command -v {program}"])


if __name__ == "__main__":
    unittest.main()
