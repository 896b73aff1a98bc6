#!/usr/bin/env bash
# Writes a man page from a program's own --help (help2man), so the page cannot drift from it.
#   make_man_page.sh BIN_DIR PROGRAM OUTPUT VERSION DESCRIPTION [INCLUDE] [COMMAND...]
# INCLUDE (may be empty) adds hand-written sections; each COMMAND adds the output of
# "PROGRAM COMMAND --help" as a subsection of COMMANDS.
set -euo pipefail
bin_dir=$1 program=$2 output=$3 version=$4 description=$5 include=${6:-}
shift 5
[ $# -gt 0 ] && shift
commands=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program is run by its bare name, so its usage lines show no build folder.
export PATH="$bin_dir:$PATH" QT_QPA_PLATFORM=offscreen

includes=()
[ -n "$include" ] && includes+=(--include "$include")
if [ ${#commands[@]} -gt 0 ]; then
  {
    echo "[COMMANDS]"
    for command in "${commands[@]}"; do
      echo ".SS $command"
      echo ".nf"
      # roff: escape backslashes, keep lines from starting with a control character.
      # shellcheck disable=SC2086 # a command may have a subcommand ("eth set")
      timeout 10 "$program" $command --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
      echo ".fi"
    done
  } >"$work/commands.h2m"
  includes+=(--include "$work/commands.h2m")
fi

timeout 30 help2man --no-info --no-discard-stderr --version-string="$version" \
  --name="$description" "${includes[@]}" --output="$work/page" "$program"
# Headings of the program's own help (an upper-case line of its own, like "EXIT STATUS") become
# sections of the page; the commands' help texts stay preformatted as they are.
awk '
  /^\.nf/ { verbatim = 1 }
  /^\.fi/ { verbatim = 0 }
  !verbatim && /^[A-Z][A-Z ]*[A-Z]$/ {
    print ".SH \"" ($0 == "DESCRIPTION" ? "DETAILS" : $0) "\""
    skip_indent = 1
    next
  }
  skip_indent && /^\.(IP|PP)$/ { skip_indent = 0; next }
  { skip_indent = 0; print }
' "$work/page" >"$output"
