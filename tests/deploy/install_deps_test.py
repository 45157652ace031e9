"""scripts/install-deps.sh: which packages each set asks for, and the wait for the
package manager's lock. apt-get and dpkg-query are stand-ins on PATH, and dpkg's and
apt's lock directories are private bind mounts, so nothing is installed and the host's
own locks are never looked at."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from support import REPO, read_text, require_root

require_root()
SCRIPT = os.path.join(REPO, "scripts", "install-deps.sh")
LOCK_DIRECTORIES = ["/var/lib/dpkg", "/var/lib/apt/lists", "/var/cache/apt/archives"]

# Records each call: its arguments, and whether dpkg's front-end lock was free then.
FAKE_APT_GET = f"""#!{sys.executable}
import fcntl, json, os, sys
with open("/var/lib/dpkg/lock-frontend", "a") as lock:
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        free = True
    except OSError:
        free = False
with open(os.environ["FAKE_APT_LOG"], "a") as log:
    log.write(json.dumps({{"args": sys.argv[1:], "lock_free": free}}) + "\\n")
"""
# Says "installed" for the packages listed in $FAKE_INSTALLED.
FAKE_DPKG_QUERY = """#!/bin/sh
for p; do :; done
grep -qxF "$p" "$FAKE_INSTALLED" && printf 'install ok installed'
exit 0
"""
# Runs the script over private lock directories.
NAMESPACE_SCRIPT = """set -e
work=$1; shift
for dir in %s; do
  mkdir -p "$work$dir" "$dir"
  mount --bind "$work$dir" "$dir"
done
exec bash "$@"
""" % " ".join(LOCK_DIRECTORIES)

# Holds dpkg's front-end lock as apt does (fcntl), for a while.
LOCK_HOLDER = """import fcntl, sys, time
lock = open(sys.argv[1], "a")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
"""


def package_list(name):
    """The packages of one set, as the script lists them."""
    text = read_text(SCRIPT)
    body = text.split(f"{name}_packages=(", 1)[1].split(")", 1)[0]
    return body.split()


class InstallDepsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vigilon-deps-")
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        for name, text in (("apt-get", FAKE_APT_GET), ("dpkg-query", FAKE_DPKG_QUERY)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.work, "apt-calls")
        self.installed = os.path.join(self.work, "installed")
        self.set_installed([])
        self.env = {**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}",
                    "FAKE_APT_LOG": self.log, "FAKE_INSTALLED": self.installed}

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.work], check=True)

    def set_installed(self, packages):
        with open(self.installed, "w") as f:
            f.write("".join(p + "\n" for p in packages))

    def run_script(self, *args):
        return subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT,
             "sh", self.work, SCRIPT, *args],
            env=self.env, capture_output=True, text=True, timeout=120)

    def apt_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def test_installs_what_each_set_is_missing(self):
        build = package_list("build")
        tests = package_list("test")
        cases = [
            # (set, installed already, expected install arguments)
            ("build", [], build),
            ("test", [], build + tests),
            (None, [], build + tests),
            ("test", build, tests),
            ("build", build, None),
        ]
        for name, installed, expected in cases:
            with self.subTest(name=name, installed=len(installed)):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.set_installed(installed)
                result = self.run_script(*([name] if name else []))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "")
                calls = [call["args"] for call in self.apt_calls()]
                if expected is None:
                    self.assertEqual(calls, [])
                    continue
                self.assertEqual(len(calls), 2, calls)
                self.assertEqual(calls[0][2:], ["update", "-qq"])
                self.assertEqual(calls[1][2:6], ["install", "-y", "-qq", "--no-install-recommends"])
                self.assertEqual(calls[1][6:], expected)

    def test_the_build_set_holds_no_test_tool(self):
        self.assertFalse({"chromium", "lintian", "prometheus", "wrk", "libgtest-dev"}
                         & set(package_list("build")))

    def test_waits_for_a_held_lock_and_says_so_once(self):
        os.makedirs(os.path.join(self.work, "var/lib/dpkg"))
        holder = subprocess.Popen(
            [sys.executable, "-c", LOCK_HOLDER,
             os.path.join(self.work, "var/lib/dpkg/lock-frontend"), "3"],
            stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline(), "locked\n")
            result = self.run_script("build")
        finally:
            holder.kill()
            holder.wait(timeout=10)
            holder.stdout.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(
            result.stdout,
            "Waiting (at most 10 minutes) for /var/lib/dpkg/lock-frontend, held by process "
            f"{holder.pid} (python3), before installing packages\n")
        calls = self.apt_calls()
        self.assertEqual(len(calls), 2, calls)
        for call in calls:
            self.assertTrue(call["lock_free"], call)
            self.assertRegex(call["args"][1], r"^DPkg::Lock::Timeout=([1-9][0-9]*)$")
            self.assertLessEqual(int(call["args"][1].split("=")[1]), 600)

    def test_refuses_an_unknown_set(self):
        result = self.run_script("everything")
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage:", result.stderr)
        self.assertEqual(self.apt_calls(), [])


if __name__ == "__main__":
    unittest.main()
