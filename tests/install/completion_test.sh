#!/usr/bin/env bash
# bash completion of qzctl against the built program: commands, options of a command and of a
# subcommand, and the words of an argument.
#   completion_test.sh BIN_DIR
set -uo pipefail
export PATH="$1:$PATH"
# shellcheck source-path=SCRIPTDIR source=../../packaging/completion/qzctl
source "$(dirname "$0")/../../packaging/completion/qzctl"

failures=0
# expect "LINE BEING TYPED" WORD...: every WORD is offered for the last word of the line.
expect() {
  local line=$1
  shift
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qzctl
  local word
  for word in "$@"; do
    if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qx -- "$word"; then
      echo "FAIL: '$line' offers '${COMPREPLY[*]}', not '$word'" >&2
      failures=$((failures + 1))
    fi
  done
}

expect "qzctl " list info identify nickname interfaces eth tc10 update
expect "qzctl up" update
expect "qzctl --" --timeout --quiet --version --help
expect "qzctl update --j" --jobs --json
expect "qzctl update --all --s" --serial
expect "qzctl -t 500 info --" --index --serial --ean --json
expect "qzctl eth " set
expect "qzctl eth set --m" --modes
expect "qzctl tc10 -I 0 " sleep wake

[ "$failures" -eq 0 ] && echo "completion: every case passed"
exit $((failures > 0))
