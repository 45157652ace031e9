"""What the extended rule set must count when Debian's daemons act: scenarios of the
daemon driver (tests/daemons/scenarios.py), one for each form of line that the extended
set adds and Debian 12 or 13 writes, each with the counts its lines must add, per family
and label set. Written down from the corpus of what the daemons wrote in these scenarios
(tests/daemons/corpus); corpus_counts_test.py checks them against that corpus, and
booted_extended_test.py against the live daemons of booted systems.

In the table, "{user}" and "{address}" stand for the user and the client address the
scenario acted with, "{target}" for the user su was asked to become; a release whose sshd
refuses a scenario's settings has SKIPPED instead of counts.
"""

import re

# What the daemon driver writes around each scenario ("end NAME TOKEN", see
# tests/daemons/capture.py) counted in a family of its own, so that a reader of the
# exporter can tell when it has counted all of a scenario's lines.
MARKS_FAMILY = "vigilon_test_scenario_end_total"
MARKS_RULES = f"""\
rules:
  # vigilon-scenario: end ssh-password-wrong-once 0123456789ab
  - name: testScenarioEnd
    pattern: 'end (?P<scenario>[a-z0-9-]+) [0-9a-f]{{12}}$'
    family: {MARKS_FAMILY}
    help: Scenarios of the daemon driver whose end the exporter has read
    labels:
      scenario: scenario
"""

USER, ADDRESS, TARGET = "{user}", "{address}", "{target}"
SKIPPED = "skipped"
RELEASES = ("debian12", "debian13")


def _count(family, n, **labels):
    return f"vigilon_{family}_total", labels, n


# One helper per family, with its labels; user and address default to the scenario's.
def login_success(n=1, user=USER):
    return _count("ssh_login_success", n, ip_address=ADDRESS, username=user)


def login_fail(n=1, user=USER):
    return _count("ssh_login_fail", n, ip_address=ADDRESS, username=user)


def invalid_user(n=1):
    return _count("ssh_invalid_user", n, ip_address=ADDRESS, username=USER)


def connections_closed(n=1):
    return _count("connections_closed", n, username=USER)


def pam_failure(service, n=1, user=USER, address=ADDRESS):
    return _count("pam_auth_failure", n, ip_address=address, service=service, username=user)


def ssh_pam_failure(n=1):
    return _count("ssh_pam_auth_failure", n, ip_address=ADDRESS, username=USER)


def preauth_disconnect(reason, n=1, user=""):
    return _count("ssh_preauth_disconnect", n, ip_address=ADDRESS, reason=reason, username=user)


def max_auth_tries(n=1):
    return _count("ssh_max_auth_tries", n, ip_address=ADDRESS, username=USER)


def scanner(reason, n=1):
    return _count("ssh_scanner", n, ip_address=ADDRESS, reason=reason)


def dropped(reason, n):
    return _count("ssh_dropped_connection", n, ip_address=ADDRESS, reason=reason)


def sudo(kind, n=1, **labels):
    return _count(f"sudo_{kind}", n, username=USER, **labels)


def su_fail(n=1):
    return _count("su_fail", n, username=USER)


def on_both(*counts):
    return {release: list(counts) for release in RELEASES}


def penalties_only_on_13(*counts):
    """OpenSSH 9.2 (Debian 12) has no PerSourcePenalties and refuses the setting."""
    return {"debian12": SKIPPED, "debian13": list(counts)}


TOO_MANY = "too_many_authentication_failures"

