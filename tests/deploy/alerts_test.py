"""deploy/alerts.yml: valid rules, and the behaviour pinned down in alerts_test.yml
(brute force, spraying, sudo, su, fleet-wide attacks, source health, restarts)."""

import os
import subprocess
import sys

from support import REPO, require_tool

promtool = require_tool("promtool", "prometheus")
here = os.path.dirname(os.path.abspath(__file__))
for command in ([promtool, "check", "rules", os.path.join(REPO, "deploy", "alerts.yml")],
                [promtool, "test", "rules", "alerts_test.yml"]):
    result = subprocess.run(command, cwd=here, capture_output=True, text=True, timeout=120)
    print(result.stdout + result.stderr)
    if result.returncode != 0:
        sys.exit(1)
