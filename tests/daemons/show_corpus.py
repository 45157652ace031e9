#!/usr/bin/env python3
"""Prints a corpus file compactly, one line per entry under its scenario:
the program, the syslog facility (4 auth, 10 authpriv; '-' for none), whether rsyslog
wrote it to auth.log, and the message.

    tests/daemons/show_corpus.py tests/daemons/corpus/debian13.jsonl [SCENARIO ...]
"""

import json
import sys


def main():
    path, wanted = sys.argv[1], set(sys.argv[2:])
    current = None
    with open(path) as f:
        for line in f:
            row = json.loads(line)
            if wanted and row["scenario"] not in wanted:
                continue
            if row["scenario"] != current:
                current = row["scenario"]
                print(f"\n== {current}: {row['description']}\n   did: {json.dumps(row['action'])}")
            if row["index"] is None:
                print("   (no lines)")
                continue
            facility = (row["journal"] or {}).get("SYSLOG_FACILITY", "-")
            in_file = "auth.log" if row["auth_log_rfc3339"] else "-"
            print(f"   {row['program'] or '?':<14} {facility:>2} {in_file:<8} {row['message']}")


if __name__ == "__main__":
    main()
