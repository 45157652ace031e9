"""A real Prometheus server scrapes the exporter over TLS with basic auth: `up` is 1 with
the right CA and password, and 0 with a wrong password, without one, and over plain
HTTP. The certificates are made here with openssl (tests/support/make_certs.sh)."""

import base64
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from support import REPO, Sandbox, free_port, require_root, require_tool

require_root()
prometheus = require_tool("prometheus", "prometheus")
require_tool("openssl", "openssl")
binary = os.environ.get("VIGILON_EXPORTER") or sys.exit("VIGILON_EXPORTER is not set")

# bcrypt of "s3cret" at the lowest cost.
ALICE_HASH = "$2b$04$2FcB4PlLutltCB4gDITxz.ny.P9RYCTlJR4ZBb2a1cJkAH/nrD01S"

JOBS = {
    # job: (scheme, TLS and auth lines of the scrape configuration, expected up)
    "good": ("https", "tls_config: {ca_file: CA}\n    basic_auth: {username: alice, password: s3cret}", 1),
    "wrong_password": ("https", "tls_config: {ca_file: CA}\n    basic_auth: {username: alice, password: nope}", 0),
    "no_password": ("https", "tls_config: {ca_file: CA}", 0),
    "plain_http": ("http", "basic_auth: {username: alice, password: s3cret}", 0),
}


def wait_until_serving(port, ca, deadline):
    context = ssl.create_default_context(cafile=ca)
    token = base64.b64encode(b"alice:s3cret").decode()
    request = urllib.request.Request(f"https://127.0.0.1:{port}/healthz",
                                     headers={"Authorization": f"Basic {token}"})
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(request, timeout=1, context=context):
                return
        except (urllib.error.URLError, ConnectionError, OSError):
            time.sleep(0.1)
    raise AssertionError("the exporter did not serve over TLS")


def up_by_job(prometheus_port):
    url = f"http://127.0.0.1:{prometheus_port}/api/v1/query?query=up"
    try:
        with urllib.request.urlopen(url, timeout=2) as reply:
            results = json.load(reply)["data"]["result"]
    except (urllib.error.URLError, ConnectionError, OSError, ValueError, KeyError):
        return {}
    return {r["metric"]["job"]: int(float(r["value"][1])) for r in results}


def main():
    with tempfile.TemporaryDirectory() as scratch:
        certs = os.path.join(scratch, "certs")
        subprocess.run(["sh", os.path.join(REPO, "tests", "support", "make_certs.sh"), certs],
                       check=True, timeout=60)
        ca = os.path.join(certs, "ca.pem")
        web = os.path.join(scratch, "web.yml")
        with open(web, "w") as f:
            f.write(f"tls_server_config:\n  cert_file: {certs}/server.pem\n"
                    f"  key_file: {certs}/server.key\n"
                    f"basic_auth_users:\n  alice: {ALICE_HASH}\n")
        sandbox = Sandbox(extra_config=f"web_config_file: {web}\n")
        exporter = subprocess.Popen(sandbox.command(binary), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        prometheus_port = free_port()
        config = os.path.join(scratch, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n")
            for job, (scheme, lines, _) in JOBS.items():
                f.write(f"  - job_name: {job}\n    scheme: {scheme}\n    {lines.replace('CA', ca)}\n"
                        f"    static_configs: [{{targets: ['127.0.0.1:{sandbox.port}']}}]\n")
        server = None
        try:
            wait_until_serving(sandbox.port, ca, time.monotonic() + 15)
            server = subprocess.Popen(
                [prometheus, f"--config.file={config}",
                 f"--storage.tsdb.path={os.path.join(scratch, 'data')}",
                 f"--web.listen-address=127.0.0.1:{prometheus_port}"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60
            up = {}
            while time.monotonic() < deadline:
                up = up_by_job(prometheus_port)
                if len(up) == len(JOBS):
                    break
                time.sleep(0.5)
            expected = {job: want for job, (_, _, want) in JOBS.items()}
            print(f"up by job: {up}")
            if up != expected:
                print(f"FAIL: expected {expected}")
                return 1
            return 0
        finally:
            for process in (server, exporter):
                if process is not None and process.poll() is None:
                    process.terminate()
                    try:
                        process.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait(timeout=10)
            sandbox.remove()


sys.exit(main())
