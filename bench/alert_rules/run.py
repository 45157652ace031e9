#!/usr/bin/env python3
"""How long Prometheus takes to evaluate rule files over a fleet of exporters.

Writes the last 16 minutes of a simulated fleet (--hosts exporters, each with the series
a host open to the Internet has: attackers' addresses and user names in the SSH families,
some of them new in those minutes, a few growing fast, some slowly, sudo, su, the
extended set's families and the self-metrics, one sample every 15 s), backfills it into a fresh TSDB with
`promtool tsdb create-blocks-from openmetrics`, starts a Prometheus of its own on
loopback with each rule file given (their groups side by side, over the same data) and
prints the median and the largest `prometheus_rule_group_last_duration_seconds` of each
group over --evaluations evaluations. A file's groups must have names of their own.

    bench/alert_rules/run.py deploy/alerts.yml OTHER/alerts.yml [--hosts 100]
"""

import argparse
import json
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

STEP = 15
MINUTES = 16

# family: (labels, series per host, share of series new in the window)
FAMILIES = {
    "vigilon_ssh_login_fail_total": (("username", "ip_address"), 120, 0.2),
    "vigilon_ssh_invalid_user_total": (("username", "ip_address"), 150, 0.2),
    "vigilon_ssh_not_allowed_user_total": (("username", "ip_address"), 5, 0.2),
    "vigilon_ssh_login_success_total": (("username", "ip_address"), 20, 0.1),
    "vigilon_connections_closed_total": (("username",), 20, 0.1),
    "vigilon_sudo_success_total": (("username",), 5, 0.0),
    "vigilon_sudo_incorrect_password_total": (("username",), 3, 0.3),
    "vigilon_sudo_not_in_sudoers_total": (("username",), 2, 0.5),
    "vigilon_su_success_total": (("username",), 3, 0.0),
    "vigilon_su_fail_total": (("username",), 2, 0.5),
    "vigilon_pam_auth_failure_total": (("username", "ip_address", "service"), 60, 0.2),
    "vigilon_ssh_pam_auth_failure_total": (("username", "ip_address"), 5, 0.2),
    "vigilon_ssh_preauth_disconnect_total": (("username", "ip_address", "reason"), 60, 0.2),
    "vigilon_ssh_scanner_total": (("ip_address", "reason"), 40, 0.2),
    "vigilon_ssh_dropped_connection_total": (("ip_address", "reason"), 20, 0.2),
    "vigilon_ssh_max_auth_tries_total": (("username", "ip_address"), 10, 0.2),
    "vigilon_sudo_refused_total": (("username", "reason"), 2, 0.5),
    "vigilon_exporter_series_overflowed_total": (("family",), 3, 0.0),
    "vigilon_exporter_series_dropped_total": (("family",), 3, 0.0),
    "vigilon_exporter_lines_read_total": ((), 1, 0.0),
    "vigilon_exporter_lines_matched_total": ((), 1, 0.0),
    "process_start_time_seconds": ((), 1, 0.0),
}
GAUGES = {"up", "vigilon_exporter_source_up", "vigilon_exporter_build_info", "process_start_time_seconds"}
VALUES = {"service": ["sshd", ""], "reason": ["closed", "reset", "banner_exchange",
                                              "penalty_failed_authentication", "max_startups"],
          "family": ["vigilon_ssh_invalid_user_total", "vigilon_ssh_login_fail_total",
                     "vigilon_pam_auth_failure_total"]}


def label_value(name, host, i, rng):
    if name == "ip_address":
        return f"198.{18 + host % 2}.{host % 250}.{i % 250}"
    if name == "username":
        return f"user{rng.randrange(400)}"
    return VALUES[name][i % len(VALUES[name])]


