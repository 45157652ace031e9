"""Booted Debian systems for the deployment tests.

A root file system is made from Debian's registry with mmdebstrap and cached between
runs (`RootCache`); a `Container` boots it with systemd as PID 1 under systemd-nspawn,
on a private network (loopback only) and on a throw-away overlay (`--volatile=overlay`),
so that any number of containers can boot the same cached root at once and none of them
changes it. Each container gets a control group of its own (see `OwnCgroup`).

The interface other tests build on:

    cache = RootCache("bookworm", packages=["openssh-server", "sudo"])
    with cache.use() as root, Container(root, "name") as box:  # booted here
        box.run(["systemctl", "is-active", "ssh"])   # -> CompletedProcess, text
        box.run(["sh", "-c", "cat"], input="x")      # stdin from a text
        box.popen(["script", ...], stdin=PIPE, ...)   # a command to talk to
        box.copy_in("/host/file.deb", "/root/file.deb")
    # stopped on leaving the block: SIGTERM to the nspawn process, SIGKILL after a bound

Commands run as root inside every namespace of the container's init (`nsenter -a`),
with a clean environment, from /. The daemon driver of tests/daemons runs its scenarios
in a booted container through `target.NsenterTarget(box.init_pid)`.
"""

import contextlib
import fcntl
import hashlib
import json
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

MIRROR = "http://deb.debian.org/debian"
SECURITY_MIRROR = "http://deb.debian.org/debian-security"
DEFAULT_CACHE = "/var/cache/vigilon-deploy"
# A cached root older than this is made again, so that it carries Debian's updates.
MAX_AGE_SECONDS = 3 * 24 * 3600
# Where a root keeps packages downloaded at build time for installing without network.
OFFLINE_DEBS = "/var/cache/offline-debs"

# The container gets the unified cgroup hierarchy (cgroup v2), as Debian 12 and 13 hosts
# have, also on a host with the hybrid layout, where systemd in the container would
# otherwise run on cgroup v1 (which Debian 13's systemd marks as tainting).
NSPAWN_ENVIRONMENT = {"SYSTEMD_NSPAWN_UNIFIED_HIERARCHY": "1"}

# The environment of the commands run inside.
ENVIRONMENT = {
    "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "HOME": "/root",
    "LANG": "C.UTF-8",
    "TERM": "dumb",
    "DEBIAN_FRONTEND": "noninteractive",
}


def _cgroup_directories(name):
    """Where a control group called `name` below this process's own goes, in each
    hierarchy systemd-nspawn places a container by: the unified one (cgroup v2) and, on a
    host with the hybrid layout, the named v1 hierarchy of systemd."""
    own = {}
    with open("/proc/self/cgroup") as f:
        for line in f:
            number, controllers, path = line.rstrip("\n").split(":", 2)
            if number == "0":
                own["cgroup2"] = path
            elif controllers == "name=systemd":
                own["name=systemd"] = path
    mounted = {}
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            kind, options = fields[fields.index("-") + 1], fields[fields.index("-") + 3]
            if kind == "cgroup" and "name=systemd" in options.split(","):
                kind = "name=systemd"
            if kind in own and fields[3] == "/":
                mounted.setdefault(kind, fields[4])
    return [os.path.join(mounted[kind] + own[kind], name) for kind in own if kind in mounted]


class OwnCgroup:
    """A control group for one container, made below the caller's own in every hierarchy
    that counts, so that the container's systemd has a tree no other container shares.

    With --keep-unit, systemd-nspawn boots the container in the cgroup it was started in,
    below "payload". Two containers started from one process (or from processes in one
    cgroup, as tests run by one ctest are) would share that tree: each one's systemd then
    makes and removes the same system.slice/UNIT directories as the other's, and a unit
    started in one while the other stops its namesake fails: "Failed to spawn executor: No
    such file or directory" (Debian 13), "Failed to kill control group
    /system.slice/UNIT, ignoring: Input/output error" (Debian 12, also from `systemctl
    kill`), "failed because of unavailable resources" (both)."""

    def __init__(self, name):
        self.directories = _cgroup_directories(name)
        for directory in self.directories:
            os.makedirs(directory, exist_ok=True)

    def enter_and_exec(self, argv):
        """argv behind a shell that first moves itself into the group (exec keeps the
        process, so argv runs there from its first instruction)."""
        procs = [os.path.join(directory, "cgroup.procs") for directory in self.directories]
        return ["sh", "-ec", 'while [ "$1" != -- ]; do echo $$ > "$1"; shift; done; shift; '
                'exec "$@"', "sh", *procs, "--", *argv]

    def remove(self):
        """Removes the group and what the container's systemd made in it; a group that
        still holds processes stays."""
        for directory in self.directories:
            for inner, _, _ in os.walk(directory, topdown=False):
                with contextlib.suppress(OSError):
                    os.rmdir(inner)


