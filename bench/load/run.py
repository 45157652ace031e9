#!/usr/bin/env python3
"""Load benchmark: the real exporter binary under hostile clients on loopback.

By default 1,000 hostile connections, a quarter of each kind, from other loopback
addresses (127.0.0.2-127.0.0.5) than the honest clients (127.0.0.1):
  header_flood      send tiny header fields as fast as they can and never end the header;
                    reconnect whenever the server closes
  field_bomb        send complete requests of thousands of tiny fields, over and over
  slowloris         send one header field every few seconds and never end the header
  non_reader        pipeline scrapes and never read a byte of the replies
More kinds, chosen with --kinds:
  silent            connect and send nothing (over TLS: never a ClientHello); reconnect
                    whenever the server closes
  bodyless          send a POST whose header announces a body, never send the body;
                    reconnect whenever the server closes
  guesser           ask for /metrics with a wrong password over and over on a kept-alive
                    connection (needs --basic-auth); reconnect whenever the server closes
  roaming_guesser   ask once with a wrong password, then again from the next of the
                    --addresses, round and round (needs --basic-auth)
Meanwhile a steady scraper (one kept-alive connection, like Prometheus) scrapes /metrics
every --interval seconds and a prober asks for /healthz every second, both with the
right password under --basic-auth (--fresh: a new connection for every request).

Reports the exporter's peak resident memory, the scrape success rate and latency
percentiles, how /healthz fared, and the statuses the guessers got.

  bench/load/run.py [--seconds 60] [--series 20000] [--hostile 1000] [--build build]
  # 4 addresses x 1,024 silent connections, over TLS, then new connections from 127.0.0.1
  bench/load/run.py --kinds silent --hostile 4096 --tls --fresh
  # 400 addresses guessing passwords beside a scraper with the right one
  bench/load/run.py --kinds guesser --hostile 400 --addresses 400 --basic-auth
  # 4 addresses x 1,024 POSTs whose body never comes
  bench/load/run.py --kinds bodyless --hostile 4096 --fresh
  # 200 addresses that each leave a scrape of 6 MB unread
  bench/load/run.py --kinds non_reader --hostile 200 --addresses 200 --series 80000
  # guesses from 20,000 addresses, more than the login delays remember
  bench/load/run.py --kinds roaming_guesser --hostile 256 --addresses 20000 --basic-auth \
      --bcrypt-cost 4 --ramp 20 --fresh --honest-unchecked
"""
import argparse
import asyncio
import base64
import collections
import http.client
import itertools
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import run as e2e  # noqa: E402  (the launcher shared with the end-to-end benchmarks)

RIGHT_AUTH = "Basic " + base64.b64encode(b"prometheus:" + e2e.BENCH_PASSWORD.encode()).decode()
# Another user with the same password, for the checks before the load under --honest-unchecked.
SETUP_AUTH = "Basic " + base64.b64encode(b"setup:" + e2e.BENCH_PASSWORD.encode()).decode()
WRONG_AUTH = "Basic " + base64.b64encode(b"prometheus:guess").decode()
# bcrypt of the same password at the lowest cost, for floods of guesses that must fill
# the exporter's tables within seconds.
CHEAP_HASH = "$2b$04$2FcB4PlLutltCB4gDITxz.ny.P9RYCTlJR4ZBb2a1cJkAH/nrD01S"


def hostile_address(i):
    """The i-th hostile source address: 127.0.0.2 onwards, never the honest 127.0.0.1."""
    if i < 248:
        return f"127.0.0.{i + 2}"
    return f"127.0.{1 + (i - 248) // 250}.{(i - 248) % 250 + 2}"


async def connect(port, source, rcvbuf=None, tls=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.bind((source, 0))
    await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port))
    if tls:
        return await asyncio.open_connection(sock=sock, ssl=tls, server_hostname="127.0.0.1")
    return await asyncio.open_connection(sock=sock)


async def keep_going(behaviour, port, source, stop, tls=None):
    """Runs one hostile connection's behaviour, reconnecting whenever it ends."""
    while not stop.is_set():
        writer = None
        try:
            reader, writer = await connect(port, source, tls=tls)
            await behaviour(reader, writer, stop)
        except (OSError, asyncio.IncompleteReadError, ssl.SSLError, asyncio.TimeoutError):
            pass
        finally:
            if writer:
                writer.close()
        await asyncio.sleep(0.05)


async def silent(reader, writer, stop):
    while not stop.is_set() and not reader.at_eof():
        try:
            await asyncio.wait_for(reader.read(1), 0.5)
        except asyncio.TimeoutError:
            continue
        return


