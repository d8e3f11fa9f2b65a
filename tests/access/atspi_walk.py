#!/usr/bin/env python3
"""The panel as a screen reader meets it, over the accessibility bus (AT-SPI).

Starts the projector simulator and the panel (on the X server and session bus
that run-on-accessibility-bus.sh provides), walks the accessibility tree of the
main window, the port dialog and the Command List, and checks every control's
role, name and description against tests/access/controls.tsv. Then presses
"Power Status" through the bus and reads the answer from the displays, and
checks that a new status text and the no-reply marker reach the bus as events
while the focus stays where it was.

Usage: atspi_walk.py PANEL SIMULATOR TABLE
"""

import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# How the bridge of the panel's toolkit reports its roles on the bus.
ROLES = {
    "Window": "frame",
    "Dialog": "dialog",
    "Grouping": "panel",
    "Button": "push button",
    "RadioButton": "radio button",
    "StaticText": "label",
    "ComboBox": "combo box",
    "EditableText": "text",
    "Client": "filler",
    "Notification": "notification",
}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            window, control, role, name, description = line.split("\t")
            rows.append((window, control, role, name, "" if description == "-" else description))
    return rows


def pump(seconds):
    """Lets bus events arrive for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def wait_for(what, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        pump(0.05)
    return what()


def descendants(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is None:
            continue
        yield child
        yield from descendants(child)


def describe(node):
    try:
        return node.get_role_name(), node.get_name() or "", node.get_description() or ""
    except GLib.Error:
        return None


def panel_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def top_window(app, title):
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is not None and (window.get_name() or "").strip() == title.strip():
            return window
    return None


def find(window, role, name=None, description=None):
    for node in descendants(window):
        seen = describe(node)
        if seen is None:
            continue
        if seen[0] == role and (name is None or seen[1] == name) and (
            description is None or seen[2] == description
        ):
            return node
    return None


def press(node):
    action = node.get_action_iface()
    if action is None:
        fail(f"{node.get_name()!r} offers no action")
        return
    action.do_action(0)


def check_window(window, rows, label):
    """Every row of the window's table has its control, by role, name and description."""
    own = [r for r in rows if r[1] == r[0]]
    for _, _, role, name, description in own:
        seen = describe(window)
        expected = (ROLES[role], name, description)
        if seen != expected:
            fail(f"{label} window: {seen} != {expected}")
    nodes = [describe(n) for n in descendants(window)]
    for _, control, role, name, description in rows:
        if control == rows[0][0]:
            continue
        matches = [
            n
            for n in nodes
            if n
            and n[0] == ROLES[role]
            and (name == "=text" or name.startswith("=value ") or n[1] == name)
            and (description == "=tooltip" or n[2] == description)
        ]
        if not matches:
            alike = [n for n in nodes if n and n[0] == ROLES[role]]
            fail(f"{label} {control}: no {ROLES[role]} named {name!r} described {description!r} among {alike}")


def main():
    panel, simulator, table = sys.argv[1:4]
    rows = read_table(table)

    Atspi.init()
    heard = []

    def on_event(event):
        try:
            source = event.source
            heard.append((event.type, source.get_name() or "", source.get_description() or "",
                          source.get_role_name(), event.detail1))
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:property-change:accessible-name", "object:text-changed", "object:state-changed",
                 "object:announcement", "focus:", "object:"):
        listener.register(kind)

    store = tempfile.mkdtemp(prefix="orvel-atspi-")
    env = dict(os.environ, XDG_CONFIG_HOME=store, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_QPA_PLATFORM="xcb")
    log = open(os.path.join(store, "simulator.log"), "w+")
    sim = subprocess.Popen([simulator, "--store", "1"], env=env, stdout=log, stderr=subprocess.STDOUT)
    app_proc = None
    try:
        if not wait_for(lambda: os.path.getsize(log.name) > 0, 10):
            fail("the simulator did not start")
            return 1
        with open(os.path.join(store, "ORVEL", "ORVEL.conf"), "a") as conf:
            conf.write("\n[StartUP]\nComPort=1\n")
        app_proc = subprocess.Popen([panel], env=env)

        app = wait_for(lambda: panel_app(app_proc.pid))
        if app is None:
            fail("the panel never appeared on the accessibility bus")
            return 1
        main_title = next(r[3] for r in rows if r[0] == r[1] == "Form1")
        form1 = wait_for(lambda: top_window(app, main_title))
        if form1 is None:
            fail("no main window on the bus")
            return 1
        check_window(form1, [r for r in rows if r[0] == "Form1"], "main window")

        # The first focus is POWER "On".
        on = find(form1, "push button", "On", "Power on")
        if on is None or not on.get_state_set().contains(Atspi.StateType.FOCUSED):
            fail("POWER On does not have the focus at start")

        # A query pressed through the bus; the displays' names are what they show.
        heard.clear()
        rxd = find(form1, "label", None, "Received (RxD)")
        status = find(form1, "label", None, "Status display")
        txd = find(form1, "label", None, "Sent (TxD)")
        press(find(form1, "push button", "Power Status"))
        # The displays are cleared 1.2 s after the send: read them as they change.
        if not wait_for(lambda: txd.get_name() == " P O W R ? ? ? ?  [CR] "):
            fail(f"TxD reads {txd.get_name()!r}")
        if not wait_for(lambda: rxd.get_name() == " _ _ _ 1  [CR] "):
            fail(f"RxD reads {rxd.get_name()!r}")
        if not wait_for(lambda: status.get_name() == " Power ON"):
            fail(f"the status display reads {status.get_name()!r}")
        text = status.get_text_iface()
        if text is not None and text.get_text(0, -1) != " Power ON":
            fail(f"the status display's text is {text.get_text(0, -1)!r}")
        told = wait_for(lambda: [h for h in heard if h[2] == "Status display" and h[1] == " Power ON"])
        if not told:
            fail(f"no event told the new status; heard {heard}")
        # Announced: a notification appears with the status text, as a reader presents one.
        shown = wait_for(lambda: [h for h in heard if h[0] == "object:state-changed:showing" and h[3] ==
                                  "notification" and h[1] == "Power ON" and h[4] == 1])
        if not shown:
            fail(f"the new status was not announced; heard {[h for h in heard if h[3] == 'notification']}")
        if on is not None and not on.get_state_set().contains(Atspi.StateType.FOCUSED):
            fail("the focus moved away from POWER On")
        print("events for the status display:",
              sorted({h[0] for h in heard if h[2] == "Status display"}), flush=True)
        print("events for the announcement:", sorted({h[0] for h in heard if h[3] == "notification"}),
              flush=True)

        # The Command List, then the port dialog, from their buttons.
        press(find(form1, "push button", "Command Table"))
        title3 = next(r[3] for r in rows if r[0] == r[1] == "Form3")
        form3 = wait_for(lambda: top_window(app, title3))
        if form3 is None:
            fail("no Command List on the bus")
        else:
            check_window(form3, [r for r in rows if r[0] == "Form3"], "Command List")
            press(find(form3, "push button", "CLOSE"))

        press(find(form1, "push button", "COM"))
        title2 = next(r[3] for r in rows if r[0] == r[1] == "Form2")
        form2 = wait_for(lambda: top_window(app, title2))
        if form2 is None:
            fail("no port dialog on the bus")
        else:
            check_window(form2, [r for r in rows if r[0] == "Form2"], "port dialog")
    finally:
        for proc in (app_proc, sim):
            if proc is not None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        listener.deregister("object:")
    print(f"{len(failures)} failures", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
