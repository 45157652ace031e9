"""Real sshd, sudo and su events done inside a booted system (a `container.Container`),
each with the counts the exporter must show for it.

`prepare_users` makes the accounts and has sshd listen on loopback only; `STANDARD`
is a table of actions, one or more of each of the ten kinds of event; `perform` does
actions and returns the counts they must add up to. The counts are keyed by family
and labels, as `scraped_counts` reads them from a scrape.
"""

import collections
import os
import re
import select
import subprocess
import time

PASSWORDS = {"root": "root-secret", "alice": "alice-secret", "eve": "eve-secret",
             "bob": "bob-secret"}
# alice may use sudo; eve may not; bob may not log in by SSH (not in AllowUsers).
SSHD_CONFIG = "ListenAddress 127.0.0.1\nAllowUsers alice eve\n"
# OpenSSH 9.8 and later refuse a source for a while after failed logins.
SSHD_NO_PENALTIES = "PerSourcePenalties no\n"
ASKPASS = "/usr/local/bin/test-askpass"
CLIENT = "127.0.0.1"

# The ten families of standard events, and whether each counts per address.
FAMILIES = {
    "vigilon_ssh_login_success_total": True,
    "vigilon_ssh_login_fail_total": True,
    "vigilon_ssh_invalid_user_total": True,
    "vigilon_ssh_not_allowed_user_total": True,
    "vigilon_connections_closed_total": False,
    "vigilon_sudo_success_total": False,
    "vigilon_sudo_incorrect_password_total": False,
    "vigilon_sudo_not_in_sudoers_total": False,
    "vigilon_su_success_total": False,
    "vigilon_su_fail_total": False,
}


def key(family, user):
    """The key of a series in the counts: the family and its labels, sorted."""
    labels = [("username", user)]
    if FAMILIES[family]:
        labels.insert(0, ("ip_address", CLIENT))
    return family, tuple(labels)


def prepare_users(box):
    box.run(["useradd", "-m", "-s", "/bin/bash", "-G", "sudo", "alice"])
    for user in ("eve", "bob"):
        box.run(["useradd", "-m", "-s", "/bin/bash", user])
    box.run(["chpasswd"], input="".join(f"{u}:{p}\n" for u, p in PASSWORDS.items()))
    config = SSHD_CONFIG
    if box.run(["sshd", "-T", "-o", SSHD_NO_PENALTIES.strip()], check=False).returncode == 0:
        config += SSHD_NO_PENALTIES
    box.write("/etc/ssh/sshd_config.d/deploy-test.conf", config)
    # ssh asks this program for the password (SSH_ASKPASS_REQUIRE=force).
    box.write(ASKPASS, '#!/bin/sh\nprintf "%s\\n" "$TEST_PASSWORD"\n', mode=0o755)
    box.run(["systemctl", "restart", "ssh"])


def ssh(box, user, password, prompts=1):
    """One SSH connection from loopback that offers `password` up to `prompts` times."""
    return box.run(
        ["env", f"SSH_ASKPASS={ASKPASS}", "SSH_ASKPASS_REQUIRE=force", f"TEST_PASSWORD={password}",
         "setsid", "-w", "ssh", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
         "-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password",
         "-o", f"NumberOfPasswordPrompts={prompts}", "-o", "LogLevel=ERROR", "-o", "ConnectTimeout=20",
         f"{user}@{CLIENT}", "true"], check=False, timeout=90).returncode


def on_terminal(box, user, command, answers, timeout=60):
    """Runs `command` as `user` on a terminal of its own (script(1)), typing each answer
    once the program asks for a password; returns the exit status and what it wrote."""
    process = box.popen(
        ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups", "env",
         f"HOME=/home/{user}", f"USER={user}", f"LOGNAME={user}",
         "script", "-qfec", command, "/dev/null"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    answers = list(answers)
    transcript = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([process.stdout], [], [], 0.2)
            if not ready:
                continue
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            transcript += chunk
            last_line = transcript.rsplit(b"\n", 1)[-1]
            if answers and b"assword" in last_line and last_line.rstrip().endswith(b":"):
                process.stdin.write(answers.pop(0).encode() + b"\n")
                process.stdin.flush()
        process.wait(timeout=max(deadline - time.monotonic(), 1))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        process.stdin.close()
        process.stdout.close()
    text = transcript.decode(errors="replace")
    if answers:
        raise AssertionError(f"{command!r} as {user} did not ask for every password:\n{text}")
    return process.returncode, text


def sudo(box, user, answers):
    return on_terminal(box, user, "sudo -k true", answers)[0]


def su(box, user, answers):
    return on_terminal(box, user, "su -c true root", answers)[0]


# (what is done, how, the counts it adds). Exit statuses are checked, so a refusal
# that did not happen (or a login that failed) shows as such, not as a count.
STANDARD = [
    ("alice types a wrong password twice, then gives up",
     lambda box: ssh(box, "alice", "wrong", prompts=2), 255,
     {key("vigilon_ssh_login_fail_total", "alice"): 2,
      key("vigilon_connections_closed_total", "alice"): 1}),
    ("alice logs in", lambda box: ssh(box, "alice", PASSWORDS["alice"]), 0,
     {key("vigilon_ssh_login_success_total", "alice"): 1}),
    ("an unknown user tries a password", lambda box: ssh(box, "mallory", "guess"), 255,
     {key("vigilon_ssh_invalid_user_total", "mallory"): 1,
      key("vigilon_ssh_login_fail_total", "mallory"): 1}),
    ("bob, not in AllowUsers, tries his password", lambda box: ssh(box, "bob", PASSWORDS["bob"]), 255,
     {key("vigilon_ssh_not_allowed_user_total", "bob"): 1,
      key("vigilon_ssh_login_fail_total", "bob"): 1}),
    ("alice runs sudo", lambda box: sudo(box, "alice", [PASSWORDS["alice"]]), 0,
     {key("vigilon_sudo_success_total", "alice"): 1}),
    ("alice mistypes her sudo password three times",
     lambda box: sudo(box, "alice", ["wrong1", "wrong2", "wrong3"]), 1,
     {key("vigilon_sudo_incorrect_password_total", "alice"): 1}),
    ("eve, not in sudoers, runs sudo", lambda box: sudo(box, "eve", [PASSWORDS["eve"]]), 1,
     {key("vigilon_sudo_not_in_sudoers_total", "eve"): 1}),
    ("alice becomes root with su", lambda box: su(box, "alice", [PASSWORDS["root"]]), 0,
     {key("vigilon_su_success_total", "alice"): 1}),
    ("alice gives su a wrong password", lambda box: su(box, "alice", ["wrong"]), 1,
     {key("vigilon_su_fail_total", "alice"): 1}),
]


def perform(box, actions):
    """Does each action and returns the counts they add up to."""
    counts = collections.Counter()
    for what, action, status, adds in actions:
        result = action(box)
        if result != status:
            raise AssertionError(f"{what}: exit status {result}, expected {status}")
        counts.update(adds)
    return counts


SAMPLE = re.compile(r'^(\w+)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')


def scraped_counts(exposition):
    """The samples of the ten families in a text exposition, keyed as `key` does."""
    counts = {}
    for line in exposition.splitlines():
        match = SAMPLE.match(line)
        if match and match.group(1) in FAMILIES:
            labels = tuple(sorted(LABEL.findall(match.group(2) or "")))
            counts[match.group(1), labels] = float(match.group(3))
    return counts
