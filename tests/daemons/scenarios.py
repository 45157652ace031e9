"""The scenarios: each does one thing a user or an attacker does to sshd, sudo, su,
runuser or login on a prepared target (lab.Lab) and returns what it did, so that a test
can compare what it counted with it: the user, the client address, the method, the
number of attempts and the outcome. A scenario that talks to sshd gets one of its own,
started with the settings it names before the scenario begins and stopped after its lines
are in, so no state (such as OpenSSH's per-source penalties) carries over."""

from dataclasses import dataclass
from typing import Callable, Optional

from lab import KEY, PASSWORDS, STRANGER_KEYS, TOOLS, WRONG_PASSWORD

LOCAL = "127.0.0.1"


@dataclass
class Scenario:
    name: str
    description: str
    run: Callable  # run(lab, server) -> action; server is the scenario's sshd or None
    sshd: Optional[tuple] = None  # sshd settings as (key, value) pairs; None: no sshd
    quiet: float = 1.5  # seconds without a journal entry that end the scenario


SCENARIOS = []


def add(name, description, run, sshd=None, quiet=1.5):
    SCENARIOS.append(Scenario(name, description, run, None if sshd is None else tuple(sshd),
                              quiet))


def distinct(texts):
    """Each text once with its count, in order of first appearance."""
    counts = {}
    for text in texts:
        counts[text] = counts.get(text, 0) + 1
    return [{"text": text, "times": n} for text, n in counts.items()]


def did(user, address, method, attempts, outcome, client=None, **more):
    """What a scenario did; `client` is the finished client process, if there was one."""
    action = {"user": user, "address": address, "method": method, "attempts": attempts,
              "outcome": outcome, **more}
    if client is not None:
        action["client_status"] = client.returncode
    return action


# --- sshd: passwords --------------------------------------------------------------------

def password_login(user, password, *, host=LOCAL, prompts=1, attempts=1, outcome="failure"):
    def run(lab, server):
        client = lab.ssh(server, user, host=host, password=password,
                         options=[f"NumberOfPasswordPrompts={prompts}"])
        return did(user, host, "password", attempts, outcome, client)
    return run


A, W = PASSWORDS["alice"], WRONG_PASSWORD
MAX_TRIES_3 = [("MaxAuthTries", "3")]
NO_ROOT = [("PermitRootLogin", "no")]

add("ssh-password-success", "an existing user logs in with the right password",
    password_login("alice", A, outcome="success"), [])
add("ssh-password-wrong-once",
    "an existing user gives one wrong password, then the client gives up",
    password_login("alice", W), [])
add("ssh-password-wrong-three-prompts",
    "an existing user gives three wrong passwords in one connection (the client's default "
    "number of prompts), MaxAuthTries at its default of 6",
    password_login("alice", W, prompts=3, attempts=3), [])
add("ssh-password-wrong-until-max-tries",
    "an existing user gives wrong passwords until MaxAuthTries (3) is exceeded",
    password_login("alice", W, prompts=10, attempts=3), MAX_TRIES_3)
add("ssh-invalid-user-once", "a user name that does not exist, one password",
    password_login("oracle", W), [])
add("ssh-invalid-user-until-max-tries",
    "a user name that does not exist, passwords until MaxAuthTries (3) is exceeded",
    password_login("oracle", W, prompts=10, attempts=3), MAX_TRIES_3)
add("ssh-ipv6-password-wrong", "an existing user, a wrong password, from ::1",
    password_login("alice", W, host="::1"), [])
add("ssh-ipv6-password-success", "an existing user logs in from ::1",
    password_login("alice", A, host="::1", outcome="success"), [])
add("ssh-root-refused-right-password",
    "root with its right password while PermitRootLogin is no",
    password_login("root", PASSWORDS["root"]), NO_ROOT)
add("ssh-root-refused-wrong-password", "root with a wrong password while PermitRootLogin is no",
    password_login("root", W), NO_ROOT)
add("ssh-not-in-allowusers", "an existing user not listed in AllowUsers (alice only)",
    password_login("bob", PASSWORDS["bob"]), [("AllowUsers", "alice")])
add("ssh-in-denyusers", "an existing user listed in DenyUsers",
    password_login("bob", PASSWORDS["bob"]), [("DenyUsers", "bob")])
add("ssh-not-in-allowgroups",
    "an existing user in none of the AllowGroups (sshusers, which has alice only)",
    password_login("bob", PASSWORDS["bob"]), [("AllowGroups", "sshusers")])
add("ssh-in-denygroups", "an existing user in one of the DenyGroups (sshusers)",
    password_login("alice", A), [("DenyGroups", "sshusers")])
add("ssh-invalid-user-not-in-allowusers",
    "a user name that does not exist while AllowUsers is set",
    password_login("oracle", W), [("AllowUsers", "alice")])