class Unavailable(Exception):
    """Something this host lacks to make or boot a root, not a fault of what runs inside;
    the message says what."""


def nesting_problem():
    """None when this host can give a container a control group of its own (which
    systemd-nspawn needs to boot one), else why it cannot."""
    probe = f"vigilon-probe-{os.getpid()}"
    try:
        group = OwnCgroup(probe)
    except OSError as e:
        return f"cannot boot containers here: the cgroup tree is not writable ({e})"
    try:
        if not group.directories:
            return "cannot boot containers here: no cgroup hierarchy of this process is mounted"
        moved = subprocess.run(group.enter_and_exec(["true"]), capture_output=True, text=True,
                               timeout=30)
        if moved.returncode != 0:
            return ("cannot boot containers here: no process can enter a control group of its own "
                    f"({moved.stderr.strip()})")
        return None
    finally:
        group.remove()


def archive_problem(release):
    """None when Debian's archive answers for `release`, else why not."""
    url = f"{MIRROR}/dists/{release}/InRelease"
    try:
        with urllib.request.urlopen(urllib.request.Request(url, method="HEAD"), timeout=30):
            return None
    except (urllib.error.URLError, OSError) as e:
        return f"Debian's archive cannot be reached ({url}: {e})"


def cache_directory():
    """Where roots (and what else the deployment tests build once) are kept."""
    return os.environ.get("VIGILON_DEPLOY_CACHE", DEFAULT_CACHE)


def offline_debs(box, name):
    """The packages a root keeps downloaded for `name` (see RootCache), as paths inside
    the booted `box`; none when nothing needed downloading."""
    listing = box.run(["find", f"{OFFLINE_DEBS}/{name}", "-name", "*.deb"]).stdout
    return sorted(listing.split())