# scenario: {release: [(family, labels, increment), ...] or SKIPPED}; families and label
# sets not listed must not change.
EXPECTED = {
    # Accepted keyboard-interactive/pam for alice from 127.0.0.1 port 37270 ssh2
    "ssh-kbdint-success": on_both(login_success()),
    # per attempt: pam_unix(sshd:auth): authentication failure; ... user=alice and
    # error: PAM: Authentication failure for alice from 127.0.0.1; from the second on:
    # Failed keyboard-interactive/pam for alice ...; then maximum authentication attempts
    # exceeded and Disconnecting authenticating user alice ...: Too many authentication
    # failures
    "ssh-kbdint-wrong-until-max-tries": on_both(
        pam_failure("sshd", 3), ssh_pam_failure(3), login_fail(2), max_auth_tries(),
        preauth_disconnect(TOO_MANY, user=USER)),
    # Invalid user oracle ...; pam_unix(sshd:auth) without user=; error: PAM:
    # Authentication failure for illegal user oracle ...; Failed keyboard-interactive/pam
    # for invalid user oracle ...; Connection closed by invalid user oracle ... [preauth]
    "ssh-kbdint-invalid-user": on_both(
        invalid_user(), pam_failure("sshd", user=""), ssh_pam_failure(), login_fail(),
        preauth_disconnect("closed", user=USER)),
    # pam_unix(sshd:auth) once, Failed password three times, the two MaxAuthTries lines,
    # PAM 2 more authentication failures; ... user=alice (a PAM line without a service)
    "ssh-password-wrong-until-max-tries": on_both(
        pam_failure("sshd"), pam_failure(""), login_fail(3), max_auth_tries(),
        preauth_disconnect(TOO_MANY, user=USER)),
    # as above for a user that does not exist: the PAM lines name no user
    "ssh-invalid-user-until-max-tries": on_both(
        invalid_user(), pam_failure("sshd", user=""), pam_failure("", user=""), login_fail(3),
        max_auth_tries(), preauth_disconnect(TOO_MANY, user=USER)),
    # Connection closed by 127.0.0.1 port 45458 (after a kex_exchange_identification
    # line on Debian 12): Debian 13 writes the same line for a logged-in client that goes
    # away (below), so it does not count
    "scan-silent-close": on_both(),
    # Accepted password ..., the session lines, then on Debian 13 Connection closed by
    # 127.0.0.1 port 46216 (no [preauth]); Debian 12 writes no line for the close
    "ssh-client-killed-after-login": on_both(login_success()),
    # the same, ending in Read error from remote host 127.0.0.1 port 57064: Connection
    # reset by peer on Debian 13
    "ssh-connection-reset-after-login": on_both(login_success()),
    # error: kex_exchange_identification: read: Connection reset by peer, then
    # Connection reset by 127.0.0.1 port 40874
    "scan-silent-reset": on_both(preauth_disconnect("reset")),
    # Received disconnect from 127.0.0.1 port 53334:11: Bye Bye [preauth], then
    # Disconnected from 127.0.0.1 port 53334 [preauth]
    "scan-disconnect-after-banner": on_both(scanner("disconnect_message"),
                                            preauth_disconnect("disconnected")),
    # banner exchange: Connection from 127.0.0.1 port 41408: invalid format
    "scan-http-request": on_both(scanner("banner_exchange")),
    # Unable to negotiate with 127.0.0.1 port 55162: no matching key exchange method found.
    "scan-no-common-kex": on_both(scanner("negotiation_failed")),
    # Debian 12: "drop connection #1 from [127.0.0.1]:54812 on [127.0.0.1]:2249 past
    # MaxStartups" for the first drop only (the next at LogLevel VERBOSE); Debian 13:
    # "... Maxstartups" for both, and the listener's Timeout before authentication for the
    # connection it kept
    "ssh-max-startups": {
        "debian12": [dropped("max_startups", 1)],
        "debian13": [dropped("max_startups", 2), preauth_disconnect("login_grace_time")]},
    # one failed password from ::1, then three connections dropped:
    # drop connection #0 from [::1]:43188 on [::1]:2260 penalty: failed authentication
    "ssh-penalty-quick-ipv6": penalties_only_on_13(
        pam_failure("sshd"), login_fail(), connections_closed(),
        dropped("penalty_failed_authentication", 3)),
    # Connection reset by 127.0.0.1 port 47188 [preauth], then three of
    # drop connection #0 from ... penalty: connections without attempting authentication
    "ssh-penalty-quick-no-authentication": penalties_only_on_13(
        preauth_disconnect("reset"), dropped("penalty_no_authentication", 3)),
    # Timeout before authentication for connection from 127.0.0.1 to 127.0.0.1, pid = 2175,
    # then three of drop connection #0 from ... penalty: exceeded LoginGraceTime
    "ssh-penalty-quick-grace-time": penalties_only_on_13(
        preauth_disconnect("login_grace_time"), dropped("penalty_login_grace_time", 3)),
    # pam_unix(sudo:auth): authentication failure; ... rhost=  user=alice, then
    # alice : 1 incorrect password attempt ; TTY=pts/1 ; PWD=/ ; ...
    "sudo-wrong-once-terminal": on_both(pam_failure("sudo", address=""),
                                        sudo("incorrect_password")),
    # over ssh with a key: Accepted publickey ...; pam_unix(sudo:auth) ...; then
    # alice : 3 incorrect password attempts ; PWD=/home/alice ; USER=root ; ... (no TTY=)
    "sudo-wrong-three-no-terminal": on_both(login_success(), pam_failure("sudo", address=""),
                                            sudo("incorrect_password")),
    # eve : user NOT in sudoers ; PWD=/home/eve ; USER=root ; COMMAND=/usr/bin/id
    "sudo-not-in-sudoers-no-terminal": on_both(login_success(), sudo("not_in_sudoers")),
    # bob : command not allowed ; TTY=pts/1 ; PWD=/ ; USER=root ; COMMAND=/bin/sh -c true
    "sudo-command-not-allowed-terminal": on_both(sudo("refused", reason="command_not_allowed")),
    # alice : a password is required ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/id
    "sudo-password-required-no-terminal": on_both(
        login_success(), sudo("refused", reason="password_required")),
    # carol : user NOT authorized on host ; PWD=/home/carol ; USER=root ; ...
    "sudo-not-authorized-on-host-no-terminal": on_both(
        login_success(), sudo("refused", reason="not_authorized_on_host")),
    # alice : PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/id
    "sudo-success-no-terminal": on_both(login_success(), sudo("success")),
    # pam_unix(su:auth): authentication failure; ... ruser=alice rhost=  user=bob (the
    # user to become), then FAILED SU (to bob) alice on pts/1
    "su-wrong-password": on_both(pam_failure("su", user=TARGET, address=""), su_fail()),
}

