#!/usr/bin/env python3
"""End-to-end benchmarks of the real exporter binary.

Each run starts the binary in a private mount namespace (its own /etc/kyt-exporter and
/var/log), on a loopback port, with a generated authentication log.

  bench/e2e/run.py ingest  [--lines 1000000]     lines/s from start-up to the last line counted
           [--log FILE] [--variant NAME[=YAML]]...
                                                 a given log (e.g. gen_authlog.py's) instead of
                                                 loggen's, through each variant in turn: standard,
                                                 extended (vigilon_rule_set: extended), operator50
                                                 (extended and bench/rulesets/operator50.yml), or
                                                 NAME=YAML with extra fixed-file keys ("\\n"
                                                 between lines); --repeat N runs, medians;
                                                 --poll S between scrapes (default 0.05);
                                                 --baseline BINARY also runs that binary (a
                                                 build of another commit) with no extra keys
  bench/e2e/run.py follow  [--rate 200000]       lag between appending and counting
  bench/e2e/run.py memory  [--series 100000]     resident bytes per distinct series
  bench/e2e/run.py idle                          CPU used over 5 s with a quiet log
  bench/e2e/run.py scrape  [--series 100000]     scrape latency and scrapes/s (wrk)
  bench/e2e/run.py ingest-under-scrape           ingest rate while a client scrapes nonstop
  bench/e2e/run.py scrape-tls [--series 100000]  exporter CPU per scrape over TLS with basic
                                                 auth beside plain HTTP (kept-alive connections
                                                 as Prometheus uses), and TLS handshakes per
                                                 second of the exporter's CPU (openssl s_time)
  bench/e2e/run.py flood   [--lines 10000000] [--max-series 10000]
                                                 every line a new invalid user, under a bound on
                                                 series: lines/s and peak resident memory
  bench/e2e/run.py hostile [--mib 16] [--baseline BINARY]
                                                 one line of each crafted shape (a message's
                                                 beginning, then a fragment over and over) of
                                                 that many MiB, under the extended set and an
                                                 operator's rule with two greedy groups: seconds
                                                 until the line after them is counted, ns a byte,
                                                 peak resident memory; --baseline BINARY runs a
                                                 build of another commit the same way
  bench/e2e/run.py startup [--runs 20] [--binary PATH]
                                                 process start to the listening line and to
                                                 /healthz answering (medians), for a built or
                                                 a packaged binary

Options: --build DIR (default build), where vigilon_exporter and bench/loggen/loggen are;
--binary PATH runs that exporter binary instead of the one in DIR.
"""
import argparse
import base64
import http.client
import os
import select
import ssl
import statistics
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

NAMESPACE_SCRIPT = r"""set -e
D="$1"; shift
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$D/etc-upper,workdir=$D/etc-work" /etc
mkdir -p /etc/kyt-exporter
mount --bind "$D/cfg" /etc/kyt-exporter
mount -t overlay overlay -o "lowerdir=/var/log,upperdir=$D/varlog-upper,workdir=$D/varlog-work" /var/log
exec "$@"
"""
SENTINEL_USER = "zz_bench_sentinel"


