#!/usr/bin/env bash
# Runs a command on a private X server of 1280 x 1024 pixels (19200 x 15360
# twips; ORVEL_SCREEN=1024x768 gives another size) whose windows openbox
# manages, as a desktop would: window frames, placement, activation. Used for
# the tests that depend on a window manager.
set -u
dir=$(mktemp -d)
xvfb= openbox=
cleanup() {
    [ -n "$openbox" ] && kill "$openbox" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${ORVEL_SCREEN:-1280x1024}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.02; done
[ -s "$dir/display" ] || { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"

HOME="$dir" openbox --sm-disable >"$dir/openbox.log" 2>&1 &
openbox=$!
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 250); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.02
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { echo "openbox did not start:" >&2; cat "$dir/openbox.log" >&2; exit 1; }

QT_QPA_PLATFORM=xcb "$@"