add("ssh-expired-account", "an account that has expired, with its right password",
    password_login("frank", PASSWORDS["frank"]), [])


# --- sshd: public keys ------------------------------------------------------------------

def key_login(user, keys, attempts=1, outcome="failure"):
    def run(lab, server):
        client = lab.ssh(server, user, methods="publickey", keys=keys)
        return did(user, LOCAL, "publickey", attempts, outcome, client)
    return run


ONLY_KEYS = [("PasswordAuthentication", "no"), ("KbdInteractiveAuthentication", "no")]
VERBOSE = [("LogLevel", "VERBOSE")]

add("ssh-publickey-success", "an existing user logs in with an accepted key",
    key_login("alice", [KEY], outcome="success"), [])
add("ssh-publickey-success-verbose", "an accepted key, LogLevel VERBOSE",
    key_login("alice", [KEY], outcome="success"), VERBOSE)
add("ssh-publickey-failure-info",
    "an existing user offers one key the account does not accept (keys only, LogLevel INFO)",
    key_login("alice", STRANGER_KEYS[:1]), ONLY_KEYS)
add("ssh-publickey-failure-verbose",
    "an existing user offers one key the account does not accept (keys only, LogLevel "
    "VERBOSE)", key_login("alice", STRANGER_KEYS[:1]), ONLY_KEYS + VERBOSE)
add("ssh-publickey-invalid-user", "a user name that does not exist offers a key",
    key_login("oracle", STRANGER_KEYS[:1]), ONLY_KEYS)
add("ssh-publickey-too-many-failures",
    "an existing user offers eight keys the account does not accept (MaxAuthTries 6)",
    key_login("alice", STRANGER_KEYS, attempts=6), ONLY_KEYS)
add("ssh-publickey-too-many-failures-verbose",
    "as ssh-publickey-too-many-failures, at LogLevel VERBOSE",
    key_login("alice", STRANGER_KEYS, attempts=6), ONLY_KEYS + VERBOSE)


# --- sshd: keyboard-interactive ---------------------------------------------------------

def kbdint_login(user, password, prompts=1, attempts=1, outcome="failure"):
    def run(lab, server):
        client = lab.ssh(server, user, methods="keyboard-interactive", password=password,
                         options=[f"NumberOfPasswordPrompts={prompts}"])
        return did(user, LOCAL, "keyboard-interactive/pam", attempts, outcome, client)
    return run


# OpenSSH before 8.7 (Debian 11) also needs ChallengeResponseAuthentication, which later
# releases take as another name of KbdInteractiveAuthentication.
KBDINT = [("PasswordAuthentication", "no"), ("KbdInteractiveAuthentication", "yes"),
          ("ChallengeResponseAuthentication", "yes")]

add("ssh-kbdint-success",
    "keyboard-interactive (PAM) login with the right password; PasswordAuthentication no",
    kbdint_login("alice", A, outcome="success"), KBDINT)
add("ssh-kbdint-wrong-once", "keyboard-interactive (PAM), one wrong password",
    kbdint_login("alice", W), KBDINT)
add("ssh-kbdint-wrong-three", "keyboard-interactive (PAM), three wrong passwords",
    kbdint_login("alice", W, prompts=3, attempts=3), KBDINT)
add("ssh-kbdint-wrong-until-max-tries",
    "keyboard-interactive (PAM), wrong passwords until MaxAuthTries (3) is exceeded",
    kbdint_login("alice", W, prompts=10, attempts=3), KBDINT + MAX_TRIES_3)
add("ssh-kbdint-invalid-user", "keyboard-interactive (PAM) for a user name that does not exist",
    kbdint_login("oracle", W), KBDINT)
add("ssh-kbdint-wrong-verbose", "keyboard-interactive (PAM), one wrong password, LogLevel VERBOSE",
    kbdint_login("alice", W), KBDINT + VERBOSE)
add("ssh-kbdint-root-refused", "keyboard-interactive (PAM) for root while PermitRootLogin is no",
    kbdint_login("root", PASSWORDS["root"]), KBDINT + NO_ROOT)


# --- sshd: the client goes away before authenticating -----------------------------------

def hang_up_at_prompt(user):
    def run(lab, server):
        client = lab.ssh(server, user, password="", askpass="hang-up")
        return did(user, LOCAL, "password", 0, "closed at the password prompt", client)
    return run


add("ssh-close-at-prompt-existing-user",
    "the client is closed at the password prompt of an existing user",
    hang_up_at_prompt("alice"), [])
add("ssh-close-at-prompt-invalid-user",
    "the client is closed at the password prompt of a user name that does not exist",
    hang_up_at_prompt("oracle"), [])


def close_before_user(lab, server):
    client = lab.ssh(server, "alice", options=["StrictHostKeyChecking=yes", "BatchMode=yes"])
    return did(None, LOCAL, None, 0, "closed before naming a user", client)


