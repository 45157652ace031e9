"""The release tarball (target release-tarball, or the one named by
$VIGILON_DEPLOY_TARBALL, such as scripts/release.py writes): its files, the binary run from it, that
what INSTALL tells to do fits the files (the unit starts the binary where INSTALL puts it;
the man page is the program's own), and that what INSTALL says the programs need is what
their own symbol versions and libraries say, with the C++ runtime and libcrypt inside."""

import gzip
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from previous_package import host_release
from support import read_text, require_root, run_isolated

require_root()
BUILD = os.environ["VIGILON_BUILD_DIR"]
CMAKE = os.environ["CMAKE_COMMAND"]

CONTENTS = {
    "vigilon_exporter", "vigilon_exporter.1.gz", "vigilon_ruletool", "vigilon_ruletool.1.gz",
    "INSTALL", "copyright",
    "vigilon-exporter.service", "host-setup.sh",
    "completions/bash/vigilon_exporter", "completions/zsh/_vigilon_exporter",
    "examples/vigilon-exporter.yaml", "examples/server.yaml", "examples/alerts.yml",
    "examples/dashboard.json", "examples/prometheus.yml", "rules/extended.yml",
}


class TarballTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tarball = os.environ.get("VIGILON_DEPLOY_TARBALL")
        if not cls.tarball:
            result = subprocess.run([CMAKE, "--build", BUILD, "--target", "release-tarball"],
                                    capture_output=True, text=True, timeout=300)
            if result.returncode != 0:
                raise RuntimeError(result.stdout + result.stderr)
            cls.tarball = re.search(r"Wrote (\S+\.tar\.gz)", result.stdout).group(1)
        cls.work = tempfile.mkdtemp(prefix="vigilon-tarball-")
        with tarfile.open(cls.tarball) as archive:
            cls.names = archive.getnames()
            archive.extractall(cls.work)
        cls.top = os.path.join(cls.work, os.path.basename(cls.tarball)[:-len(".tar.gz")])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_holds_the_files_under_one_folder(self):
        top = os.path.basename(self.top)
        self.assertRegex(top, r"^vigilon_exporter-\d+\.\d+\.\d+\.linux-\w+$")
        files = {name[len(top) + 1:] for name in self.names
                 if os.path.isfile(os.path.join(self.work, name))}
        self.assertEqual(files, CONTENTS)
        for program in ("vigilon_exporter", "vigilon_ruletool", "host-setup.sh"):
            self.assertTrue(os.access(os.path.join(self.top, program), os.X_OK), program)

    def test_binary_runs_and_is_stripped(self):
        binary = os.path.join(self.top, "vigilon_exporter")
        version = re.search(r"-(\d+\.\d+\.\d+)\.linux", self.top).group(1)
        result = run_isolated(binary, ["--version"])
        self.assertIn(f"vigilon_exporter version: {version}", result.stderr)
        sections = subprocess.run(["readelf", "-S", binary], capture_output=True, text=True,
                                  check=True).stdout
        self.assertNotIn(".debug_info", sections)
        man = run_isolated(binary, ["--help-man"])
        with gzip.open(os.path.join(self.top, "vigilon_exporter.1.gz"), "rt") as f:
            self.assertEqual(f.read(), man.stdout)

    def test_rule_tester_runs_and_is_stripped(self):
        ruletool = os.path.join(self.top, "vigilon_ruletool")
        sections = subprocess.run(["readelf", "-S", ruletool], capture_output=True, text=True,
                                  check=True).stdout
        self.assertNotIn(".debug_info", sections)
        man = subprocess.run([ruletool, "--help-man"], capture_output=True, text=True, timeout=30)
        self.assertEqual(man.returncode, 0, man.stderr)
        with gzip.open(os.path.join(self.top, "vigilon_ruletool.1.gz"), "rt") as f:
            self.assertEqual(f.read(), man.stdout)

    def test_unit_starts_the_binary_where_install_puts_it(self):
        install = read_text(os.path.join(self.top, "INSTALL"))
        target = re.search(r"^\s+install -m 0755 vigilon_exporter (\S+)/$", install, re.M)
        self.assertIsNotNone(target, install)
        unit = read_text(os.path.join(self.top, "vigilon-exporter.service"))
        self.assertRegex(unit, rf"(?m)^ExecStart={re.escape(target.group(1))}/vigilon_exporter ")
        # Every file INSTALL copies is in the archive.
        for name in re.findall(r"^\s+install (?:-D )?-m 0\d\d\d (\S+) ", install, re.M):
            self.assertTrue(os.path.exists(os.path.join(self.top, name)), name)
        self.assertRegex(install, r"glibc \d+\.\d+ or later")


    def test_install_states_what_the_programs_need(self):
        install = read_text(os.path.join(self.top, "INSTALL"))
        programs = [os.path.join(self.top, name) for name in ("vigilon_exporter", "vigilon_ruletool")]
        symbols = subprocess.run(["objdump", "-T", *programs], capture_output=True, text=True,
                                 check=True).stdout
        for kind in ("GLIBC", "GLIBCXX", "CXXABI", "GCC", "OPENSSL", "LIBSYSTEMD", "XCRYPT"):
            with self.subTest(kind):
                versions = re.findall(rf"[( ]{kind}_([0-9.]+)", symbols)
                if not versions:
                    self.assertNotIn(f"({kind}_", install)
                    continue
                newest = max(versions, key=lambda v: tuple(int(p) for p in v.split(".")))
                self.assertRegex(install, rf"(?m)^    .* {re.escape(newest)} or later \({kind}_{re.escape(newest)}\)$")
        dynamic = subprocess.run(["readelf", "-d", *programs], capture_output=True, text=True,
                                 check=True).stdout
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic))
        listed = re.search(r"shared libraries, nothing else:\n    (.*)\n", install).group(1)
        self.assertEqual(set(listed.split()), needed)
        # Hosts with an older C++ runtime, or libcrypt.so.2 only, run it too.
        self.assertFalse(needed & {"libstdc++.so.6", "libcrypt.so.1"}, needed)
        hosts = re.search(r"these have all of it: (.*)\.\n", install).group(1)
        if host_release() == "bookworm":
            self.assertEqual(hosts, "the RHEL 9 family (RHEL, Rocky Linux, AlmaLinux 9), "
                                    "Debian 12, Debian 13")


if __name__ == "__main__":
    unittest.main()
