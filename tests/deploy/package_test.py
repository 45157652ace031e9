"""The Debian package, built by CPack from the test build tree (or the one named by
$VIGILON_DEPLOY_DEB, such as scripts/release.py writes): its files and control
fields, its runtime dependencies against the libraries the binary links, the binary run
from a scratch root made with `dpkg -x`, and the post-install step on simulated hosts.
Lintian's verdict is printed; an error tag fails the test."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import (INSTALLED_FILES, build_package, files_under, read_text, require_root,
                     require_tool, run_isolated)

dpkg_deb = require_tool("dpkg-deb", "dpkg")
require_root()
BUILD = os.environ["VIGILON_BUILD_DIR"]

# Runs the package's post-install step with the packaged helper in its place, over
# private copies of /etc and /usr/libexec; prints the configuration it wrote, if any.
POSTINST_SCRIPT = r"""set -e
D="$1"; ROOT="$2"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$D/etc-upper,workdir=$D/etc-work" /etc
mkdir -p /usr/libexec
mount -t overlay overlay -o "lowerdir=/usr/libexec,upperdir=$D/lx-upper,workdir=$D/lx-work" /usr/libexec
rm -rf /etc/kyt-exporter /usr/libexec/vigilon-exporter
mkdir -p /usr/libexec/vigilon-exporter
cp "$ROOT/usr/libexec/vigilon-exporter/host-setup" /usr/libexec/vigilon-exporter/
sh "$D/control/postinst" configure
cat /etc/kyt-exporter/vigilon-exporter.yaml 2>/dev/null || echo "(no configuration)"
"""


def project_version():
    text = read_text(os.path.join(BUILD, "CPackConfig.cmake"))
    return re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', text).group(1)


# The shared libraries that every systemd host of Debian 12 and 13 has, under the same
# soname; whatever else the binary uses is linked into it.
STABLE_LIBRARIES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                    "libsystemd.so.0", "libssl.so.3", "libcrypto.so.3", "libcrypt.so.1",
                    "libz.so.1"}


def needed_libraries(binary):
    dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True,
                             check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic))


def cache_value(name):
    found = re.search(rf"^{name}:\w+=(.*)$", read_text(os.path.join(BUILD, "CMakeCache.txt")), re.M)
    return found.group(1) if found else ""


def package_of(library_path):
    """The installed Debian package that holds a file, following /lib -> /usr/lib."""
    for path in (library_path, os.path.realpath(library_path)):
        for candidate in (path, path.replace("/usr/lib/", "/lib/", 1)):
            result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
            if result.returncode == 0:
                return result.stdout.split(":")[0]
    raise AssertionError(f"no package holds {library_path}")


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vigilon-package-")
        cls.deb = os.environ.get("VIGILON_DEPLOY_DEB") or build_package(cls.work)
        cls.root = os.path.join(cls.work, "root")
        cls.control = os.path.join(cls.work, "control")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True, timeout=60)
        subprocess.run([dpkg_deb, "-e", cls.deb, cls.control], check=True, timeout=60)
        fields = subprocess.run([dpkg_deb, "-f", cls.deb], check=True, capture_output=True,
                                text=True).stdout
        cls.fields = dict(re.findall(r"^(\S+): (.*)$", fields, re.M))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_control_fields(self):
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                      text=True, check=True).stdout.strip()
        expected = {"Package": "vigilon-exporter", "Version": project_version(),
                    "Architecture": architecture, "Section": "admin", "Priority": "optional"}
        for name, value in expected.items():
            self.assertEqual(self.fields.get(name), value, name)
        self.assertRegex(self.fields["Maintainer"], r"^[^<]+ <[^@ ]+@[^> ]+>$")
        self.assertTrue(self.fields["Description"].strip())

    def test_depends_on_the_package_of_every_linked_library(self):
        # The libraries the binaries themselves need; what those need in turn
        # (libsystemd's compression and crypto libraries) their own packages depend on.
        depends = {re.split(r"[ (]", item.strip())[0] for item in self.fields["Depends"].split(",")}
        for program in ("vigilon_exporter", "vigilon_ruletool"):
            binary = os.path.join(self.root, "usr/bin", program)
            needed = needed_libraries(binary)
            self.assertIn("libc.so.6", needed)
            ldd = subprocess.run(["ldd", binary], capture_output=True, text=True,
                                 check=True).stdout
            for name, library in re.findall(r"^\s*(\S+) => (/\S+)", ldd, re.M):
                if name not in needed:
                    continue
                with self.subTest(program=program, library=library):
                    self.assertIn(package_of(library), depends)

    def test_installs_on_every_release(self):
        # Only libraries of stable name are needed, and one renamed on Debian 13 is
        # accepted under either name.
        if cache_value("VIGILON_STATIC_LIBS").upper() in ("OFF", "FALSE", "NO", "0"):
            self.skipTest("built with VIGILON_STATIC_LIBS=OFF: not the package that is shipped")
        for program in ("vigilon_exporter", "vigilon_ruletool"):
            needed = needed_libraries(os.path.join(self.root, "usr/bin", program))
            self.assertLessEqual(needed, STABLE_LIBRARIES, program)
        depends = [item.strip() for item in self.fields["Depends"].split(",")]
        ssl = [item for item in depends if item.startswith("libssl3")]
        self.assertEqual(len(ssl), 1, depends)
        self.assertRegex(ssl[0], r"^(libssl3( \([^)]*\))? \| libssl3t64|libssl3t64\b.*)$")

    def test_contents_and_conffiles(self):
        self.assertEqual(files_under(self.root), INSTALLED_FILES)
        conffiles = read_text(os.path.join(self.control, "conffiles")).split()
        self.assertEqual(conffiles, ["/etc/kyt-exporter/server.yaml"])
        for script in ("postinst", "prerm", "postrm"):
            self.assertTrue(os.access(os.path.join(self.control, script), os.X_OK), script)

    def test_binary_runs_from_the_scratch_root(self):
        binary = os.path.join(self.root, "usr/bin/vigilon_exporter")
        result = run_isolated(binary, ["--version"])
        self.assertIn(f"vigilon_exporter version: {project_version()}", result.stderr)
        # The packaged man page is the program's own.
        man = run_isolated(binary, ["--help-man"])
        self.assertEqual(man.returncode, 0, man.stderr)
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/vigilon_exporter.1.gz"), "rt") as f:
            self.assertEqual(f.read(), man.stdout)
        completion = os.path.join(self.root, "usr/share/bash-completion/completions/vigilon_exporter")
        subprocess.run(["bash", "-n", completion], check=True)

    def test_man_page_is_a_whole_manual_that_man_renders_without_warnings(self):
        man = shutil.which("man")
        if man is None:
            self.skipTest("man not found (Debian package man-db)")
        page = os.path.join(self.root, "usr/share/man/man1/vigilon_exporter.1.gz")
        result = subprocess.run([man, "--warnings=all", "-l", page], capture_output=True,
                                text=True, timeout=60, env={**os.environ, "MANWIDTH": "80"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION", "FILES",
                        "SIGNALS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "SEE ALSO"):
            self.assertRegex(result.stdout, rf"(?m)^{heading}$")
        # Every key of the shipped configuration files, commented-out ones included.
        for example in ("vigilon-exporter.yaml", "server.yaml"):
            text = read_text(os.path.join(self.root, "usr/share/doc/vigilon-exporter/examples",
                                          example))
            keys = re.findall(r"(?m)^([a-z][A-Za-z_]*): \S", text)
            keys += re.findall(r"(?m)^# ([a-z][A-Za-z_]*): \S+$", text)  # commented out
            keys += ["log." + key for key in re.findall(r"(?m)^  ([a-z_]+):", text)]
            self.assertGreater(len(keys), 4, example)
            for key in keys:
                self.assertRegex(result.stdout, rf"(?m)^\s+{re.escape(key)} \(default: ", example)

    def test_documentation_is_the_readme_and_a_changelog_dpkg_reads(self):
        doc = os.path.join(self.root, "usr/share/doc/vigilon-exporter")
        source = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
        self.assertEqual(read_text(os.path.join(doc, "README.md")), read_text(source))
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            changelog = f.read()
        parse = shutil.which("dpkg-parsechangelog")
        if parse is None:
            self.skipTest("dpkg-parsechangelog not found (Debian package dpkg-dev)")
        with tempfile.NamedTemporaryFile("w", suffix=".changelog") as plain:
            plain.write(changelog)
            plain.flush()
            entries = subprocess.run([parse, "-l", plain.name, "--format", "rfc822", "--all"],
                                     capture_output=True, text=True, timeout=60, check=True)
        versions = re.findall(r"(?m)^Version: (\S+)$", entries.stdout)
        self.assertEqual(versions[0], project_version())
        self.assertIn("1.0.0", versions)

    def test_rule_tester_runs_and_its_man_page_is_its_own(self):
        ruletool = os.path.join(self.root, "usr/bin/vigilon_ruletool")
        checked = subprocess.run(
            [ruletool, "check", "--rule-set", "standard",
             os.path.join(self.root, "usr/share/vigilon-exporter/rules/extended.yml")],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertRegex(checked.stdout, r"extended\.yml: \d+ rules in \d+ families: ")
        man = subprocess.run([ruletool, "--help-man"], capture_output=True, text=True, timeout=30)
        self.assertEqual(man.returncode, 0, man.stderr)
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/vigilon_ruletool.1.gz"), "rt") as f:
            self.assertEqual(f.read(), man.stdout)

    def test_post_install_writes_what_the_host_has(self):
        cases = [
            ("auth.log", {"var/log/auth.log": "Mar  3 10:15:01 web1 sshd[1]: x\n"},
             "vigilon_path: '/var/log/auth.log'\nvigilon_timestamps: traditional"),
            ("journal only", {"var/log/journal/x/system.journal": ""}, "vigilon_source: journal"),
            ("nothing", {}, "(no configuration)"),
        ]
        for kind, files, expected in cases:
            with self.subTest(kind):
                host = tempfile.mkdtemp(dir=self.work)
                for path, content in files.items():
                    os.makedirs(os.path.dirname(os.path.join(host, path)), exist_ok=True)
                    with open(os.path.join(host, path), "w") as f:
                        f.write(content)
                scratch = tempfile.mkdtemp(dir=self.work)
                for sub in ("etc-upper", "etc-work", "lx-upper", "lx-work"):
                    os.mkdir(os.path.join(scratch, sub))
                shutil.copytree(self.control, os.path.join(scratch, "control"))
                result = subprocess.run(
                    ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                     POSTINST_SCRIPT, "sh", scratch, self.root],
                    env={**os.environ, "VIGILON_HOST_ROOT": host}, capture_output=True,
                    text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(expected, result.stdout)
                self.assertNotIn("systemctl", result.stdout + result.stderr)

    def test_lintian_finds_no_error(self):
        lintian = shutil.which("lintian")
        if lintian is None:
            self.skipTest("lintian not found (Debian package lintian)")
        result = subprocess.run([lintian, "--tag-display-limit", "0", self.deb],
                                capture_output=True, text=True, timeout=600)
        print(result.stdout + result.stderr)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