add("ssh-close-before-user",
    "the client ends after the key exchange, before naming a user (it does not know the "
    "server's host key)", close_before_user, [])


def cut_after_login(how):
    """A logged-in client whose connection ends without an SSH disconnect, as when a
    client crashes or a laptop loses its network; see lab.Lab.ssh for `how`."""
    def run(lab, server):
        client = lab.ssh(server, "alice", password=A, command="sleep 30", cut_after=(4, how))
        return did("alice", LOCAL, "password", 1, f"success, then the connection cut ({how})",
                   client)
    return run


add("ssh-client-killed-after-login",
    "an existing user logs in with the right password; the client is killed during the "
    "session, so the connection closes without an SSH disconnect",
    cut_after_login("kill"), [], quiet=3)
add("ssh-connection-reset-after-login",
    "an existing user logs in with the right password; the connection is reset during the "
    "session, without an SSH disconnect", cut_after_login("reset"), [], quiet=3)


def grace_time_at_prompt(lab, server):
    client = lab.ssh(server, "alice", password=W, askpass="slow", askpass_delay=6)
    return did("alice", LOCAL, "password", 0, "login grace time exceeded", client)


GRACE_3 = [("LoginGraceTime", "3")]
add("ssh-login-grace-time-at-prompt",
    "an existing user waits at the password prompt past LoginGraceTime (3 s)",
    grace_time_at_prompt, GRACE_3, quiet=3)


def raw_peer(kind, host=LOCAL, times=1, outcome="scanner"):
    """`times` raw TCP peers of kind `kind` (see peers.py), one after the other."""
    def run(lab, server):
        replies = [lab.peer(server, kind, host).stdout.decode(errors="replace").strip()
                   for _ in range(times)]
        return did(None, host, None, 0, outcome, server_said=distinct(replies))
    return run


add("ssh-login-grace-time-silent",
    "a TCP client that sends nothing until LoginGraceTime (3 s) runs out",
    raw_peer("idle"), GRACE_3, quiet=3)
add("ssh-login-grace-time-after-banner",
    "a client that sends its banner, then nothing until LoginGraceTime (3 s) runs out",
    raw_peer("idle-after-banner"), GRACE_3, quiet=3)
add("ssh-reset-after-banner", "a client that exchanges banners, then resets the connection",
    raw_peer("reset-after-banner"), [])


# --- sshd: scanners ---------------------------------------------------------------------

add("scan-silent-close", "a TCP connection closed without sending a byte",
    raw_peer("silent-close"), [])
add("scan-silent-reset", "a TCP connection reset without sending a byte",
    raw_peer("silent-reset"), [])
add("scan-http-request", "an HTTP request instead of an SSH banner",
    raw_peer("http-request"), [])
add("scan-ssh1-version", "an SSH-1.5 protocol version string", raw_peer("ssh1-version"), [])
add("scan-bad-version", "an SSH-3.0 protocol version string", raw_peer("bad-version"), [])
add("scan-control-characters", "a banner with control characters in it",
    raw_peer("control-characters"), [])
add("scan-nul-before-banner", "a line with a NUL byte before any SSH banner",
    raw_peer("nul-before-banner"), [])
add("scan-no-common-kex", "a client whose key exchange offers nothing sshd supports",
    raw_peer("no-common-kex"), [])
add("scan-disconnect-after-banner",
    "a client that exchanges banners, then sends a disconnect message (reason 11, "
    "\"Bye Bye\") before the key exchange", raw_peer("disconnect-after-banner"), [])
add("scan-ipv6-silent-close", "a TCP connection from ::1 closed without a byte",
    raw_peer("silent-close", host="::1"), [])
add("scan-ipv6-http-request", "an HTTP request from ::1 instead of an SSH banner",
    raw_peer("http-request", host="::1"), [])


def no_common_cipher(lab, server):
    client = lab.ssh(server, "alice", options=["Ciphers=aes128-cbc"])
    return did("alice", LOCAL, None, 0, "no common cipher", client)


add("ssh-no-common-cipher",
    "the ssh client offers only a cipher sshd does not enable (aes128-cbc)",
    no_common_cipher, [])


def max_startups(lab, server):
    lab.sh(f"for i in 1 2 3; do python3 {TOOLS}/peers.py idle {LOCAL} {server.port} & "
           "sleep 0.3; done; wait", timeout=60)
    return did(None, LOCAL, None, 3, "dropped past MaxStartups")


add("ssh-max-startups",
    "three clients wait silently at once while MaxStartups is 1; sshd drops the later ones",
    max_startups, [("MaxStartups", "1")] + GRACE_3, quiet=2)


# --- sshd: per-source penalties (OpenSSH 9.8 and later; 9.2 has none) -------------------

