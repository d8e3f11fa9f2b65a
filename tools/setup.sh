# Shared by ./run and ./test: install what is missing, then configure and build.
# Sourced, not run.

# orvel-fleet reads its configuration with Debian's YAML library; lld links the
# programs (above all the many test programs) in a fraction of the default linker's time.
ORVEL_PACKAGES=(g++ cmake ninja-build lld qt6-base-dev qt6-serialport-dev libgl-dev libxcb1-dev fonts-ipafont-gothic
    libyaml-cpp-dev)
# The tests that depend on a window manager run on a private X server with
# openbox; the install test checks the desktop entry and the Debian package;
# the fuzz targets need clang and its libFuzzer runtime; the network-port
# tests run against a real serial-device server, ser2net; the walk over the
# accessibility bus needs the bus, its registry and its Python client; the
# fleet exporter is scraped by a real Prometheus server (whose promtool checks
# the shipped examples) and its status page read in a headless browser;
# the name-service wrapper, preloaded, lets a test resolve host names in other
# letters than ASCII to loopback from a hosts file of its own, without /etc/hosts.
ORVEL_TEST_PACKAGES=(xvfb openbox x11-utils desktop-file-utils clang libclang-rt-14-dev ser2net
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0 prometheus chromium libnss-wrapper)

# orvel_install_missing [package...]: the panel's packages, and any named here.
orvel_install_missing() {
    local missing=()
    local package
    for package in "${ORVEL_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# The sanitizer build is optimised a little: its tests and fuzz targets run much
# faster than at -O0, and it compiles faster than at -O2.
ORVEL_SANITIZE_BUILD_TYPE=Sanitize
# The build that ./run and ./test share keeps line tables (-g1) rather than full debug
# information: a backtrace still names every function, file and line, and each file
# compiles in about two thirds of the time. Reconfigure with -g for a debugger's every variable.
ORVEL_BUILD_FLAGS=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# orvel_configure <build folder> <build type> [cmake options...]: once, when the folder is new.
# Ninja where it is installed (it is in the packages above); a folder made
# earlier with Make keeps its generator.
orvel_configure() {
    local dir=$1 type=$2
    shift 2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        local generator=()
        command -v ninja >/dev/null && generator=(-G Ninja)
        cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" "${ORVEL_BUILD_FLAGS[@]}" "$@" >/dev/null
    fi
}

# orvel_build <build folder> <build type> [cmake options...]: configures, then builds everything.
orvel_build() {
    orvel_configure "$@"
    cmake --build "$1" --parallel "$(nproc)"
}

# orvel_ctest <build folder> [ctest options...]: the tests of that build. Most tests
# wait on timers and a line rather than on the processor, so four run to a core.
orvel_ctest() {
    local dir=$1
    shift
    (cd "$dir" && ctest --output-on-failure --parallel "$((4 * $(nproc)))" "$@")
}

# orvel_ctest_display <build folder>: the tests on a private X server, apart, one to a core.
orvel_ctest_display() {
    (cd "$1" && ctest --output-on-failure --parallel "$(nproc)" -L display)
}

# orvel_fuzz <build folder>: each fuzz target for its few seconds, one to a core, at a
# lower priority than the tests that may run beside them.
orvel_fuzz() {
    (cd "$1" && nice -n 10 ctest --output-on-failure --parallel "$(nproc)" -L fuzz)
}

# orvel_stage <name> <command...>: runs the command and notes how long it took.
ORVEL_STAGES=()
orvel_stage() {
    local name=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    ORVEL_STAGES+=("$(printf '%-48s %4d s%s' "$name" "$((SECONDS - start))" \
        "$([ $status -eq 0 ] || echo "   (failed: exit $status)")")")
    return $status
}

# orvel_stage_start <name> <command...>: runs the command in the background, its
# output kept apart; orvel_stage_wait then prints that output and notes the time.
orvel_stage_start() {
    ORVEL_BACKGROUND_NAME=$1
    shift
    ORVEL_BACKGROUND_LOG=$(mktemp)
    ORVEL_BACKGROUND_START=$SECONDS
    "$@" >"$ORVEL_BACKGROUND_LOG" 2>&1 &
    ORVEL_BACKGROUND_PID=$!
}
orvel_stage_wait() {
    local status=0
    wait "$ORVEL_BACKGROUND_PID" || status=$?
    local took=$((SECONDS - ORVEL_BACKGROUND_START))
    echo "== $ORVEL_BACKGROUND_NAME"
    cat "$ORVEL_BACKGROUND_LOG"
    rm -f "$ORVEL_BACKGROUND_LOG"
    ORVEL_STAGES+=("$(printf '%-48s %4d s%s' "$ORVEL_BACKGROUND_NAME" "$took" \
        "$([ $status -eq 0 ] || echo "   (failed: exit $status)")")")
    return $status
}

# orvel_stage_report_on_exit: at the end, whether or not every stage passed, what each took.
orvel_stage_report_on_exit() {
    trap 'orvel_stage_stop_background; orvel_stage_report' EXIT
}
orvel_stage_stop_background() {
    if [ -n "${ORVEL_BACKGROUND_PID:-}" ] && kill -0 "$ORVEL_BACKGROUND_PID" 2>/dev/null; then
        pkill -P "$ORVEL_BACKGROUND_PID" 2>/dev/null || true
        kill "$ORVEL_BACKGROUND_PID" 2>/dev/null || true
    fi
}
orvel_stage_report() {
    [ ${#ORVEL_STAGES[@]} -eq 0 ] && return 0
    echo
    echo "== time taken"
    printf '%s\n' "${ORVEL_STAGES[@]}"
    printf "%-48s %4d s\n" "${1:-all}" "$SECONDS"
}

# orvel_build_targets <build folder> <build type> <target...>: configures, then builds only the targets named.
orvel_build_targets() {
    local dir=$1 type=$2
    shift 2
    orvel_configure "$dir" "$type"
    cmake --build "$dir" --parallel "$(nproc)" --target "$@"
}
