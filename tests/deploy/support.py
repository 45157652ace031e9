"""Shared pieces of the deployment tests: skipping when a tool is missing, and the real
exporter binary run in a private mount namespace (its fixed configuration and /var/log
are private overlays, so the host's files are never touched), reached over loopback."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# CTest reports a test that exits with this status as skipped.
SKIP_STATUS = 77

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def read_text(path):
    with open(path) as f:
        return f.read()


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP_STATUS)


def require_tool(name, package):
    path = shutil.which(name)
    if path is None:
        skip(f"{name} not found (Debian package {package}; scripts/install-deps.sh test installs it)")
    return path


def require_root():
    if os.geteuid() != 0:
        skip("needs root to run the exporter in a private mount namespace")


# Runs a command with private copies of /etc and /var/log and its own fixed configuration.
PRIVATE_MOUNTS = os.path.join(REPO, "cmake", "private-mounts.sh")

# One line of each of the ten kinds of event the exporter counts.
TEN_KINDS_LOG = """\
Mar  3 10:15:01 web1 sshd[812]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2
Mar  3 10:15:02 web1 sshd[813]: Failed password for root from 203.0.113.9 port 41234 ssh2
Mar  3 10:15:03 web1 sshd[814]: Invalid user admin from 203.0.113.9 port 41235
Mar  3 10:15:04 web1 sshd[815]: User bob from 203.0.113.9 not allowed because not listed in AllowUsers
Mar  3 10:15:05 web1 sshd[816]: Connection closed by authenticating user root 203.0.113.9 port 41236 [preauth]
Mar  3 10:15:06 web1 sudo:    alice : TTY=pts/0 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/id
Mar  3 10:15:07 web1 sudo:    alice : 3 incorrect password attempts ; TTY=pts/0 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/id
Mar  3 10:15:08 web1 sudo:      eve : user NOT in sudoers ; TTY=pts/1 ; PWD=/home/eve ; USER=root ; COMMAND=/bin/sh
Mar  3 10:15:09 web1 su[731]: (to root) alice on pts/0
Mar  3 10:15:10 web1 su[732]: FAILED SU (to root) alice on pts/0
"""


# One line of each family that only the extended set counts, as Debian 12's daemons wrote
# them (tests/daemons/corpus/debian12.jsonl).
EXTENDED_KINDS_LOG = """\
Dec 31 19:15:37 vigilon-debian12 sshd[1071]: error: PAM: Authentication failure for alice from 127.0.0.1
Dec 31 19:13:50 vigilon-debian12 sshd[288]: pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= rhost=127.0.0.1  user=alice
Dec 31 19:16:48 vigilon-debian12 sshd[1495]: Connection reset by 127.0.0.1 port 40878 [preauth]
Dec 31 19:14:14 vigilon-debian12 sshd[356]: error: maximum authentication attempts exceeded for alice from 127.0.0.1 port 44504 ssh2 [preauth]
Dec 31 19:16:54 vigilon-debian12 sshd[1586]: banner exchange: Connection from 127.0.0.1 port 41408: invalid format
Dec 31 19:17:16 vigilon-debian12 sshd[1859]: drop connection #1 from [127.0.0.1]:54812 on [127.0.0.1]:2249 past MaxStartups
Dec 31 19:19:01 vigilon-debian12 sudo:      bob : command not allowed ; PWD=/home/bob ; USER=root ; COMMAND=/bin/sh -c true
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sandbox:
    """A private directory with a fixed configuration that follows `log_text` and listens
    on a free port; `command` runs a binary over it in a private mount namespace."""

    def __init__(self, log_text="", extra_config=""):
        self.dir = tempfile.mkdtemp(prefix="vigilon-deploy-")
        os.mkdir(os.path.join(self.dir, "cfg"))
        self.port = free_port()
        self.log = os.path.join(self.dir, "auth.log")
        with open(self.log, "w") as f:
            f.write(log_text)
        with open(os.path.join(self.dir, "cfg", "vigilon-exporter.yaml"), "w") as f:
            f.write(
                f"vigilon_path: {self.log}\naddress: 127.0.0.1\nport: {self.port}\n"
                f"log:\n  log_path: {self.dir}/exporter.log\n{extra_config}"
            )

    def command(self, binary, args=()):
        return ["unshare", "--mount", "--propagation", "private", "sh", PRIVATE_MOUNTS,
                self.dir, binary, *args]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def run_isolated(binary, args, timeout=30):
    """Runs `binary args` once in a sandbox; returns the finished process."""
    sandbox = Sandbox()
    try:
        return subprocess.run(sandbox.command(binary, args), capture_output=True, text=True,
                              timeout=timeout)
    finally:
        sandbox.remove()


