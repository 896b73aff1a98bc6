#!/usr/bin/env bash
# One product name and one version everywhere a user meets them: every program's --version, the
# man pages, the wizard's desktop entry and AppStream metainfo (as configured for installing) all
# carry the project's version and the product's name, as CMake states them.
#   product_identity_test.sh BUILD_DIR VERSION PRODUCT_NAME DESKTOP_ID
set -uo pipefail
build=$1 version=$2 name=$3 desktop_id=$4
bin=$build/bin
data=$build/packaging/desktop
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Every installed program, run with no display (the wizard answers before it needs one).
# Should one not know --version, it finds no devices and reaches no network.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PELKO_DEVICE_NAMESPACE=$work/ QZ_API_STATIC_DEVICES=127.0.0.1:9
for program in qzctl pelko_flash pelkoflash_gui pelkoflash_headless qz_device_sim pelko_lab \
  qz_mdns_announce; do
  if [ ! -x "$bin/$program" ]; then
    fail "$program is not built"
    continue
  fi
  line=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$bin/$program" --version \
    2>&1 | head -n 1)
  [ "$line" = "$program (pelkoflash) $version" ] || fail "$program --version says '$line'"
  page=$build/man/$program.1
  if [ -f "$page" ]; then
    grep -q "^\.TH .*\"$program $version\"" "$page" || fail "$program.1 is not of version $version"
  elif command -v help2man >/dev/null; then
    fail "no man page $program.1"
  fi
done

desktop=$data/$desktop_id.desktop
metainfo=$data/$desktop_id.metainfo.xml
[ "$(sed -n 's/^Name=//p' "$desktop")" = "$name" ] || fail "the launcher is not named '$name'"
# The window's X11 class is the program's name; the launcher names it so the desktop ties them.
[ "$(sed -n 's/^StartupWMClass=//p' "$desktop")" = pelkoflash_gui ] ||
  fail "the launcher does not name the window class pelkoflash_gui"
grep -qF "<name>$name</name>" "$metainfo" || fail "the metainfo does not name '$name'"
grep -qF "<id>$desktop_id</id>" "$metainfo" || fail "the metainfo's id is not $desktop_id"
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[ "$release" = "$version" ] || fail "the metainfo's newest release is '$release', not $version"

[ "$failures" -eq 0 ] && echo "product identity: every case passed"
exit $((failures > 0))