def fleet(hosts, end, out):
    rng = random.Random(7)
    times = list(range(end - MINUTES * 60, end, STEP))
    families = dict(FAMILIES, up=((), 1, 0.0), vigilon_exporter_source_up=((), 1, 0.0),
                    vigilon_exporter_build_info=((), 1, 0.0))
    for family, (labels, per_host, new_share) in families.items():
        kind = "gauge" if family in GAUGES else "counter"
        base = family[:-len("_total")] if kind == "counter" and family.endswith("_total") else family
        out.write(f"# TYPE {base} {kind}\n")
        for host in range(hosts):
            seen = set()
            for i in range(per_host):
                values = tuple(label_value(name, host, i, rng) for name in labels)
                if values in seen:
                    continue
                seen.add(values)
                pairs = [("instance", f"host{host}:8080"), ("job", "vigilon"), *zip(labels, values)]
                if family == "vigilon_exporter_build_info":
                    pairs.append(("version", "1.0.0"))
                text = ",".join(f'{k}="{v}"' for k, v in sorted(pairs))
                start = rng.randrange(len(times)) if rng.random() < new_share else 0
                value = rng.randrange(50) if start == 0 else 0
                # A few attackers at full speed, some slow ones, the rest done.
                speed = rng.choices([2.0, 0.05, 0.0], [0.02, 0.3, 0.68])[0]
                for t in times[start:]:
                    if family == "process_start_time_seconds":
                        v = end - 86400
                    elif kind == "gauge":
                        v = 1
                    else:
                        value += int(speed) if speed >= 1 else int(rng.random() < speed)
                        v = value + (1 if start else 0)
                    out.write(f"{family}{{{text}}} {v} {t}\n")
    out.write("# EOF\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def durations(url):
    text = urllib.request.urlopen(url, timeout=10).read().decode()
    found = {}
    for m in re.finditer(r'^prometheus_rule_group_last_duration_seconds\{rule_group="[^"]*;([^"]+)"\} (\S+)$',
                         text, re.M):
        found[m.group(1)] = float(m.group(2))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rules", nargs="+")
    parser.add_argument("--hosts", type=int, default=100)
    parser.add_argument("--evaluations", type=int, default=12)
    parser.add_argument("--slowest", type=int, default=8, help="rules to list by their time")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="alert-rules-bench-")
    try:
        data = os.path.join(work, "data")
        source = os.path.join(work, "fleet.txt")
        end = int(time.time())
        with open(source, "w") as f:
            fleet(args.hosts, end, f)
        series = sum(1 for line in open(source) if not line.startswith("#")) // (MINUTES * 60 // STEP)
        subprocess.run(["promtool", "tsdb", "create-blocks-from", "openmetrics", source, data],
                       check=True, capture_output=True)
        os.remove(source)
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"global:\n  evaluation_interval: {STEP}s\nrule_files:\n"
                    + "".join(f"  - {os.path.abspath(r)}\n" for r in args.rules))
        port = free_port()
        prometheus = subprocess.Popen(["prometheus", f"--config.file={config}",
                                       f"--storage.tsdb.path={data}",
                                       f"--web.listen-address=127.0.0.1:{port}"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            samples = {}
            time.sleep(STEP * 1.5)
            for _ in range(args.evaluations):
                for group, seconds in durations(f"http://127.0.0.1:{port}/metrics").items():
                    samples.setdefault(group, []).append(seconds)
                time.sleep(STEP)
            rules = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/rules",
                                                     timeout=10))["data"]["groups"]
        finally:
            prometheus.terminate()
            prometheus.wait(timeout=30)
        print(f"{args.hosts} hosts, about {series} series; rule group evaluation, "
              f"median and largest of {args.evaluations}:")
        for group, values in sorted(samples.items()):
            print(f"  {group}: {statistics.median(values) * 1000:.1f} ms, "
                  f"{max(values) * 1000:.1f} ms")
        slowest = sorted(((r["evaluationTime"], g["name"], r["name"]) for g in rules
                          for r in g["rules"]), reverse=True)[:args.slowest]
        print("slowest rules, last evaluation:")
        for seconds, group, name in slowest:
            print(f"  {seconds * 1000:7.1f} ms  {group}: {name}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
