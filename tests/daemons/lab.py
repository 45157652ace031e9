"""A target made ready for the scenarios: accounts with passwords and keys, sudoers rules,
a second auth.log in the traditional form, the client tools; and the pieces scenarios are
made of: an sshd on a loopback port with the settings one scenario needs, the ssh client
answering its prompts, raw TCP peers, and commands on a terminal that answer prompts."""

import os
import shlex
import time

import capture
from target import check, put, shell

TOOLS = "/usr/local/lib/vigilon-forms"
HERE = os.path.dirname(os.path.abspath(__file__))

# Accounts and their passwords. alice may run anything with sudo, bob only /usr/bin/id,
# carol only on another host, dave anything without a password; eve has no sudo rule;
# frank's account has expired. alice is the only member of sshusers.
PASSWORDS = {"root": "root-secret-0", "alice": "alice-secret-1", "bob": "bob-secret-2",
             "carol": "carol-secret-3", "dave": "dave-secret-4", "eve": "eve-secret-5",
             "frank": "frank-secret-6"}
WRONG_PASSWORD = "not-the-password"
SUDOERS = """\
alice ALL=(ALL:ALL) ALL
bob ALL=(root) /usr/bin/id
carol otherhost=(ALL:ALL) ALL
dave ALL=(ALL:ALL) NOPASSWD: ALL
"""

# A key every account accepts, and keys none accepts.
KEY = f"{TOOLS}/keys/accepted"
STRANGER_KEYS = [f"{TOOLS}/keys/stranger{i}" for i in range(8)]

# SSH_ASKPASS for the client: answers with $VIGILON_PASSWORD, or (VIGILON_ASKPASS=hang-up)
# ends the client at the prompt as a user closing it, or (=slow) answers after
# $VIGILON_ASKPASS_DELAY seconds.
ASKPASS = """#!/bin/sh
case "$VIGILON_ASKPASS" in
hang-up) kill -TERM "$PPID"; sleep 5; exit 1 ;;
slow) sleep "$VIGILON_ASKPASS_DELAY" ;;
esac
printf '%s\\n' "$VIGILON_PASSWORD"
"""

FIRST_PORT = 2200


def prepare(target, hostname=None):
    """Makes the target ready; safe to run twice. `hostname`, if given, becomes the host's
    name; either way the name resolves (sudo logs it when it does not)."""
    if hostname:
        shell(target, f"hostname {hostname}; echo {hostname} > /etc/hostname")
    shell(target, 'grep -qw "$(hostname)" /etc/hosts || echo "127.0.1.1 $(hostname)" >> /etc/hosts')
    users = [name for name in PASSWORDS if name != "root"]
    shell(target, "getent group sshusers >/dev/null || groupadd sshusers\n" + "".join(
        f"id -u {name} >/dev/null 2>&1 || useradd -m -s /bin/bash {name}\n" for name in users)
        + "usermod -aG sshusers alice\nchage -E 0 frank\n")
    check(target, ["chpasswd"],
          input="".join(f"{user}:{password}\n" for user, password in PASSWORDS.items()).encode())
    put(target, "/etc/sudoers.d/vigilon", SUDOERS, "0440")
    check(target, ["visudo", "-c"])
    put(target, f"{TOOLS}/askpass", ASKPASS, "0755")
    for name in ("peers.py", "answer.exp"):
        with open(os.path.join(HERE, name), "rb") as f:
            put(target, f"{TOOLS}/{name}", f.read())
    shell(target, f"mkdir -p {TOOLS}/keys; for k in {KEY} {' '.join(STRANGER_KEYS)}; do "
          '[ -f "$k" ] || ssh-keygen -q -t ed25519 -N "" -C vigilon-forms -f "$k"; done')
    for name in users:
        shell(target, f'd=$(getent passwd {name} | cut -d: -f6)/.ssh; mkdir -p "$d"; '
              f'cp {KEY}.pub "$d/authorized_keys"; chown -R {name}: "$d"; chmod 700 "$d"')
    put(target, "/etc/rsyslog.d/60-vigilon-traditional.conf", capture.TRADITIONAL_RULE)
    check(target, ["systemctl", "restart", "rsyslog"])
    wait_for_rsyslog(target)


def wait_for_rsyslog(target, limit=15.0):
    """Bounded wait until rsyslog writes both auth.log files again after its restart."""
    deadline = time.monotonic() + limit
    for attempt in range(1_000_000):
        text = f"ready {attempt} {time.monotonic()}"
        capture.mark(target, text)
        time.sleep(0.2)
        if all(any(line.endswith(text) for line in capture.read_lines(target, path))
               for path in (capture.AUTH_LOG, capture.TRADITIONAL_AUTH_LOG)):
            return
        if time.monotonic() > deadline:
            raise RuntimeError("rsyslog does not write the auth.log files")


def versions(target, packages):
    out = check(target, ["dpkg-query", "-W", "-f", "${Package} ${Version}\\n", *packages])
    return dict(line.split(" ", 1) for line in out.stdout.decode().splitlines())


class UnsupportedSettings(RuntimeError):
    """This release's sshd refuses a scenario's settings (an option it does not know)."""