async def bodyless(reader, writer, stop):
    writer.write(b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n")
    await writer.drain()
    await silent(reader, writer, stop)


GUESS_STATUSES = collections.Counter()
GUESS = f"GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: {WRONG_AUTH}\r\n\r\n".encode()


async def guess_once(reader, writer):
    """One wrong guess and its reply; whether the connection stays open."""
    writer.write(GUESS)
    await writer.drain()
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
    status = int(head.split(b" ", 2)[1])
    GUESS_STATUSES[status] += 1
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    await reader.readexactly(length)
    return b"connection: close" not in head.lower()


async def guesser(reader, writer, stop):
    while not stop.is_set():
        if not await guess_once(reader, writer):
            return


async def roaming_guesser(port, addresses, turn, stop, tls):
    """One guess per connection, each from the next address of the range."""
    while not stop.is_set():
        source = hostile_address(next(turn) % addresses)
        writer = None
        try:
            reader, writer = await connect(port, source, tls=tls)
            await guess_once(reader, writer)
        except (OSError, asyncio.IncompleteReadError, ssl.SSLError, asyncio.TimeoutError):
            await asyncio.sleep(0.05)
        finally:
            if writer:
                writer.close()


async def header_flood(reader, writer, stop):
    writer.write(b"GET / HTTP/1.1\r\nHost: x\r\n")
    chunk = b"a: b\r\n" * 2048
    while not stop.is_set():
        writer.write(chunk)
        await writer.drain()
        if reader.at_eof():
            return
        await asyncio.sleep(0.01)


async def field_bomb(reader, writer, stop):
    request = b"GET / HTTP/1.1\r\nHost: x\r\n" + b"a: b\r\n" * 5000 + b"\r\n"
    while not stop.is_set():
        writer.write(request)
        await writer.drain()
        if not await reader.read(65536):
            return


async def slowloris(reader, writer, stop):
    writer.write(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
    while not stop.is_set():
        await writer.drain()
        await asyncio.sleep(5)
        writer.write(b"X-Slow: 1\r\n")


async def non_reader(port, source, stop):
    """Pipelines scrapes over a tiny receive window and never reads."""
    reader, writer = await connect(port, source, rcvbuf=4096)
    writer.write(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 50)
    try:
        await writer.drain()
    except OSError:
        pass
    while not stop.is_set():
        await asyncio.sleep(0.5)
    writer.close()


KINDS = {"header_flood": header_flood, "field_bomb": field_bomb, "slowloris": slowloris,
         "non_reader": None}
MORE_KINDS = {"silent": silent, "bodyless": bodyless, "guesser": guesser,
              "roaming_guesser": None}


async def hostile(port, count, addresses, seconds, started, kind_names, tls):
    stop = asyncio.Event()
    kinds = [(name, {**KINDS, **MORE_KINDS}[name]) for name in kind_names]
    tasks = []
    turn = itertools.count()
    for i in range(count):
        source = hostile_address(i % addresses)
        name, kind = kinds[i % len(kinds)]
        if name == "roaming_guesser":
            tasks.append(asyncio.create_task(roaming_guesser(port, addresses, turn, stop, tls)))
        elif name == "non_reader":
            tasks.append(asyncio.create_task(non_reader(port, source, stop)))
        else:
            # Silent connections stay silent over TLS: they never begin a handshake.
            kind_tls = tls if name != "silent" else None
            tasks.append(asyncio.create_task(keep_going(kind, port, source, stop, kind_tls)))
    started.set()
    await asyncio.sleep(seconds)
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)


class Scraper(threading.Thread):
    """Scrapes a path every `interval` seconds over one kept-alive connection, reopening
    it after a failure, and records each outcome and latency."""

    def __init__(self, port, path, interval, timeout=10, tls=None, headers=None, fresh=False):
        super().__init__(daemon=True)
        self.port, self.path, self.interval, self.timeout = port, path, interval, timeout
        self.tls, self.headers, self.fresh = tls, headers or {}, fresh
        self.latencies, self.failures = [], []
        self.stop = threading.Event()

    def connect(self):
        if self.tls:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=self.timeout,
                                               context=self.tls)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)

    def run(self):
        conn = None
        while not self.stop.is_set():
            began = time.monotonic()
            try:
                if conn is None:
                    conn = self.connect()
                conn.request("GET", self.path, headers=self.headers)
                reply = conn.getresponse()
                reply.read()
                if reply.status != 200:
                    raise OSError(f"status {reply.status}")
                self.latencies.append(time.monotonic() - began)
                if self.fresh:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                self.failures.append(str(e) or type(e).__name__)
                if conn:
                    conn.close()
                conn = None
            self.stop.wait(max(0, self.interval - (time.monotonic() - began)))