def sentinel_line():
    return f"Dec 24 23:59:59 bench su: FAILED SU (to root) {SENTINEL_USER} on pts/0\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Exporter:
    """`log_lines_file` is moved into the instance's directory, or linked there (kept)
    with `keep_log`. `cfg_files` maps names to contents written beside the fixed file."""

    def __init__(self, build, log_lines_file=None, extra_config="", keep_log=False,
                 cfg_files=None):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="vigilon-bench-")
        for sub in ("cfg", "etc-upper", "etc-work", "varlog-upper", "varlog-work"):
            os.makedirs(os.path.join(self.dir, sub))
        self.log = os.path.join(self.dir, "auth.log")
        if log_lines_file and keep_log:
            try:
                os.link(log_lines_file, self.log)
            except OSError:
                shutil.copyfile(log_lines_file, self.log)
        elif log_lines_file:
            shutil.move(log_lines_file, self.log)
        else:
            open(self.log, "w").close()
        self.port = free_port()
        for name, content in (cfg_files or {}).items():
            with open(os.path.join(self.dir, "cfg", name), "w") as f:
                f.write(content)
        with open(os.path.join(self.dir, "cfg", "vigilon-exporter.yaml"), "w") as f:
            f.write(f"vigilon_path: {self.log}\nport: {self.port}\nlog:\n  level: warn\n"
                    f"  log_path: {self.dir}/exporter.log\n{extra_config}")
        self.proc = None
        self.binary = os.path.join(build, "vigilon_exporter")

    def start(self, stdout=subprocess.DEVNULL):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT,
             "sh", self.dir, self.binary], stdout=stdout, stderr=subprocess.DEVNULL)

    def get(self, path="/metrics", headers=None, timeout=10, tls=None):
        """The body of a GET; `tls`: an SSL context to speak HTTPS with."""
        scheme = "https" if tls else "http"
        req = urllib.request.Request(f"{scheme}://127.0.0.1:{self.port}{path}",
                                     headers=headers or {})
        with urllib.request.urlopen(req, timeout=timeout, context=tls) as r:
            return r.read()

    def metric(self, text, timeout=120, poll=0.01, tls=None, headers=None):
        """Seconds since start until a scrape contains text, scraping every `poll` seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if text.encode() in self.get(tls=tls, headers=headers):
                    return time.monotonic() - self.started
            except OSError:
                pass
            time.sleep(poll)
        raise TimeoutError(text)

    def wait_until_idle(self, quiet=0.5, timeout=600):
        """Waits until the process has used no CPU for `quiet` seconds: counting is done."""
        deadline = time.monotonic() + timeout
        last = self.cpu_seconds()
        while time.monotonic() < deadline:
            time.sleep(quiet)
            now = self.cpu_seconds()
            if now == last:
                return
            last = now
        raise TimeoutError("still busy")

    def wait_serving(self, timeout=30, tls=None, headers=None, poll=0.01):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                self.get("/healthz", tls=tls, headers=headers)
                return
            except OSError:
                time.sleep(poll)
        raise TimeoutError("not serving")

    def _status_bytes(self, field):
        """A size in kB from /proc/<pid>/status, in bytes."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def rss_bytes(self):
        return self._status_bytes("VmRSS")

    def peak_rss_bytes(self):
        return self._status_bytes("VmHWM")

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def write_brute_force_log(series):
    """A log of failed SSH logins from `series` distinct (user, address) pairs, then the
    sentinel line; returns its path."""
    path = tempfile.mktemp(prefix="vigilon-log-")
    users = 1000
    with open(path, "w") as f:
        for i in range(series):
            pair = i // users
            f.write(f"Mar  3 10:15:01 web1 sshd[1]: Failed password for user{i % users} from "
                    f"10.{pair // 65536 % 256}.{pair // 256 % 256}.{pair % 256} port 22 ssh2\n")
        f.write(sentinel_line())
    return path


def loggen(build, path, lines, *extra):
    subprocess.run([os.path.join(build, "bench", "loggen", "loggen"), "--lines", str(lines),
                    "--output", path, *extra], check=True)


