"""The path from a host's authentication log to an operator's receiver, each part real and
the test's own: exporters following log files, each in a network namespace of its own as
on a host of its own, and a Prometheus with the shipped deploy/prometheus.yml settings and
deploy/alerts.yml, an Alertmanager and a webhook receiver in another, joined to each
exporter's by a veth pair (10.77.N.1 and 10.77.N.2); every namespace is made for the
purpose, every part has its own data directory. `Pipeline` starts them and stops every
process it started.

    with Pipeline(work_dir, {"web1": "/proc/123/root/var/log/auth.log"}) as pipeline:
        pipeline.wait_until_scraped()
        ...  # make lines appear in the logs
        pipeline.alerts()  # what reached the receiver: [{"received", "status", "labels"}]
"""

import json
import os
import queue
import shutil
import subprocess
import threading
import time
import urllib.parse

from support import PRIVATE_MOUNTS, REPO, read_text

PROMETHEUS_PORT = 9090
ALERTMANAGER_PORT = 9093
RECEIVER_PORT = 9095
EXPORTER_PORT = 9100
JOB = "vigilon"
HERE = os.path.dirname(os.path.abspath(__file__))

# Every alert its own group, notified after group_wait (Alertmanager's default, 30 s):
# grouped by fewer labels, a second attack would wait for the group's next notification
# (group_interval, 5 minutes).
ALERTMANAGER_CONFIG = f"""\
route:
  receiver: webhook
  group_by: ['...']
  group_wait: 30s
  group_interval: 5m
  repeat_interval: 4h
receivers:
  - name: webhook
    webhook_configs:
      - url: http://127.0.0.1:{RECEIVER_PORT}/
        send_resolved: false
"""

EXPORTER_CONFIG = """\
vigilon_path: {log}
vigilon_timestamps: rfc3339
vigilon_rule_set: extended
address: {address}
port: {port}
self_metrics: true
max_series_per_family: 10000
series_ttl: 24h
log:
  log_path: {dir}/exporter.log
"""


def prometheus_config(work, alerts_path, targets_dir):
    """deploy/prometheus.yml as shipped but for where its files are, with Alertmanager."""
    text = read_text(os.path.join(REPO, "deploy", "prometheus.yml"))
    for shipped, here in (("/etc/prometheus/rules/vigilon-alerts.yml", alerts_path),
                          ("/etc/prometheus/vigilon/*.yml", os.path.join(targets_dir, "*.yml"))):
        if shipped not in text:
            raise AssertionError(f"deploy/prometheus.yml no longer names {shipped}")
        text = text.replace(shipped, here)
    return text + ("\nalerting:\n  alertmanagers:\n    - static_configs:\n"
                   f"        - targets: ['127.0.0.1:{ALERTMANAGER_PORT}']\n")


def up_history(instances, end, minutes=16, step=15):
    """OpenMetrics text of `up` = 1 for each instance over the minutes before `end`:
    what Prometheus holds after scraping the targets for a while."""
    lines = ["# TYPE up gauge"]
    for instance in instances:
        for t in range(int(end) - minutes * 60, int(end), step):
            lines.append(f'up{{instance="{instance}",job="{JOB}"}} 1 {t}')
    return "\n".join(lines + ["# EOF", ""])


class Namespace:
    """A network namespace of its own, held by a sleeping process, its loopback up."""

    def __init__(self):
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        deadline = time.monotonic() + 10
        while os.readlink(f"/proc/{self.holder.pid}/ns/net") == os.readlink("/proc/self/ns/net"):
            if time.monotonic() > deadline:
                raise RuntimeError("unshare made no network namespace")
            time.sleep(0.02)
        self.run(["ip", "link", "set", "lo", "up"], check=True)

    def argv(self, argv):
        return ["nsenter", "-t", str(self.holder.pid), "-n", "--", *argv]

    def run(self, argv, **kwargs):
        return subprocess.run(self.argv(argv), capture_output=True, text=True, timeout=60,
                              **kwargs)

    def link(self, other, number):
        """A veth pair to `other`: 10.77.number.1 here, 10.77.number.2 there, which it returns."""
        here, there = f"vh{number}", f"ve{number}"
        self.run(["ip", "link", "add", here, "type", "veth", "peer", "name", there], check=True)
        self.run(["ip", "link", "set", there, "netns", str(other.holder.pid)], check=True)
        for namespace, device, address in ((self, here, f"10.77.{number}.1"),
                                           (other, there, f"10.77.{number}.2")):
            namespace.run(["ip", "addr", "add", f"{address}/24", "dev", device], check=True)
            namespace.run(["ip", "link", "set", device, "up"], check=True)
        return f"10.77.{number}.2"

    def get(self, url):
        """The body at `url` inside, or None."""
        result = self.run(["curl", "-fsS", "--max-time", "10", url])
        return result.stdout if result.returncode == 0 else None

    def close(self):
        self.holder.kill()
        self.holder.wait(timeout=10)