def repeated_password_failures(host, times):
    def run(lab, server):
        clients = [lab.ssh(server, "alice", host=host, password=W,
                           options=["NumberOfPasswordPrompts=1"]) for _ in range(times)]
        return did("alice", host, "password", times, "failure, then refused by penalty",
                   client_said=distinct(c.stderr.decode(errors="replace").strip()
                                        for c in clients))
    return run


def grace_then_more(lab, server):
    replies = [lab.peer(server, "idle-after-banner")]
    replies += [lab.peer(server, "reset-after-banner") for _ in range(3)]
    return did(None, LOCAL, None, 0, "grace time exceeded, then refused",
               server_said=distinct(r.stdout.decode(errors="replace").strip() for r in replies))


# Penalties that start at the first failure, so few connections show them.
QUICK_PENALTIES = [("PerSourcePenalties", "authfail:30s noauth:30s grace-exceeded:30s min:10s")]

for level, settings in (("", []), ("-verbose", VERBOSE)):
    at = "LogLevel VERBOSE" if level else "LogLevel INFO"
    add(f"ssh-penalty-failed-authentication{level}",
        f"six connections from one address, one wrong password each, default "
        f"PerSourcePenalties, {at}",
        repeated_password_failures(LOCAL, 6), settings, quiet=2)
    add(f"ssh-penalty-no-authentication{level}",
        f"twenty connections from one address that reset without authenticating, default "
        f"PerSourcePenalties, {at}",
        raw_peer("reset-after-banner", times=20, outcome="closed without authenticating"),
        settings, quiet=2)
    add(f"ssh-penalty-quick-failed-authentication{level}",
        f"four connections with one wrong password each, penalties from the first failure "
        f"(authfail:30s min:10s), {at}",
        repeated_password_failures(LOCAL, 4), QUICK_PENALTIES + settings, quiet=2)
    add(f"ssh-penalty-quick-grace-time{level}",
        f"a client lets LoginGraceTime (3 s) run out, then three more connect; penalties "
        f"from the first offence (grace-exceeded:30s min:10s), {at}",
        grace_then_more, QUICK_PENALTIES + GRACE_3 + settings, quiet=3)
    add(f"ssh-penalty-quick-no-authentication{level}",
        f"four connections that reset without authenticating; penalties from the first "
        f"(noauth:30s min:10s), {at}",
        raw_peer("reset-after-banner", times=4, outcome="closed without authenticating"),
        QUICK_PENALTIES + settings, quiet=2)
add("ssh-penalty-quick-ipv6",
    "four connections from ::1 with one wrong password each; penalties from the first "
    "failure (authfail:30s min:10s), LogLevel INFO",
    repeated_password_failures("::1", 4), QUICK_PENALTIES, quiet=2)
add("ssh-penalty-quick-ipv6-verbose", "as ssh-penalty-quick-ipv6, LogLevel VERBOSE",
    repeated_password_failures("::1", 4), QUICK_PENALTIES + VERBOSE, quiet=2)


# --- sudo -------------------------------------------------------------------------------

def sudo_on_terminal(user, answers, command="id", outcome="failure", attempts=None):
    """`user` runs sudo on a terminal of their own (no ssh session), typing `answers`."""
    def run(lab, server):
        client = lab.on_terminal(["sh", "-c", lab.as_user(user, f"sudo {command}")], answers)
        tries = len(answers) if attempts is None else attempts
        return did(user, None, "sudo on a terminal", tries, outcome, client)
    return run


def sudo_over_ssh(user, command, input=None, attempts=0, outcome="failure"):
    """`user` runs a sudo command line over ssh without a terminal (logs in with a key)."""
    def run(lab, server):
        client = lab.ssh(server, user, methods="publickey", keys=[KEY], command=command,
                         input=input)
        return did(user, LOCAL, "sudo without a terminal", attempts, outcome, client)
    return run


def typed(*passwords):
    return "".join(f"{p}\n" for p in passwords).encode()


add("sudo-success-terminal", "sudo id on a terminal, right password",
    sudo_on_terminal("alice", [A], outcome="success"))
add("sudo-wrong-once-terminal",
    "sudo id on a terminal, one wrong password, then Ctrl-C at the next prompt",
    sudo_on_terminal("alice", [W]))
add("sudo-wrong-once-then-right-terminal",
    "sudo id on a terminal, one wrong password, then the right one",
    sudo_on_terminal("alice", [W, A], outcome="success after one failure"))
add("sudo-wrong-three-terminal", "sudo id on a terminal, three wrong passwords",
    sudo_on_terminal("alice", [W, W, W]))
add("sudo-not-in-sudoers-terminal",
    "a user without a sudoers rule runs sudo id on a terminal (right password)",
    sudo_on_terminal("eve", [PASSWORDS["eve"]]))
