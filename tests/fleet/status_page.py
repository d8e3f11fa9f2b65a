#!/usr/bin/python3
"""orvel-fleet's status page as a headless browser reads it: a row for every
unit, with its state, and the building and room shown as typed (escaped, never
markup, so no script either).

usage: status_page.py sim=PATH fleet=PATH chromium=PATH
"""

import html.parser
import os
import signal
import subprocess
import tempfile

import fleetrig
from fleetrig import Failure, check, sample, wait_for


class Rows(html.parser.HTMLParser):
    """The cells' texts of every table row with an id, by that id."""

    def __init__(self):
        super().__init__()
        self.rows = {}
        self.tags = set()
        self._row = None
        self._cell = None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "tr" and dict(attrs).get("id"):
            self._row = dict(attrs)["id"]
            self.rows[self._row] = []
        elif tag in ("td", "th") and self._row is not None:
            self._cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._row is not None and self._cell is not None:
            self.rows[self._row].append("".join(self._cell).strip())
            self._cell = None
        elif tag == "tr":
            self._row = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)


def dump_dom(rig, url):
    """The page's DOM after loading, from headless chromium in a profile of its own; its processes
    (it starts several) end with it."""
    profile = tempfile.mkdtemp(prefix="chromium-", dir=rig.directory)
    arguments = [rig.programs["chromium"], "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}", "--dump-dom", url]
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=rig.env,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise Failure("chromium did not finish within 120 s")
    finally:
        # Whatever it left behind in its own session.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    check(process.returncode == 0, f"chromium exited {process.returncode}: {err.decode(errors='replace')[-2000:]}")
    return out.decode("utf-8")


def test(rig):
    sim = fleetrig.Simulator(rig, 4, faults=["2:silent", "3:condition=8", "4:standby"])
    units = [
        {"id": "b12-101", "port": sim.addresses[0], "building": "B12", "room": "101", "rated_lamp_hours": 4000},
        {"id": "b12-102", "port": sim.addresses[1], "building": "B12", "room": "102"},
        {"id": "b12-103", "port": sim.addresses[2], "building": "<b>B12</b>", "room": "Aula \"Magna\" & 'co'"},
        {"id": "b12-104", "port": sim.addresses[3], "building": "B12", "room": "<script>x()</script>"},
    ]
    fleet = fleetrig.Fleet(rig, units, {"status": "1s", "lamp": "2s", "reply_timeout": "1s",
                                        "gap": "20ms", "max_backoff": "2s"})
    fleet.start()

    def settled():
        s = fleetrig.parse_metrics(fleet.metrics())
        return (sample(s, "orvel_up", unit="b12-101") == 1 and sample(s, "orvel_up", unit="b12-102") == 0
                and sample(s, "orvel_power_state", unit="b12-101", state="on") == 1
                and sample(s, "orvel_condition", unit="b12-103", condition="normal") == 0
                and sample(s, "orvel_power_state", unit="b12-104", state="standby") == 1
                # The silent unit is down from the start; its first cycle ends after its retry.
                and b"not yet polled" not in fleetrig.http_get(fleet.url + "/")[2])

    wait_for("every unit polled", settled, 30)
    dom = dump_dom(rig, fleet.url + "/")
    page = Rows()
    page.feed(dom)

    # Unit, Building, Room, Up, Power, Condition, ...
    expected = {
        "b12-101": ("B12", "101", "up", "on"),
        "b12-102": ("B12", "102", "DOWN", None),
        "b12-103": ("<b>B12</b>", "Aula \"Magna\" & 'co'", "up", "on"),
        "b12-104": ("B12", "<script>x()</script>", "up", "standby"),
    }
    for unit, (building, room, up, power) in expected.items():
        row = page.rows.get("unit-" + unit)
        check(row is not None, f"no row for {unit} in the page (rows: {sorted(page.rows)})")
        check(row[0] == unit and row[1] == building and row[2] == room,
              f"{unit}'s row shows its id, building and room as typed: {row[:3]}")
        check(row[3] == up, f"{unit} should be {up!r} on the page, not {row[3]!r}")
        if power:
            check(row[4] == power, f"{unit}'s power should be {power!r} on the page, not {row[4]!r}")
    check(page.rows["unit-b12-103"][5] not in ("", "normal", "unknown"),
          f"b12-103's fault is on the page: {page.rows['unit-b12-103']}")
    check(page.rows["unit-b12-101"][5] == "normal", f"b12-101's condition: {page.rows['unit-b12-101']}")
    check("script" not in page.tags and "b" not in page.tags, f"text from the configuration became markup: {page.tags}")
    check(len(page.rows) == len(units), f"one row per unit: {sorted(page.rows)}")
    fleet.stop()


if __name__ == "__main__":
    fleetrig.run(test, ["sim", "fleet", "chromium"])