SCENARIOS = list(EXPECTED)


def expected_counts(release, scenario, action):
    """The increments `scenario` must add on `release`, keyed as `counts` keys them, with
    the placeholders filled in from what the scenario did; None where it is SKIPPED."""
    table = EXPECTED[scenario][release]
    if table == SKIPPED:
        return None
    values = {USER: action.get("user") or "", ADDRESS: action.get("address") or "",
              TARGET: action.get("target_user") or ""}
    counts = {}
    for family, labels, n in table:
        key = family, tuple(sorted((name, values.get(value, value))
                                   for name, value in labels.items()))
        counts[key] = counts.get(key, 0) + n
    return counts


def skip_mismatch(where, scenario, expected, action):
    """What is wrong when a scenario ran that the table says is refused (expected None),
    or the other way round; None when the two agree."""
    skipped = "skipped" in action
    if (expected is None) == skipped:
        return None
    return (f"{where}: {scenario}: the table says {'skipped' if expected is None else 'run'}, "
            f"but {action.get('skipped', 'it ran')}")


def tries(action):
    """How many times the scenario tried: its attempts, or its connections where it made
    more of those (raw peers say how many replies they had)."""
    connections = sum(said["times"] for said in action.get("server_said", []))
    return max(action.get("attempts") or 0, connections, 1)


SAMPLE = re.compile(r'^(vigilon_\w+)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')


def counts(exposition):
    """The samples of the rule set's families in a text exposition, keyed by family and
    sorted labels; the exporter's own families and the marks are left out."""
    found = {}
    for line in exposition.splitlines():
        match = SAMPLE.match(line)
        if match and not match.group(1).startswith("vigilon_exporter_") \
                and match.group(1) != MARKS_FAMILY:
            labels = tuple(sorted(LABEL.findall(match.group(2) or "")))
            found[match.group(1), labels] = float(match.group(3))
    return found


def marked(exposition, scenario):
    """Whether the exporter has counted the end of `scenario`."""
    return f'{MARKS_FAMILY}{{scenario="{scenario}"}} ' in exposition


def delta(before, after):
    """What each series gained from `before` to `after`; series that did not change are
    left out, and a series that shrank shows a negative gain."""
    gained = {}
    for key in set(before) | set(after):
        change = after.get(key, 0.0) - before.get(key, 0.0)
        if change:
            gained[key] = change
    return gained


def _show(key):
    family, labels = key
    return family + "{" + ",".join(f'{name}="{value}"' for name, value in labels) + "}"


def differences(where, scenario, action, expected, gained):
    """What is wrong with the counts `gained` in `scenario`, one line each: a family
    that gained more than the scenario had tries (one try counted twice in it), and
    each series whose gain is not the expected one; [] when all is right."""
    problems = []
    per_family = {}
    for (family, _), n in gained.items():
        per_family[family] = per_family.get(family, 0) + n
    for family, n in sorted(per_family.items()):
        if n > tries(action):
            problems.append(f"{where}: {scenario}: {family} gained {n:g} for "
                            f"{tries(action)} tries: one try counted more than once")
    for key in sorted(set(expected) | set(gained)):
        if gained.get(key, 0) != expected.get(key, 0):
            problems.append(f"{where}: {scenario}: {_show(key)}: expected +{expected.get(key, 0):g}, "
                            f"counted +{gained.get(key, 0):g}")
    return problems
