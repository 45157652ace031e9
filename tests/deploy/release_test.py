"""scripts/release.py, the release build in a Debian 12 root: it writes one package and one
tarball; the package asks nothing of Debian 12 and 13 that Debian 12 lacks, the tarball's
build held it to the RHEL 9 family, Debian 12 and 13, and both pass the package and
tarball tests (package_test.py, tarball_test.py, given these files)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import booted
from support import REPO

booted.require_containers()
HERE = os.path.dirname(os.path.abspath(__file__))
# The newest version of each library package Debian 12 has that the package may ask for.
DEBIAN12 = {"libc6": "2.36", "libstdc++6": "12", "libgcc-s1": "12", "libssl3": "3.0.17",
            "libcrypt1": "1:4.4.33", "libsystemd0": "252"}


def version_key(version):
    epoch, _, rest = version.rpartition(":")
    return (int(epoch or 0), [int(part) for part in re.findall(r"\d+", rest)])


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="vigilon-release-")
        result = subprocess.run([sys.executable, os.path.join(REPO, "scripts", "release.py"), cls.out],
                                capture_output=True, text=True, timeout=3000,
                                env={**os.environ, "VIGILON_RELEASE_JOBS": str(min(os.cpu_count(), 6))})
        if result.returncode != 0:
            raise RuntimeError(result.stdout[-4000:] + result.stderr[-4000:])
        print(result.stdout)
        names = sorted(os.listdir(cls.out))
        cls.debs = [os.path.join(cls.out, n) for n in names if n.endswith(".deb")]
        cls.tarballs = [os.path.join(cls.out, n) for n in names if n.endswith(".tar.gz")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_writes_one_package_and_one_tarball(self):
        self.assertEqual(len(self.debs), 1, self.debs)
        self.assertEqual(len(self.tarballs), 1, self.tarballs)

    def test_the_package_asks_for_what_debian_12_has(self):
        depends = booted.deb_field(self.debs[0], "Depends")
        for item in depends.split(","):
            first = item.split("|")[0].strip()
            found = re.match(r"^(\S+)(?: \(>= ([^)]+)\))?$", first)
            self.assertIsNotNone(found, item)
            name, version = found.groups()
            with self.subTest(name):
                self.assertIn(name, DEBIAN12)
                if version:
                    self.assertLessEqual(version_key(version), version_key(DEBIAN12[name]))

    def test_both_pass_the_package_and_tarball_tests(self):
        env = {**os.environ, "VIGILON_DEPLOY_DEB": self.debs[0],
               "VIGILON_DEPLOY_TARBALL": self.tarballs[0]}
        for script in ("package_test.py", "tarball_test.py"):
            with self.subTest(script):
                result = subprocess.run([sys.executable, os.path.join(HERE, script)], env=env,
                                        capture_output=True, text=True, timeout=900)
                self.assertEqual(result.returncode, 0, result.stdout[-4000:] + result.stderr[-4000:])


if __name__ == "__main__":
    unittest.main()
