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
  IFS=$' \t\n' read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _orvdome
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# check LINE WANTED UNWANTED: every word of WANTED is offered, no word of UNWANTED is. The
# words are split at blanks, or at '|' when SEPARATOR is set to it.
check() {
  local offered word IFS=${SEPARATOR:-$' \t\n'}
  offered=$(complete_line "$1")
  for word in $2; do
    grep -Fqx -- "$word" <<<"$offered" || { echo "FAIL: '$1' does not offer $word: $offered" >&2; failures=$((failures + 1)); }
  done
  for word in $3; do
    grep -Fqx -- "$word" <<<"$offered" && { echo "FAIL: '$1' offers $word" >&2; failures=$((failures + 1)); }
  done
}

check "orvdome " "info status watch goto sync home park unpark open close abort port settings demo" ""
check "orvdome pa" "park" "port unpark status"
check "orvdome --" "--port --settings --plugin --trace --timeout --help" "goto"
check "orvdome --port TCP:1 goto " "" "park goto --port --help"
check "orvdome --quiet settings --" "--set --help" "--quiet goto"
check "orvdome demo --" "--time-scale --tcp" "--set"
check "orvdome watch --" "--interval --for" "--set"
# The dialog's controls from its description: those that take a value, the disabled ones left out.
check "orvdome settings --set home" "homePosition= homeOnPark= homeOnUnpark=" "parkPosition="
check "orvdome settings --set " "parkPosition= panID= IPAddress= lowRotBatCutOff= comboBox=" \
  "checkBox_3= comboBox_2= domePointingError= pushButton_2= pushButtonOK="
check "orvdome settings --set homeOnPark=" "" "homeOnPark="
# Its buttons by object name and by caption, quoted for the shell; not OK and Cancel.
SEPARATOR='|' check "orvdome settings --press " \
  'pushButton|Calibrate|pushButton_2|Set\ PAN\ ID|Apply\ network\ settings' \
  'pushButtonOK|pushButtonCancel|OK|Cancel|Set PAN ID'
SEPARATOR='|' check "orvdome settings --set panID=1A2B --press Set" 'Set\ PAN\ ID' 'Calibrate'
# A port: the devices and TCP:, as for --port.
check "orvdome port T" "TCP:" ""
check "orvdome --port T" "TCP:" ""
check "orvdome goto " "" "TCP: park"
exit $((failures > 0))
