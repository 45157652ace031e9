"""`cmake --install` into a scratch root puts every file in its Debian place, and the
installed systemd unit passes `systemd-analyze verify` and scores "OK" or better in
`systemd-analyze security`; the unit gives the exporter somewhere to write the
diagnostic log and the state that the shipped server settings name."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import INSTALLED_FILES, files_under, read_text, require_tool

systemd_analyze = require_tool("systemd-analyze", "systemd")
UNIT = "usr/lib/systemd/system/vigilon-exporter.service"
# Exposure above this (0 best, 10 worst) means hardening was lost; "OK" ends at 5.0.
MAX_EXPOSURE = 2.0


def unit_settings(path):
    settings = {}
    for line in read_text(path).splitlines():
        name, sep, value = line.strip().partition("=")
        if sep and not line.startswith("#"):
            settings.setdefault(name, []).append(value)
    return settings


class InstalledUnitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vigilon-install-")
        result = subprocess.run(
            [os.environ.get("CMAKE_COMMAND", "cmake"), "--install", os.environ["VIGILON_BUILD_DIR"], "--prefix", "/usr"],
            env={**os.environ, "DESTDIR": cls.root}, capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError(result.stdout + result.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_every_file_lands_in_its_debian_place(self):
        self.assertEqual(files_under(self.root), INSTALLED_FILES)

    def test_unit_verifies(self):
        # verify looks for ExecStart's program and the man page of Documentation= on this
        # machine: point both at the scratch root.
        work = tempfile.mkdtemp(prefix="vigilon-unit-")
        try:
            text = read_text(os.path.join(self.root, UNIT)).replace(
                "ExecStart=/usr/bin/", f"ExecStart={self.root}/usr/bin/")
            unit = os.path.join(work, os.path.basename(UNIT))
            with open(unit, "w") as f:
                f.write(text)
            result = subprocess.run(
                [systemd_analyze, "verify", unit], capture_output=True, text=True, timeout=60,
                env={**os.environ, "MANPATH": os.path.join(self.root, "usr/share/man")})
        finally:
            shutil.rmtree(work)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")

    def test_unit_is_hardened(self):
        result = subprocess.run(
            [systemd_analyze, "security", "--offline=yes", os.path.join(self.root, UNIT)],
            capture_output=True, text=True, timeout=60)
        overall = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\w+)", result.stdout)
        self.assertIsNotNone(overall, result.stdout + result.stderr)
        print(overall.group(0))
        self.assertIn(overall.group(2), ("OK", "SAFE", "PERFECT"))
        self.assertLessEqual(float(overall.group(1)), MAX_EXPOSURE)

    def test_the_unit_gives_the_server_settings_a_place_to_write(self):
        unit = unit_settings(os.path.join(self.root, UNIT))
        config = re.search(r"--config (\S+)", unit["ExecStart"][0]).group(1)
        self.assertIn(config.lstrip("/"), INSTALLED_FILES)
        server = read_text(os.path.join(self.root, config.lstrip("/")))
        log_path = re.search(r"^\s+log_path: (\S+)", server, re.M).group(1)
        state_path = re.search(r"^state_path: (\S+)", server, re.M).group(1)
        self.assertEqual(os.path.dirname(log_path), "/var/log/" + unit["LogsDirectory"][0])
        self.assertEqual(os.path.dirname(state_path), "/var/lib/" + unit["StateDirectory"][0])


if __name__ == "__main__":
    unittest.main()
