#!/usr/bin/env bash
# orvdome-plugin-install against small folder trees: what it copies, what it refuses, and that
# a refusal copies nothing.
#
#   plugin_install_test.sh INSTALLER
set -u
readonly installer=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/orvdome_plugin_install_test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL ($case_name): $*" >&2; failures=$((failures + 1)); }

# A fresh tree for each case: the packaged plug-in folder and an application with its
# plug-in folders.
setup() {
  rm -rf "$work/t"
  mkdir -p "$work/t/packaged" "$work/t/home"
  echo "new plug-in" >"$work/t/packaged/libOrvDome.so"
  echo "new dialog" >"$work/t/packaged/Orv-Dome.ui"
}
application() {  # application ROOT: TheSkyX-like plug-in folders under ROOT
  mkdir -p "$1/Resources/Common/PlugIns64/DomePlugIns" "$1/Resources/Common/PlugIns64/MountPlugIns"
  echo "$1/Resources/Common/PlugIns64/DomePlugIns"
}
run() {  # run ARGS...: the installer without a terminal, its output in $out, status in $status
  out=$(HOME="$work/t/home" "$installer" --from "$work/t/packaged" "$@" </dev/null 2>&1)
  status=$?
}
expect_status() { [ "$status" -eq "$1" ] || fail "exit $status, expected $1: $out"; }
expect_copied() {
  [ "$(cat "$1/libOrvDome.so" 2>/dev/null)" = "new plug-in" ] || fail "libOrvDome.so not in $1"
  [ "$(cat "$1/Orv-Dome.ui" 2>/dev/null)" = "new dialog" ] || fail "Orv-Dome.ui not in $1"
  [ -z "$(find "$1" -name '.*orvdome-new')" ] || fail "a temporary file is left in $1"
}
expect_nothing_copied() {
  local copies
  copies=$(find "$work/t" -path "$work/t/packaged" -prune -o -type f -print)
  [ -z "$copies" ] || fail "files were written: $copies"
}
expect_said() { grep -qF -- "$1" <<<"$out" || fail "no '$1' in: $out"; }

case_name="named folder"
setup; dome=$(application "$work/t/app")
run "$dome"
expect_status 0; expect_copied "$dome"

case_name="replaces an installed plug-in by renaming over it"
setup; dome=$(application "$work/t/app")
echo old >"$dome/libOrvDome.so"; echo old >"$dome/Orv-Dome.ui"
old_inode=$(stat -c %i "$dome/libOrvDome.so")
run "$dome"
expect_status 0; expect_copied "$dome"
[ "$(stat -c %i "$dome/libOrvDome.so")" != "$old_inode" ] || fail "the old file was written in place"

# Folders that are not the application's dome plug-in folder.
for bad in "not named" "no siblings" "missing" "a file"; do
  case_name="refuses a folder: $bad"
  setup
  case $bad in
    "not named") mkdir -p "$work/t/app/PlugIns/MountPlugIns" "$work/t/app/PlugIns/Domes"
                 target=$work/t/app/PlugIns/Domes; said="not named DomePlugIns" ;;
    "no siblings") mkdir -p "$work/t/app/DomePlugIns"; target=$work/t/app/DomePlugIns
                   said="no other plug-in folders" ;;
    "missing") target=$work/t/app/DomePlugIns; said="is not a folder" ;;
    "a file") mkdir -p "$work/t/app/MountPlugIns"; touch "$work/t/app/DomePlugIns"
              target=$work/t/app/DomePlugIns; said="is not a folder" ;;
  esac
  run "$target"
  expect_status 2; expect_said "$said"
  [ ! -e "$target/libOrvDome.so" ] || fail "copied into $target"
done

case_name="finds the one folder under the search root, with --yes"
setup; dome=$(application "$work/t/home/TheSkyX")
mkdir -p "$work/t/home/other/DomePlugIns"   # no plug-in folders beside it: not a candidate
run --yes --search "$work/t/home"
expect_status 0; expect_copied "$dome"

case_name="found folder without --yes and without a terminal is only named"
setup; dome=$(application "$work/t/home/TheSkyX")
run --search "$work/t/home"
expect_status 2; expect_said "$dome"; expect_nothing_copied

case_name="several folders without a terminal: lists them, copies none"
setup; first=$(application "$work/t/home/A"); second=$(application "$work/t/home/B")
run --yes --search "$work/t/home"
expect_status 2; expect_said "$first"; expect_said "$second"; expect_nothing_copied

case_name="no folder found"
setup
run --yes --search "$work/t/home"
expect_status 2; expect_said "no dome plug-in folder"; expect_nothing_copied

case_name="a packaged file missing: nothing copied"
setup; dome=$(application "$work/t/app"); rm "$work/t/packaged/Orv-Dome.ui"
run "$dome"
expect_status 3; expect_said "Orv-Dome.ui is missing"
[ ! -e "$dome/libOrvDome.so" ] || fail "libOrvDome.so copied without its dialog"

case_name="a folder it cannot write: nothing left behind"
if [ "$(id -u)" -ne 0 ]; then
  setup; dome=$(application "$work/t/app"); chmod a-w "$dome"
  run "$dome"
  expect_status 3; chmod u+w "$dome"; expect_nothing_copied
fi

case_name="usage errors"
for args in "--from" "--bogus" "a b"; do
  setup
  # shellcheck disable=SC2086
  run $args
  expect_status 1
done

exit $((failures > 0))
