#!/usr/bin/env bash
# Runs a command on a private X server with openbox (with-window-manager.sh) and
# a private session bus on which the accessibility bus is up, as on a desktop
# where it starts with the session: the toolkit's bridge only joins a bus that
# is there (or announced) when the program starts.
set -eu
if [ "${1:-}" = --inside ]; then
    shift
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
    exec "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../with-window-manager.sh" dbus-run-session -- "$here/on-accessibility-bus.sh" --inside "$@"
