#!/usr/bin/python3
"""promtool check metrics on real scrapes of orvel-fleet: /metrics and /probe
while it serves, and the output of --once, with units up, silent and in fault,
and building and room names that the text format must escape.

usage: metrics_lint.py sim=PATH fleet=PATH promtool=PATH
"""

import subprocess

import fleetrig
from fleetrig import check, http_get, sample, wait_for

# Typed by people: a quote, a backslash, a line feed, and letters beyond ASCII.
AWKWARD_ROOM = 'Aula "Magna" \\ balcony\nrow 2 \u00e9\u00e8'


def lint(rig, what, text):
    """promtool's findings on one exposition: none, and a clean exit."""
    result = subprocess.run([rig.programs["promtool"], "check", "metrics"], input=text.encode("utf-8"),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    findings = result.stdout.decode("utf-8", "replace").strip()
    check(result.returncode == 0 and not findings,
          f"promtool check metrics on {what} (exit {result.returncode}):\n{findings}")


def histograms_whole(samples):
    """Each unit's reply-time buckets never fall, and the +Inf bucket is the count."""
    by_unit = {}
    for (name, labels), value in samples.items():
        labels = dict(labels)
        if name == "orvel_command_duration_seconds_bucket":
            by_unit.setdefault(labels["unit"], []).append((float(labels["le"]), value))
    check(by_unit, "no reply-time histogram in /metrics")
    for unit, buckets in by_unit.items():
        values = [value for _, value in sorted(buckets)]
        check(values == sorted(values), f"{unit}'s buckets fall somewhere: {sorted(buckets)}")
        count = sample(samples, "orvel_command_duration_seconds_count", unit=unit)
        check(values[-1] == count, f"{unit}: the +Inf bucket {values[-1]} is not the count {count}")


def test(rig):
    sim = fleetrig.Simulator(rig, 4, faults=["2:silent", "3:condition=9", "4:standby"])
    units = [
        {"id": "b12-101", "port": sim.addresses[0], "building": "B12", "room": AWKWARD_ROOM,
         "rated_lamp_hours": 4000},
        {"id": "b12-102", "port": sim.addresses[1], "building": "B12", "room": "102"},
        {"id": "b12-103", "port": sim.addresses[2], "building": "<B12>", "room": "103", "hold": True},
        {"id": "b12-104", "port": sim.addresses[3]},
    ]
    fleet = fleetrig.Fleet(rig, units, {"status": "1s", "lamp": "2s", "reply_timeout": "1s",
                                        "gap": "20ms", "max_backoff": "2s"})

    # --once: every unit polled once, the metrics on standard output, 1 since one unit is silent.
    status, text = fleet.once()
    check(status == 1, f"--once with a silent unit exits {status}, not 1")
    lint(rig, "the output of --once", text)
    samples = fleetrig.parse_metrics(text)
    check(sample(samples, "orvel_up", unit="b12-101") == 1 and sample(samples, "orvel_up", unit="b12-102") == 0,
          "--once: b12-101 up and b12-102 down")

    # Every unit answering: --once exits 0. Its units are a simulator's of their own: on the
    # first one's ports, a connection of the --once that just ended was seen (2 runs in 40,
    # under the sanitizers on a loaded machine) to end the next one's, which is followed apart.
    fresh = fleetrig.Simulator(rig, 2)
    answering_units = [dict(units[0], port=fresh.addresses[0]), dict(units[2], port=fresh.addresses[1])]
    answering = fleetrig.Fleet(rig, answering_units, {"reply_timeout": "1s"}, name="answering.yaml")
    status, text = answering.once()
    check(status == 0, f"--once with every unit answering exits {status}, not 0")
    lint(rig, "the output of --once, every unit answering", text)

    fleet.start()

    def polled():
        s = fleetrig.parse_metrics(fleet.metrics())
        return (sample(s, "orvel_up", unit="b12-101") == 1 and sample(s, "orvel_up", unit="b12-103") == 1
                and sample(s, "orvel_lamp_used_seconds", unit="b12-101") is not None
                and sample(s, "orvel_condition", unit="b12-103", condition="normal") == 0
                and sample(s, "orvel_power_state", unit="b12-104", state="standby") == 1) and s

    samples = wait_for("every unit polled and its lamp read", polled, 30)
    status, headers, body = http_get(fleet.url + "/metrics")
    check(status == 200 and headers.get("Content-Type", "").startswith("text/plain; version=0.0.4"),
          f"/metrics: {status}, {headers.get('Content-Type')}")
    text = body.decode("utf-8")
    lint(rig, "/metrics", text)
    histograms_whole(fleetrig.parse_metrics(text))
    info = [key for key in samples if key[0] == "orvel_unit_info" and ("unit", "b12-101") in key[1]]
    check(len(info) == 1 and ("room", AWKWARD_ROOM) in info[0][1],
          f"the room comes back from the exposition as typed: {info}")

    status, headers, body = http_get(fleet.url + "/probe?target=b12-103")
    check(status == 200, f"/probe of a known unit answered {status}")
    check(headers.get("Content-Type", "").startswith("text/plain; version=0.0.4"),
          f"/probe's content type: {headers.get('Content-Type')}")
    lint(rig, "/probe?target=b12-103", body.decode("utf-8"))
    probe = fleetrig.parse_metrics(body.decode("utf-8"))
    check({dict(labels).get("unit") for _, labels in probe} == {"b12-103"},
          "/probe gives the one unit asked for")
    check(http_get(fleet.url + "/probe?target=nobody")[0] == 404, "/probe of an unknown unit is 404")
    fleet.stop()


if __name__ == "__main__":
    fleetrig.run(test, ["sim", "fleet", "promtool"])
