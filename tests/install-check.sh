#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it with cpack -G DEB,
# then checks what a desktop user gets: the programs, the desktop entry
# (which desktop-file-validate accepts), the icon in every hicolor size with a
# transparent ground, and the package's dependencies.
set -euo pipefail
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$dir/prefix" >/dev/null
sizes=(16 22 24 32 48 64 128 256)
for file in bin/orvel-panel bin/orvel-script bin/orvel-fleet bin/orvel-projector-sim share/applications/orvel-panel.desktop; do
    [ -f "$dir/prefix/$file" ] || fail "not installed: $file"
done
[ -x "$dir/prefix/bin/orvel-panel" ] && [ -x "$dir/prefix/bin/orvel-projector-sim" ] || fail "programs not executable"
desktop-file-validate "$dir/prefix/share/applications/orvel-panel.desktop" || fail "desktop entry rejected"
grep -qx 'Exec=orvel-panel' "$dir/prefix/share/applications/orvel-panel.desktop" || fail "desktop entry runs something else"
# Each a PNG of its size with an alpha channel: width and height are the big-endian
# words at bytes 16 and 20, the colour type (6: RGBA) is byte 25.
for n in "${sizes[@]}"; do
    icon="$dir/prefix/share/icons/hicolor/${n}x${n}/apps/orvel-panel.png"
    [ -f "$icon" ] || fail "not installed: icon of $n x $n"
    size=$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')
    [ "$size" = "$(printf ' 0 0 %d %d 0 0 %d %d' $((n / 256)) $((n % 256)) $((n / 256)) $((n % 256)))" ] ||
        fail "icon is not $n x $n:$size"
    [ "$(od -An -tu1 -j25 -N1 "$icon" | tr -d ' ')" = 6 ] || fail "icon of $n x $n has no transparent ground"
done
# Each help text read whole first: grep -q ends at its first match, and a program still
# writing then dies of SIGPIPE, which pipefail would count as a failure.
help_has() {
    local text
    text=$("$dir/prefix/bin/$1" --help) || return 1
    grep -q -- "$2" <<<"$text"
}
help_has orvel-projector-sim '--hangup-after' || fail "simulator --help"
help_has orvel-script '--junit' || fail "orvel-script --help"
help_has orvel-fleet '--check-config' || fail "orvel-fleet --help"

(cd "$dir" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$dir/package" >/dev/null) || fail "cpack"
deb=$(ls "$dir"/package/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6serialport6 libqt6network6 libyaml-cpp qt6-qpa-plugins fonts-ipafont-gothic; do
    grep -q "$package" <<<"$depends" || fail "the package does not depend on $package: $depends"
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/orvel-panel ./usr/bin/orvel-script ./usr/bin/orvel-fleet ./usr/bin/orvel-projector-sim ./usr/share/applications/orvel-panel.desktop \
    ./usr/share/icons/hicolor/16x16/apps/orvel-panel.png ./usr/share/icons/hicolor/256x256/apps/orvel-panel.png; do
    grep -q " $file\$" <<<"$contents" || fail "not in the package: $file"
done
echo "installed and packed: $(basename "$deb")"