def _start_time(pid):
    """The start time of a process (clock ticks after boot), which tells it from a later
    process given the same number."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[19]


def _wait(process, timeout):
    try:
        process.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


class RootCache:
    """A root file system of Debian `release` (a code name) with the `important` set,
    `packages` installed, the dependencies `satisfy` names (apt's dependency syntax,
    alternatives allowed) installed, and for each name: dependencies of `offline`, the
    packages that they need beyond what is installed downloaded to OFFLINE_DEBS/<name>/,
    for installing later without network (`offline_debs`).

    It lives under `directory` (by default the cache directory: $VIGILON_DEPLOY_CACHE or
    /var/cache/vigilon-deploy) in a directory named for the release and a hash of
    everything above, so a changed list makes a new root; a `purpose` other than the
    deployment tests' goes before the release in that name. A new root replaces the
    release's roots of other recipes with the same purpose only. It is built under a
    temporary name and renamed into place when complete; a root older than
    MAX_AGE_SECONDS is built again. A shared lock on the root is held while it is in use,
    and an exclusive one while it is built or removed.
    """

    def __init__(self, release, packages=(), satisfy=(), offline=None, hostname=None,
                 purpose=None, directory=None):
        self.release = release
        self.prefix = f"{purpose}-{release}-" if purpose else f"{release}-"
        self.recipe = {
            "release": release,
            "packages": sorted(packages),
            "satisfy": list(satisfy),
            "offline": dict(sorted((offline or {}).items())),
            "hostname": hostname or f"deploy-{release}",
            "format": 1,
        }
        digest = hashlib.sha256(json.dumps(self.recipe, sort_keys=True).encode()).hexdigest()
        self.base = directory or cache_directory()
        self.name = self.prefix + digest[:16]
        self.path = os.path.join(self.base, self.name)
        self.root = os.path.join(self.path, "root")

    def _fresh(self):
        try:
            return time.time() - os.stat(os.path.join(self.path, "recipe.json")).st_mtime < MAX_AGE_SECONDS
        except FileNotFoundError:
            return False

    @contextlib.contextmanager
    def use(self):
        """Yields the root's directory, built first when missing or stale, and keeps it
        from being rebuilt or removed until the block ends. A stale root is kept while
        Debian's archive cannot be reached; a missing one then raises Unavailable."""
        os.makedirs(self.base, exist_ok=True)
        with open(os.path.join(self.base, self.name + ".lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_SH)
            if not self._fresh():
                fcntl.flock(lock, fcntl.LOCK_EX)
                if not self._fresh():
                    self._build()
                fcntl.flock(lock, fcntl.LOCK_SH)
            try:
                yield self.root
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)
        self._remove_unused_others()

    def _sources(self):
        r = self.release
        return [f"deb {MIRROR} {r} main", f"deb {MIRROR} {r}-updates main",
                f"deb {SECURITY_MIRROR} {r}-security main"]

    def _hooks(self):
        hostname = self.recipe["hostname"]
        hooks = [
            # sudo looks its own host name up; the container has no DNS.
            f'echo {hostname} > "$1/etc/hostname"',
            f'printf "127.0.0.1\\tlocalhost\\n127.0.1.1\\t{hostname}\\n::1\\tlocalhost ip6-localhost ip6-loopback\\n" > "$1/etc/hosts"',
        ]
        for dependencies in self.recipe["satisfy"]:
            hooks.append(f'chroot "$1" apt-get satisfy -y --no-install-recommends {shlex.quote(dependencies)}')
        for name, dependencies in self.recipe["offline"].items():
            hooks.append(
                f'chroot "$1" apt-get clean && chroot "$1" apt-get satisfy --download-only -y'
                f" {shlex.quote(dependencies)} && mkdir -p \"$1{OFFLINE_DEBS}/{name}\""
                f' && find "$1/var/cache/apt/archives" -maxdepth 1 -name "*.deb"'
                f' -exec mv -t "$1{OFFLINE_DEBS}/{name}" {{}} +')
        return hooks

    def _build(self):
        problem = archive_problem(self.release)
        if problem and os.path.isdir(self.root):
            print(f"kept the {self.release} root made before, since {problem}")
            return
        if problem:
            raise Unavailable(f"the {self.release} root must be made, and {problem}")
        staging = tempfile.mkdtemp(prefix=self.name + ".new-", dir=self.base)
        try:
            command = ["mmdebstrap", "--variant=important", "--aptopt=Acquire::Retries \"3\""]
            if self.recipe["packages"]:
                command.append("--include=" + ",".join(self.recipe["packages"]))
            command += [f"--customize-hook={hook}" for hook in self._hooks()]
            command += [self.release, os.path.join(staging, "root"), *self._sources()]
            started = time.monotonic()
            result = subprocess.run(command, capture_output=True, text=True, timeout=1200)
            if result.returncode != 0:
                raise RuntimeError(f"mmdebstrap failed:\n{result.stdout[-4000:]}{result.stderr[-4000:]}")
            with open(os.path.join(staging, "recipe.json"), "w") as f:
                json.dump(self.recipe, f, indent=1)
            print(f"made the {self.release} root in {time.monotonic() - started:.0f} s")
            if os.path.exists(self.path):
                shutil.rmtree(self.path)
            os.rename(staging, self.path)
        finally:
            shutil.rmtree(staging, ignore_errors=True)

    def _remove_unused_others(self):
        """Removes what no run is using: the roots of this release and purpose made for
        other recipes, and half-made roots left by a build that was killed. A build or a use
        holds the recipe's lock, so a lock taken at once means neither is going on."""
        for entry in os.listdir(self.base):
            recipe, staging, _ = entry.partition(".new-")
            if not entry.startswith(self.prefix) or entry.endswith(".lock"):
                continue
            if recipe == self.name and not staging:
                continue
            with open(os.path.join(self.base, recipe + ".lock"), "a") as lock:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    continue
                shutil.rmtree(os.path.join(self.base, entry), ignore_errors=True)


class Container:
    """`root` booted with systemd as PID 1 under systemd-nspawn, as machine `name` (give
    each container of parallel runs its own). The constructor returns once the system
    is up (`systemctl is-system-running --wait`); `stop` (or leaving a with block) shuts
    it down. Its console goes to a file, shown by `console()`."""

    BOOT_TIMEOUT = 120
    STOP_TIMEOUT = 30

    def __init__(self, root, name):
        self.name = name
        self._console = tempfile.NamedTemporaryFile("w+", prefix=f"{name}-console-")
        self.cgroup = OwnCgroup(f"vigilon-{name}")
        self.nspawn = subprocess.Popen(
            self.cgroup.enter_and_exec(
                ["systemd-nspawn", "--quiet", "--keep-unit", "--register=no", "--boot",
                 f"--directory={root}", "--private-network", "--volatile=overlay",
                 f"--machine={name}"]),
            stdin=subprocess.DEVNULL, stdout=self._console, stderr=subprocess.STDOUT,
            env={**os.environ, **NSPAWN_ENVIRONMENT})
        self.init_pid = None
        try:
            self.init_pid = self._find_init()
            state = self._wait_until_up()
            if state not in ("running", "degraded"):
                raise RuntimeError(f"{name} did not boot ({state}):\n{self.console()}")
            if state == "degraded":
                failed = self.run(["systemctl", "--failed", "--no-legend"]).stdout
                print(f"{name}: booted degraded, failed units:\n{failed}")
        except BaseException:
            self.stop()
            raise

    def _find_init(self):
        """The container's init: the nspawn process's child once it runs systemd."""
        deadline = time.monotonic() + self.BOOT_TIMEOUT
        children = f"/proc/{self.nspawn.pid}/task/{self.nspawn.pid}/children"
        while time.monotonic() < deadline:
            if self.nspawn.poll() is not None:
                raise RuntimeError(f"systemd-nspawn ended with {self.nspawn.returncode}:\n{self.console()}")
            try:
                with open(children) as f:
                    pids = f.read().split()
                for pid in pids:
                    with open(f"/proc/{pid}/comm") as f:
                        if f.read().strip() == "systemd":
                            self._init_started = _start_time(pid)
                            return int(pid)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise RuntimeError(f"{self.name}: no init after {self.BOOT_TIMEOUT} s:\n{self.console()}")

    def _wait_until_up(self):
        """The system's state once booting has ended; systemctl cannot reach the init
        for the first moments after it starts, and says "offline" or nothing then."""
        deadline = time.monotonic() + self.BOOT_TIMEOUT
        while True:
            left = deadline - time.monotonic()
            result = self.run(["systemctl", "is-system-running", "--wait"], check=False,
                              timeout=max(left, 1))
            state = result.stdout.strip()
            if state not in ("", "offline") or time.monotonic() > deadline:
                return state or result.stderr.strip()
            time.sleep(0.1)

    def _command(self, args):
        environment = [f"{key}={value}" for key, value in ENVIRONMENT.items()]
        return ["nsenter", "-t", str(self.init_pid), "-a", "--", "env", "-i", *environment,
                *args]

    def run(self, args, input=None, timeout=120, check=True):
        """Runs `args` inside and returns the finished process (stdout, stderr as text);
        raises when it fails and `check` is set, or when it outlasts `timeout`."""
        result = subprocess.run(self._command(args), input=input, capture_output=True,
                                text=True, timeout=timeout, cwd="/")
        if check and result.returncode != 0:
            raise AssertionError(f"{args} exited with {result.returncode} in {self.name}:\n"
                                 f"{result.stdout}{result.stderr}")
        return result

    def popen(self, args, **kwargs):
        """Starts `args` inside and returns its Popen; the caller bounds its wait."""
        return subprocess.Popen(self._command(args), cwd="/", **kwargs)

    def copy_in(self, source, destination, mode=0o644):
        with open(source, "rb") as f:
            data = f.read()
        subprocess.run(self._command(["sh", "-c", 'cat > "$1" && chmod "$2" "$1"', "sh",
                                      destination, f"{mode:o}"]),
                       input=data, check=True, timeout=60, cwd="/")

    def write(self, path, text, mode=0o644):
        """Writes a text file inside, making its directory."""
        self.run(["sh", "-c", 'mkdir -p "$(dirname "$1")" && cat > "$1" && chmod "$2" "$1"',
                  "sh", path, f"{mode:o}"], input=text)

    def read(self, path):
        return self.run(["cat", path]).stdout

    def console(self):
        self._console.seek(0)
        return self._console.read()[-8000:]

    def stop(self):
        """SIGTERM to the nspawn process (the container powers off), SIGKILL after a
        bound, and then to the container's init too, should it outlive nspawn."""
        if self.nspawn.poll() is None:
            self.nspawn.send_signal(signal.SIGTERM)
            if not _wait(self.nspawn, self.STOP_TIMEOUT):
                self.nspawn.kill()
                _wait(self.nspawn, 10)
                self._kill_init()
        self.cgroup.remove()
        self._console.close()

    def _kill_init(self):
        if self.init_pid is None:
            return
        with contextlib.suppress(FileNotFoundError, ProcessLookupError):
            if _start_time(self.init_pid) == self._init_started:
                os.kill(self.init_pid, signal.SIGKILL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