add("sudo-command-not-allowed-terminal",
    "a user allowed only /usr/bin/id runs sudo /bin/sh on a terminal (right password)",
    sudo_on_terminal("bob", [PASSWORDS["bob"]], command="/bin/sh -c true"))
add("sudo-not-authorized-on-host-terminal",
    "a user whose sudoers rule is for another host runs sudo id on a terminal",
    sudo_on_terminal("carol", [PASSWORDS["carol"]]))
add("sudo-password-required-terminal", "sudo -n id on a terminal (no password given)",
    sudo_on_terminal("alice", [], command="-n id"))

add("sudo-success-no-terminal", "ssh host 'sudo -S id', right password on stdin",
    sudo_over_ssh("alice", "sudo -S id", typed(A), 1, "success"), [])
add("sudo-nopasswd-no-terminal", "ssh host sudo id for a NOPASSWD rule",
    sudo_over_ssh("dave", "sudo id", None, 0, "success"), [])
add("sudo-wrong-once-no-terminal",
    "ssh host 'sudo -S id', one wrong password on stdin, then end of input",
    sudo_over_ssh("alice", "sudo -S id", typed(W), 1), [])
add("sudo-wrong-three-no-terminal", "ssh host 'sudo -S id', three wrong passwords on stdin",
    sudo_over_ssh("alice", "sudo -S id", typed(W, W, W), 3), [])
add("sudo-no-terminal-for-password",
    "ssh host sudo id without -S: sudo needs a password and has no terminal",
    sudo_over_ssh("alice", "sudo id"), [])
add("sudo-not-in-sudoers-no-terminal",
    "a user without a sudoers rule: ssh host 'sudo -S id', right password",
    sudo_over_ssh("eve", "sudo -S id", typed(PASSWORDS["eve"]), 1), [])
add("sudo-not-in-sudoers-no-terminal-no-password",
    "a user without a sudoers rule: ssh host sudo -n id",
    sudo_over_ssh("eve", "sudo -n id"), [])
add("sudo-command-not-allowed-no-terminal",
    "a user allowed only /usr/bin/id: ssh host 'sudo -S /bin/sh -c true'",
    sudo_over_ssh("bob", "sudo -S /bin/sh -c true", typed(PASSWORDS["bob"]), 1), [])
add("sudo-password-required-no-terminal", "ssh host sudo -n id",
    sudo_over_ssh("alice", "sudo -n id"), [])
add("sudo-not-authorized-on-host-no-terminal",
    "a user whose sudoers rule is for another host: ssh host 'sudo -S id'",
    sudo_over_ssh("carol", "sudo -S id", typed(PASSWORDS["carol"]), 1), [])


# --- su, runuser, login -----------------------------------------------------------------

def su_on_terminal(user, target_user, answers, outcome="failure", login=False):
    def run(lab, server):
        dash = "- " if login else ""
        client = lab.on_terminal(
            ["sh", "-c", lab.as_user(user, f"su {dash}{target_user} -c id")], answers)
        return did(user, None, "su on a terminal", len(answers), outcome, client,
                   target_user=target_user)
    return run


add("su-success", "alice runs su bob -c id on a terminal, right password",
    su_on_terminal("alice", "bob", [PASSWORDS["bob"]], outcome="success"))
add("su-login-success", "alice runs su - bob -c id on a terminal, right password",
    su_on_terminal("alice", "bob", [PASSWORDS["bob"]], outcome="success", login=True))
add("su-to-root-success", "alice runs su root -c id on a terminal, right password",
    su_on_terminal("alice", "root", [PASSWORDS["root"]], outcome="success"))
add("su-wrong-password", "alice runs su bob -c id on a terminal, wrong password",
    su_on_terminal("alice", "bob", [W]))
add("su-to-root-wrong-password", "alice runs su root -c id, wrong password",
    su_on_terminal("alice", "root", [W]))
add("su-unknown-user", "alice runs su to a user that does not exist",
    su_on_terminal("alice", "nosuchuser", [W]))
add("su-expired-account", "alice runs su to an expired account, right password",
    su_on_terminal("alice", "frank", [PASSWORDS["frank"]]))


def su_without_terminal(lab, server):
    client = lab.ssh(server, "alice", methods="publickey", keys=[KEY], command="su bob -c id",
                     input=typed(W))
    return did("alice", LOCAL, "su without a terminal", 1, "failure", client,
               target_user="bob")


add("su-wrong-password-no-terminal",
    "alice runs su bob -c id over ssh without a terminal, wrong password on stdin",
    su_without_terminal, [])


def runuser(command, target_user, outcome, user="root", terminal=False):
    def run(lab, server):
        client = lab.on_terminal(["sh", "-c", command], []) if terminal else lab.sh(command)
        return did(user, None, "runuser", 0, outcome, client, target_user=target_user)
    return run


