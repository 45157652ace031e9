"""Pairing journal entries with the auth.log lines rsyslog wrote for them: the forms of a
line's tag, sudo's padded messages, repeated messages, and lines no entry explains."""

import unittest

from capture import correlate, split_rsyslog


def entry(identifier, pid, message, facility="4"):
    fields = {"MESSAGE": message, "SYSLOG_IDENTIFIER": identifier, "SYSLOG_FACILITY": facility,
              "_COMM": identifier, "_TRANSPORT": "syslog"}
    if pid:
        fields["SYSLOG_PID"] = pid
    return fields


RFC = "2026-12-31T19:02:16.600404+00:00 host13 "
OLD = "Dec 31 19:02:16 host13 "


class SplitTest(unittest.TestCase):
    def test_tags_and_messages_of_both_forms(self):
        cases = [
            ("sshd-session[274]: Failed password for root from ::1 port 2 ssh2",
             ("sshd-session", "274", "Failed password for root from ::1 port 2 ssh2")),
            ("sudo:    alice : TTY=pts/1 ; PWD=/ ; USER=root ; COMMAND=/usr/bin/id",
             ("sudo", None, "   alice : TTY=pts/1 ; PWD=/ ; USER=root ; COMMAND=/usr/bin/id")),
            ("su[9]: (to bob) alice on pts/1", ("su", "9", "(to bob) alice on pts/1")),
            ("sshd[1]: error: kex_exchange_identification: read: Connection reset by peer",
             ("sshd", "1", "error: kex_exchange_identification: read: Connection reset by peer")),
        ]
        for rest, expected in cases:
            for stamp, traditional in ((RFC, False), (OLD, True)):
                with self.subTest(rest=rest, traditional=traditional):
                    self.assertEqual(split_rsyslog(stamp + rest, traditional), expected)

    def test_single_digit_day_of_the_traditional_stamp(self):
        self.assertEqual(split_rsyslog("Jan  5 01:02:03 h login[7]: FAILED LOGIN (1)", True),
                         ("login", "7", "FAILED LOGIN (1)"))


class CorrelateTest(unittest.TestCase):
    def test_each_entry_takes_its_own_lines_in_order(self):
        entries = [entry("sshd", "5", "Failed password for alice from 127.0.0.1 port 1 ssh2"),
                   entry("sshd", "5", "Failed password for alice from 127.0.0.1 port 1 ssh2"),
                   entry("sudo", None, "   alice : 1 incorrect password attempt ; PWD=/ ;",
                         "10")]
        rfc = [RFC + "sshd[5]: Failed password for alice from 127.0.0.1 port 1 ssh2",
               RFC.replace(".600404", ".700000") +
               "sshd[5]: Failed password for alice from 127.0.0.1 port 1 ssh2",
               RFC + "sudo:    alice : 1 incorrect password attempt ; PWD=/ ;"]
        old = [OLD + line.split(" ", 2)[2] for line in rfc]
        records = correlate(entries, rfc, old)
        self.assertEqual([r["auth_log_rfc3339"] for r in records], rfc)
        self.assertEqual([r["auth_log_traditional"] for r in records], old)
        self.assertEqual(records[2]["program"], "sudo")
        self.assertIsNone(records[2]["pid"])

    def test_entry_rsyslog_did_not_write_has_no_file_lines(self):
        records = correlate([entry("systemd", "1", "Started session-3.scope.", "3")], [], [])
        self.assertEqual(len(records), 1)
        self.assertIsNone(records[0]["auth_log_rfc3339"])
        self.assertIsNone(records[0]["auth_log_traditional"])

    def test_file_line_no_entry_explains_is_kept(self):
        line = RFC + "kernel: something only rsyslog saw"
        records = correlate([], [line], [])
        self.assertEqual(len(records), 1)
        self.assertIsNone(records[0]["journal"])
        self.assertEqual(records[0]["auth_log_rfc3339"], line)
        self.assertEqual(records[0]["message"], "something only rsyslog saw")

    def test_an_entry_sent_to_the_journal_directly_pairs_by_its_process(self):
        native = {"MESSAGE": "New session 33 of user alice.", "SYSLOG_IDENTIFIER": "systemd-logind",
                  "SYSLOG_FACILITY": "4", "_PID": "49", "_TRANSPORT": "journal"}
        for pid, paired in (("49", True), ("50", False)):
            with self.subTest(pid=pid):
                line = RFC + f"systemd-logind[{pid}]: New session 33 of user alice."
                records = correlate([native], [line], [])
                self.assertEqual(len(records), 1 if paired else 2)
                self.assertEqual(records[0]["auth_log_rfc3339"], line if paired else None)
                self.assertIsNone(records[0]["pid"])

    def test_a_syslog_entry_without_pid_pairs_with_a_line_without_one(self):
        sent = {**entry("doas", None, "alice ran command id as root from /", "10"), "_PID": "243"}
        line = RFC + "doas: alice ran command id as root from /"
        records = correlate([sent], [line], [])
        self.assertEqual([r["auth_log_rfc3339"] for r in records], [line])

    def test_a_different_pid_is_not_the_same_line(self):
        records = correlate([entry("sshd", "5", "Connection closed by 127.0.0.1 port 9")],
                            [RFC + "sshd[6]: Connection closed by 127.0.0.1 port 9"], [])
        self.assertEqual(len(records), 2)
        self.assertIsNone(records[0]["auth_log_rfc3339"])


if __name__ == "__main__":
    unittest.main()
