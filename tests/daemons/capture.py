"""What the daemons wrote while one scenario ran, from the journal and from the two
auth.log files rsyslog keeps (its default RFC 3339 form and the traditional form).

A scenario runs between two marker entries (`logger -p auth.info -t vigilon-scenario`),
so its lines are told apart from those of the scenarios before and after it; the end
marker is written only once the journal has been quiet for a moment (bounded)."""

import json
import re
import time
import uuid

from target import check

MARK_TAG = "vigilon-scenario"
# The auth.log lines in each form of time stamp, whatever form the release's own auth.log
# has (RFC 3339 from Debian 12 on, traditional before).
RFC3339_AUTH_LOG = "/var/log/auth-rfc3339.log"
TRADITIONAL_AUTH_LOG = "/var/log/auth-traditional.log"

# The rsyslog rules that keep them: RSYSLOG_FileFormat is what Debian 12 and 13 write
# /var/log/auth.log with.
FILE_RULES = "".join(
    f'auth,authpriv.* action(type="omfile" file="{path}" template="{template}")\n'
    for path, template in ((RFC3339_AUTH_LOG, "RSYSLOG_FileFormat"),
                           (TRADITIONAL_AUTH_LOG, "RSYSLOG_TraditionalFileFormat")))
FILES = (RFC3339_AUTH_LOG, TRADITIONAL_AUTH_LOG)

# The journal fields each corpus entry keeps.
JOURNAL_FIELDS = ("MESSAGE", "SYSLOG_IDENTIFIER", "SYSLOG_PID", "SYSLOG_FACILITY", "PRIORITY",
                  "_COMM", "_TRANSPORT")

# "tag[pid]: message" after the time stamp and host name of an rsyslog line.
TAGGED = re.compile(r"^([^\s:\[]+)(?:\[(\d+)\])?: ?(.*)$")


def mark(target, text):
    check(target, ["logger", "-p", "auth.info", "-t", MARK_TAG, "--", text])


def journal_entries(target, *match, after=None):
    argv = ["journalctl", "-o", "json", "--no-pager", *match]
    if after:
        argv.append(f"--after-cursor={after}")
    out = check(target, argv, timeout=60).stdout.decode(errors="replace")
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def last_cursor(target):
    entries = journal_entries(target, "-n", "1")
    return entries[-1]["__CURSOR"] if entries else None


def wait_quiet(target, quiet=1.5, limit=30.0):
    """Returns once no journal entry came for `quiet` seconds, or after `limit`."""
    deadline = time.monotonic() + limit
    cursor, since = last_cursor(target), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.25)
        now = last_cursor(target)
        if now != cursor:
            cursor, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return


def text(value):
    """A journal field as text: journalctl gives bytes that are not UTF-8 as a list."""
    if isinstance(value, list):
        return bytes(value).decode("utf-8", errors="backslashreplace")
    return value


def read_lines(target, path):
    """The lines of a file on the target; none while it does not exist yet."""
    result = target.run(["cat", path])
    return result.stdout.decode("utf-8", errors="backslashreplace").splitlines() \
        if result.returncode == 0 else []


def between(lines, begin, end):
    """The lines after the one that ends with `begin` and before the one with `end`."""
    start = next(i for i, line in enumerate(lines) if line.endswith(begin))
    stop = next(i for i, line in enumerate(lines) if i > start and line.endswith(end))
    return lines[start + 1:stop]


def split_rsyslog(line, traditional):
    """(identifier, pid, message) of an rsyslog file line."""
    rest = line[16:] if traditional else line.split(" ", 1)[1]
    rest = rest.split(" ", 1)[1]  # the host name
    found = TAGGED.match(rest)
    if not found:
        return None, None, rest
    return found.group(1), found.group(2), found.group(3)


class Window:
    """Opened before a scenario runs, closed after: `close` returns its entries."""

    def __init__(self, target, name):
        self.target = target
        self.token = f"{name} {uuid.uuid4().hex[:12]}"
        self.begin, self.end = f"begin {self.token}", f"end {self.token}"
        mark(target, self.begin)

    def close(self, quiet=1.5, limit=30.0):
        wait_quiet(self.target, quiet, limit)
        mark(self.target, self.end)
        files = self._rsyslog_files()
        entries = self._journal()
        return correlate(entries, files[RFC3339_AUTH_LOG], files[TRADITIONAL_AUTH_LOG])

    def _journal(self):
        marks = journal_entries(self.target, f"SYSLOG_IDENTIFIER={MARK_TAG}")
        begin = next(e for e in marks if text(e["MESSAGE"]) == self.begin)
        entries = journal_entries(self.target, after=begin["__CURSOR"])
        stop = next(i for i, e in enumerate(entries)
                    if e.get("SYSLOG_IDENTIFIER") == MARK_TAG and text(e["MESSAGE"]) == self.end)
        return entries[:stop]

    def _rsyslog_files(self, limit=15.0):
        deadline = time.monotonic() + limit
        while True:
            files = {path: read_lines(self.target, path)
                     for path in FILES}
            if all(any(line.endswith(self.end) for line in lines) for lines in files.values()):
                return {path: between(lines, self.begin, self.end)
                        for path, lines in files.items()}
            if time.monotonic() > deadline:
                raise RuntimeError(f"rsyslog did not write the end marker of {self.token}")
            time.sleep(0.2)


def correlate(entries, rfc3339_lines, traditional_lines):
    """One record per journal entry, with the auth.log lines (in either form) that rsyslog
    wrote for it; lines of the files that no entry explains are kept as records of their
    own, without a journal part."""
    pending = {False: list(rfc3339_lines), True: list(traditional_lines)}
    records = []
    for entry in entries:
        journal = {key: text(entry[key]) for key in JOURNAL_FIELDS if key in entry}
        record = {"program": journal.get("SYSLOG_IDENTIFIER") or journal.get("_COMM"),
                  "pid": journal.get("SYSLOG_PID"), "message": journal.get("MESSAGE", ""),
                  "journal": journal, "auth_log_rfc3339": None, "auth_log_traditional": None}
        # An entry sent to the journal directly (systemd-logind's) has no SYSLOG_PID;
        # rsyslog writes the sender's process id for it.
        native = entry.get("_TRANSPORT") == "journal"
        file_pid = text(entry.get("_PID")) if native else record["pid"]
        for traditional, lines in pending.items():
            for i, line in enumerate(lines):
                ident, pid, message = split_rsyslog(line, traditional)
                if (ident == record["program"] and pid == file_pid
                        and message.strip() == record["message"].strip()):
                    key = "auth_log_traditional" if traditional else "auth_log_rfc3339"
                    record[key] = lines.pop(i)
                    break
        records.append(record)
    for traditional, lines in pending.items():
        for line in lines:
            ident, pid, message = split_rsyslog(line, traditional)
            key = "auth_log_traditional" if traditional else "auth_log_rfc3339"
            records.append({"program": ident, "pid": pid, "message": message, "journal": None,
                            "auth_log_rfc3339": None, "auth_log_traditional": None,
                            key: line})
    return records