class SshServer:
    """sshd listening on 127.0.0.1 and ::1 at `port`, with `options` (pairs, in order)
    ahead of the system's sshd_config, so that they win over its settings."""

    def __init__(self, target, port, options=()):
        self.target, self.port = target, port
        self.pid_file = f"/run/vigilon-sshd-{port}.pid"
        self.config = f"/etc/ssh/vigilon/sshd-{port}.conf"
        lines = [f"ListenAddress 127.0.0.1:{port}", f"ListenAddress [::1]:{port}",
                 f"PidFile {self.pid_file}", *(f"{key} {value}" for key, value in options),
                 "Include /etc/ssh/sshd_config"]
        put(target, self.config, "\n".join(lines) + "\n")
        test = target.run(["sh", "-c", f"mkdir -p /run/sshd; /usr/sbin/sshd -t -f {self.config}"])
        if test.returncode != 0:
            raise UnsupportedSettings(test.stderr.decode(errors="replace").strip())
        shell(target, f"rm -f {self.pid_file}; /usr/sbin/sshd -f {self.config}")
        self.pid = self._wait_pid()

    def _wait_pid(self, limit=10.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            result = self.target.run(["cat", self.pid_file])
            if result.returncode == 0 and result.stdout.strip():
                return int(result.stdout)
            time.sleep(0.05)
        raise RuntimeError(f"sshd on port {self.port} did not start")

    def stop(self, limit=10.0):
        shell(self.target, f"kill -TERM {self.pid}; i=0; while kill -0 {self.pid} 2>/dev/null; "
              f"do i=$((i+1)); [ $i -lt {int(limit * 20)} ] || exit 1; sleep 0.05; done")


class Lab:
    """A prepared target and the client actions scenarios are written in."""

    def __init__(self, target):
        self.target = target
        self.next_port = FIRST_PORT

    def sshd(self, options=()):
        self.next_port += 1
        return SshServer(self.target, self.next_port, options)

    def ssh(self, server, user, *, host="127.0.0.1", password=None, askpass=None,
            askpass_delay=0, methods="password", keys=(), options=(), command="true",
            tty=False, answers=None, input=None, timeout=40, cut_after=None):
        """Runs the ssh client as root inside the target; returns the finished process.
        `password` is typed at each password or keyboard-interactive prompt (through
        SSH_ASKPASS); `answers`, with `tty`, are typed at the prompts of the remote
        command, which then runs on a terminal. With `cut_after` (seconds, how), the
        connection ends then without an SSH disconnect: "kill" kills the client with
        SIGKILL (the kernel closes its socket), "reset" destroys the client's socket
        (`ss -K`: the server gets a TCP reset) before the client is killed."""
        argv = ["ssh", "-F", "/dev/null", "-p", str(server.port)]
        for option in options:  # ahead of the defaults below: the first value counts
            argv += ["-o", option]
        argv += ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                 "-o", "LogLevel=ERROR", "-o", "ConnectTimeout=5", "-o", "IdentitiesOnly=yes",
                 "-o", f"PreferredAuthentications={methods}"]
        for key in keys:
            argv += ["-i", key]
        argv += ["-tt"] if tty else []
        argv += [f"{user}@{host}", command]
        env = {"SSH_ASKPASS": f"{TOOLS}/askpass", "SSH_ASKPASS_REQUIRE": "force",
               "VIGILON_PASSWORD": password or "", "VIGILON_ASKPASS": askpass or "answer",
               "VIGILON_ASKPASS_DELAY": str(askpass_delay)}
        if tty:
            return self.on_terminal(argv, answers or [], timeout=timeout, env=env)
        if cut_after:
            seconds, how = cut_after
            reset = f"ss -K dst {host} dport = {server.port} >/dev/null; " if how == "reset" else ""
            script = (f"{shlex.join(argv)} & client=$!; sleep {seconds}; {reset}"
                      f"kill -KILL $client; wait $client")
            return self.target.run(["timeout", "-k", "5", str(timeout), "sh", "-c", script],
                                   input=input, timeout=timeout + 10, env=env)
        return self.target.run(["timeout", "-k", "5", str(timeout), *argv], input=input,
                               timeout=timeout + 10, env=env)

    def on_terminal(self, argv, answers, timeout=40, env=None):
        """Runs argv on a terminal, typing `answers` at its login and password prompts,
        then Ctrl-C at any further prompt."""
        env = {**(env or {}), "VIGILON_ANSWERS": "\n".join(answers)}
        return self.target.run(["expect", "-f", f"{TOOLS}/answer.exp", str(timeout), *argv],
                               timeout=timeout + 10, env=env)

    def peer(self, server, kind, host="127.0.0.1"):
        """A raw TCP peer of `server` (see peers.py)."""
        return check(self.target, ["python3", f"{TOOLS}/peers.py", kind, host,
                                   str(server.port)], timeout=60)

    def sh(self, script, input=None, timeout=40):
        """A shell script as root inside the target, whatever its status."""
        return self.target.run(["timeout", "-k", "5", str(timeout), "sh", "-c", script],
                               input=input, timeout=timeout + 10)

    def as_user(self, user, command):
        """A shell command line that runs `command` as `user` (no log lines of its own)."""
        return f"setpriv --reuid={user} --regid={user} --init-groups --reset-env -- " \
               f"sh -c {shlex.quote(command)}"
