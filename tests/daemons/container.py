"""A Debian release booted with systemd as PID 1 in systemd-nspawn, without a network of
its own (loopback only), its root file system made once by mmdebstrap and kept pristine:
the container writes to a volatile overlay that is gone when it stops."""

import os
import subprocess
import time

from target import NsenterTarget

RELEASES = {"debian12": "bookworm", "debian13": "trixie"}

# What the scenarios need besides the daemons: python3 for the raw SSH peers, expect for
# answering prompts on a terminal.
PACKAGES = ["systemd", "systemd-sysv", "dbus", "openssh-server", "openssh-client", "sshpass",
            "sudo", "rsyslog", "python3", "expect", "procps", "iproute2"]

MIRROR = "http://deb.debian.org/debian"


def build_root(release, directory):
    """Makes `directory` a root file system of `release` unless it already is one."""
    if os.path.exists(os.path.join(directory, "usr", "sbin", "sshd")):
        return
    os.makedirs(os.path.dirname(directory), exist_ok=True)
    subprocess.run(["mmdebstrap", "--variant=important", "--include=" + ",".join(PACKAGES),
                    RELEASES[release], directory, MIRROR], check=True, timeout=900)


class Container:
    """Boots `directory`; `target` runs commands inside."""

    def __init__(self, directory, boot_timeout=60):
        self.log = open(directory.rstrip("/") + ".boot.log", "wb")
        self.nspawn = subprocess.Popen(
            ["systemd-nspawn", "--keep-unit", "--register=no", "--private-network",
             "--volatile=overlay", "-b", "-D", directory],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.target = NsenterTarget(self._init_pid(boot_timeout))
            self._wait_running(boot_timeout)
        except BaseException:
            self.stop()
            raise

    def _init_pid(self, timeout):
        deadline = time.monotonic() + timeout
        children = f"/proc/{self.nspawn.pid}/task/{self.nspawn.pid}/children"
        while time.monotonic() < deadline:
            if self.nspawn.poll() is not None:
                raise RuntimeError(f"systemd-nspawn exited with {self.nspawn.returncode}")
            try:
                with open(children) as f:
                    pids = f.read().split()
            except FileNotFoundError:
                pids = []
            if pids:
                return int(pids[0])
            time.sleep(0.1)
        raise RuntimeError("the container's init did not start")

    def _wait_running(self, timeout):
        deadline = time.monotonic() + timeout
        state = ""
        while time.monotonic() < deadline:
            result = self.target.run(["systemctl", "is-system-running"], timeout=10)
            state = result.stdout.decode().strip()
            if state in ("running", "degraded"):
                return
            time.sleep(0.2)
        raise RuntimeError(f"the container did not finish booting: {state}")

    def stop(self, timeout=30):
        if self.nspawn.poll() is None:
            self.nspawn.terminate()
            try:
                self.nspawn.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.nspawn.kill()
                self.nspawn.wait(timeout=timeout)
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
