#!/usr/bin/env bash
# scripts/stage.sh as scripts/test uses it: each stage's line on the terminal and its result in
# the log, a failed stage's output shown, and one verdict line at the end naming the stage
# that failed, with the exit status kept.
#
#   stage_test.sh STAGE_SH
set -u
readonly stage_sh=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/orvdome_stage_test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME BODY: BODY as a script's stages, in a shell of its own; its terminal output in
# $work/NAME.out, its exit status in $work/NAME.status, its log in $work/NAME.log.
run() {
  local name=$1 body=$2
  bash -c "set -euo pipefail
    export ORVDOME_TEST_LOG='$work/$name.log'
    source '$stage_sh'
    : >\"\$ORVDOME_TEST_LOG\"
    trap 'stage_verdict scripts/test' EXIT
    $body" >"$work/$name.out" 2>&1
  echo $? >"$work/$name.status"
}

# has FILE PATTERN: a line of FILE matches the extended regular expression.
has() { grep -Eq -- "$2" "$1" || fail "$1 has no line matching '$2':$(printf '\n%s' "$(cat "$1")")"; }
lacks() { ! grep -Eq -- "$2" "$1" || fail "$1 has a line matching '$2'"; }

run passed 'stage "first step" plain true
stage "second step" plain echo quiet output'
[ "$(cat "$work/passed.status")" = 0 ] || fail "a run of passing stages exited $(cat "$work/passed.status")"
has "$work/passed.out" '^first step +ok \([0-9]+ s\)$'
has "$work/passed.out" '^scripts/test: passed in [0-9]+ min [0-9]+ s$'
lacks "$work/passed.out" 'quiet output'
has "$work/passed.log" '^== first step: ok \([0-9]+ s\)$'
has "$work/passed.log" '^quiet output$'
has "$work/passed.log" '^scripts/test: passed in '
[ "$(grep -c 'scripts/test:' "$work/passed.out")" = 1 ] || fail "not one verdict line"

run failed 'stage "good step" plain true
stage "bad step" plain bash -c "echo the reason; exit 7"
stage "never run" plain true'
[ "$(cat "$work/failed.status")" = 7 ] || fail "a failed stage's status is lost: $(cat "$work/failed.status")"
has "$work/failed.out" '^bad step +FAILED \([0-9]+ s; whole log: .*failed\.log\)$'
has "$work/failed.out" '^the reason$'
has "$work/failed.out" '^scripts/test: FAILED at "bad step" after [0-9]+ min [0-9]+ s \(exit 7; whole log: .*failed\.log\)$'
lacks "$work/failed.out" 'never run'
has "$work/failed.log" '^== good step: ok '
has "$work/failed.log" '^== bad step: FAILED '
has "$work/failed.log" '^scripts/test: FAILED at "bad step"'

# A failure outside any stage still ends with the verdict.
run outside 'stage "a step" plain true
false'
[ "$(cat "$work/outside.status")" = 1 ] || fail "a failure outside a stage exited $(cat "$work/outside.status")"
has "$work/outside.out" '^scripts/test: FAILED after [0-9]+ min [0-9]+ s \(exit 1; '

exit $((failures > 0))
