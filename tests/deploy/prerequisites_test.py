"""Tests that need something of the host skip where it is missing, saying what, instead of
failing: the booted tests without a cgroup tree they may write (no container can nest) or
without Debian's archive when a root must be made, and the lookup test of the HTTP server
without a DNS resolver that answers. Each runs in a private mount namespace that takes the
thing away (the cgroup mounts read-only, a resolver that does not answer) or with a cache
of no roots and the archive out of reach through a closed proxy port."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import booted
from support import require_tool

# Each case takes away one thing the booted tests need; the others must be there.
booted.require_containers()
require_tool("findmnt", "util-linux")
HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ["VIGILON_BUILD_DIR"]
# The quickest of the booted tests to reach its set-up: no package to build first.
BOOTED = [sys.executable, os.path.join(HERE, "booted_install_deps_test.py"), "bookworm"]

READ_ONLY_CGROUPS = """set -e
for target in $(findmnt -rn -t cgroup,cgroup2 -o TARGET); do
  mount -o remount,bind,ro "$target"
done
exec "$@"
"""
DEAD_RESOLVER = """set -e
echo 'nameserver 127.0.0.9' > "$1"
mount --bind "$1" /etc/resolv.conf
shift
exec "$@"
"""


class PrerequisitesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vigilon-prerequisites-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_in_namespace(self, script, args, command, env=None):
        return subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", *args,
             *command], capture_output=True, text=True, timeout=300,
            env={**os.environ, **(env or {})})

    def test_booted_tests_skip_saying_what_is_missing(self):
        cache = os.path.join(self.work, "cache")
        cases = [
            # (what is missing, script, its arguments, environment, the reason given)
            ("writable cgroup tree", READ_ONLY_CGROUPS, [], {},
             "SKIP: cannot boot containers here: the cgroup tree is not writable"),
            ("Debian's archive", 'exec "$@"', [],
             {"VIGILON_DEPLOY_CACHE": cache, "http_proxy": "http://127.0.0.1:9"},
             "SKIP: the bookworm root must be made, and Debian's archive cannot be reached"),
        ]
        for missing, script, args, env, reason in cases:
            with self.subTest(missing):
                result = self.run_in_namespace(script, args, BOOTED, env)
                self.assertEqual(result.returncode, 77, result.stdout + result.stderr)
                self.assertIn(reason, result.stdout)
        # Nothing half made is left in the cache.
        leftovers = [name for name in os.listdir(cache) if not name.endswith(".lock")]
        self.assertEqual(leftovers, [])

    def test_the_lookup_test_skips_without_a_resolver_that_answers(self):
        http_test = os.path.join(BUILD, "tests", "http", "http_test")
        result = self.run_in_namespace(
            DEAD_RESOLVER, [os.path.join(self.work, "resolv.conf")],
            [http_test, "--gtest_filter=ServerListenTest.HostThatDoesNotResolve"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("no DNS resolver answers", result.stdout)
        self.assertIn("[  SKIPPED ] ServerListenTest.HostThatDoesNotResolve", result.stdout)


if __name__ == "__main__":
    unittest.main()
