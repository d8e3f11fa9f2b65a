#!/usr/bin/python3
"""Debian's Prometheus server scrapes orvel-fleet on loopback every second and
evaluates the shipped alert rules, their windows shortened to seconds.

Five simulated units: three on loopback TCP ports, one silent from the start,
and one on a pseudo-terminal behind ser2net's RFC 2217 port. Prometheus must
see every unit's orvel_up; silencing a unit at run time fires its
OrvelUnitUnreachable, and letting it answer again clears it; a fault condition
fires OrvelUnitFault; stopping the exporter fires OrvelFleetExporterDown.

usage: prometheus_alerts.py sim=PATH fleet=PATH prometheus=PATH promtool=PATH ser2net=PATH rules=PATH
"""

import json
import os
import subprocess
import urllib.parse

import fleetrig
from fleetrig import check, http_get, wait_for

# The shipped rules with their windows and waits in seconds rather than minutes
# (one scrape a second). Each replacement must find its text, so that a change
# of the shipped rules cannot leave this test checking something else.
SHORTER = [
    ("avg_over_time(orvel_up[15m])", "avg_over_time(orvel_up[8s])"),
    ("and orvel_up offset 15m", "and orvel_up offset 8s"),
    ("for: 5m", "for: 2s"),
    ("for: 2m", "for: 2s"),
]


def shortened_rules(shipped, into):
    with open(shipped) as source:
        text = source.read()
    for old, new in SHORTER:
        check(text.count(old) == 1, f"the shipped rules hold {text.count(old)} times {old!r}, not once")
        text = text.replace(old, new)
    with open(into, "w") as out:
        out.write(text)


