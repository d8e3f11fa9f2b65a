# Shared by ./run and ./test: install what is missing, then configure and build.
# Sourced, not run.

# orvel-fleet reads its configuration with Debian's YAML library.
ORVEL_PACKAGES=(g++ cmake make qt6-base-dev qt6-serialport-dev libgl-dev libxcb1-dev fonts-ipafont-gothic
    libyaml-cpp-dev)
# The tests that depend on a window manager run on a private X server with
# openbox; the install test checks the desktop entry and the Debian package;
# the fuzz targets need clang and its libFuzzer runtime; the network-port
# tests run against a real serial-device server, ser2net; the walk over the
# accessibility bus needs the bus, its registry and its Python client; the
# fleet exporter is scraped by a real Prometheus server (whose promtool checks
# the shipped examples) and its status page read in a headless browser.
ORVEL_TEST_PACKAGES=(xvfb openbox x11-utils desktop-file-utils clang libclang-rt-14-dev ser2net
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0 prometheus chromium)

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

# orvel_configure <build folder> <build type> [cmake options...]: once, when the folder is new.
orvel_configure() {
    local dir=$1 type=$2
    shift 2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    fi
}

# orvel_build <build folder> <build type> [cmake options...]: configures, then builds everything.
orvel_build() {
    orvel_configure "$@"
    cmake --build "$1" --parallel "$(nproc)"
}

# orvel_build_targets <build folder> <build type> <target...>: configures, then builds only the targets named.
orvel_build_targets() {
    local dir=$1 type=$2
    shift 2
    orvel_configure "$dir" "$type"
    cmake --build "$dir" --parallel "$(nproc)" --target "$@"
}
