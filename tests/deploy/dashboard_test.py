"""deploy/dashboard.json: every query is valid PromQL (promtool checks it as a rule) and
names only metrics that exist: the event families the real binary serves after counting
one line of each kind, with the standard and with the extended rule set, the
self-metrics, Prometheus's `up` and the recorded series of deploy/alerts.yml. The alert
rules are held to the same names. And it imports as Grafana expects: the import asks for
the data source and the scrape job, every panel has its own id, tables are instant
queries, up/down stats are coloured by value, and panels filter by the chosen hosts
unless their title says they show all of them."""

import json
import os
import re
import subprocess
import tempfile
import unittest

from support import (EXTENDED_KINDS_LOG, JOURNAL_ONLY_FAMILIES, REPO, TEN_KINDS_LOG, Exporter,
                     metric_names, read_text, require_root, require_tool)

promtool = require_tool("promtool", "promtool on Debian 13, prometheus on Debian 12")
require_root()

# Built by the self-metrics of the exporter (self_metrics: true).
SELF_METRICS = {
    "vigilon_exporter_source_up", "vigilon_exporter_lines_read_total",
    "vigilon_exporter_lines_matched_total", "vigilon_exporter_lines_skipped_total",
    "vigilon_exporter_source_reopens_total", "vigilon_exporter_build_info",
    "process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds",
    "process_start_time_seconds", "vigilon_exporter_series_dropped_total",
    "vigilon_exporter_series_overflowed_total", "vigilon_exporter_unmatched_lines_total",
}
# Grafana's variables, replaced by values PromQL accepts.
VARIABLES = {"$__rate_interval": "5m", "$__interval": "1m", "$__range": "1h", "$instance": ".*",
             "$job": "vigilon"}

KEYWORDS = {"by", "without", "on", "ignoring", "group_left", "group_right", "bool", "and",
            "or", "unless", "offset", "inf", "nan"}


def with_values(expr):
    for name, value in VARIABLES.items():
        expr = expr.replace(name, value)
    return expr


def names_in(expr):
    """Metric names an expression selects: identifiers outside strings, label matchers,
    ranges and label lists, that are neither functions nor keywords."""
    text = re.sub(r'"(\\.|[^"\\])*"', '""', expr)
    text = re.sub(r"\{[^}]*\}", " ", text)
    text = re.sub(r"\[[^\]]*\]", " ", text)
    text = re.sub(r"\b(by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", " ", text)
    names = set()
    for match in re.finditer(r"[A-Za-z_:][A-Za-z0-9_:]*", text):
        rest = text[match.end():].lstrip()
        if rest.startswith("(") or match.group().lower() in KEYWORDS:
            continue
        if match.start() > 0 and text[match.start() - 1].isdigit():
            continue  # the unit of a number such as 1e3
        names.add(match.group())
    return names


def all_panels(panels):
    for panel in panels:
        yield panel
        yield from all_panels(panel.get("panels", []))


def dashboard_queries(dashboard):
    queries = []

    def walk(panels):
        for panel in panels:
            for target in panel.get("targets", []):
                queries.append((panel["title"], target["expr"]))
            walk(panel.get("panels", []))

    walk(dashboard["panels"])
    for variable in dashboard["templating"]["list"]:
        query = variable.get("query")
        if isinstance(query, dict):
            inner = re.fullmatch(r"label_values\((.*),\s*\w+\)", query["query"])
            queries.append((f"variable {variable['name']}", inner.group(1)))
    return queries


def rule_expressions(path):
    """(name, expr) of every rule of a Prometheus rules file, read without a YAML library:
    expressions are either on the expr: line or in the indented block below it."""
    lines = read_text(path).splitlines()
    rules = []
    name = None
    for i, line in enumerate(lines):
        found = re.match(r"\s*- (record|alert): (\S+)", line)
        if found:
            name = found.group(2)
        found = re.match(r"(\s*)expr: (.*)", line)
        if not found:
            continue
        if found.group(2) != "|":
            rules.append((name, found.group(2)))
            continue
        indent, block = len(found.group(1)), []
        for following in lines[i + 1:]:
            if following.strip() and len(following) - len(following.lstrip()) <= indent:
                break
            block.append(following.strip())
        rules.append((name, " ".join(block)))
    return rules


class DashboardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dashboard = json.loads(read_text(os.path.join(REPO, "deploy", "dashboard.json")))
        cls.queries = dashboard_queries(cls.dashboard)
        cls.alert_rules = rule_expressions(os.path.join(REPO, "deploy", "alerts.yml"))
        with Exporter(os.environ["VIGILON_EXPORTER"], TEN_KINDS_LOG) as exporter:
            exporter.wait_until_serving()
            scrape = exporter.wait_for_metric("vigilon_su_fail_total{")
        cls.standard_families = {n for n in metric_names(scrape) if n.startswith("vigilon_")}
        with Exporter(os.environ["VIGILON_EXPORTER"], TEN_KINDS_LOG + EXTENDED_KINDS_LOG,
                      "vigilon_rule_set: extended\n") as exporter:
            exporter.wait_until_serving()
            scrape = exporter.wait_for_metric("vigilon_sudo_refused_total{")
        cls.event_families = {n for n in metric_names(scrape) if n.startswith("vigilon_")}
        cls.event_families |= JOURNAL_ONLY_FAMILIES

    def test_the_fixture_logs_show_every_kind_of_event(self):
        self.assertEqual(len(self.standard_families), 10, sorted(self.standard_families))
        # Every family the extended set's file names, and the ten's (those only the journal
        # counts added by hand).
        extended = set(re.findall(r"^\s+family: (\S+)$",
                                  read_text(os.path.join(REPO, "deploy", "rules", "extended.yml")),
                                  re.M))
        self.assertEqual(self.event_families, self.standard_families | extended)
        self.assertGreater(len(self.event_families), 10)

    def test_every_query_is_valid_promql(self):
        rules = {"groups": [{"name": "dashboard", "rules": [
            {"record": f"dashboard:query:{i}", "expr": with_values(expr)}
            for i, (_, expr) in enumerate(self.queries)]}]}
        with tempfile.NamedTemporaryFile("w", suffix=".yml") as f:
            json.dump(rules, f)  # JSON is YAML
            f.flush()
            result = subprocess.run([promtool, "check", "rules", f.name], capture_output=True,
                                    text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_queries_and_alerts_name_only_exported_or_recorded_metrics(self):
        recorded = {name for name, _ in self.alert_rules if ":" in name}
        known = self.event_families | SELF_METRICS | recorded | {"up"}
        for where, expr in self.queries + self.alert_rules:
            with self.subTest(where):
                self.assertLessEqual(names_in(with_values(expr)), known, expr)

    def test_every_event_family_has_a_panel(self):
        shown = set().union(*(names_in(expr) for _, expr in self.queries))
        self.assertLessEqual(self.event_families, shown)

    def test_the_import_asks_for_the_data_source_and_the_job(self):
        inputs = {i["name"]: i for i in self.dashboard["__inputs"]}
        self.assertEqual((inputs["DS_PROMETHEUS"]["type"], inputs["DS_PROMETHEUS"]["pluginId"]),
                         ("datasource", "prometheus"))
        job = re.search(r"job_name: (\S+)", read_text(os.path.join(REPO, "deploy", "prometheus.yml")))
        self.assertEqual((inputs["VAR_JOB"]["type"], inputs["VAR_JOB"]["value"]),
                         ("constant", job.group(1)))
        variables = {v["name"]: v for v in self.dashboard["templating"]["list"]}
        self.assertEqual(variables["job"]["query"], "${VAR_JOB}")
        self.assertIn('job="$job"', variables["instance"]["query"]["query"])
        for panel in all_panels(self.dashboard["panels"]):
            for source in [panel.get("datasource")] + [t.get("datasource") for t in panel.get("targets", [])]:
                if source is not None:
                    self.assertEqual(source, {"type": "prometheus", "uid": "${DS_PROMETHEUS}"},
                                     panel["title"])

    def test_every_panel_has_an_id_of_its_own(self):
        ids = [panel.get("id") for panel in all_panels(self.dashboard["panels"])]
        self.assertTrue(all(isinstance(i, int) for i in ids), ids)
        self.assertEqual(len(ids), len(set(ids)))

    def test_tables_are_instant_queries(self):
        tables = [p for p in all_panels(self.dashboard["panels"]) if p["type"] == "table"]
        self.assertTrue(tables)
        for panel in tables:
            for target in panel["targets"]:
                with self.subTest(panel["title"]):
                    self.assertEqual((target.get("instant"), target.get("range")), (True, False))

    def test_up_and_down_stats_show_down_in_red(self):
        stats = [p for p in all_panels(self.dashboard["panels"]) if p["type"] == "stat"]
        self.assertTrue(stats)
        for panel in stats:
            with self.subTest(panel["title"]):
                steps = panel["fieldConfig"]["defaults"]["thresholds"]["steps"]
                self.assertEqual([(s["color"], s["value"]) for s in steps],
                                 [("red", None), ("green", 1)])

    def test_panels_filter_by_the_chosen_hosts_unless_titled_all_hosts(self):
        for panel in all_panels(self.dashboard["panels"]):
            for target in panel.get("targets", []):
                expr = target["expr"]
                if expr.startswith("vigilon:threshold:"):
                    continue  # the rules' thresholds, the same for every host
                with self.subTest(panel["title"], expr=expr):
                    if "(all hosts)" in panel["title"]:
                        self.assertNotIn("$instance", expr)
                    else:
                        self.assertIn('instance=~"$instance"', expr)

    def test_the_name_reader_finds_names_and_only_names(self):
        cases = [
            ('sum by (ip_address) (increase(a_total{instance=~"$instance"}[5m]))', {"a_total"}),
            ("rate(x[1m]) / on (instance) group_left (version) y", {"x", "y"}),
            ('topk(10, b) or c{label="sum(d)"} offset 5m', {"b", "c"}),
            ("time() - process_start_time_seconds > 3600", {"process_start_time_seconds"}),
            ("level:metric:op >= 2 and bool 1e3", {"level:metric:op"}),
        ]
        for expr, names in cases:
            with self.subTest(expr):
                self.assertEqual(names_in(expr), names)


if __name__ == "__main__":
    unittest.main()
