#!/usr/bin/env python3
"""Load benchmark: the real exporter binary under hostile clients on loopback.

1,000 hostile connections, a quarter of each kind, from other loopback addresses
(127.0.0.2-127.0.0.5) than the honest clients (127.0.0.1):
  header floods     send tiny header fields as fast as they can and never end the header;
                    reconnect whenever the server closes
  field bombs       send complete requests of thousands of tiny fields, over and over
  slowloris         send one header field every few seconds and never end the header
  non-readers       pipeline scrapes and never read a byte of the replies
Meanwhile a steady scraper (one kept-alive connection, like Prometheus) scrapes /metrics
every --interval seconds and a prober asks for /healthz every second.

Reports the exporter's peak resident memory, the scrape success rate and latency
percentiles, and how /healthz fared.

  bench/load/run.py [--seconds 60] [--series 20000] [--hostile 1000] [--build build]
"""
import argparse
import asyncio
import http.client
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import run as e2e  # noqa: E402  (the launcher shared with the end-to-end benchmarks)

HOSTILE_ADDRESSES = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]


async def connect(port, source, rcvbuf=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.bind((source, 0))
    await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port))
    return await asyncio.open_connection(sock=sock)


async def keep_going(behaviour, port, source, stop):
    """Runs one hostile connection's behaviour, reconnecting whenever it ends."""
    while not stop.is_set():
        writer = None
        try:
            reader, writer = await connect(port, source)
            await behaviour(reader, writer, stop)
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            if writer:
                writer.close()
        await asyncio.sleep(0.05)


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


async def hostile(port, count, seconds, started, kind_names):
    stop = asyncio.Event()
    kinds = [KINDS[name] for name in kind_names]
    tasks = []
    for i in range(count):
        source = HOSTILE_ADDRESSES[i % len(HOSTILE_ADDRESSES)]
        kind = kinds[i % len(kinds)]
        if kind is None:
            tasks.append(asyncio.create_task(non_reader(port, source, stop)))
        else:
            tasks.append(asyncio.create_task(keep_going(kind, port, source, stop)))
    started.set()
    await asyncio.sleep(seconds)
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)


class Scraper(threading.Thread):
    """Scrapes a path every `interval` seconds over one kept-alive connection, reopening
    it after a failure, and records each outcome and latency."""

    def __init__(self, port, path, interval, timeout=10):
        super().__init__(daemon=True)
        self.port, self.path, self.interval, self.timeout = port, path, interval, timeout
        self.latencies, self.failures = [], []
        self.stop = threading.Event()

    def run(self):
        conn = None
        while not self.stop.is_set():
            began = time.monotonic()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
                conn.request("GET", self.path)
                reply = conn.getresponse()
                reply.read()
                if reply.status != 200:
                    raise OSError(f"status {reply.status}")
                self.latencies.append(time.monotonic() - began)
            except (OSError, http.client.HTTPException) as e:
                self.failures.append(str(e))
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
                        help="hostile kinds to spread the connections over")
    args = parser.parse_args()

    exporter = e2e.Exporter(args.build, e2e.write_brute_force_log(args.series))
    try:
        exporter.start()
        exporter.wait_serving()
        exporter.metric(e2e.SENTINEL_USER)
        idle_rss = exporter.rss_bytes()
        scraper = Scraper(exporter.port, "/metrics", args.interval)
        prober = Scraper(exporter.port, "/healthz", 1.0, timeout=5)
        started = threading.Event()
        load = threading.Thread(
            target=lambda: asyncio.run(hostile(exporter.port, args.hostile, args.seconds, started,
                                  args.kinds.split(","))))
        load.start()
        started.wait()
        scraper.start()
        prober.start()
        load.join()
        scraper.stop.set()
        prober.stop.set()
        scraper.join()
        prober.join()
        alive = exporter.proc.poll() is None
        print(f"{args.hostile} hostile connections ({args.kinds}) for {args.seconds}s, "
              f"{args.series} series")
        print(f"exporter still running: {alive}")
        if alive:
            print(f"resident memory: idle {idle_rss / 2**20:.1f} MiB, "
                  f"peak {exporter.peak_rss_bytes() / 2**20:.1f} MiB")
        report("steady scraper /metrics", scraper)
        report("prober /healthz", prober)
    finally:
        exporter.stop()


if __name__ == "__main__":
    sys.exit(main())
