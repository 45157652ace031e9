"""scripts/install-deps.sh: which packages each set asks for on each release, the wait
for the package manager's lock, the services of the servers it installs kept from
starting and left disabled, and its one line per step. apt-get, dpkg-query and systemctl
are stand-ins on PATH, and dpkg's and apt's lock directories, /etc/systemd/system and
/etc/os-release are private bind mounts, so nothing is installed or changed and the
host's own locks are never looked at."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import REPO, read_text, require_root

require_root()
SCRIPT = os.path.join(REPO, "scripts", "install-deps.sh")
PRIVATE_DIRECTORIES = ["/var/lib/dpkg", "/var/lib/apt/lists", "/var/cache/apt/archives",
                       "/etc/systemd/system"]
SERVICES = ["prometheus.service", "prometheus-alertmanager.service", "rsyslog.service"]

# Records each call: its arguments, and whether dpkg's front-end lock was free then. Talks
# as dpkg does, and fails an install when $FAKE_APT_FAIL is set.
FAKE_APT_GET = f"""#!{sys.executable}
import fcntl, json, os, sys
with open("/var/lib/dpkg/lock-frontend", "a") as lock:
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        free = True
    except OSError:
        free = False
with open(os.environ["FAKE_APT_LOG"], "a") as log:
    log.write(json.dumps({{"tool": "apt-get", "args": sys.argv[1:], "lock_free": free}}) + "\\n")
if "install" in sys.argv:
    for name in sys.argv[sys.argv.index("--no-install-recommends") + 1:]:
        print(f"Unpacking {{name}} ...")
        print(f"Setting up {{name}} ...")
    if os.environ.get("FAKE_APT_FAIL"):
        print("E: Sub-process /usr/bin/dpkg returned an error code (1)", file=sys.stderr)
        sys.exit(100)
"""
# Records each call.
FAKE_SYSTEMCTL = f"""#!{sys.executable}
import json, os, sys
with open(os.environ["FAKE_APT_LOG"], "a") as log:
    log.write(json.dumps({{"tool": "systemctl", "args": sys.argv[1:]}}) + "\\n")
"""
# Says "installed" for the packages listed in $FAKE_INSTALLED.
FAKE_DPKG_QUERY = """#!/bin/sh
for p; do :; done
grep -qxF "$p" "$FAKE_INSTALLED" && printf 'install ok installed'
exit 0
"""
# Runs the script over private lock directories, unit directory and os-release.
NAMESPACE_SCRIPT = """set -e
work=$1; shift
for dir in %s; do
  mkdir -p "$work$dir" "$dir"
  mount --bind "$work$dir" "$dir"