class Prometheus:
    def __init__(self, rig, fleet_port, rules):
        self.port = fleetrig.free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        config = os.path.join(rig.directory, "prometheus.yml")
        with open(config, "w") as out:
            out.write(f"global:\n"
                      f"  scrape_interval: 1s\n"
                      f"  scrape_timeout: 1s\n"
                      f"  evaluation_interval: 1s\n"
                      f"rule_files:\n"
                      f"  - {rules}\n"
                      f"scrape_configs:\n"
                      f"  - job_name: orvel-fleet\n"
                      f"    static_configs:\n"
                      f"      - targets: ['127.0.0.1:{fleet_port}']\n")
        result = subprocess.run([rig.programs["promtool"], "check", "config", config],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        check(result.returncode == 0, "promtool check config: " + result.stdout.decode())
        self.log = open(os.path.join(rig.directory, "prometheus.log"), "wb")
        self.process = rig.start([rig.programs["prometheus"], f"--config.file={config}",
                                  f"--storage.tsdb.path={os.path.join(rig.directory, 'tsdb')}",
                                  f"--web.listen-address=127.0.0.1:{self.port}",
                                  "--log.level=warn"],
                                 stdout=self.log, stderr=subprocess.STDOUT)
        rig.logs.append(self.log.name)
        wait_for("Prometheus ready", lambda: http_get(self.url + "/-/ready", 1)[0] == 200, 60, 0.5)

    def api(self, path, **query):
        url = f"{self.url}/api/v1/{path}"
        if query:
            url += "?" + urllib.parse.urlencode(query)
        status, _, body = http_get(url)
        check(status == 200, f"{path}: {status} {body[:200]!r}")
        answer = json.loads(body)
        check(answer.get("status") == "success", f"{path}: {answer}")
        return answer["data"]

    def up_by_unit(self):
        return {r["metric"]["unit"]: r["value"][1] for r in self.api("query", query="orvel_up")["result"]}

    def firing(self, alertname):
        """{unit (or instance): labels} of the alerts of that name that fire now."""
        out = {}
        for alert in self.api("alerts")["alerts"]:
            labels = alert["labels"]
            if labels.get("alertname") == alertname and alert["state"] == "firing":
                out[labels.get("unit", labels.get("instance"))] = labels
        return out


def test(rig):
    rules = os.path.join(rig.directory, "orvel-fleet.rules.yml")
    shortened_rules(rig.programs["rules"], rules)

    tcp = fleetrig.Simulator(rig, 4, faults=["4:silent"])
    pty = fleetrig.Simulator(rig, 1, listen=False)
    ser2net = fleetrig.Ser2Net(rig, pty.addresses[0])
    units = [
        {"id": "tcp-1", "port": tcp.addresses[0], "building": "B12", "room": "101", "hold": True},
        {"id": "tcp-2", "port": tcp.addresses[1], "building": "B12", "room": "102"},
        {"id": "tcp-3", "port": tcp.addresses[2], "building": "B12", "room": "103", "rated_lamp_hours": 4000},
        {"id": "silent-4", "port": tcp.addresses[3], "building": "B12", "room": "104"},
        {"id": "rfc2217-5", "port": ser2net.address, "building": "Main hall", "room": "Aula \"Magna\""},
    ]
    fleet = fleetrig.Fleet(rig, units, {"status": "1s", "lamp": "5s", "reply_timeout": "1s",
                                        "gap": "20ms", "max_backoff": "2s"})
    fleet.start()
    prometheus = Prometheus(rig, fleet.port, rules)

    # Every unit's orvel_up, as Prometheus has it: the silent unit down, the others up.
    expected = {"tcp-1": "1", "tcp-2": "1", "tcp-3": "1", "silent-4": "0", "rfc2217-5": "1"}
    wait_for(f"Prometheus sees orvel_up {expected}", lambda: prometheus.up_by_unit() == expected, 60)
    targets = prometheus.api("targets")["activeTargets"]
    check(len(targets) == 1 and targets[0]["health"] == "up", f"the exporter's target: {targets}")

    # The unit silent from the start: unreachable once Prometheus has known it for the whole window.
    wait_for("OrvelUnitUnreachable fires for silent-4",
             lambda: set(prometheus.firing("OrvelUnitUnreachable")) == {"silent-4"}, 60)
    labels = prometheus.firing("OrvelUnitUnreachable")["silent-4"]
    check(labels.get("building") == "B12" and labels.get("room") == "104",
          f"the alert carries the unit's building and room: {labels}")

    # Silencing a unit at run time fires its alert; the others stay quiet.
    tcp.control("2:silent")
    wait_for("OrvelUnitUnreachable fires for tcp-2 once it is silent",
             lambda: set(prometheus.firing("OrvelUnitUnreachable")) == {"silent-4", "tcp-2"}, 60)
    # Answering again clears it.
    tcp.control("2:silent=off")
    wait_for("OrvelUnitUnreachable clears for tcp-2 once it answers",
             lambda: set(prometheus.firing("OrvelUnitUnreachable")) == {"silent-4"}, 60)
    check(prometheus.up_by_unit()["tcp-2"] == "1", "tcp-2 is up again")

    # A fault condition held for the (shortened) wait fires with its name, and ends with it.
    tcp.control("3:condition=4")
    faults = wait_for("OrvelUnitFault fires for tcp-3", lambda: prometheus.firing("OrvelUnitFault"), 60)
    check(set(faults) == {"tcp-3"} and faults["tcp-3"].get("condition") == "cover_open",
          f"the fault alert names the cover open: {faults}")
    tcp.control("3:condition=0")
    wait_for("OrvelUnitFault ends for tcp-3", lambda: not prometheus.firing("OrvelUnitFault"), 60)

    # The exporter gone: its own alert.
    fleet.stop()
    wait_for("OrvelFleetExporterDown fires",
             lambda: set(prometheus.firing("OrvelFleetExporterDown")) == {f"127.0.0.1:{fleet.port}"}, 60)


if __name__ == "__main__":
    fleetrig.run(test, ["sim", "fleet", "prometheus", "promtool", "ser2net", "rules"])
