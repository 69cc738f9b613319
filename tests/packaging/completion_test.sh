#!/usr/bin/env bash
# orvdome's bash completion against the built program: the words it offers for a command line.
#
#   completion_test.sh COMPLETION ORVDOME
set -u
readonly completion=$1
readonly built_program=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/orvdome_completion_test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The program as the completion finds it: `orvdome` on the PATH (through the emulator in a
# cross-build).
mkdir "$work/bin"
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${ORVDOME_TEST_EMULATOR:-}" "$built_program" >"$work/bin/orvdome"
chmod +x "$work/bin/orvdome"
export PATH="$work/bin:$PATH" HOME=$work
# shellcheck disable=SC1090
source "$completion"
failures=0

# complete LINE: the words offered for LINE (the last word is the one completed), one a line.
complete_line() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _orvdome
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# check LINE WANTED UNWANTED: every word of WANTED is offered, no word of UNWANTED is.
check() {
  local offered word
  offered=$(complete_line "$1")
  for word in $2; do
    grep -qx -- "$word" <<<"$offered" || { echo "FAIL: '$1' does not offer $word: $offered" >&2; failures=$((failures + 1)); }
  done
  for word in $3; do
    grep -qx -- "$word" <<<"$offered" && { echo "FAIL: '$1' offers $word" >&2; failures=$((failures + 1)); }
  done
}

check "orvdome " "info status watch goto sync home park unpark open close abort port settings demo" ""
check "orvdome pa" "park" "port unpark status"
check "orvdome --" "--port --settings --plugin --trace --timeout --help" "goto"
check "orvdome --port TCP:1 goto " "" "park goto --port --help"
check "orvdome --quiet settings --" "--set --help" "--quiet goto"
check "orvdome demo --" "--time-scale --tcp" "--set"
exit $((failures > 0))
