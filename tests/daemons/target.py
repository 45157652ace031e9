"""Where the scenarios run: a system reached by running a command in it.

A target has one method, `run(argv, input=None, timeout=..., env=None)`, that runs argv
inside the system as root with a clean environment and returns the finished
subprocess.CompletedProcess (bytes output). Everything else the driver needs (writing
files, reading logs) is built on it, so any way of reaching a system plugs in: a booted
container (`NsenterTarget`), the machine itself (`LocalTarget`), or a caller's own object
with the same method."""

import shlex
import subprocess

# The environment every command starts from; scenarios add their own variables.
CLEAN_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class CommandFailed(RuntimeError):
    def __init__(self, argv, result):
        super().__init__(
            f"{shlex.join(argv)} exited with {result.returncode}:\n"
            f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")
        self.result = result


def clean_env_argv(argv, env=None):
    """argv run under `env -i` with PATH, HOME and LANG, plus `env`'s variables."""
    variables = {"PATH": CLEAN_PATH, "HOME": "/root", "LANG": "C.UTF-8", **(env or {})}
    return ["env", "-i", *(f"{k}={v}" for k, v in variables.items()), *argv]


class LocalTarget:
    """This machine: for a system the caller already runs the driver inside."""

    def run(self, argv, input=None, timeout=60, env=None):
        return subprocess.run(clean_env_argv(argv, env), input=input, capture_output=True,
                              timeout=timeout)


class NsenterTarget:
    """A booted container whose init has process id `pid`, entered with every namespace."""

    def __init__(self, pid):
        self.pid = pid

    def run(self, argv, input=None, timeout=60, env=None):
        return subprocess.run(["nsenter", "-t", str(self.pid), "-a", *clean_env_argv(argv, env)],
                              input=input, capture_output=True, timeout=timeout)


def check(target, argv, input=None, timeout=60, env=None):
    """Runs argv on the target; raises CommandFailed unless it exits with 0."""
    result = target.run(argv, input=input, timeout=timeout, env=env)
    if result.returncode != 0:
        raise CommandFailed(argv, result)
    return result


def shell(target, script, input=None, timeout=60, env=None):
    """Runs a shell script on the target, failing on the first failed command."""
    return check(target, ["sh", "-ec", script], input=input, timeout=timeout, env=env)


def put(target, path, data, mode="0644"):
    """Writes `data` (str or bytes) to `path` on the target, creating its folder."""
    if isinstance(data, str):
        data = data.encode()
    check(target, ["sh", "-ec", 'mkdir -p "$(dirname "$1")"; cat > "$1"; chmod "$2" "$1"',
                   "put", path, mode], input=data)
