"""deploy/alerts.yml: valid rules, and the behaviour pinned down in alerts_test.yml (new
series counted from zero, restarts with and without saved state, series dropped and back,
the overflow series; brute force, user-name scans, spraying, a login after failures, sudo,
su, scans before authentication, attacks across hosts, the exporter's health). The fleet
scrape configuration deploy/prometheus.yml, with the rules in place, is valid too."""

import os
import subprocess
import sys
import tempfile

from support import REPO, read_text, require_tool

promtool = require_tool("promtool", "promtool on Debian 13, prometheus on Debian 12")
here = os.path.dirname(os.path.abspath(__file__))
alerts = os.path.join(REPO, "deploy", "alerts.yml")

with tempfile.TemporaryDirectory() as scratch:
    config = os.path.join(scratch, "prometheus.yml")
    with open(config, "w") as f:
        f.write(read_text(os.path.join(REPO, "deploy", "prometheus.yml")).replace(
            "/etc/prometheus/rules/vigilon-alerts.yml", alerts))
    failed = False
    for command in ([promtool, "check", "rules", alerts],
                    [promtool, "test", "rules", "alerts_test.yml"],
                    [promtool, "check", "config", config]):
        result = subprocess.run(command, cwd=here, capture_output=True, text=True, timeout=120)
        print(result.stdout + result.stderr)
        failed = failed or result.returncode != 0
sys.exit(1 if failed else 0)
