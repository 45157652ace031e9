"""Alerts end to end: attacks on booted Debian systems (the release named on the command
line; trixie, for OpenSSH 10's per-source penalties) reach an operator's webhook within
three minutes of their first line, and a benign day reaches it with nothing.

Four booted containers are the hosts web1, web2, web3 and quiet, each with its own sshd,
sudo, su and rsyslog writing /var/log/auth.log. An exporter per host follows that file
(the built binary, extended rule set, self-metrics), each in a network namespace of the
test's own; a Prometheus with the settings of deploy/prometheus.yml and the rules of
deploy/alerts.yml scrapes them over veth pairs from another, where an Alertmanager sends
to a webhook receiver (alert_pipeline.py). Prometheus starts with an hour's `up` history of the targets, as
after scraping them for a while (deploy/alerts.yml counts a series as new only on
targets scraped ten minutes before). The attacks run at once, each from addresses of its
own on the containers' loopback (127.x.y.z), and each prints its time to alert."""

import concurrent.futures
import os
import sys
import tempfile
import time
import unittest

import alert_pipeline
import container
from support import REPO, require_root, require_tool, skip

sys.path.insert(0, os.path.join(REPO, "tests", "daemons"))
import lab as lab_module  # noqa: E402
from lab import PASSWORDS, WRONG_PASSWORD  # noqa: E402
from make_corpus import ROOT_PACKAGES  # noqa: E402
from target import NsenterTarget  # noqa: E402

if len(sys.argv) < 2:
    skip("usage: booted_alerts_test.py RELEASE")
RELEASE = sys.argv.pop(1)
for tool, package in (("mmdebstrap", "mmdebstrap"), ("systemd-nspawn", "systemd-container"),
                      ("nsenter", "util-linux"), ("unshare", "util-linux"), ("ip", "iproute2"),
                      ("curl", "curl"), ("prometheus", "prometheus"), ("promtool", "prometheus"),
                      ("prometheus-alertmanager", "prometheus-alertmanager")):
    require_tool(tool, package)
require_root()

HOSTS = ("web1", "web2", "web3", "quiet")
DEADLINE = 180  # seconds from an attack's first line to its alert at the receiver
# What a benign line takes at most to become a notification: a scrape, an evaluation and
# Alertmanager's group_wait, with room.
SETTLE = 120
W = WRONG_PASSWORD


def parallel(calls, workers=8):
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for future in [pool.submit(call) for call in calls]:
            future.result()


class Hosts:
    """The booted hosts' labs and their sshd servers: `plain` without per-source
    penalties, `penalties` with Debian's defaults (web1 only)."""

    def __init__(self, boxes):
        self.labs = {host: lab_module.Lab(NsenterTarget(box.init_pid)) for host, box in boxes.items()}
        unlimited = [("MaxStartups", "100"), ("MaxAuthTries", "6")]
        self.servers = {host: {"plain": lab.sshd([("PerSourcePenalties", "no"), *unlimited])}
                        for host, lab in self.labs.items()}
        self.servers["web1"]["penalties"] = self.labs["web1"].sshd(unlimited)

    def ssh(self, host, user, source, password, prompts=1, server="plain", **kwargs):
        return self.labs[host].ssh(self.servers[host][server], user, password=password,
                                   options=[f"BindAddress={source}",
                                            f"NumberOfPasswordPrompts={prompts}"], **kwargs)

    def terminal(self, host, user, command, answers):
        lab = self.labs[host]
        return lab.on_terminal(["sh", "-c", lab.as_user(user, command)], answers)


# Each attack: (name, what it does to the hosts, the alerts it must raise: labels each
# alert at the receiver must have, with "web1" and so on standing for that host's instance).
def burst(hosts):
    """24 wrong passwords for root in a few seconds from an address never seen before."""
    parallel([lambda: hosts.ssh("web1", "root", "127.0.1.1", W, prompts=3)] * 8)


def burst_under_penalties(hosts):
    """32 connections with a wrong password each, against sshd's per-source penalties,
    which drop most of them before they can try."""
    parallel([lambda: hosts.ssh("web1", "alice", "127.0.2.1", W, server="penalties")] * 32)