class Exporter:
    """The binary running in a sandbox whose log holds `log_text`, on a free port."""

    def __init__(self, binary, log_text="", extra_config=""):
        self.sandbox = Sandbox(log_text, extra_config)
        self.port = self.sandbox.port
        self.stderr = tempfile.TemporaryFile("w+")
        self.process = subprocess.Popen(self.sandbox.command(binary),
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def wait_until_serving(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                with urllib.request.urlopen(self.url("/healthz"), timeout=1):
                    return
            except (urllib.error.URLError, ConnectionError, OSError):
                time.sleep(0.05)
        self.stderr.seek(0)
        raise RuntimeError(f"exporter did not serve: {self.stderr.read()}")

    def wait_for_metric(self, text, timeout=10.0):
        """Returns the scrape that holds `text`, or fails after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        body = ""
        while time.monotonic() < deadline:
            with urllib.request.urlopen(self.url("/metrics"), timeout=2) as reply:
                body = reply.read().decode()
            if text in body:
                return body
            time.sleep(0.05)
        raise AssertionError(f"{text!r} not in scrape after {timeout}s:\n{body}")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.stderr.close()
        self.sandbox.remove()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def source_keys(text):
    """The vigilon_* settings of a written configuration, as a dict."""
    keys = {}
    for line in text.splitlines():
        if line.startswith("vigilon_"):
            name, _, value = line.partition(":")
            value = value.strip()
            if value.startswith("'"):
                value = value[1:-1].replace("''", "'")
            keys[name] = value
    return keys


def build_package(directory):
    """Builds the Debian package of the test build tree with CPack into `directory`;
    returns the .deb's path."""
    cpack = os.environ.get("CPACK_COMMAND") or require_tool("cpack", "cmake")
    result = subprocess.run([cpack, "-G", "DEB", "-B", directory],
                            cwd=os.environ["VIGILON_BUILD_DIR"], capture_output=True, text=True,
                            timeout=300)
    if result.returncode != 0:
        raise RuntimeError(result.stdout + result.stderr)
    return next(os.path.join(directory, name) for name in os.listdir(directory)
                if name.endswith(".deb"))


def metric_names(exposition):
    """Family names declared by # TYPE lines of a text exposition."""
    return {line.split()[2] for line in exposition.splitlines() if line.startswith("# TYPE ")}


# Every file that `cmake --install` and the package put in place, relative to the root.
INSTALLED_FILES = {
    "usr/bin/vigilon_exporter",
    "usr/share/man/man1/vigilon_exporter.1.gz",
    "usr/bin/vigilon_ruletool",
    "usr/share/man/man1/vigilon_ruletool.1.gz",
    "usr/share/bash-completion/completions/vigilon_exporter",
    "usr/share/zsh/vendor-completions/_vigilon_exporter",
    "usr/share/vigilon-exporter/rules/extended.yml",
    "usr/libexec/vigilon-exporter/host-setup",
    "etc/kyt-exporter/server.yaml",
    "usr/lib/systemd/system/vigilon-exporter.service",
    "usr/share/doc/vigilon-exporter/copyright",
    "usr/share/doc/vigilon-exporter/changelog.gz",
    "usr/share/doc/vigilon-exporter/README.md",
    "usr/share/doc/vigilon-exporter/examples/vigilon-exporter.yaml",
    "usr/share/doc/vigilon-exporter/examples/server.yaml",
    "usr/share/doc/vigilon-exporter/examples/alerts.yml",
    "usr/share/doc/vigilon-exporter/examples/dashboard.json",
    "usr/share/doc/vigilon-exporter/examples/prometheus.yml",
}


def files_under(root):
    found = set()
    for directory, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found