def report(name, scraper):
    total = len(scraper.latencies) + len(scraper.failures)
    rate = 100 * len(scraper.latencies) / total if total else 0
    print(f"{name}: {len(scraper.latencies)}/{total} answered ({rate:.2f}%)")
    if scraper.latencies:
        ms = sorted(1000 * x for x in scraper.latencies)
        p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))]
        print(f"  latency ms: p50 {statistics.median(ms):.1f}  p99 {p99:.1f}  max {ms[-1]:.1f}")
    if scraper.failures:
        print(f"  first failures: {scraper.failures[:3]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--series", type=int, default=20000)
    parser.add_argument("--hostile", type=int, default=1000)
    parser.add_argument("--interval", type=float, default=0.5)
    parser.add_argument("--kinds", default=",".join(KINDS),
                        help="hostile kinds to spread the connections over: "
                             + ", ".join([*KINDS, *MORE_KINDS]))
    parser.add_argument("--addresses", type=int, default=4,
                        help="loopback addresses the hostile connections come from")
    parser.add_argument("--tls", action="store_true", help="serve TLS (web_config_file)")
    parser.add_argument("--basic-auth", action="store_true",
                        help="ask for a password (bcrypt); honest clients know it")
    parser.add_argument("--bcrypt-cost", type=int, choices=(4, 10), default=10,
                        help="cost of the password's bcrypt hash under --basic-auth")
    parser.add_argument("--honest-unchecked", action="store_true",
                        help="under --basic-auth, set up as another user, so that the honest "
                             "clients' password is first checked under the load")
    parser.add_argument("--fresh", action="store_true",
                        help="the honest clients open a new connection for every request")
    parser.add_argument("--ramp", type=float, default=2.0,
                        help="seconds the hostile clients get before the honest ones start")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="vigilon-bench-load-")
    extra, tls, headers = "", None, {}
    if args.tls or args.basic_auth:
        web = os.path.join(scratch, "web.yml")
        with open(web, "w") as f:
            if args.tls:
                subprocess.run(["sh", e2e.MAKE_CERTS, scratch], check=True)
                f.write(f"tls_server_config:\n  cert_file: {scratch}/server.pem\n"
                        f"  key_file: {scratch}/server.key\n")
                tls = ssl.create_default_context(cafile=f"{scratch}/ca.pem")
            if args.basic_auth:
                hashed = e2e.BENCH_HASH if args.bcrypt_cost == 10 else CHEAP_HASH
                f.write(f"basic_auth_users:\n  prometheus: {hashed}\n  setup: {hashed}\n")
                headers = {"Authorization": RIGHT_AUTH}
        extra = f"web_config_file: {web}\nself_metrics: true\n"
    exporter = e2e.Exporter(args.build, e2e.write_brute_force_log(args.series), extra)
    try:
        exporter.start()
        setup = {"Authorization": SETUP_AUTH} if args.honest_unchecked else headers
        exporter.wait_serving(tls=tls, headers=setup)
        exporter.metric(e2e.SENTINEL_USER, tls=tls, headers=setup)
        idle_rss = exporter.rss_bytes()
        scraper = Scraper(exporter.port, "/metrics", args.interval, tls=tls, headers=headers,
                          fresh=args.fresh)
        prober = Scraper(exporter.port, "/healthz", 1.0, timeout=5, tls=tls, headers=headers,
                         fresh=args.fresh)
        started = threading.Event()
        load = threading.Thread(
            target=lambda: asyncio.run(hostile(exporter.port, args.hostile, args.addresses,
                                               args.seconds, started, args.kinds.split(","),
                                               tls)))
        load.start()
        started.wait()
        time.sleep(args.ramp)
        loaded_rss = exporter.rss_bytes()
        scraper.start()
        prober.start()
        load.join()
        scraper.stop.set()
        prober.stop.set()
        scraper.join()
        prober.join()
        alive = exporter.proc.poll() is None
        print(f"{args.hostile} hostile connections ({args.kinds}) from {args.addresses} "
              f"addresses for {args.seconds}s, {args.series} series"
              f"{', TLS' if args.tls else ''}{', basic auth' if args.basic_auth else ''}"
              f"{', fresh connections' if args.fresh else ''}")
        print(f"exporter still running: {alive}")
        if alive:
            print(f"resident memory: idle {idle_rss / 2**20:.1f} MiB, after the ramp "
                  f"{loaded_rss / 2**20:.1f} MiB, peak {exporter.peak_rss_bytes() / 2**20:.1f} MiB")
        report("steady scraper /metrics", scraper)
        report("prober /healthz", prober)
        if GUESS_STATUSES:
            print("guessers' replies: " + ", ".join(
                f"{status}: {n}" for status, n in sorted(GUESS_STATUSES.items())))
        if alive and args.basic_auth:
            body = exporter.get("/metrics", tls=tls, headers=headers).decode()
            for line in body.splitlines():
                if line.startswith("vigilon_exporter_basic_auth"):
                    print("  " + line)
    finally:
        exporter.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
