#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it with cpack -G DEB,
# then checks what a desktop user gets: the two programs, the desktop entry
# (which desktop-file-validate accepts), the icon, and the package's dependencies.
set -euo pipefail
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$dir/prefix" >/dev/null
for file in bin/orvel-panel bin/orvel-script bin/orvel-projector-sim share/applications/orvel-panel.desktop \
    share/icons/hicolor/32x32/apps/orvel-panel.png; do
    [ -f "$dir/prefix/$file" ] || fail "not installed: $file"
done
[ -x "$dir/prefix/bin/orvel-panel" ] && [ -x "$dir/prefix/bin/orvel-projector-sim" ] || fail "programs not executable"
desktop-file-validate "$dir/prefix/share/applications/orvel-panel.desktop" || fail "desktop entry rejected"
grep -qx 'Exec=orvel-panel' "$dir/prefix/share/applications/orvel-panel.desktop" || fail "desktop entry runs something else"
# A PNG of 32 x 32: width and height are the big-endian words at bytes 16 and 20.
size=$(od -An -tu1 -j16 -N8 "$dir/prefix/share/icons/hicolor/32x32/apps/orvel-panel.png" | tr -s ' ')
[ "$size" = " 0 0 0 32 0 0 0 32" ] || fail "icon is not 32 x 32:$size"
"$dir/prefix/bin/orvel-projector-sim" --help | grep -q -- '--hangup-after' || fail "simulator --help"
"$dir/prefix/bin/orvel-script" --help | grep -q -- '--junit' || fail "orvel-script --help"

(cd "$dir" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$dir/package" >/dev/null) || fail "cpack"
deb=$(ls "$dir"/package/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6serialport6 qt6-qpa-plugins fonts-ipafont-gothic; do
    grep -q "$package" <<<"$depends" || fail "the package does not depend on $package: $depends"
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/orvel-panel ./usr/bin/orvel-script ./usr/bin/orvel-projector-sim ./usr/share/applications/orvel-panel.desktop \
    ./usr/share/icons/hicolor/32x32/apps/orvel-panel.png; do
    grep -q " $file\$" <<<"$contents" || fail "not in the package: $file"
done
echo "installed and packed: $(basename "$deb")"
