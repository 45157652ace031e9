"""Runs scenarios on a target and returns, per scenario, what it did and every line the
daemons wrote meanwhile. The deployment tests call it with their own booted systems:

    from target import NsenterTarget
    import driver
    for result in driver.each(NsenterTarget(pid), ["ssh-password-wrong-once"]):
        ...  # result.action["address"], result.records[i]["message"]; the next scenario
             # runs once this block asks for it
"""

from dataclasses import dataclass

import lab as lab_module
from capture import Window
from scenarios import SCENARIOS

# The Debian releases the scenarios run on: the corpus's name for each, and its code name.
RELEASES = {"debian11": "bullseye", "debian12": "bookworm", "debian13": "trixie"}


@dataclass
class Result:
    scenario: object  # scenarios.Scenario
    action: dict      # user, address, method, attempts, outcome (see scenarios.did)
    records: list     # capture.correlate's records, in the journal's order


def select(names=None):
    """The scenarios called `names` (all when None), in their table's order."""
    if names is None:
        return list(SCENARIOS)
    known = {s.name: s for s in SCENARIOS}
    unknown = [name for name in names if name not in known]
    if unknown:
        raise KeyError(f"unknown scenarios: {', '.join(unknown)}")
    return [known[name] for name in names]


def each(target, names=None, prepare=True, hostname=None, progress=None):
    """Prepares the target (unless told not to; see lab.prepare) and runs the scenarios
    in turn, yielding each one's Result once its lines are in; the next scenario starts
    when the caller asks for it, so a caller can look at the system in between."""
    if prepare:
        lab_module.prepare(target, hostname)
    lab = lab_module.Lab(target)
    for scenario in select(names):
        if progress:
            progress(scenario.name)
        try:
            server = None if scenario.sshd is None else lab.sshd(scenario.sshd)
        except lab_module.UnsupportedSettings as refusal:
            yield Result(scenario, {"skipped": f"sshd refuses the settings: {refusal}"}, [])
            continue
        try:
            window = Window(target, scenario.name)
            try:
                action = scenario.run(lab, server)
            except lab_module.Unsupported as refusal:
                action = {"skipped": str(refusal)}
            records = window.close(quiet=scenario.quiet)
            if "skipped" in action:
                records = []
        finally:
            if server:
                server.stop()
        yield Result(scenario, action, records)


def run(target, names=None, prepare=True, hostname=None, progress=None):
    """The Results of `each`, all scenarios run."""
    return list(each(target, names, prepare, hostname, progress))
