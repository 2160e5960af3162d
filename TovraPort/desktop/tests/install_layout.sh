#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the layout a Linux desktop expects: both programs in
# bin/, the assets beside them in share/tovra-port, the desktop entry (handler of tovra-port links, its Exec
# inside this prefix), the AppStream metadata the tool reads its version from, and the icon.
#   install_layout.sh <build dir> <expected version>
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install_layout: $*" >&2; exit 1; }
for path in bin/TovraPort bin/tovra-port; do
  [[ -x "$prefix/$path" ]] || fail "$path is missing or not executable"
done
for path in share/applications/local.tovra.port.desktop share/metainfo/local.tovra.port.metainfo.xml \
            share/icons/hicolor/scalable/apps/local.tovra.port.svg share/tovra-port/fonts/Geist-Regular.ttf \
            share/tovra-port/icons/arrow.clockwise.svg; do
  [[ -f "$prefix/$path" ]] || fail "$path is missing"
done
desktop="$prefix/share/applications/local.tovra.port.desktop"
grep -qx "Exec=$prefix/bin/TovraPort %u" "$desktop" || fail "Exec does not run this prefix's TovraPort: $(grep ^Exec= "$desktop")"
grep -qx "MimeType=x-scheme-handler/tovra-port;" "$desktop" || fail "not the handler of tovra-port links"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
# The installed tool reads its version from the installed metadata.
out=$("$prefix/bin/tovra-port" --version)
[[ "$out" == *"$version"* ]] || fail "tovra-port --version says '$out', expected $version"
echo "install_layout: 1 passed, 0 failed"
