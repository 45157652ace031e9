"""The package of the previous release, for upgrade tests: 1.0.0, built once from its
commit with this host's compiler and libraries (the exporter and its documentation only,
no tests) and kept in the deployment cache."""

import fcntl
import os
import shutil
import subprocess
import tempfile

from support import REPO

COMMIT = "f210968"
VERSION = "1.0.0"
# The release whose compiler and libraries that commit builds with.
BUILDS_ON = "bookworm"


def host_release():
    with open("/etc/os-release") as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            if name == "VERSION_CODENAME":
                return value.strip('"')
    return ""


def why_unavailable():
    """None when the previous package can be had here, else the reason."""
    if host_release() != BUILDS_ON:
        return f"the {VERSION} release builds on Debian {BUILDS_ON} only"
    if shutil.which("git") is None:
        return "git not found"
    found = subprocess.run(["git", "-C", REPO, "cat-file", "-e", f"{COMMIT}^{{commit}}"],
                           capture_output=True)
    if found.returncode != 0:
        return f"commit {COMMIT} is not in this clone"
    return None


def path(cache_dir):
    """The previous release's .deb, built first when the cache lacks it."""
    directory = os.path.join(cache_dir, f"previous-{COMMIT}")
    os.makedirs(cache_dir, exist_ok=True)
    with open(directory + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(directory):
            _build(directory)
    return next(os.path.join(directory, name) for name in os.listdir(directory)
                if name.endswith(".deb"))


def _build(directory):
    work = tempfile.mkdtemp(prefix="vigilon-previous-")
    try:
        source = os.path.join(work, "source")
        build = os.path.join(work, "build")
        os.mkdir(source)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", COMMIT], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True, timeout=120)
        if archive.wait(timeout=60) != 0:
            raise RuntimeError(f"git archive {COMMIT} failed")
        for command in (
            ["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF",
             "-DVIGILON_BENCHMARKS=OFF"],
            ["cmake", "--build", build],
            ["cpack", "-G", "DEB", "-B", os.path.join(work, "out")],
        ):
            result = subprocess.run(command, cwd=build if command[0] == "cpack" else work,
                                    capture_output=True, text=True, timeout=1800)
            if result.returncode != 0:
                raise RuntimeError(f"{command} failed:\n{result.stdout[-4000:]}{result.stderr[-4000:]}")
        staging = directory + ".new"
        shutil.rmtree(staging, ignore_errors=True)
        os.makedirs(staging)
        for name in os.listdir(os.path.join(work, "out")):
            if name.endswith(".deb"):
                shutil.move(os.path.join(work, "out", name), staging)
        shutil.rmtree(directory, ignore_errors=True)
        os.rename(staging, directory)
    finally:
        shutil.rmtree(work, ignore_errors=True)
