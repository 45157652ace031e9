"""What the tests on booted Debian systems share: the one root file system each release
boots (the package's dependencies installed; rsyslog, the daemon driver's tools and the
previous release's dependencies only downloaded), installing from it, starting a unit and
scraping the exporter inside."""

import os
import subprocess
import tempfile
import time

import container
import previous_package
from support import build_package, require_root, require_tool, skip

# What every root has beyond Debian's `important` set: the daemons whose events are
# counted and curl to scrape with.
PACKAGES = ["openssh-server", "sudo", "curl"]
# What is only downloaded, by name, for the tests that install it: rsyslog, and what the
# daemon driver of tests/daemons needs (python3 for its raw SSH peers, expect to answer
# prompts on a terminal).
OFFLINE = {"rsyslog": "rsyslog", "daemons": "python3, expect"}
UNIT = "vigilon-exporter"
URL = "http://127.0.0.1:8080"
CONFIG = "/etc/kyt-exporter/vigilon-exporter.yaml"
SERVER_CONFIG = "/etc/kyt-exporter/server.yaml"
WAIT = 60


# Debian's releases, oldest first. A package built on one depends on that release's
# libc6, libstdc++6 and libssl, so it installs there and on the later ones only.
RELEASES = ("bookworm", "trixie")


def require_containers():
    """Skips the test unless this host can make roots and boot containers."""
    for tool, package in (("mmdebstrap", "mmdebstrap"), ("systemd-nspawn", "systemd-container"),
                          ("nsenter", "util-linux"), ("dpkg-deb", "dpkg")):
        require_tool(tool, package)
    require_root()
    problem = container.nesting_problem()
    if problem:
        skip(problem)


def root_of(resources, cache):
    """The root of `cache`, in use until `resources` (an ExitStack) closes; a skip, with
    `resources` closed, when the root must be made and cannot be."""
    try:
        return resources.enter_context(cache.use())
    except container.Unavailable as missing:
        resources.close()
        skip(str(missing))


def require_booting(release):
    """Skips the test unless this host can make and boot the roots, and the package it
    builds can be installed on `release`."""
    require_containers()
    here = previous_package.host_release()
    if (not os.environ.get("VIGILON_DEPLOY_DEB") and here in RELEASES and release in RELEASES
            and RELEASES.index(here) > RELEASES.index(release)):
        skip(f"a package built here on Debian {here} needs the libraries of {here}, which "
             f"Debian {release} does not have; give one built on {release} in VIGILON_DEPLOY_DEB")


def wait_until(condition, what, timeout=WAIT):
    """Polls `condition` until it returns something true; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = condition()
        if last:
            return last
        time.sleep(0.25)
    raise AssertionError(f"{what}: not within {timeout} s (last: {last!r})")


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True, text=True,
                          check=True).stdout.strip()


def previous_release_package(release):
    """(the previous release's .deb, None), or (None, why it cannot be had here)."""
    why = previous_package.why_unavailable()
    if why is None and release != previous_package.BUILDS_ON:
        why = (f"the {previous_package.VERSION} package depends on the library packages of "
               f"Debian {previous_package.BUILDS_ON}")
    if why is not None:
        return None, why
    return previous_package.path(container.cache_directory()), None


def package_and_root(resources, release):
    """For a test class's set-up: (the package under test, the previous release's package
    or None, why there is none, the root to boot), which `resources` (an ExitStack) keeps
    until it closes. The package is built from the test build tree into a temporary
    directory, or taken from $VIGILON_DEPLOY_DEB. Every booted test of a release boots the
    root of one recipe, so that they share one cached root."""
    work = resources.enter_context(tempfile.TemporaryDirectory(prefix="vigilon-booted-"))
    deb = os.environ.get("VIGILON_DEPLOY_DEB") or build_package(work)
    print(f"{os.path.basename(deb)}: {os.path.getsize(deb)} bytes")
    previous, no_previous = previous_release_package(release)
    offline = dict(OFFLINE)
    if previous:
        offline["previous"] = deb_field(previous, "Depends")
    cache = container.RootCache(release, packages=PACKAGES, satisfy=[deb_field(deb, "Depends")],
                                offline=offline)
    return deb, previous, no_previous, root_of(resources, cache)


def install(box, deb, *options, offline=()):
    """Installs a .deb with apt, and the packages the root keeps for each name of
    `offline`; returns what apt and the maintainer scripts said."""
    inside = "/tmp/" + os.path.basename(deb)
    box.copy_in(deb, inside)
    started = time.monotonic()
    result = box.run(["apt-get", "install", "-y", *options, inside, *offline_packages(box, offline)],
                     timeout=300)
    print(f"{box.name}: apt-get install {os.path.basename(deb)}: {time.monotonic() - started:.1f} s")
    return result.stdout + result.stderr


def offline_packages(box, names):
    """The packages the root keeps for `names`, each file once."""
    by_file = {}
    for name in names:
        for path in container.offline_debs(box, name):
            by_file.setdefault(os.path.basename(path), path)
    return sorted(by_file.values())


def install_rsyslog(box, configuration):
    """rsyslog from the packages the root keeps, with `configuration` in rsyslog.d,
    and a first line in auth.log (sshd's) for the post-install step to judge by."""
    if configuration:
        box.write("/etc/rsyslog.d/00-deploy-test.conf", configuration)
    box.run(["apt-get", "install", "-y", *offline_packages(box, ["rsyslog"])], timeout=300)
    box.run(["systemctl", "restart", "ssh"])
    wait_until(lambda: box.run(["test", "-s", "/var/log/auth.log"], check=False).returncode == 0,
               "a line in /var/log/auth.log")


def scrape(box, path="/metrics", url=URL):
    result = box.run(["curl", "-fsS", "--max-time", "10", url + path], check=False)
    return result.stdout if result.returncode == 0 else None


def start(box, unit=UNIT, command=("enable", "--now"), url=URL):
    """`systemctl COMMAND UNIT`, then waits until the exporter at `url` answers."""
    started = time.monotonic()
    result = box.run(["systemctl", *command, unit], check=False)
    if result.returncode != 0:
        status = box.run(["systemctl", "status", "--no-pager", "--lines=30", unit], check=False)
        raise AssertionError(f"systemctl {' '.join(command)} {unit}: {result.stderr}\n{status.stdout}")
    wait_until(lambda: scrape(box, "/healthz", url), f"{unit} answering /healthz")
    print(f"{box.name}: systemctl {' '.join(command)} {unit} until /healthz answers: "
          f"{time.monotonic() - started:.2f} s")