def operator_rules():
    """The fifty operator rules that the benchmarks compare rule sets with."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rulesets",
                           "operator50.yml")) as f:
        return f.read()


INGEST_VARIANTS = {
    "standard": ("", {}),
    "extended": ("vigilon_rule_set: extended\n", {}),
    "operator50": ("vigilon_rule_set: extended\nvigilon_rule_files: [operator.yml]\n",
                   {"operator.yml": operator_rules()}),
}


def ingest_variant(text):
    """NAME or NAME=YAML: the extra fixed-file keys and the files beside the fixed file."""
    name, sep, yaml = text.partition("=")
    if sep:
        return name, (yaml.replace("\\n", "\n") + "\n", {})
    if name not in INGEST_VARIANTS:
        raise SystemExit(f"unknown variant {name!r}: {', '.join(INGEST_VARIANTS)} or NAME=YAML")
    return name, INGEST_VARIANTS[name]


def ingest_once(args, path, extra_config, cfg_files, binary=None):
    """Seconds from start until the sentinel is counted, and the CPU seconds used."""
    e = Exporter(args.build, path, extra_config, keep_log=True, cfg_files=cfg_files)
    if binary:
        e.binary = os.path.abspath(binary)
    try:
        e.start()
        # Scrapes hold each family's lock while copying it: poll gently, as Prometheus would
        # (--poll asks for more often, for a finer time).
        seconds = e.metric(f'username="{SENTINEL_USER}"', poll=args.poll)
        return seconds, e.cpu_seconds()
    finally:
        e.stop()


def bench_ingest(args):
    path = tempfile.mktemp(prefix="vigilon-log-")
    if args.log:
        shutil.copyfile(args.log, path)
        with open(path) as f:
            lines = sum(1 for _ in f)
        what = f"{lines:,} lines of {os.path.basename(args.log)}"
    else:
        lines = args.lines
        loggen(args.build, path, lines, "--users", str(args.users), "--addresses",
               str(args.addresses))
        what = f"{lines:,} lines ({args.users} users, {args.addresses} addresses)"
    with open(path, "a") as f:
        f.write(sentinel_line())
    variants = [ingest_variant(v) for v in (args.variant or ["standard"])]
    if args.baseline:
        variants.append(("baseline", ("", {}, args.baseline)))
    try:
        # Variants take turns, so that a busy moment of the machine falls on all of them.
        runs = {name: [] for name, _ in variants}
        for _ in range(args.repeat):
            for name, (extra_config, cfg_files, *binary) in variants:
                runs[name].append(ingest_once(args, path, extra_config, cfg_files, *binary))
        first = None
        for name, _ in variants:
            times = sorted(runs[name])
            seconds, cpu = times[len(times) // 2]
            rate = lines / seconds
            first = first or rate
            print(f"ingest {name}: {what} counted {seconds:.3f} s after start: {rate:,.0f} "
                  f"lines/s (includes start-up; median of {len(times)}); CPU {cpu:.2f} s; "
                  f"{rate / first * 100:.0f}% of {variants[0][0]}")
    finally:
        os.unlink(path)


# Crafted messages, as hostile_bench makes them: a beginning, then a fragment over and over.
HOSTILE_SHAPES = [
    ("sshd", "for x port 1 ", "from y "),
    ("sshd", "for ", "x from y port z "),
    ("sudo", "alice : PWD=/ ; USER=root ; COMMAND=/bin/true", " : PWD=x ; USER=y"),
    ("su", "FAILED RUNUSER (to ", "x) y on  "),
    ("sshd", "Accepted publickey for ", "x from y "),
    ("sudo", "alice : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=/bin/true", " : x"),
]
HOSTILE_RULE = """rules:
  - name: benchSshPort
    pattern: 'for (?P<user>.*) from (?P<address>.*) port (?P<port>\\d+)'
    family: vigilon_bench_ssh_port_total
    help: SSH lines with a port
    labels:
      username: user