def username_scan(hosts):
    names = ["oracle", "admin", "test", "guest", "ubuntu", "postgres"]
    parallel([lambda name=name: hosts.ssh("web1", name, "127.0.3.1", W) for name in names])


def spray(hosts):
    """One user name, 40 addresses, two passwords each."""
    parallel([lambda i=i: hosts.ssh("web1", "bob", f"127.0.4.{i}", W, prompts=2)
              for i in range(1, 41)], workers=10)


def failures_then_success(hosts):
    parallel([lambda: hosts.ssh("web1", "alice", "127.0.5.1", W, prompts=3)] * 2)
    hosts.ssh("web1", "alice", "127.0.5.1", PASSWORDS["alice"])


def sudo_abuse(hosts):
    """sudo by a user sudoers does not name, wrong passwords twice, a command not
    allowed; and su with wrong passwords."""
    parallel([
        lambda: hosts.terminal("web1", "eve", "sudo id", [PASSWORDS["eve"]]),
        lambda: hosts.terminal("web1", "alice", "sudo id", [W, W, W]),
        lambda: hosts.terminal("web1", "alice", "sudo id", [W, W, W]),
        lambda: hosts.terminal("web1", "bob", "sudo /bin/sh -c true", [PASSWORDS["bob"]]),
        *[lambda: hosts.terminal("web1", "alice", "su root -c id", [W])] * 3,
    ])


def across_hosts(hosts):
    """Two tries on each of three hosts, under each host's own threshold."""
    parallel([lambda host=host: hosts.ssh(host, "admin", "127.0.7.7", W, prompts=2)
              for host in ("web1", "web2", "web3")])


ATTACKS = [
    ("burst from a new address", burst,
     [{"alertname": "SSHBruteForce", "instance": "web1", "ip_address": "127.0.1.1"}]),
    ("burst under OpenSSH's penalties", burst_under_penalties,
     [{"alertname": "SSHBruteForce", "instance": "web1", "ip_address": "127.0.2.1"}]),
    ("unknown-user scan", username_scan,
     [{"alertname": "SSHUsernameScan", "instance": "web1", "ip_address": "127.0.3.1"}]),
    ("spray", spray,
     [{"alertname": "SSHPasswordSpraying", "instance": "web1", "username": "bob"}]),
    ("failures then success", failures_then_success,
     [{"alertname": "SSHLoginAfterFailures", "instance": "web1", "ip_address": "127.0.5.1",
       "username": "alice", "severity": "critical"}]),
    ("sudo abuse", sudo_abuse,
     [{"alertname": "SudoAbuse", "instance": "web1", "username": "eve", "reason": "not_in_sudoers"},
      {"alertname": "SudoAbuse", "instance": "web1", "username": "alice",
       "reason": "incorrect_password"},
      {"alertname": "SudoAbuse", "instance": "web1", "username": "bob",
       "reason": "command_not_allowed"},
      {"alertname": "SuFailures", "instance": "web1", "username": "alice"}]),
    ("one address on three hosts", across_hosts,
     [{"alertname": "SSHAttackAcrossHosts", "ip_address": "127.0.7.7"}]),
]

BENIGN_ADDRESSES = ("127.0.8.1", "127.0.8.2", "127.0.8.3")


def benign_day(hosts):
    """Typos followed by the right password, logins with keys, ordinary sudo and su."""
    for source in BENIGN_ADDRESSES[:2]:
        hosts.ssh("quiet", "alice", source, W)
        hosts.ssh("quiet", "alice", source, PASSWORDS["alice"])
    for _ in range(3):
        hosts.labs["quiet"].ssh(hosts.servers["quiet"]["plain"], "dave", methods="publickey",
                                keys=[lab_module.KEY], command="sudo id",
                                options=[f"BindAddress={BENIGN_ADDRESSES[2]}"])
    for answers in ([PASSWORDS["alice"]], [W, PASSWORDS["alice"]], [W]):
        hosts.terminal("quiet", "alice", "sudo id", answers)
    hosts.terminal("quiet", "alice", "su bob -c id", [PASSWORDS["bob"]])