add("runuser-success", "root runs runuser -u bob -- id",
    runuser("runuser -u bob -- id", "bob", "success"))
add("runuser-login-success", "root runs runuser -l bob -c id",
    runuser("runuser -l bob -c id", "bob", "success"))
add("runuser-unknown-user", "root runs runuser -u nosuchuser -- id",
    runuser("runuser -u nosuchuser -- id", "nosuchuser", "failure"))
add("runuser-expired-account", "root runs runuser -u frank -- id (an expired account)",
    runuser("runuser -u frank -- id", "frank", "failure"))
add("runuser-expired-account-terminal",
    "root runs runuser -l frank -c id on a terminal (an expired account)",
    runuser("runuser -l frank -c id", "frank", "failure", terminal=True))
add("runuser-as-non-root", "alice runs runuser -u bob -- id (only root may)",
    runuser("setpriv --reuid=alice --regid=alice --init-groups -- runuser -u bob -- id", "bob",
            "failure", user="alice"))


def login_on_terminal(answers, outcome="failure"):
    def run(lab, server):
        # login's session start waits for the user's systemd: slow on a loaded machine
        client = lab.on_terminal(["login"], answers, timeout=60)
        return did(answers[0], None, "login on a terminal", len(answers) // 2, outcome, client)
    return run


add("login-wrong-password",
    "login on a terminal: alice with a wrong password, then Ctrl-C at the next prompt",
    login_on_terminal(["alice", W]))
add("login-wrong-three", "login on a terminal: alice with a wrong password three times",
    login_on_terminal(["alice", W, "alice", W, "alice", W]))
add("login-unknown-user", "login on a terminal: a user that does not exist",
    login_on_terminal(["oracle", W]))
add("login-success", "login on a terminal: alice with her password; her shell is left at once",
    login_on_terminal(["alice", A], outcome="success"))
add("login-root-success", "login on a terminal: root with its password",
    login_on_terminal(["root", PASSWORDS["root"]], outcome="success"))


# --- other doors to root: doas, pkexec, run0 (see lab.DOAS_CONF and lab.POLKIT_RULES) --

DOAS, PKEXEC, RUN0 = "/usr/bin/doas", "/usr/bin/pkexec", "/usr/bin/run0"


def doas_on_terminal(user, answers, target_user="root", outcome="failure"):
    def run(lab, server):
        lab.require(DOAS)
        flag = "" if target_user == "root" else f"-u {target_user} "
        client = lab.on_terminal(["sh", "-c", lab.as_user(user, f"doas {flag}id")], answers)
        return did(user, None, "doas on a terminal", len(answers), outcome, client,
                   target_user=target_user)
    return run


add("doas-success", "alice runs doas id on a terminal, right password",
    doas_on_terminal("alice", [A], outcome="success"))
add("doas-other-target-success", "bob runs doas -u alice id on a terminal, right password",
    doas_on_terminal("bob", [PASSWORDS["bob"]], target_user="alice", outcome="success"))
add("doas-wrong-password", "alice runs doas id on a terminal, wrong password",
    doas_on_terminal("alice", [W]))
add("doas-not-permitted", "eve, whom doas.conf does not name, runs doas id",
    doas_on_terminal("eve", [PASSWORDS["eve"]], outcome="not permitted"))


def pkexec_on_terminal(user, answers, outcome="failure"):
    """`user` runs pkexec id on a terminal; polkit's text agent, started for the shell
    that runs pkexec (the process pkexec asks for), asks for alice's password."""
    def run(lab, server):
        lab.require(PKEXEC)
        command = "pkttyagent --process $$ & sleep 1; pkexec id"
        client = lab.on_terminal(["sh", "-c", lab.as_user(user, command)], answers)
        return did(user, None, "pkexec on a terminal", len(answers), outcome, client,
                   target_user="root")
    return run


add("pkexec-success", "alice runs pkexec id on a terminal, right password",
    pkexec_on_terminal("alice", [A], outcome="success"))
add("pkexec-wrong-password", "alice runs pkexec id on a terminal, wrong password",
    pkexec_on_terminal("alice", [W]))
add("pkexec-not-authorized", "eve, whom a polkit rule refuses, runs pkexec id",
    pkexec_on_terminal("eve", [], outcome="not authorized"))


def run0_over_ssh(user, answers, outcome="failure"):
    """`user` logs in with a key and runs run0 id on the session's terminal (run0 asks
    for a password only on one)."""
    def run(lab, server):
        lab.require(RUN0)
        client = lab.ssh(server, user, methods="publickey", keys=[KEY], command="run0 id",
                         tty=True, answers=answers)
        return did(user, LOCAL, "run0 over ssh", len(answers), outcome, client,
                   target_user="root")
    return run


add("run0-success", "alice runs run0 id over ssh on a terminal, right password",
    run0_over_ssh("alice", [A], outcome="success"), [])
add("run0-wrong-password", "alice runs run0 id over ssh on a terminal, wrong password",
    run0_over_ssh("alice", [W]), [])
add("run0-not-authorized", "eve, whom a polkit rule refuses, runs run0 id over ssh",
    run0_over_ssh("eve", [], outcome="not authorized"), [])


# --- PAM beyond pam_unix: an account locked by pam_faillock, a second factor ------------

FAILLOCK_AUTH = """\
auth required pam_faillock.so preauth
auth [success=1 default=ignore] pam_unix.so nullok
auth [default=die] pam_faillock.so authfail
auth requisite pam_deny.so
auth required pam_permit.so
"""


def with_faillock(text):
    return text.replace("@include common-auth\n", FAILLOCK_AUTH).replace(
        "@include common-account\n", "@include common-account\naccount required pam_faillock.so\n")


def with_second_factor(text):
    return text.replace("@include common-auth\n",
                        "@include common-auth\nauth required pam_google_authenticator.so\n")


def faillock_lock(lab, server):
    """Wrong passwords over ssh until pam_faillock (deny = 3) locks the account, then the
    right one, which the lock refuses."""
    lab.require("/usr/sbin/faillock")
    lab.sh("cp /etc/security/faillock.conf /run/faillock.conf.saved; "
           "printf 'deny = 3\\nunlock_time = 600\\n' > /etc/security/faillock.conf; "
           "faillock --user alice --reset")
    try:
        with lab.pam_service("sshd", with_faillock):
            clients = [lab.ssh(server, "alice", password=p, options=["NumberOfPasswordPrompts=1"])
                       for p in (W, W, W, A)]
    finally:
        lab.sh("faillock --user alice --reset; "
               "mv /run/faillock.conf.saved /etc/security/faillock.conf")
    return did("alice", LOCAL, "password", 4, "locked after three failures",
               client_said=distinct(c.stderr.decode(errors="replace").strip() for c in clients))


add("pam-faillock-lock",
    "three wrong passwords over ssh lock alice's account (pam_faillock, deny = 3); the right "
    "password after them is refused", faillock_lock, [], quiet=2)


def second_factor(prompts):
    def run(lab, server):
        lab.require("/lib/x86_64-linux-gnu/security/pam_google_authenticator.so")
        with lab.pam_service("sshd", with_second_factor):
            client = lab.ssh(server, "alice", methods="keyboard-interactive", password=A,
                             options=[f"NumberOfPasswordPrompts={prompts}"])
        return did("alice", LOCAL, "keyboard-interactive/pam", prompts,
                   "right password, wrong code", client)
    return run


add("ssh-second-factor-wrong-code",
    "keyboard-interactive with pam_google_authenticator after pam_unix: alice's right "
    "password, then a wrong verification code", second_factor(1), KBDINT)


KERBEROS_REALM = "VIGILON.TEST"
KRB5_CONF = f"""\
[libdefaults]
  default_realm = {KERBEROS_REALM}
  dns_lookup_kdc = false
  dns_lookup_realm = false
[realms]
  {KERBEROS_REALM} = {{
    kdc = 127.0.0.1
    admin_server = 127.0.0.1
  }}
"""
KDC_CONF = f"[kdcdefaults]\n  kdc_ports = 88\n[realms]\n  {KERBEROS_REALM} = {{\n  }}\n"
# Kerberos first, then pam_unix with the same password, as Debian's libpam-krb5 sets it up.
KRB5_AUTH = """\
auth [success=2 default=ignore] pam_krb5.so minimum_uid=1000
auth [success=1 default=ignore] pam_unix.so nullok try_first_pass
auth requisite pam_deny.so
auth required pam_permit.so
"""


def with_kerberos(text):
    return text.replace("@include common-auth\n", KRB5_AUTH)


def kerberos_wrong_password(lab, server):
    """A KDC on the target with a principal for alice (her password), sshd's PAM asking
    Kerberos first; alice gives a wrong password."""
    lab.require("/usr/sbin/krb5kdc")
    lab.sh(f"cat > /etc/krb5.conf <<'EOF'\n{KRB5_CONF}EOF\n"
           f"mkdir -p /etc/krb5kdc; cat > /etc/krb5kdc/kdc.conf <<'EOF'\n{KDC_CONF}EOF\n"
           f"[ -e /var/lib/krb5kdc/principal ] || kdb5_util create -s -r {KERBEROS_REALM} "
           "-P vigilon-master-secret >/dev/null; systemctl restart krb5-kdc; "
           f"kadmin.local -q 'addprinc -pw {A} alice' >/dev/null 2>&1; true")
    with lab.pam_service("sshd", with_kerberos):
        client = lab.ssh(server, "alice", password=W, options=["NumberOfPasswordPrompts=1"])
    return did("alice", LOCAL, "password", 1, "failure", client)


add("pam-krb5-wrong-password",
    "sshd's PAM asks a local Kerberos KDC first (pam_krb5), then pam_unix; alice gives a "
    "wrong password", kerberos_wrong_password, [], quiet=2)


# alice in the directory slapd made at its installation (its suffix from the host name),
# written by root over the local socket, which a first access rule lets manage it.
LDAP_SETUP = f"""\
suffix=$(ldapsearch -Q -LLL -Y EXTERNAL -H ldapi:/// -b '' -s base namingContexts |
         sed -n 's/^namingContexts: //p' | head -n 1)
ldapmodify -Q -Y EXTERNAL -H ldapi:/// >/dev/null 2>&1 <<LDIF || true
dn: olcDatabase={{1}}mdb,cn=config
changetype: modify
add: olcAccess
olcAccess: {{0}}to * by dn.exact=gidNumber=0+uidNumber=0,cn=peercred,cn=external,cn=auth manage by * break
LDIF
ldapadd -Q -c -Y EXTERNAL -H ldapi:/// >/dev/null 2>&1 <<LDIF || true
dn: ou=people,$suffix
objectClass: organizationalUnit
ou: people

dn: uid=alice,ou=people,$suffix
objectClass: inetOrgPerson
objectClass: posixAccount
uid: alice
cn: alice
sn: alice
uidNumber: 1000
gidNumber: 1001
homeDirectory: /home/alice
userPassword: {A}
LDIF
printf 'uid nslcd\\ngid nslcd\\nuri ldapi:///\\nbase %s\\n' "$suffix" > /etc/nslcd.conf
systemctl restart nslcd
"""


def with_ldap(text):
    return text.replace("@include common-auth\n", KRB5_AUTH.replace("pam_krb5.so", "pam_ldap.so"))


def ldap_wrong_password(lab, server):
    """alice in a local slapd's directory (her password), sshd's PAM asking it first
    through nslcd (pam_ldap of libpam-ldapd); alice gives a wrong password."""
    lab.require("/usr/sbin/slapd")
    lab.sh(LDAP_SETUP)
    with lab.pam_service("sshd", with_ldap):
        client = lab.ssh(server, "alice", password=W, options=["NumberOfPasswordPrompts=1"])
    return did("alice", LOCAL, "password", 1, "failure", client)


add("pam-ldap-wrong-password",
    "sshd's PAM asks a local slapd first (pam_ldap through nslcd), then pam_unix; alice "
    "gives a wrong password", ldap_wrong_password, [], quiet=2)


# --- sshd: root refused after authenticating, broken traffic ---------------------------

add("ssh-root-refused-publickey",
    "root offers its accepted key while PermitRootLogin is no",
    key_login("root", [KEY]), NO_ROOT)


class Relay:
    """A relay's port, where the ssh client connects instead of the server's."""

    def __init__(self, port):
        self.port = port


def damaged_traffic(damage, options):
    """The ssh client logs in through a relay (peers.py relay) that damages its first
    encrypted packet."""
    def run(lab, server):
        relay = server.port + 100
        out = f"/tmp/vigilon-relay-{relay}.out"
        lab.sh(f"python3 {TOOLS}/peers.py relay {damage} {relay} {LOCAL} {server.port} "
               f"> {out} 2>&1 & i=0; until grep -q listening {out}; do i=$((i+1)); "
               "[ $i -lt 100 ] || exit 1; sleep 0.05; done")
        client = lab.ssh(Relay(relay), "alice", password=A, options=options)
        return did("alice", LOCAL, None, 0, f"packet damaged on the way ({damage})", client)
    return run


add("ssh-corrupted-mac",
    "a byte of the client's first encrypted packet changes on the way (chacha20-poly1305)",
    damaged_traffic("mac", ["Ciphers=chacha20-poly1305@openssh.com"]), [])
add("ssh-corrupted-length",
    "the lowest bit of the client's first encrypted packet length changes on the way "
    "(aes128-ctr with hmac-sha2-256)",
    damaged_traffic("length", ["Ciphers=aes128-ctr", "MACs=hmac-sha2-256"]), [])


def repeated_key_failures(times):
    def run(lab, server):
        clients = [lab.ssh(server, "alice", methods="publickey", keys=STRANGER_KEYS[:1])
                   for _ in range(times)]
        return did("alice", LOCAL, "publickey", times, "failure, then refused by penalty",
                   client_said=distinct(c.stderr.decode(errors="replace").strip()
                                        for c in clients))
    return run


add("ssh-penalty-activating-verbose",
    "six quick connections that offer an unknown key, default PerSourcePenalties (5 s per "
    "failure, active past 15 s), LogLevel VERBOSE: a deferred penalty, then activated",
    repeated_key_failures(6), ONLY_KEYS + VERBOSE, quiet=2)
