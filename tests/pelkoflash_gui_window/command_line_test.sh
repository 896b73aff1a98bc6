#!/usr/bin/env bash
# pelkoflash_gui --help and --version print and end with status 0 before any display is needed:
# with no display at all, and with a display that cannot be reached (opening the window there
# would fail). A version that cannot be written is no success.
#   command_line_test.sh PROGRAM VERSION
set -uo pipefail
program=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Should a broken program open its window after all, it finds no devices and reaches no network:
# no device folder entries, and a scan that only tries a closed loopback port instead of browsing.
export PELKO_DEVICE_NAMESPACE=$work/ QZ_API_STATIC_DEVICES=127.0.0.1:9
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# arguments | DISPLAY (empty: unset) | expected first line of standard output
while IFS='|' read -r arguments display expected; do
  env_args=(-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
  [ -n "$display" ] && env_args+=("DISPLAY=$display")
  # shellcheck disable=SC2086 # the arguments of a row are words
  env "${env_args[@]}" timeout 20 "$program" $arguments >"$work/out" 2>"$work/err"
  status=$?
  case_name="'$arguments' with DISPLAY=${display:-unset}"
  [ "$status" -eq 0 ] || fail "$case_name: status $status: $(cat "$work/err")"
  [ "$(head -n 1 "$work/out")" = "$expected" ] ||
    fail "$case_name: printed '$(head -n 1 "$work/out")', expected '$expected'"
  [ -s "$work/err" ] && fail "$case_name: wrote to standard error: $(cat "$work/err")"
done <<CASES
--help||Usage: pelkoflash_gui [OPTION]
-h||Usage: pelkoflash_gui [OPTION]
--version||pelkoflash_gui (pelkoflash) $version
-V||pelkoflash_gui (pelkoflash) $version
--help|:97|Usage: pelkoflash_gui [OPTION]
-platform offscreen --version|:97|pelkoflash_gui (pelkoflash) $version
CASES

for option in --version --restart-timeout; do
  grep -q -- "$option" <(env -u DISPLAY timeout 20 "$program" --help) ||
    fail "--help does not list $option"
done

# A wait it cannot take is refused before any window opens (status 2, the value named).
for value in x -1 3600001 '' 12ms 99999999999999999999; do
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --restart-timeout "$value" \
    >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 2 ] || fail "--restart-timeout '$value': status $status, expected 2"
  grep -qF -- "--restart-timeout needs a number of milliseconds from 0 to 3600000, not '$value'" \
    "$work/err" || fail "--restart-timeout '$value': said '$(cat "$work/err")'"
done
# A good value goes on to the window, which then asks for a display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --restart-timeout=0 \
  >"$work/out" 2>"$work/err"
grep -q 'display' "$work/err" || fail "--restart-timeout=0 did not go on to the window: $(cat "$work/err")"
if [ -w /dev/full ]; then
  env -u DISPLAY timeout 20 "$program" --version >/dev/full 2>/dev/null &&
    fail "--version into a full device ends with status 0"
fi

[ "$failures" -eq 0 ] && echo "wizard command line: every case passed"
exit $((failures > 0))