class BootedAlertsTest(unittest.TestCase):
    def test_attacks_reach_the_receiver_in_time_and_a_benign_day_does_not(self):
        cache = container.RootCache(RELEASE, packages=ROOT_PACKAGES, purpose="alerts")
        with cache.use() as root, tempfile.TemporaryDirectory(prefix="vigilon-alerts-") as work:
            boxes = {}
            try:
                def boot(host):
                    box = container.Container(root, f"va-{host}-{os.getpid()}")
                    boxes[host] = box
                    lab_module.prepare(NsenterTarget(box.init_pid), hostname=f"vigilon-{host}")
                parallel([lambda host=host: boot(host) for host in HOSTS])
                logs = {host: f"/proc/{box.init_pid}/root/var/log/auth.log"
                        for host, box in boxes.items()}
                with alert_pipeline.Pipeline(work, logs, os.environ["VIGILON_EXPORTER"]) as pipeline:
                    pipeline.wait_until_scraped()
                    self.run_day(Hosts(boxes), pipeline)
            finally:
                parallel([box.stop for box in boxes.values()])

    def run_day(self, hosts, pipeline):
        instances = pipeline.instances
        wanted = {name: [{k: instances.get(v, v) if k == "instance" else v for k, v in labels.items()}
                         for labels in alerts] for name, _, alerts in ATTACKS}
        started, finished = {}, {}

        def run(name, action):
            started[name] = time.time()
            action(hosts)
            finished[name] = time.time()

        parallel([lambda name=name, action=action: run(name, action) for name, action, _ in ATTACKS]
                 + [lambda: run("benign day", benign_day)], workers=len(ATTACKS) + 1)

        arrived = {}  # (scenario, index of the wanted alert) -> seconds after its first line
        received = []
        total = sum(map(len, wanted.values()))
        deadline = max(started[name] for name in wanted) + DEADLINE
        settled = finished["benign day"] + SETTLE
        while True:
            for alert in pipeline.alerts():
                received.append(alert)
                for name, alerts in wanted.items():
                    for i, labels in enumerate(alerts):
                        if (name, i) not in arrived and alert["status"] == "firing" \
                                and labels.items() <= alert["labels"].items():
                            arrived[name, i] = alert["received"] - started[name]
            now = time.time()
            if now >= settled and (len(arrived) == total or now >= deadline):
                break
            time.sleep(0.5)

        problems = []
        for name, alerts in wanted.items():
            times = [arrived.get((name, i)) for i in range(len(alerts))]
            if None in times or max(times) > DEADLINE:
                problems.append(f"{name}: wanted {alerts}, arrived after {times} s")
            else:
                print(f"time to alert: {name}: {max(times):.0f} s")
        benign = [a for a in received if a["labels"].get("instance") == instances["quiet"]
                  or a["labels"].get("ip_address") in BENIGN_ADDRESSES]
        if benign:
            problems.append(f"the benign day raised {benign}")
        # The benign day did happen: its logins, typos and sudo runs were counted.
        for family, least in (("vigilon_ssh_login_success_total", 5),
                              ("vigilon_ssh_login_fail_total", 2), ("vigilon_sudo_success_total", 2)):
            counted = sum(v for _, v in pipeline.query(
                f'{family}{{instance="{instances["quiet"]}"}}') or [])
            if counted < least:
                problems.append(f"the benign day: {family} is {counted}, not {least} or more")
        failures = pipeline.namespace.get(f"http://127.0.0.1:{alert_pipeline.PROMETHEUS_PORT}/metrics")
        evaluation_failures = [line for line in (failures or "").splitlines()
                               if line.startswith("prometheus_rule_evaluation_failures_total")
                               and not line.endswith(" 0")]
        if evaluation_failures:
            problems.append(f"rules failed to evaluate: {evaluation_failures}")
        penalised = pipeline.query('vigilon_ssh_dropped_connection_total{ip_address="127.0.2.1"}')
        failed = pipeline.query('vigilon_ssh_login_fail_total{ip_address="127.0.2.1"}')
        print(f"under penalties: {sum(v for _, v in failed or [])} failed passwords, "
              f"{sum(v for _, v in penalised or [])} connections dropped")
        print("all alerts received:\n" + "\n".join(
            f"  {a['received'] - min(started.values()):6.1f} s {a['status']} {a['labels']}"
            for a in received))
        if problems:
            self.fail("\n".join(problems) + "\n" + pipeline.outputs())


if __name__ == "__main__":
    unittest.main()
