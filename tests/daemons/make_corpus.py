#!/usr/bin/env python3
"""Boots Debian 12 and 13 in systemd-nspawn (the booted containers of the deployment
tests, tests/deploy/container.py, with root file systems made by mmdebstrap and cached),
runs every scenario in each and writes the corpus: one JSON object per line the daemons
wrote, in corpus/<release>.jsonl, and the package versions in corpus/versions.json.
Needs root, mmdebstrap and systemd-nspawn.

    sudo tests/daemons/make_corpus.py [--roots DIR] [--release debian12 ...] [--only NAME ...]
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "deploy"))

import container  # noqa: E402
import driver  # noqa: E402
from driver import RELEASES  # noqa: E402
from lab import versions  # noqa: E402
from target import NsenterTarget  # noqa: E402

# What the roots have besides Debian's `important` set: the daemons, rsyslog running from
# the boot, python3 for the raw SSH peers, expect for answering prompts on a terminal.
ROOT_PACKAGES = ["systemd", "systemd-sysv", "dbus", "openssh-server", "openssh-client",
                 "sshpass", "sudo", "rsyslog", "python3", "expect", "procps", "iproute2"]
# The other doors to root and the PAM modules beyond pam_unix: polkit's pkexec (one
# package before Debian 12 split it), OpenBSD's doas, a second factor for sshd, Kerberos
# with a KDC of its own, LDAP with a directory of its own.
KERBEROS = ["krb5-kdc", "krb5-admin-server", "libpam-krb5", "slapd", "ldap-utils",
            "libpam-ldapd", "nslcd"]
DOOR_PACKAGES = {
    "debian11": ["policykit-1", "libpam-google-authenticator", *KERBEROS],  # no opendoas
    "debian12": ["polkitd", "pkexec", "opendoas", "libpam-google-authenticator", *KERBEROS],
    "debian13": ["polkitd", "pkexec", "opendoas", "libpam-google-authenticator", *KERBEROS],
}
# The packages whose versions the corpus records.
PACKAGES = ["openssh-server", "openssh-client", "sudo", "util-linux", "login",
            "libpam-modules", "rsyslog", "systemd", "opendoas", "libpam-google-authenticator",
            "libpam-krb5", "krb5-kdc", "libpam-ldapd", "slapd"]
# The package that holds pkexec in each release.
PKEXEC_PACKAGE = {"debian11": "policykit-1", "debian12": "pkexec", "debian13": "pkexec"}


# The row of a scenario during which the daemons wrote nothing.
NO_LINE = {"program": None, "pid": None, "message": None, "journal": None,
           "auth_log_rfc3339": None, "auth_log_traditional": None}


def corpus_rows(release, results):
    for result in results:
        head = {"release": release, "scenario": result.scenario.name,
                "description": result.scenario.description, "action": result.action}
        if not result.records:
            yield {**head, "index": None, **NO_LINE}
        for index, record in enumerate(result.records):
            yield {**head, "index": index, **record}


def merged(path, new_rows):
    """The rows of the file at `path` with those of the scenarios just run replaced by
    `new_rows`, in the order of the scenario table."""
    old_rows = []
    if os.path.exists(path):
        with open(path) as f:
            old_rows = [json.loads(line) for line in f]
    rerun = {row["scenario"] for row in new_rows}
    by_scenario = {}
    for row in [r for r in old_rows if r["scenario"] not in rerun] + new_rows:
        by_scenario.setdefault(row["scenario"], []).append(row)
    return [row for scenario in driver.select() for row in by_scenario.get(scenario.name, [])]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--roots", default=container.cache_directory(),
                        help="where the root file systems are kept (default: %(default)s)")
    parser.add_argument("--release", nargs="+", default=list(RELEASES), choices=RELEASES)
    parser.add_argument("--only", nargs="+",
                        help="run these scenarios only, replacing their rows in the files")
    parser.add_argument("--out", default=os.path.join(HERE, "corpus"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    versions_path = os.path.join(args.out, "versions.json")
    all_versions = {}
    if os.path.exists(versions_path):
        with open(versions_path) as f:
            all_versions = json.load(f)
    for release in args.release:
        cache = container.RootCache(RELEASES[release],
                                    packages=ROOT_PACKAGES + DOOR_PACKAGES[release],
                                    purpose="forms", directory=args.roots)
        with cache.use() as root, container.Container(root, f"forms-{release}-{os.getpid()}") as box:
            target = NsenterTarget(box.init_pid)
            all_versions[release] = versions(target, PACKAGES + [PKEXEC_PACKAGE[release]])
            results = driver.run(target, args.only, hostname=f"vigilon-{release}",
                                 progress=lambda name: print(f"{release}: {name}",
                                                             file=sys.stderr, flush=True))
        path = os.path.join(args.out, f"{release}.jsonl")
        rows = list(corpus_rows(release, results))
        if args.only:
            rows = merged(path, rows)
        with open(path, "w") as f:
            for row in rows:
                f.write(json.dumps(row, ensure_ascii=False) + "\n")
    with open(versions_path, "w") as f:
        json.dump(all_versions, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
