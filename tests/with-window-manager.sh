#!/usr/bin/env bash
# Runs a command on a private X server of 1280 x 1024 pixels (19200 x 15360
# twips; ORVEL_SCREEN=1024x768 gives another size) whose windows openbox
# manages, as a desktop would: window frames, placement, activation. Used for
# the tests that depend on a window manager.
set -u
dir=$(mktemp -d)
xvfb= openbox=
stop() {
    [ -n "$openbox" ] && kill "$openbox" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    xvfb= openbox=
}
trap 'stop; rm -rf "$dir"' EXIT

# One try at a server with its window manager; false, with what went wrong in
# $dir/why, when either does not come up.
start() {
    rm -f "$dir/display"
    Xvfb -displayfd 3 -screen 0 "${ORVEL_SCREEN:-1280x1024}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
    xvfb=$!
    for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.02; done
    [ -s "$dir/display" ] || { { echo "Xvfb did not start:"; cat "$dir/xvfb.log"; } >"$dir/why"; return 1; }
    export DISPLAY=":$(head -n1 "$dir/display")"
    # Servers started at the same moment by parallel tests can contend for one display
    # number; the server is ours once a client gets through to it.
    for _ in $(seq 250); do xprop -root >/dev/null 2>&1 && break; sleep 0.02; done
    xprop -root >/dev/null 2>&1 ||
        { { echo "Xvfb on $DISPLAY takes no clients:"; cat "$dir/xvfb.log"; } >"$dir/why"; return 1; }
    # A server that lost the display number to another one has ended, and the client that got
    # through spoke to the other, which may end with its own test at any moment.
    kill -0 "$xvfb" 2>/dev/null ||
        { { echo "Xvfb on $DISPLAY ended; another server holds it:"; cat "$dir/xvfb.log"; } >"$dir/why"; return 1; }

    HOME="$dir" openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    openbox=$!
    # The window manager is ready once it has announced itself on the root window.
    for _ in $(seq 250); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.02
    done
    { echo "openbox did not start on $DISPLAY:"; cat "$dir/openbox.log" "$dir/xvfb.log"; } >"$dir/why"
    return 1
}

for attempt in 1 2 3; do
    start && break
    stop
    [ "$attempt" = 3 ] && { cat "$dir/why" >&2; exit 1; }
    echo "with-window-manager.sh: starting again ($(head -n1 "$dir/why"))" >&2
    sleep 0.$((RANDOM % 5 + 1))
done

# A test may hold the window manager up (SIGSTOP) to play one that answers late.
ORVEL_WINDOW_MANAGER_PID=$openbox QT_QPA_PLATFORM=xcb "$@"