class Pipeline:
    def __init__(self, work, logs, exporter):
        """`logs`: host name -> the log file its exporter follows; `exporter`: the binary."""
        self.work = work
        self.processes = []
        self.namespace = Namespace()
        self.host_namespaces = []
        self.instances = {}
        self.received = queue.Queue()
        try:
            self._start(logs, exporter)
        except BaseException:
            self.close()
            raise

    def _spawn(self, name, argv, namespace=None, **kwargs):
        out = open(os.path.join(self.work, f"{name}.out"), "w")
        process = subprocess.Popen((namespace or self.namespace).argv(argv),
                                   stdout=kwargs.pop("stdout", out), stderr=out, **kwargs)
        self.processes.append((name, process, out))
        return process

    def _start(self, logs, exporter):
        targets_dir = os.path.join(self.work, "targets")
        os.makedirs(targets_dir)
        for i, (host, log) in enumerate(sorted(logs.items())):
            namespace = Namespace()
            self.host_namespaces.append(namespace)
            address = self.namespace.link(namespace, i)
            directory = os.path.join(self.work, f"exporter-{host}")
            os.makedirs(os.path.join(directory, "cfg"))
            with open(os.path.join(directory, "cfg", "vigilon-exporter.yaml"), "w") as f:
                f.write(EXPORTER_CONFIG.format(log=log, address=address, port=EXPORTER_PORT,
                                               dir=directory))
            self._spawn(f"exporter-{host}", ["unshare", "--mount", "--propagation", "private",
                                              "sh", PRIVATE_MOUNTS, directory, exporter],
                        namespace)
            self.instances[host] = f"{address}:{EXPORTER_PORT}"
        with open(os.path.join(targets_dir, "hosts.yml"), "w") as f:
            f.write(f"- targets: {json.dumps(sorted(self.instances.values()))}\n")

        data = os.path.join(self.work, "prometheus-data")
        history = os.path.join(self.work, "up-history.txt")
        with open(history, "w") as f:
            f.write(up_history(self.instances.values(), time.time() - 30))
        subprocess.run(["promtool", "tsdb", "create-blocks-from", "openmetrics", history, data],
                       check=True, capture_output=True, timeout=120)
        config = os.path.join(self.work, "prometheus.yml")
        with open(config, "w") as f:
            f.write(prometheus_config(self.work, os.path.join(REPO, "deploy", "alerts.yml"),
                                      targets_dir))
        self._spawn("prometheus", ["prometheus", f"--config.file={config}",
                                   f"--storage.tsdb.path={data}",
                                   f"--web.listen-address=127.0.0.1:{PROMETHEUS_PORT}"])
        am_config = os.path.join(self.work, "alertmanager.yml")
        with open(am_config, "w") as f:
            f.write(ALERTMANAGER_CONFIG)
        self._spawn("alertmanager", ["prometheus-alertmanager", f"--config.file={am_config}",
                                     f"--storage.path={os.path.join(self.work, 'alertmanager-data')}",
                                     f"--web.listen-address=127.0.0.1:{ALERTMANAGER_PORT}",
                                     "--cluster.listen-address="])
        receiver = self._spawn("receiver", ["python3", os.path.join(HERE, "webhook_receiver.py"),
                                            str(RECEIVER_PORT)], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, args=(receiver.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.received.put(json.loads(line))

    def query(self, expr):
        """The result vector of an instant query, as [(labels, value)]."""
        body = self.namespace.get(f"http://127.0.0.1:{PROMETHEUS_PORT}/api/v1/query?"
                                  + urllib.parse.urlencode({"query": expr}))
        if body is None:
            return None
        return [(r["metric"], float(r["value"][1])) for r in json.loads(body)["data"]["result"]]

    def wait_until_scraped(self, timeout=90):
        """Until Prometheus scrapes every exporter, has evaluated the rules once since, and
        Alertmanager and the receiver answer."""
        deadline = time.monotonic() + timeout
        wanted = len(self.instances)
        while time.monotonic() < deadline:
            up = self.query(f'up{{job="{JOB}"}} == 1') or []
            evaluated = self.query("vigilon:threshold:su_failures_10m") or []
            am = self.namespace.get(f"http://127.0.0.1:{ALERTMANAGER_PORT}/-/ready")
            if len(up) == wanted and evaluated and am is not None:
                return
            self._check_running()
            time.sleep(0.5)
        raise AssertionError(f"the pipeline did not come up in {timeout} s:\n{self.outputs()}")

    def _check_running(self):
        for name, process, _ in self.processes:
            if process.poll() is not None:
                raise AssertionError(f"{name} ended with {process.returncode}:\n{self.outputs()}")

    def alerts(self):
        """Every alert that reached the receiver since the last call."""
        found = []
        while not self.received.empty():
            found.append(self.received.get())
        return found

    def outputs(self):
        texts = []
        for name, _, out in self.processes:
            out.flush()
            with open(out.name, errors="replace") as f:
                texts.append(f"--- {name}:\n{f.read()[-3000:]}")
        return "\n".join(texts)

    def close(self):
        for _, process, out in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=10)
            out.close()
            if process.stdout:
                process.stdout.close()
        for namespace in self.host_namespaces:
            namespace.close()
        self.namespace.close()
        shutil.rmtree(os.path.join(self.work, "prometheus-data"), ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