done
mount --bind "$work/os-release" /etc/os-release
exec bash "$@"
""" % " ".join(PRIVATE_DIRECTORIES)

# Holds dpkg's front-end lock as apt does (fcntl), for a while.
LOCK_HOLDER = """import fcntl, sys, time
lock = open(sys.argv[1], "a")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
"""


SERVICE_PACKAGES = [unit[:-len(".service")] for unit in SERVICES]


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
        for name, text in (("apt-get", FAKE_APT_GET), ("dpkg-query", FAKE_DPKG_QUERY),
                           ("systemctl", FAKE_SYSTEMCTL)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.work, "apt-calls")
        self.installed = os.path.join(self.work, "installed")
        self.set_installed([])
        self.set_release("bookworm")
        self.env = {**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}",
                    "FAKE_APT_LOG": self.log, "FAKE_INSTALLED": self.installed}

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.work], check=True)

    def set_installed(self, packages):
        with open(self.installed, "w") as f:
            f.write("".join(p + "\n" for p in packages))

    def set_release(self, codename):
        with open(os.path.join(self.work, "os-release"), "w") as f:
            f.write(f'ID=debian\nVERSION_CODENAME={codename}\n')

    def run_script(self, *args, env=None):
        return subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT,
             "sh", self.work, SCRIPT, *args],
            env={**self.env, **(env or {})}, capture_output=True, text=True, timeout=120)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def apt_calls(self):
        return [call for call in self.calls() if call["tool"] == "apt-get"]

    def test_installs_what_each_set_is_missing(self):
        build = package_list("build")
        tests = package_list("test")
        servers = set(SERVICE_PACKAGES)
        cases = [
            # (release, set, installed already, expected install arguments)
            ("bookworm", "build", [], build),
            ("bookworm", "test", [], build + tests),
            ("bookworm", None, [], build + tests),
            ("bookworm", "test", build, tests),
            ("bookworm", "build", build, None),
            # promtool is a package of its own from Debian 13 on.
            ("trixie", "test", [], build + tests + ["promtool"]),
            ("trixie", "test", build + tests, ["promtool"]),
            ("trixie", "build", build, None),
        ]
        for release, name, installed, expected in cases:
            with self.subTest(release=release, name=name, installed=len(installed)):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.set_installed(installed)
                self.set_release(release)
                result = self.run_script(*([name] if name else []))
                self.assertEqual(result.returncode, 0, result.stderr)
                calls = [call["args"] for call in self.apt_calls()]
                if expected is None:
                    self.assertEqual(calls, [])
                    self.assertEqual(result.stdout, "")
                    continue
                self.assertEqual(len(calls), 2, calls)
                self.assertEqual(calls[0][2:], ["update", "-qq"])
                self.assertEqual(calls[1][2:6], ["install", "-y", "-qq", "--no-install-recommends"])
                self.assertEqual(calls[1][6:], expected)
                # One line per step, whatever apt and dpkg said.
                held = [f"{p}.service" for p in expected if p in servers]
                steps = (["keeping " + " ".join(held) + " from starting while installing"]
                         if held else [])
                steps += ["updating the package lists",
                          f"installing {len(expected)} packages: {' '.join(expected)}"]
                if held:
                    steps.append("leaving " + " ".join(held) +
                                 " disabled and stopped (the tests run their own)")
                self.assertEqual(result.stdout, "".join(f"install-deps: {s}\n" for s in steps))

    def test_keeps_the_services_it_installs_from_starting_and_leaves_them_disabled(self):
        # Masked before the install, so that no maintainer script starts them, then
        # unmasked and disabled; one the host has a unit file or mask of is not touched,
        # nor one whose package is installed already.
        cases = [
            # (installed already, in /etc/systemd/system, services expected held)
            ([], [], SERVICES),
            (["prometheus"], [], ["prometheus-alertmanager.service", "rsyslog.service"]),
            ([], ["prometheus-alertmanager.service"], ["prometheus.service", "rsyslog.service"]),
            (SERVICE_PACKAGES, [], []),
        ]
        units = os.path.join(self.work, "etc/systemd/system")
        for installed, present, held in cases:
            with self.subTest(installed=installed, present=present):
                if os.path.exists(self.log):
                    os.remove(self.log)
                shutil.rmtree(units, ignore_errors=True)
                os.makedirs(units)
                for unit in present:
                    os.symlink("/dev/null", os.path.join(units, unit))
                self.set_installed(installed)
                result = self.run_script("test")
                self.assertEqual(result.returncode, 0, result.stderr)
                sequence = [(c["tool"], c["args"][2] if c["tool"] == "apt-get" else c["args"][0])
                            for c in self.calls()]
                systemctl = [c["args"] for c in self.calls() if c["tool"] == "systemctl"]
                if not held:
                    self.assertEqual(systemctl, [])
                    continue
                self.assertEqual(sequence, [("systemctl", "mask"), ("apt-get", "update"),
                                            ("apt-get", "install"), ("systemctl", "unmask"),
                                            ("systemctl", "disable")])
                for args, verb in zip(systemctl, ("mask", "unmask", "disable")):
                    self.assertEqual(args, [verb, "--quiet", *held])

    def test_a_failed_install_shows_what_apt_said_and_unmasks_the_services(self):
        result = self.run_script("test", env={"FAKE_APT_FAIL": "1"})
        self.assertNotEqual(result.returncode, 0)
        # The end of what apt said, on standard error only, with the log it is from.
        last = package_list("test")[-1]
        self.assertRegex(result.stderr, r"install-deps: failed; the last lines of /\S+\.log:")
        self.assertIn(f"Setting up {last} ...", result.stderr)
        self.assertIn("E: Sub-process /usr/bin/dpkg returned an error code (1)", result.stderr)
        self.assertNotIn("Setting up", result.stdout)
        systemctl = [c["args"][0] for c in self.calls() if c["tool"] == "systemctl"]
        self.assertEqual(systemctl, ["mask", "unmask"])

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
            result.stdout.splitlines()[1],
            "Waiting (at most 10 minutes) for /var/lib/dpkg/lock-frontend, held by process "
            f"{holder.pid} (python3), before installing packages")
        self.assertEqual(sum("Waiting" in line for line in result.stdout.splitlines()), 1)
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