"""


def bench_hostile(args):
    path = tempfile.mktemp(prefix="vigilon-log-")
    size = args.mib * 2**20
    with open(path, "w") as f:
        for program, begin, fragment in HOSTILE_SHAPES:
            header = f"Dec 24 23:59:58 bench {program}[1]: "
            body = begin + fragment * ((size - len(header) - len(begin)) // len(fragment) + 1)
            f.write((header + body)[:size] + "\n")
        f.write(sentinel_line())
    hostile_bytes = size * len(HOSTILE_SHAPES)
    keys = "vigilon_rule_set: extended\nvigilon_rule_files: [hostile.yml]\n"
    binaries = [("this build", None)] + ([("baseline", args.baseline)] if args.baseline else [])
    try:
        for name, binary in binaries:
            e = Exporter(args.build, path, keys, keep_log=True,
                         cfg_files={"hostile.yml": HOSTILE_RULE})
            if binary:
                e.binary = os.path.abspath(binary)
            try:
                e.start()
                seconds = e.metric(f'username="{SENTINEL_USER}"', timeout=3600, poll=0.05)
                print(f"hostile {name}: {len(HOSTILE_SHAPES)} lines of {args.mib} MiB counted "
                      f"{seconds:.2f} s after start ({seconds * 1e9 / hostile_bytes:.1f} ns a "
                      f"byte, start-up included); CPU {e.cpu_seconds():.2f} s; peak resident "
                      f"{e.peak_rss_bytes() / 2**20:.1f} MiB")
            finally:
                e.stop()
    finally:
        os.unlink(path)


def bench_ingest_under_scrape(args):
    path = tempfile.mktemp(prefix="vigilon-log-")
    loggen(args.build, path, args.lines, "--users", "5000", "--addresses", "20000")
    with open(path, "a") as f:
        f.write(sentinel_line())
    e = Exporter(args.build, path)
    stop = threading.Event()
    scrapes = [0]

    def scraper():
        while not stop.is_set():
            try:
                e.get()
                scrapes[0] += 1
            except OSError:
                time.sleep(0.005)

    try:
        e.start()
        t = threading.Thread(target=scraper)
        t.start()
        seconds = e.metric(f'username="{SENTINEL_USER}"')
        stop.set()
        t.join()
        print(f"ingest while scraping: {args.lines / seconds:,.0f} lines/s, "
              f"{scrapes[0]} scrapes meanwhile")
    finally:
        e.stop()


def bench_follow(args):
    e = Exporter(args.build)
    path = tempfile.mktemp(prefix="vigilon-log-")
    batch_every = 0.01
    per_batch = int(args.rate * batch_every)
    loggen(args.build, path, per_batch * 100)
    with open(path) as f:
        lines = f.readlines()
    os.unlink(path)
    batches = ["".join(lines[i * per_batch:(i + 1) * per_batch]) for i in range(100)]
    probe = "Dec 24 23:59:59 bench su[1]: (to root) zz_lag_probe on pts/0\n"
    try:
        e.start()
        e.metric("")  # serving
        lags = []
        written = 0
        start = time.monotonic()
        with open(e.log, "a") as f:
            for second in range(args.seconds):
                for i in range(int(1 / batch_every)):
                    f.write(batches[i % 100])
                    f.flush()
                    written += per_batch
                    target = start + second + (i + 1) * batch_every
                    time.sleep(max(0.0, target - time.monotonic()))
                f.write(probe)
                f.flush()
                sent = time.monotonic()
                want = f'username="zz_lag_probe"}} {second + 1}\n'
                while want.encode() not in e.get():
                    time.sleep(0.002)
                lags.append(time.monotonic() - sent)
        elapsed = time.monotonic() - start
        print(f"follow: appended {written:,} lines in {elapsed:.2f} s "
              f"({written / elapsed:,.0f} lines/s); lag per second of writing (ms): "
              + ", ".join(f"{lag * 1000:.1f}" for lag in lags))
    finally:
        e.stop()


def bench_memory(args):
    e0 = Exporter(args.build)
    try:
        e0.start()
        e0.wait_serving()
        e0.wait_until_idle()
        baseline = e0.rss_bytes()
    finally:
        e0.stop()
    path = write_brute_force_log(args.series)
    e = Exporter(args.build, path)
    try:
        e.start()
        # Scrapes allocate too: measure before the first one, once counting has finished.
        e.wait_serving()
        e.wait_until_idle()
        rss = e.rss_bytes()
        e.metric(f'username="{SENTINEL_USER}"', timeout=60)
        series = sum(1 for line in e.get().splitlines() if line.startswith(b"vigilon_ssh_login_fail"))
        rss_after_scrape = e.rss_bytes()
        print(f"memory: {series:,} series; resident {rss / 2**20:.1f} MiB vs {baseline / 2**20:.1f} "
              f"MiB idle: {(rss - baseline) / series:.0f} bytes per series "
              f"(after one scrape: {rss_after_scrape / 2**20:.1f} MiB)")
    finally:
        e.stop()


def bench_flood(args):
    """Invalid users, every one new, from 65,536 addresses: what a scanner trying names
    does. With a limit, all but the first series of the family land in its overflow series."""
    path = tempfile.mktemp(prefix="vigilon-log-")
    with open(path, "w") as f:
        for i in range(args.lines):
            f.write(f"Mar  3 10:15:01 web1 sshd[1]: Invalid user scan{i} from "
                    f"10.9.{i // 256 % 256}.{i % 256} port 22\n")
        f.write(sentinel_line())
    e = Exporter(args.build, path, f"max_series_per_family: {args.max_series}\n")
    try:
        e.start()
        seconds = e.metric(f'username="{SENTINEL_USER}"', poll=0.05)
        body = e.get()
        series = sum(1 for line in body.splitlines()
                     if line.startswith(b"vigilon_ssh_invalid_user_total{"))
        overflow = [line for line in body.splitlines()
                    if line.startswith(b"vigilon_ssh_invalid_user_total{")
                    and b'__overflow__' in line]
        print(f"flood: {args.lines:,} lines, max_series_per_family {args.max_series}: counted "
              f"{seconds:.3f} s after start: {args.lines / seconds:,.0f} lines/s (includes "
              f"start-up); CPU {e.cpu_seconds():.2f} s; peak resident "
              f"{e.peak_rss_bytes() / 2**20:.1f} MiB; {series:,} series in the family"
              + (f", overflow {overflow[0].rsplit(b' ', 1)[1].decode()}" if overflow else ""))
    finally:
        e.stop()


def bench_idle(args):
    e = Exporter(args.build)
    try:
        e.start()
        e.metric("")
        time.sleep(0.5)
        before = e.cpu_seconds()
        time.sleep(5)
        used = e.cpu_seconds() - before
        print(f"idle: {used:.3f} s of CPU over 5 s with a quiet log")
    finally:
        e.stop()


def bench_scrape(args):
    path = write_brute_force_log(args.series)
    e = Exporter(args.build, path)
    try:
        e.start()
        e.metric(f'username="{SENTINEL_USER}"', timeout=600)
        for name, headers in (("text", {}), ("gzip", {"Accept-Encoding": "gzip"}),
                              ("protobuf", {"Accept": "application/vnd.google.protobuf;"
                                            "proto=io.prometheus.client.MetricFamily;"
                                            "encoding=delimited"})):
            times = []
            for _ in range(20):
                t = time.monotonic()
                body = e.get(headers=headers)
                times.append(time.monotonic() - t)
            times.sort()
            print(f"scrape {name}: {args.series:,} series, {len(body) / 2**20:.1f} MiB, "
                  f"median {times[len(times) // 2] * 1000:.1f} ms, best {times[0] * 1000:.1f} ms")
        rss_before = e.rss_bytes()
        if shutil.which("wrk"):
            out = subprocess.run(["wrk", "-t2", "-c4", f"-d{args.seconds}s", "--latency",
                                  f"http://127.0.0.1:{e.port}/metrics"],
                                 capture_output=True, text=True).stdout
            print("wrk, 4 connections:\n" + out)
        rss_after = e.rss_bytes()
        print(f"resident memory before/after the load: {rss_before / 2**20:.1f} / "
              f"{rss_after / 2**20:.1f} MiB")
    finally:
        e.stop()


# bcrypt of "s3cret" at cost 10, the usual cost of htpasswd -B.
BENCH_HASH = "$2b$10$/2IuXizKauuLETaXuEhxOOHrxPI/Or4Ut/bM8HAYf.DaW60vnRnqi"
BENCH_PASSWORD = "s3cret"  # what BENCH_HASH is the bcrypt of
MAKE_CERTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                          "support", "make_certs.sh")


def scrape_cpu(e, connect, headers, scrapes):
    """Exporter CPU seconds per scrape over one kept-alive connection, median of 5 runs."""
    per_scrape = []
    for _ in range(5):
        conn = connect()
        before = e.cpu_seconds()
        for _ in range(scrapes):
            conn.request("GET", "/metrics", headers=headers)
            reply = conn.getresponse()
            reply.read()
            if reply.status != 200:
                raise RuntimeError(f"scrape answered {reply.status}")
        per_scrape.append((e.cpu_seconds() - before) / scrapes)
        conn.close()
    per_scrape.sort()
    return per_scrape[len(per_scrape) // 2]


def bench_scrape_tls(args):
    scratch = tempfile.mkdtemp(prefix="vigilon-bench-certs-")
    subprocess.run(["sh", MAKE_CERTS, scratch], check=True)
    web = os.path.join(scratch, "web.yml")
    with open(web, "w") as f:
        f.write(f"tls_server_config:\n  cert_file: {scratch}/server.pem\n"
                f"  key_file: {scratch}/server.key\n"
                f"basic_auth_users:\n  prometheus: {BENCH_HASH}\n")
    context = ssl.create_default_context(cafile=f"{scratch}/ca.pem")
    auth = {"Authorization": "Basic " + base64.b64encode(
        b"prometheus:" + BENCH_PASSWORD.encode()).decode()}
    results = {}
    try:
        for name, extra in (("plain HTTP", ""), ("TLS + basic auth", f"web_config_file: {web}\n")):
            e = Exporter(args.build, write_brute_force_log(args.series), extra)
            try:
                e.start()
                if extra:
                    connect = lambda: http.client.HTTPSConnection(  # noqa: E731
                        "127.0.0.1", e.port, context=context, timeout=30)
                    headers = auth
                else:
                    connect = lambda: http.client.HTTPConnection(  # noqa: E731
                        "127.0.0.1", e.port, timeout=30)
                    headers = {}
                deadline = time.monotonic() + 600
                while True:
                    try:
                        conn = connect()
                        conn.request("GET", "/metrics", headers=headers)
                        body = conn.getresponse().read()
                        conn.close()
                        if SENTINEL_USER.encode() in body:
                            break
                    except OSError:
                        pass
                    if time.monotonic() > deadline:
                        raise TimeoutError("series not counted")
                    time.sleep(0.2)
                e.wait_until_idle()
                # Prometheus asks for gzip; identity shows TLS on the whole exposition.
                for encoding in ("gzip", "identity"):
                    asked = dict(headers, **{"Accept-Encoding": encoding})
                    results[name, encoding] = scrape_cpu(e, connect, asked, args.scrapes)
                    print(f"{name}, {encoding}: {args.series:,} series "
                          f"({len(body) / 2**20:.1f} MiB of text), "
                          f"{results[name, encoding] * 1000:.1f} ms of exporter CPU per scrape")
                if extra and shutil.which("openssl"):
                    before = e.cpu_seconds()
                    out = subprocess.run(
                        ["openssl", "s_time", "-connect", f"127.0.0.1:{e.port}", "-new",
                         "-time", str(args.seconds), "-CAfile", f"{scratch}/ca.pem"],
                        capture_output=True, text=True).stdout
                    used = e.cpu_seconds() - before
                    counted = [line for line in out.splitlines() if "connections in" in line]
                    if counted:
                        connections = int(counted[0].split()[0])
                        print(f"full TLS handshakes: {connections} in {args.seconds} s, "
                              f"exporter CPU {used:.2f} s: "
                              f"{connections / max(used, 1e-9):.0f} handshakes per CPU second")
            finally:
                e.stop()
        for encoding in ("gzip", "identity"):
            extra_cost = results["TLS + basic auth", encoding] / results["plain HTTP", encoding] - 1
            print(f"TLS + basic auth, {encoding}: {extra_cost * 100:+.1f}% of exporter CPU per "
                  f"scrape")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def bench_startup(args):
    to_line, to_health = [], []
    for _ in range(args.runs):
        e = Exporter(args.build)
        if args.binary:
            e.binary = os.path.abspath(args.binary)
        try:
            e.start(stdout=subprocess.PIPE)
            if not select.select([e.proc.stdout], [], [], 30)[0]:
                raise TimeoutError("no listening line")
            line = e.proc.stdout.readline()
            to_line.append(time.monotonic() - e.started)
            if b"Listening" not in line:
                raise RuntimeError(f"unexpected first line {line!r}")
            e.wait_serving(poll=0.001)
            to_health.append(time.monotonic() - e.started)
        finally:
            e.stop()
    print(f"startup of {e.binary} ({os.path.getsize(e.binary):,} bytes), median of "
          f"{args.runs} runs (from the start of unshare): listening line "
          f"{statistics.median(to_line) * 1000:.1f} ms, /healthz answered "
          f"{statistics.median(to_health) * 1000:.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("which", choices=["ingest", "follow", "memory", "idle", "scrape",
                                          "ingest-under-scrape", "flood", "scrape-tls",
                                          "startup", "hostile"])
    parser.add_argument("--build", default="build")
    parser.add_argument("--binary")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--rate", type=int, default=200_000)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--series", type=int, default=100_000)
    parser.add_argument("--scrapes", type=int, default=20)
    parser.add_argument("--users", type=int, default=200)
    parser.add_argument("--addresses", type=int, default=1000)
    parser.add_argument("--max-series", type=int, default=10_000)
    parser.add_argument("--log", help="ingest: this log instead of one written by loggen")
    parser.add_argument("--variant", action="append",
                        help="ingest: standard, extended, operator50 or NAME=YAML; repeatable")
    parser.add_argument("--repeat", type=int, default=1, help="ingest: runs of each variant")
    parser.add_argument("--baseline",
                        help="ingest: also this exporter binary, with no extra keys")
    parser.add_argument("--mib", type=int, default=16, help="hostile: MiB a line")
    parser.add_argument("--poll", type=float, default=0.05,
                        help="ingest: seconds between the scrapes that look for the last line")
    args = parser.parse_args()
    {"ingest": bench_ingest, "follow": bench_follow, "memory": bench_memory,
     "idle": bench_idle, "scrape": bench_scrape,
     "ingest-under-scrape": bench_ingest_under_scrape, "flood": bench_flood,
     "scrape-tls": bench_scrape_tls, "startup": bench_startup,
     "hostile": bench_hostile}[args.which](args)


if __name__ == "__main__":
    sys.exit(main())
