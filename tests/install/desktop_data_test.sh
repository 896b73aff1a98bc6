#!/usr/bin/env bash
# The wizard's desktop entry, AppStream metainfo (as configured for installing, in DATA_DIR) and
# icons pass the desktop's own validators, and they name one another consistently.
#   desktop_data_test.sh DATA_DIR
set -uo pipefail
configured=$1
data=$(dirname "$0")/../../packaging
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

desktop=$configured/org.pelkoflash.wizard.desktop
metainfo=$configured/org.pelkoflash.wizard.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
grep -q '<launchable type="desktop-id">org.pelkoflash.wizard.desktop</launchable>' "$metainfo" ||
  fail "metainfo does not launch the desktop entry"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no screenshot"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$data/icons/$icon.svg" ] || fail "no scalable icon $icon.svg"
file "$data/icons/48x48/$icon.png" | grep -q 'PNG image data, 48 x 48' || fail "no 48x48 PNG icon $icon.png"

[ "$failures" -eq 0 ] && echo "desktop data: every case passed"
exit $((failures > 0))
