#!/usr/bin/env bash
# The udev rules for the pelko device nodes: the KERNEL match takes every node the driver
# channel opens (driver, card 0-127, open mode) and nothing else; the nodes get the group and
# mode, and the uaccess tag is set before the seat rules (73-seat-late.rules) apply it.
set -uo pipefail
rules=$(dirname "$0")/../../packaging/udev
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rule=$(grep '^KERNEL==' "$rules/60-pelko.rules")
[ "$(grep -c '^KERNEL==' "$rules/60-pelko.rules")" -eq 1 ] || fail "expected one KERNEL rule"
patterns=$(sed -n 's/^KERNEL=="\([^"]*\)".*/\1/p' <<<"$rule")
# udev's "a|b" alternatives over shell glob patterns.
matches() {
  local pattern
  IFS='|' read -r -a alternatives <<<"$patterns"
  for pattern in "${alternatives[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}
for node in zbusy0.info zbusy0.exclusive zbusf0.info zbusf3.exclusive zbusyr0.info \
  zbusyr0.prog zbusy127.exclusive zbusyr99.prog; do
  matches "$node" || fail "$node is not matched"
done
for node in zbusl0.info zbusx0.info zbus0.info tty0 zbusy.info sda1; do
  matches "$node" && fail "$node is matched"
done
for key in 'GROUP="pelko"' 'MODE="0660"' 'ENV{ID_PELKO_DEVICE}="1"'; do
  grep -qF "$key" <<<"$rule" || fail "the rule lacks $key"
done
grep -q '^ENV{ID_PELKO_DEVICE}=="1", TAG+="uaccess"' "$rules/70-pelko-uaccess.rules" ||
  fail "no uaccess tag for the marked nodes"
for file in "$rules"/*.rules; do
  number=$(basename "$file" | cut -d- -f1)
  [ "$number" -lt 73 ] || fail "$(basename "$file") runs after the seat rules"
done

[ "$failures" -eq 0 ] && echo "udev rules: every case passed"
exit $((failures > 0))
