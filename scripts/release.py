#!/usr/bin/env python3
"""Builds the release files in a Debian 12 root, whatever release this host runs: the one
Debian package for Debian 12 and 13, and the release tarball, whose build fails unless
its programs run on the RHEL 9 family, Debian 12 and Debian 13 (cmake/tarball.cmake).

    sudo scripts/release.py [OUTPUT_DIRECTORY]      (default: release/ in this clone)

The root (Debian 12 with the packages of `scripts/install-deps.sh build` and dpkg-dev) is
made with mmdebstrap from Debian's archive and cached beside the deployment tests' roots
($VIGILON_DEPLOY_CACHE, by default /var/cache/vigilon-deploy), as is the build folder (one
per clone), so that a second release builds only what changed. The build runs in that root under
systemd-nspawn, without network, over a read-only view of this clone; the root itself is
never changed. VIGILON_RELEASE_JOBS sets the number of compile jobs (default: all cores).
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "deploy"))

import container  # noqa: E402

RELEASE = "bookworm"
# The hosts the tarball must run on.
TARBALL_HOSTS = "rhel9;debian12;debian13"


def build_packages():
    """The packages of `scripts/install-deps.sh build`, as the script lists them."""
    with open(os.path.join(REPO, "scripts", "install-deps.sh")) as f:
        text = f.read()
    return re.search(r"^build_packages=\(([^)]*)\)", text, re.M).group(1).split()


def fail(message):
    print(f"release.py: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    output = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "release"))
    if os.geteuid() != 0:
        fail("needs root (mmdebstrap and systemd-nspawn)")
    for tool, package in (("mmdebstrap", "mmdebstrap"), ("systemd-nspawn", "systemd-container")):
        if shutil.which(tool) is None:
            fail(f"{tool} not found (Debian package {package}; scripts/install-deps.sh test installs it)")
    problem = container.nesting_problem()
    if problem:
        fail(problem)

    cache = container.RootCache(RELEASE, packages=build_packages() + ["dpkg-dev"],
                                purpose="release")
    # One build folder per root recipe and clone: ninja judges by times, which another
    # clone's files would fool. Its name must not start as the roots' do (those of other
    # recipes are removed).
    clone = hashlib.sha256(REPO.encode()).hexdigest()[:12]
    recipe = cache.name[len(cache.prefix):]
    build = os.path.join(cache.base, f"release-build-{recipe}-{clone}")
    os.makedirs(build, exist_ok=True)
    os.makedirs(output, exist_ok=True)
    jobs = os.environ.get("VIGILON_RELEASE_JOBS") or str(os.cpu_count())
    steps = f"""set -e
cmake -S /src -B /build -G Ninja -DBUILD_TESTING=OFF -DVIGILON_BENCHMARKS=OFF \\
  '-DVIGILON_TARBALL_HOSTS={TARBALL_HOSTS}' >/dev/null
cmake --build /build -j{jobs} --target all release-tarball
rm -rf /build/package
cd /build && cpack -G DEB -B /build/package >/dev/null
cp /build/package/*.deb /build/*.tar.gz /out/
"""
    try:
        with cache.use() as root:
            group = container.OwnCgroup(f"vigilon-release-{os.getpid()}")
            try:
                result = subprocess.run(group.enter_and_exec(
                    ["systemd-nspawn", "--quiet", "--keep-unit", "--register=no",
                     f"--machine=vigilon-release-{os.getpid()}",
                     "--pipe", f"--directory={root}", "--private-network", "--volatile=overlay",
                     f"--bind-ro={REPO}:/src", f"--bind={build}:/build", f"--bind={output}:/out",
                     "--setenv=LANG=C.UTF-8", "sh", "-c", steps]),
                    stdin=subprocess.DEVNULL, env={**os.environ, **container.NSPAWN_ENVIRONMENT})
            finally:
                group.remove()
    except container.Unavailable as missing:
        fail(str(missing))
    if result.returncode != 0:
        fail(f"the build in the Debian 12 root failed (status {result.returncode})")
    for name in sorted(os.listdir(output)):
        if name.endswith((".deb", ".tar.gz")):
            print(os.path.join(output, name))


if __name__ == "__main__":
    main()
