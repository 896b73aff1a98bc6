#!/usr/bin/env bash
# bash completion of qzctl, run as bash runs it (the function that `complete` registered, with
# COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT set) against the built program: commands,
# options of each command, option values and arguments. The options a command offers are
# compared with those its own --help lists, so new options are checked without editing this.
#   completion_test.sh BIN_DIR COMPLETION_SCRIPT
set -uo pipefail
bin=$(realpath "$1")
export PATH="$bin:$PATH"
# shellcheck source-path=SCRIPTDIR source=../../packaging/completion/qzctl.in
source "$2"

function=$(complete -p qzctl | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
if [[ -z $function ]]; then
  echo "FAIL: no completion function registered for qzctl" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/fw.bin" "$scratch/fw-old.bin"
cd "$scratch" || exit 1

failures=0
# offered "LINE BEING TYPED": prints the words offered for the last word of the line, sorted.
offered() {
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  "$function" qzctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | sort -u; fi
}

# expect "LINE BEING TYPED" WORD...: exactly these words are offered.
expect() {
  local line=$1
  shift
  local got want
  got=$(offered "$line" | tr '\n' ' ')
  want=$(if (($#)); then printf '%s\n' "$@" | sort -u | tr '\n' ' '; fi)
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' offers '$got', not '$want'" >&2
    failures=$((failures + 1))
  fi
}

# The long options that `qzctl COMMAND... --help` lists: its option sections (headings that end
# with a colon), not the prose after them (DESCRIPTION, EXAMPLES, ...).
help_options() {
  qzctl "$@" --help | awk '
    /^[^ ]/ { listing = /:$/; next }
    listing && /^  +-/ {
      n = split($1, names, ",")
      for (i = 1; i <= n; i++) if (names[i] ~ /^--/) print names[i]
    }'
}

commands=(list info identify nickname interfaces eth tc10 update)
expect "qzctl " "${commands[@]}"
expect "qzctl up" update
expect "qzctl eth " set
expect "qzctl -t 500 " "${commands[@]}"
expect "qzctl --quiet i" info identify interfaces

# Every command's options as its help lists them, and nothing else.
mapfile -t root_options < <(help_options)
expect "qzctl --" "${root_options[@]}"
for command in list info identify nickname interfaces "eth set" tc10 update; do
  read -r -a words <<<"$command"
  mapfile -t options < <(help_options "${words[@]}")
  if ((${#options[@]} < 2)); then
    echo "FAIL: 'qzctl $command --help' lists no options" >&2
    failures=$((failures + 1))
  fi
  expect "qzctl $command --" "${options[@]}"
done

# Options and their values before and after the command.
expect "qzctl -t 500 info --s" --serial
expect "qzctl --timeout=500 info --i" --index
expect "qzctl info --index 0 --e" --ean
expect "qzctl info -i " # a value
expect "qzctl --timeout " # a value
expect "qzctl update --all --jobs 2 --s" --serial
expect "qzctl update -J" -J

# Arguments: the words an argument accepts, file names for an image.
expect "qzctl tc10 -I 0 " sleep wake
expect "qzctl tc10 --interface 1 w" wake
expect "qzctl update fw" fw-old.bin fw.bin
expect "qzctl update --jobs 2 fw." fw.bin
expect "qzctl --timeout=100 update --index 0 fw-" fw-old.bin

[ "$failures" -eq 0 ] && echo "completion: every case passed"
exit $((failures > 0))
