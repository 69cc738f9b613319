# Runs the steps of scripts/test and scripts/sanitize as stages: one line each on the
# terminal, the whole output in one log file, and a failure shown in full. Sourced.
ORVDOME_TEST_LOG=${ORVDOME_TEST_LOG:-build/test.log}
ORVDOME_FAILED_STAGE=""
mkdir -p "$(dirname "$ORVDOME_TEST_LOG")"
export ORVDOME_TEST_LOG

# stage NAME KIND COMMAND...: KIND is "build" (a failure shows the compiler's errors),
# "ctest" (a failure shows each failed test's output; success its summary line) or "plain".
# The stage's result goes into the log as well, and a failed stage's name stays in
# ORVDOME_FAILED_STAGE.
stage() {
  local name=$1 kind=$2 start=$SECONDS part status
  shift 2
  part=$(mktemp)
  printf '%-58s ' "$name" | tee -a "$ORVDOME_TEST_LOG"
  echo >>"$ORVDOME_TEST_LOG"
  set +e
  "$@" >"$part" 2>&1
  status=$?
  set -e
  cat "$part" >>"$ORVDOME_TEST_LOG"
  if [ $status -eq 0 ]; then
    echo "ok ($((SECONDS - start)) s)"
    echo "== $name: ok ($((SECONDS - start)) s)" >>"$ORVDOME_TEST_LOG"
    [ "$kind" = ctest ] && grep -E '^[0-9]+% tests passed' "$part" | sed 's/^/    /'
    rm -f "$part"
    return 0
  fi
  echo "FAILED ($((SECONDS - start)) s; whole log: $ORVDOME_TEST_LOG)"
  echo "== $name: FAILED ($((SECONDS - start)) s)" >>"$ORVDOME_TEST_LOG"
  ORVDOME_FAILED_STAGE=$name
  case $kind in
    build) grep -E -B2 -A6 '(error|Error)[: ]' "$part" | head -n 200 ;;
    ctest)
      sed -n '/tests passed/,$p' "$part"
      # Each failed test again, with its whole output.
      local dir
      dir=$(sed -n 's/^ctest-dir //p' "$part" | head -n 1)
      [ -n "$dir" ] && ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout 300 2>&1 |
        grep -v '^ *Start ' | head -n 400
      ;;
    *) tail -n 100 "$part" ;;
  esac
  rm -f "$part"
  return $status
}

# ctest_stage NAME BUILD_DIR CORES: the suite of one build folder as a stage. Most tests wait
# on a simulator, a server or a pseudo-terminal rather than compute (the suite keeps two cores
# about 15 % busy), so three run per core, at most 16 at once; the soak runs alone.
run_suite() {
  local parallel=$(($2 * 3))
  [ "$parallel" -gt 16 ] && parallel=16
  echo "ctest-dir $1"
  ctest --test-dir "$1" --output-on-failure -j "$parallel" --timeout 300
}
ctest_stage() {
  stage "$1" ctest run_suite "$2" "$3"
}

# stage_verdict TOOL: at its end, a script's one verdict line (passed or failed, and the time it
# took) on the terminal and in the log. Set as the EXIT trap.
stage_verdict() {
  local status=$? tool=$1 took
  took="$((SECONDS / 60)) min $((SECONDS % 60)) s"
  if [ $status -eq 0 ]; then
    echo "$tool: passed in $took"
  elif [ -n "$ORVDOME_FAILED_STAGE" ]; then
    echo "$tool: FAILED at \"$ORVDOME_FAILED_STAGE\" after $took (exit $status; whole log: $ORVDOME_TEST_LOG)"
  else
    echo "$tool: FAILED after $took (exit $status; whole log: $ORVDOME_TEST_LOG)"
  fi | tee -a "$ORVDOME_TEST_LOG"
  return $status
}
