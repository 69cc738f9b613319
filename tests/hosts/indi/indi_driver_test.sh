#!/usr/bin/env bash
# indi_orvdome under the real indiserver, against orvdome-sim, driven by INDI's own
# command-line clients (indi_setprop, indi_getprop, indi_eval).
#
#   indi_driver_test.sh CASE DRIVER SIMULATOR [ORVDOME [RELAY]]
#
# CASE is one of: connect_goto, shutter, park, park_policy, abort, timeout, rain, weather,
# weather_log, night, radio, give_way, values, lost_link, debug, properties, slaving, park_slaving,
# settings, azimuths, compare, signals, calibrate, calibrate_park, calibrate_failed and
# rain_action_unread (which need RELAY, indi_test_reply_relay), rain_action,
# rain_action_unlisted, in_use (which needs ORVDOME, the command-line host).
# Every wait is
# bounded; every process started here is stopped on exit, also on failure.
set -u

readonly case_name=$1
driver=$2
readonly simulator=$3
readonly orvdome=${4:-}
readonly relay=${5:-}
readonly device="Orv-Dome"
readonly wait_seconds=60

# Free ports are found with ss; without it every start would look like a failed indiserver.
if ! command -v ss >/dev/null; then
  echo "FAIL ($case_name): the INDI tests need ss from iproute2 (scripts/deps.sh installs it)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/indi_orvdome_test.XXXXXX") || exit 1
readonly work
pids=()
sim_pid=""
server_port=""
sim_port=""

cleanup() {
  local pid
  exec 3>&- 2>/dev/null
  # A stopped process (a frozen controller) takes the signal once it runs again.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; kill -CONT "$pid" 2>/dev/null; done
  # Bounded: what has not ended 30 s after the signal (a sanitized build on a loaded machine
  # ends slowly) is killed, so that the test ends with what it found. The watcher holds none
  # of the test's output, which the test runner waits on.
  local killer=""
  if ((${#pids[@]} > 0)); then
    (sleep 30 && kill -KILL "${pids[@]}") </dev/null >/dev/null 2>&1 &
    killer=$!
  fi
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [[ -n $killer ]] && kill "$killer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  if [[ -n $server_port ]]; then
    echo "--- properties:" >&2
    timeout 10 indi_getprop -p "$server_port" -t 2 "$device.*.*" >&2
    echo "--- messages:" >&2
    messages >&2
  fi
  exit 1
}

# The driver and the plug-in keep their settings, configuration and park data under HOME.
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
mkdir -p "$HOME"

# In a cross-build the driver and the simulator run through the emulator. indiserver starts a
# driver by its file name, so that name is a small script starting the driver through it.
read -r -a emulator <<<"${ORVDOME_TEST_EMULATOR:-}"
if ((${#emulator[@]} > 0)); then
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${emulator[*]}" "$driver" >"$work/bin/indi_orvdome"
  chmod +x "$work/bin/indi_orvdome"
  driver=$work/bin/indi_orvdome
fi
readonly driver

# A TCP port nobody listens on; indiserver is started again on another one if it loses
# the race for it.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if [[ -z $(ss -Hltn "sport = :$port" 2>/dev/null) ]]; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# indiserver with the given drivers; its messages to clients are recorded for messages().
start_server() {
  local port pid
  for _ in 1 2 3 4 5; do
    port=$(free_port) || fail "no free TCP port"
    indiserver -v -r 0 -p "$port" -u "$work/indiserver.socket" "$@" \
      >"$work/server.out" 2>"$work/server.err" &
    pid=$!
    for _ in $(seq 1 50); do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      if [[ -n $(ss -Hltn "sport = :$port" 2>/dev/null) ]]; then
        pids+=("$pid")
        server_port=$port
        # The drivers indiserver started, so that they are stopped too.
        local driver_pid
        while read -r driver_pid; do
          pids+=("$driver_pid")
        done < <(sed -n 's/.*: pid=\([0-9]*\) .*/\1/p' "$work/server.err")
        indi_getprop -p "$port" -t 600 -m -vv "*.*.*" >/dev/null 2>"$work/monitor.log" &
        pids+=("$!")
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  fail "indiserver did not start: $(tail -3 "$work/server.err")"
}

# The simulator with the given options; its control commands go through fd 3.
start_simulator() {
  rm -f "$work/control" "$work/sim.out"
  mkfifo "$work/control"
  "${emulator[@]}" "$simulator" "$@" <"$work/control" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  pids+=("$sim_pid")
  exec 3>"$work/control"
  sim_port=$(await_first_line "$work/sim.out") ||
    fail "the simulator did not start: $(cat "$work/sim.err")"
}

# The first line a program started here writes to a file, waited for up to 5 s.
await_first_line() {
  local line
  for _ in $(seq 1 50); do
    line=$(head -n 1 "$1" 2>/dev/null)
    if [[ -n $line ]]; then
      echo "$line"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# One control command; prints the simulator's answer line.
sim() {
  local lines
  lines=$(wc -l <"$work/sim.out")
  echo "$*" >&3
  for _ in $(seq 1 50); do
    if (($(wc -l <"$work/sim.out") > lines)); then
      tail -n 1 "$work/sim.out"
      return 0
    fi
    sleep 0.1
  done
  fail "the simulator did not answer '$*'"
}

# A value from the simulator's world, e.g. sim_state az.
sim_state() {
  sim state | tr ' ' '\n' | sed -n "s/^$1=//p"
}

# The controller settings other than the home and park azimuths.
sim_settings() {
  sim state | tr ' ' '\n' |
    grep -E '^(steps_per_rev|speed|accel|reversed|shutter_speed|shutter_accel|watchdog_ms|dome_cutoff|shutter_cutoff|rain_action)='
}

messages() {
  grep -a -o 'message="[^"]*"' "$work/monitor.log" |
    sed 's/^message="//; s/"$//; s/&gt;/>/g; s/&lt;/</g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g'
}

# Waits up to 10 s for a line that `grep -q FLAGS` matches with the text among the lines a
# lister prints after its first `since` ones.
await_new_line() {
  local lister=$1 since=$2 flags=$3 text=$4 tries
  for ((tries = 100; tries > 0; tries--)); do
    "$lister" | tail -n +"$((since + 1))" | grep -q "$flags" -- "$text" && return 0
    sleep 0.1
  done
  return 1
}

# Waits for a message containing the given text among those after the first `since`
# messages (see message_count).
await_new_message() {
  await_new_line messages "$2" -F "$1" || fail "no new message within 10 s: $1"
}

message_count() { messages | wc -l; }

# Waits for a message containing the given text. A message can reach the monitor after the
# state change that goes with it, so it is waited for like a state, never looked for once.
await_message() {
  local text=$1 seconds=${2:-10} tries
  for ((tries = seconds * 10; tries > 0; tries--)); do
    messages | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "no message within $seconds s: $text"
}

# The first look for a reply on the wire after the line that holds TEXT.
first_look_after() { messages | grep -F -A4 -- "$1" | grep -m1 ' WAITING '; }

# INDI's clients count their time-out from the last update they saw, so a property that
# keeps changing would keep them waiting: `timeout` bounds each call outright.
setprop() { timeout 10 indi_setprop -p "$server_port" -t 5 "$@" || fail "indi_setprop $*"; }
getprop() { timeout 10 indi_getprop -p "$server_port" -t 5 -1 "$1"; }

# Waits for an indi_eval expression to hold.
await() {
  local seconds=${2:-$wait_seconds}
  timeout "$seconds" indi_eval -p "$server_port" -t "$seconds" -w "$1" >/dev/null ||
    fail "not within $seconds s: $1"
}

# Holds when two numbers are within a tolerance.
near() { awk -v a="$1" -v b="$2" -v t="${3:-0.05}" 'BEGIN { d = a - b; exit !(d <= t && d >= -t) }'; }

expect_equal() { [[ $1 == "$2" ]] || fail "$3: '$1', expected '$2'"; }

# Waits for a property element to show the given text (values can follow their state).
expect_prop() {
  local value tries
  for ((tries = 50; tries > 0; tries--)); do
    value=$(getprop "$1")
    [[ $value == "$2" ]] && return 0
    sleep 0.2
  done
  fail "$3: '$value', expected '$2'"
}

# Connects over the network tab, to the simulator or to the port given.
connect_tcp() {
  local port=${1:-${sim_port##*:}}
  setprop "$device.CONNECTION_MODE.CONNECTION_TCP=On"
  setprop "$device.DEVICE_ADDRESS.ADDRESS=127.0.0.1;PORT=$port"
  setprop "$device.CONNECTION.CONNECT=On"
  await "\"$device.CONNECTION._STATE\"==1 && \"$device.CONNECTION.CONNECT\"==1"
  await "\"$device.ABS_DOME_POSITION._STATE\">=0"
}

start_dome() {
  start_simulator --listen 0 "$@"
  start_server "$driver"
  connect_tcp
}

case_connect_goto() {
  # The serial tab: the simulator's pseudo-terminal is the device.
  start_simulator --time-scale 20
  start_server "$driver"
  setprop "$device.DEVICE_PORT.PORT=$sim_port"
  setprop "$device.CONNECTION.CONNECT=On"
  await "\"$device.CONNECTION._STATE\"==1 && \"$device.CONNECTION.CONNECT\"==1"
  await "\"$device.DOME_SHUTTER_UNIT.SHUTTER_PRESENT\"==1"
  expect_prop "$device.FIRMWARE_INFO.VERSION" "2.645" "firmware"
  expect_prop "$device.DOME_BATTERIES.DOME_VOLTAGE" "12.5" "dome battery"
  expect_prop "$device.DOME_RAIN.RAIN" "Ok" "rain light"
  await "abs(\"$device.DOME_PARK_POSITION.PARK_AZ\"-180)<0.05" 10

  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=123.4"
  await "\"$device.ABS_DOME_POSITION._STATE\"==2" 10
  await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-123.4)<0.05"
  near "$(sim_state az)" 123.4 || fail "the simulated dome is at $(sim_state az)"

  setprop "$device.CONNECTION.DISCONNECT=On"
  await "\"$device.CONNECTION.DISCONNECT\"==1"
}

case_shutter() {
  start_dome --time-scale 20
  setprop "$device.DOME_SHUTTER.SHUTTER_OPEN=On"
  await "\"$device.DOME_SHUTTER._STATE\"==2" 10
  await "\"$device.DOME_SHUTTER._STATE\"==1 && \"$device.DOME_SHUTTER.SHUTTER_OPEN\"==1"
  expect_equal "$(sim_state shutter)" 0 "simulated shutter state after open"
  setprop "$device.DOME_SHUTTER.SHUTTER_CLOSE=On"
  await "\"$device.DOME_SHUTTER._STATE\"==2" 10
  await "\"$device.DOME_SHUTTER._STATE\"==1 && \"$device.DOME_SHUTTER.SHUTTER_CLOSE\"==1"
  expect_equal "$(sim_state shutter)" 1 "simulated shutter state after close"

  # With the unit gone an open is never shown done: the shutter did not move.
  sim shutter absent >/dev/null
  setprop "$device.DOME_SHUTTER.SHUTTER_OPEN=On"
  await "\"$device.DOME_SHUTTER._STATE\"==3" 10
  await_message "open: no shutter unit answers: the shutter did not open"
}

case_park() {
  start_dome --time-scale 20 --az 40 --park 250
  setprop "$device.DOME_PARK.PARK=On"
  await "\"$device.DOME_PARK._STATE\"==2" 10
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.PARK\"==1"
  await "abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-250)<1" 10

  # Parked, the dome refuses to move.
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=100"
  await "\"$device.ABS_DOME_POSITION._STATE\"==3" 10
  await_message "Please unpark"

  setprop "$device.DOME_PARK.UNPARK=On"
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.UNPARK\"==1"
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=100"
  await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-100)<0.05"
}

# Opens the shutter through INDI and waits until it is shown open.
open_shutter() {
  setprop "$device.DOME_SHUTTER.SHUTTER_OPEN=On"
  await "\"$device.DOME_SHUTTER._STATE\"==1 && \"$device.DOME_SHUTTER.SHUTTER_OPEN\"==1"
}

case_park_policy() {
  start_dome --time-scale 20 --az 40 --park 250
  setprop "$device.DOME_SHUTTER_PARK_POLICY.SHUTTER_CLOSE_ON_PARK=On;SHUTTER_OPEN_ON_UNPARK=On"
  open_shutter
  setprop "$device.DOME_PARK.PARK=On"
  await "\"$device.DOME_PARK._STATE\"==2" 10
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.PARK\"==1"
  expect_equal "$(sim_state shutter)" 1 "the simulated shutter after the park"
  near "$(sim_state az)" 250 1 || fail "the simulated dome parked at $(sim_state az)"
  await "\"$device.DOME_SHUTTER._STATE\"==1 && \"$device.DOME_SHUTTER.SHUTTER_CLOSE\"==1" 10

  setprop "$device.DOME_PARK.UNPARK=On"
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.UNPARK\"==1"
  expect_equal "$(sim_state shutter)" 0 "the simulated shutter after the unpark"
  await "\"$device.DOME_SHUTTER._STATE\"==1 && \"$device.DOME_SHUTTER.SHUTTER_OPEN\"==1" 10

  # Whatever keeps the shutter from closing ends the park in Alert with the reason, with the
  # dome left where it is and its position no longer busy; "undo" undoes what "fault" did.
  local fault undo reason
  while IFS='|' read -r fault undo reason; do
    sim az 40 >/dev/null
    sim "$fault" >/dev/null
    setprop "$device.DOME_PARK.PARK=On"
    await "\"$device.DOME_PARK._STATE\"==3" 20
    await_message "$reason"
    await_message "the shutter did not close"
    near "$(sim_state az)" 40 1 || fail "'$fault': the dome turned to $(sim_state az)"
    [[ $(getprop "$device.DOME_PARK.PARK") == Off ]] || fail "'$fault': shown parked"
    await "\"$device.ABS_DOME_POSITION._STATE\"<2" 10
    sim "$undo" >/dev/null
    open_shutter
  done <<'CASES'
radio drop|radio restore|[0x01050005]
battery shutter 5|battery shutter 12.5|[0x01050007]
CASES

  # An open refused in rain after an unpark: the dome is unparked, the park shown in Alert
  # with the reason, and the shutter stays shut.
  setprop "$device.DOME_PARK.PARK=On"
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.PARK\"==1" 30
  sim rain on >/dev/null
  setprop "$device.DOME_PARK.UNPARK=On"
  await "\"$device.DOME_PARK._STATE\"==3" 20
  await_message "it is raining: the shutter will not open [0x01050006]"
  # The shutter's property tells it as well, with the reason.
  await "\"$device.DOME_SHUTTER._STATE\"==3" 10
  await_message "unpark: the dome is unparked, but the shutter did not open: it is raining: the shutter will not open"
  expect_equal "$(sim_state shutter)" 1 "the simulated shutter after the refused open"
  [[ $(getprop "$device.DOME_PARK.PARK") == Off ]] || fail "shown parked after the unpark"
  sim rain off >/dev/null
}

case_abort() {
  # At true speed a half turn takes about half a minute.
  start_dome --time-scale 1 --az 0
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=179"
  await "\"$device.ABS_DOME_POSITION._STATE\"==2" 10
  await "\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\">5" 20
  setprop "$device.DOME_ABORT_MOTION.ABORT=On"
  await "\"$device.DOME_ABORT_MOTION._STATE\"==1 && \"$device.ABS_DOME_POSITION._STATE\"==0" 10
  expect_equal "$(sim_state moving)" 0 "the simulated dome is still moving"
  local stopped_at
  stopped_at=$(getprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION")
  sleep 2
  near "$(getprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION")" "$stopped_at" 0.01 ||
    fail "the position still changes after the abort"
  near "$stopped_at" 179 20 && fail "the goto was not cut short: stopped at $stopped_at"

  # A controller that does not take the stop (here: frozen): the abort ends in Alert and says
  # that the dome may not have stopped, never "done".
  kill -STOP "$sim_pid"
  setprop "$device.DOME_ABORT_MOTION.ABORT=On"
  await "\"$device.DOME_ABORT_MOTION._STATE\"==3" 10
  await_message "abort: the dome may not have stopped"
  kill -CONT "$sim_pid"
  return 0
}

case_timeout() {
  start_dome --time-scale 1 --az 0
  setprop "$device.DOME_MOTION_TIMEOUT.SECONDS=2"
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=179"
  await "\"$device.ABS_DOME_POSITION._STATE\"==2" 10
  await "\"$device.ABS_DOME_POSITION._STATE\"==3" 10
  await_message "goto 179.0: not finished after 2 s: the dome was stopped"
  expect_equal "$(sim_state moving)" 0 "the simulated dome is still moving"
}

case_rain() {
  start_dome --time-scale 20
  sim rain on >/dev/null
  setprop "$device.DOME_SHUTTER.SHUTTER_OPEN=On"
  await "\"$device.DOME_SHUTTER._STATE\"==3" 10
  await_message "open: it is raining: the shutter will not open [0x01050006]"
  # The refusal has the status read again at once, so the rain light follows it.
  expect_prop "$device.DOME_RAIN.RAIN" Alert "the rain light beside the refusal"
  expect_equal "$(sim_state shutter)" 1 "the simulated shutter state"
}

case_weather() {
  start_dome --time-scale 20
  # INDI's interface bits: dome (32) and weather (128).
  expect_prop "$device.DRIVER_INFO.DRIVER_INTERFACE" 160 "the driver's interfaces"
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==1 && \"$device.WEATHER_PARAMETERS.WEATHER_RAIN\"==0" 10

  # Nobody asks: the idle driver reads the sensor by itself, every few seconds.
  sim rain on >/dev/null
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==3 && \"$device.WEATHER_PARAMETERS.WEATHER_RAIN\"==1 && \"$device.DOME_RAIN.RAIN\"==3" 10
  sim rain off >/dev/null
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==1 && \"$device.DOME_RAIN.RAIN\"==1" 10
  sim battery dome 10.5 >/dev/null
  await "\"$device.DOME_BATTERIES._STATE\"==3 && abs(\"$device.DOME_BATTERIES.DOME_VOLTAGE\"-10.5)<0.01" 10
}

# Warnings of the weather in the log, one a line.
weather_warnings() { messages | grep -E 'WARNING.*(WEATHER_RAIN|[Rr]ain)'; }

# Waits until the simulator has received `count` more rain queries (F#): as many readings.
await_rain_queries() {
  local since
  since=$(sim_requests | grep -cx 'F#')
  for _ in $(seq 1 200); do
    (($(sim_requests | grep -cx 'F#') >= since + $1)) && return 0
    sleep 0.1
  done
  fail "the driver did not read the rain sensor $1 times within 20 s"
}

# Rain is told once when it starts, not at every reading; DOME_RAIN's state follows its light;
# WEATHER_UPDATE's period is honoured, 0 leaving the weather to WEATHER_REFRESH.
case_weather_log() {
  start_dome --time-scale 20 --verbose
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==1" 20
  local before
  before=$(weather_warnings | wc -l)
  sim rain on >/dev/null
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==3 && \"$device.DOME_RAIN._STATE\"==3" 10
  await_rain_queries 3
  expect_equal "$(($(weather_warnings | wc -l) - before))" 1 "rain warnings over three readings"

  sim rain off >/dev/null
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==1 && \"$device.DOME_RAIN._STATE\"==1" 10

  # Manual: the readings go on (DOME_RAIN follows them), the weather waits for a refresh.
  setprop "$device.WEATHER_UPDATE.PERIOD=0"
  sim rain on >/dev/null
  await "\"$device.DOME_RAIN.RAIN\"==3" 10
  await_rain_queries 2
  expect_prop "$device.WEATHER_STATUS.WEATHER_RAIN" Ok "the weather before a refresh"
  setprop "$device.WEATHER_REFRESH.REFRESH=On"
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==3" 10

  # A period of 10 s: a change shows at the next period's end, not at once.
  setprop "$device.WEATHER_UPDATE.PERIOD=10"
  sim rain off >/dev/null
  await "\"$device.DOME_RAIN.RAIN\"==1" 10
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==1" 15
}

# An unattended night: open and turned, then rain. The weather goes Alert once, and a
# scheduler that watches WEATHER_STATUS parks: with close-on-park the shutter closes before
# the dome turns to park. The rain stops and the weather is Ok again.
case_night() {
  start_dome --time-scale 20 --az 40 --park 250 --verbose
  setprop "$device.DOME_SHUTTER_PARK_POLICY.SHUTTER_CLOSE_ON_PARK=On;SHUTTER_OPEN_ON_UNPARK=Off"
  if [[ $(getprop "$device.DOME_PARK.PARK") == On ]]; then
    setprop "$device.DOME_PARK.UNPARK=On"
    await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.UNPARK\"==1"
  fi
  open_shutter
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=120"
  await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-120)<0.05"
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==1 && \"$device.WEATHER_STATUS._STATE\"==1" 20

  # The scheduler: waits for the weather's Alert, then parks.
  (timeout 60 indi_eval -p "$server_port" -t 60 -w "\"$device.WEATHER_STATUS._STATE\"==3" >/dev/null &&
    timeout 10 indi_setprop -p "$server_port" -t 5 "$device.DOME_PARK.PARK=On") &
  local scheduler=$! before since
  pids+=("$scheduler")
  before=$(weather_warnings | wc -l)
  since=$(sim_requests | wc -l)
  sim rain on >/dev/null
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==3 && \"$device.WEATHER_STATUS._STATE\"==3" 20
  wait "$scheduler" || fail "the scheduler did not park on the weather's Alert"
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.PARK\"==1" 60
  expect_equal "$(sim_state shutter)" 1 "the simulated shutter after the park"
  near "$(sim_state az)" 250 1 || fail "the simulated dome parked at $(sim_state az)"

  # The park's turn went out only after the close, once the shutter read closed.
  local requests close_at turn_at
  requests=$(sim_requests | tail -n +"$((since + 1))")
  close_at=$(grep -nxF "C#" <<<"$requests" | head -n 1 | cut -d: -f1)
  turn_at=$(grep -nxF "g250.00#" <<<"$requests" | head -n 1 | cut -d: -f1)
  [[ -n $close_at && -n $turn_at ]] || fail "the park sent no close or no turn: $(tr '\n' ' ' <<<"$requests")"
  ((close_at < turn_at)) || fail "the park turned (request $turn_at) before it closed (request $close_at)"
  grep -q "reply M1#\|-> M1#" <(sed -n "/request C# ->/,/request g250.00# ->/p" "$work/sim.err") ||
    fail "the park turned before the shutter read closed"

  # Still raining over three more readings: told once.
  await_rain_queries 3
  expect_equal "$(($(weather_warnings | wc -l) - before))" 1 "rain warnings over the night"
  sim rain off >/dev/null
  await "\"$device.WEATHER_STATUS.WEATHER_RAIN\"==1 && \"$device.WEATHER_STATUS._STATE\"==1" 10
}

# The shutter's radio drops: the unit's light goes Alert and the shutter battery, which the
# controller still gives as last heard, is shown stale (the batteries Idle), told once.
case_radio() {
  start_dome --time-scale 20
  await "\"$device.DOME_SHUTTER_UNIT.SHUTTER_PRESENT\"==1 && \"$device.DOME_BATTERIES._STATE\"==1" 20
  sim radio drop >/dev/null
  await "\"$device.DOME_SHUTTER_UNIT.SHUTTER_PRESENT\"==3 && \"$device.DOME_SHUTTER_UNIT._STATE\"==3 && \"$device.DOME_BATTERIES._STATE\"==0" 20
  await_message "Shutter unit: its radio does not answer; 12.40 V is its last battery reading, not a live one."
  near "$(getprop "$device.DOME_BATTERIES.SHUTTER_VOLTAGE")" 12.4 0.01 ||
    fail "the shutter battery while the radio is silent: not its last reading, 12.4"
  sim radio restore >/dev/null
  await "\"$device.DOME_SHUTTER_UNIT.SHUTTER_PRESENT\"==1 && \"$device.DOME_BATTERIES._STATE\"==1" 20
  await_message "Shutter unit: its radio answers again."
  local told
  told=$(messages | grep -c "its radio does not answer")
  expect_equal "$told" 1 "warnings of the silent radio"
}

# The requests the simulator received (with --verbose), one a line, e.g. "g120.00#".
sim_requests() { sed -n 's/^.*request \([^ ]*\) -> .*$/\1/p' "$work/sim.err"; }

# Waits for the simulator to receive the given request after its first `since` requests.
await_request() {
  await_new_line sim_requests "$2" -xF "$1" || fail "the simulator did not receive $1 within 10 s"
}

# Requests only the settings dialog sends: the status reading's.
readonly reading_only='^(y|t|r|e|R|E|I|q|n|F|f|w|j|p|u)#$'

# The shutter's radio silent: each reading waits out the time-out of every shutter query, yet
# rain shows within 5 s, and a goto sent while a reading runs goes out before the rest of it.
case_give_way() {
  start_dome --time-scale 20 --verbose
  sim radio drop >/dev/null
  await_request "R#" "$(sim_requests | wc -l)"
  # Rain shows within one reading's time (the bench and the README give the figures); the
  # bound here only keeps a broken driver from hanging the test.
  sim rain on >/dev/null
  await "\"$device.DOME_RAIN.RAIN\"==3 && \"$device.WEATHER_STATUS.WEATHER_RAIN\"==3" 20
  sim rain off >/dev/null
  await "\"$device.DOME_RAIN.RAIN\"==1" 20

  # Sent right after a reading's first silent query, a goto should cut that reading short:
  # the dialog holds its first rain query (F#) after that one. A goto that happens to go out
  # between two readings shows nothing and is tried again, with another target.
  local target since requests goto_at start cut=""
  for target in 101 122 143 164 185; do
    since=$(sim_requests | wc -l)
    await_request "R#" "$since"
    setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=$target"
    await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-$target)<0.05" 30
    requests=$(sim_requests)
    goto_at=$(grep -nxF "g$target.00#" <<<"$requests" | head -n 1 | cut -d: -f1)
    [[ -n $goto_at ]] || fail "the goto to $target never reached the simulator"
    start=$(head -n "$goto_at" <<<"$requests" | grep -nxF "H#" | tail -n 1 | cut -d: -f1)
    [[ -n $start ]] || fail "no reading before the goto to $target"
    # From the reading's start to the goto: the whole reading, or only its beginning.
    if ! sed -n "$start,${goto_at}p" <<<"$requests" | grep -qxF "F#"; then
      cut=$target
      break
    fi
  done
  [[ -n $cut ]] || fail "every goto waited for the reading under way to finish"
  # Nothing of the cut reading went out after the goto: the next requests of a reading are
  # those of one that starts afresh (o#, H#, ...) once the goto is done.
  local after
  after=$(tail -n +"$((goto_at + 1))" <<<"$requests" | sed '/^H#$/,$d')
  ! grep -qE "$reading_only" <<<"$after" ||
    fail "the cut reading went on after the goto: $(grep -E "$reading_only" <<<"$after" | tr '\n' ' ')"
  near "$(sim_state az)" "$cut" || fail "the simulated dome is at $(sim_state az), not $cut"
}

case_values() {
  start_dome --time-scale 20 --verbose
  # Refused as the properties' ranges say, NaN included, with the property in Alert and
  # nothing sent to the controller.
  local setting since
  while read -r setting; do
    since=$(message_count)
    setprop "$device.$setting"
    await "\"$device.${setting%%.*}._STATE\"==3" 10
    await_new_message "nothing was sent" "$since"
  done <<'CASES'
DOME_SYNC.DOME_SYNC_VALUE=1e300
DOME_SYNC.DOME_SYNC_VALUE=-5
DOME_SYNC.DOME_SYNC_VALUE=nan
ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=nan
ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=400
DOME_MOTION_TIMEOUT.SECONDS=nan
DOME_MOTION_TIMEOUT.SECONDS=0
DOME_HOME_POSITION.HOME_AZ=nan
DOME_PARK_POSITION.PARK_AZ=-1
CASES
  ! grep -aE 'request s[^#]|request g[^#]' "$work/sim.err" || fail "a refused value reached the controller"
  expect_prop "$device.DOME_MOTION_TIMEOUT.SECONDS" 180 "the motion time-out after refused values"

  # The time-out kept its value: a goto still ends normally.
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=30"
  await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-30)<0.05"
}

case_lost_link() {
  start_dome --time-scale 1 --az 0
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=179"
  await "\"$device.ABS_DOME_POSITION._STATE\"==2" 10
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  exec 3>&-
  await "\"$device.ABS_DOME_POSITION._STATE\"==3 && \"$device.CONNECTION._STATE\"==3" 20
  await_message "goto 179.0: the link to the dome was lost"
  await_message "is lost: the link through the port"
  # Shown as it is: still connected in INDI's sense, the lights not Ok.
  await "\"$device.CONNECTION.CONNECT\"==1 && \"$device.DOME_BATTERIES._STATE\"==0 && \"$device.DOME_RAIN.RAIN\"==0" 10
  await "\"$device.WEATHER_PARAMETERS._STATE\"==3 && \"$device.WEATHER_STATUS.WEATHER_RAIN\"==0" 10

  # The controller answers again on the same port: the driver links by itself.
  start_simulator --listen "${sim_port##*:}" --time-scale 20 --az 90
  await "\"$device.CONNECTION._STATE\"==1 && \"$device.DOME_BATTERIES._STATE\"==1 && \"$device.DOME_RAIN.RAIN\"==1" 30
  await_message "again."
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=100"
  await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-100)<0.05"
}

case_debug() {
  start_dome --time-scale 20
  setprop "$device.DEBUG.ENABLE=On"
  setprop "$device.LOG_OUTPUT.FILE_DEBUG=On"
  await "\"$device.DEBUG_LEVEL.DBG_DEBUG\"==1 && \"$device.LOGGING_LEVEL.LOG_DEBUG\"==1" 10
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=123.4"
  await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-123.4)<0.05"
  # Each operation with its result in words, and the bytes on the line, to the client ...
  await_message "plug-in: dapiGotoAzEl 123.40 -> 0: done"
  await_message "plug-in: dapiIsGotoComplete -> 0: complete"
  await_message 'TX "g123.40#"'
  # The port waits for the reply at the first look after each request, and the wire shows
  # it; on EXACT_TIMING it answers every look at once, as the application's own service.
  expect_prop "$device.DOME_SERIAL_TIMING.WAIT_FOR_REPLY" On "the serial timing by default"
  first_look_after 'TX "g123.40#"' | grep -q ' waited=' ||
    fail "the goto's first look did not wait: $(first_look_after 'TX "g123.40#"')"
  setprop "$device.DOME_SERIAL_TIMING.EXACT_TIMING=On"
  await "\"$device.DOME_SERIAL_TIMING._STATE\"==1 && \"$device.DOME_SERIAL_TIMING.EXACT_TIMING\"==1" 10
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=200"
  await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-200)<0.05"
  await_message 'TX "g200.00#"'
  local look
  look=$(first_look_after 'TX "g200.00#"')
  [[ -n $look && $look != *" waited="* ]] || fail "the goto's first look with EXACT_TIMING: $look"
  # ... and to INDI's log file.
  local tries log=""
  for ((tries = 100; tries > 0; tries--)); do
    log=$(find "$HOME/.indi/logs" -name 'indi_orvdome_*.log' 2>/dev/null | head -n 1)
    [[ -n $log ]] && grep -q 'dapiGotoAzEl 123.40 -> 0: done' "$log" && grep -q 'TX "g123.40#"' "$log" && return 0
    sleep 0.1
  done
  fail "no operations and wire trace in INDI's log file (${log:-none found})"
}

case_properties() {
  start_simulator --listen 0 --time-scale 20
  start_server "$driver"
  await "\"$device.CONNECTION.DISCONNECT\"==1" 10
  # The baud rate shows what the line runs at and is not offered for a change.
  expect_prop "$device.DEVICE_BAUD_RATE.115200" On "the baud rate shown"
  ! timeout 10 indi_setprop -p "$server_port" -t 5 "$device.DEVICE_BAUD_RATE.9600=On" 2>/dev/null ||
    fail "indi_setprop changed a read-only baud rate"
  expect_prop "$device.DEVICE_BAUD_RATE.115200" On "the baud rate after a client chose 9600"
  # The network tab offers TCP alone.
  setprop "$device.CONNECTION_MODE.CONNECTION_TCP=On"
  expect_prop "$device.CONNECTION_TYPE.TCP" On "the connection type"
  [[ -z $(getprop "$device.CONNECTION_TYPE.UDP" 2>/dev/null) ]] || fail "UDP is offered"

  connect_tcp
  # Relative moves go from the azimuth shown, across north too.
  local move expected
  while read -r move expected; do
    setprop "$device.REL_DOME_POSITION.DOME_RELATIVE_POSITION=$move"
    await "\"$device.REL_DOME_POSITION._STATE\"==1 && \"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-$expected)<0.05"
    near "$(sim_state az)" "$expected" || fail "relative $move: the simulated dome is at $(sim_state az)"
  done <<'CASES'
30 210
-40 170
170 340
30 10
-25 345
CASES
}

# The azimuth (from north, east positive) of RA hours, Dec degrees, seen from latitude and
# longitude degrees now; the sidereal time from the clock, to a second or so.
azimuth_of() {
  awk -v ra="$1" -v dec="$2" -v lat="$3" -v long="$4" -v now="$(date -u +%s)" 'BEGIN {
    pi = atan2(0, -1); r = pi / 180
    jd = now / 86400 + 2440587.5
    lst = 18.697374558 + 24.06570982441908 * (jd - 2451545.0) + long / 15
    lst -= 24 * int(lst / 24); if (lst < 0) lst += 24
    h = (lst - ra) * 15 * r
    a = atan2(sin(h), cos(h) * sin(lat * r) - sin(dec * r) / cos(dec * r) * cos(lat * r)) / r + 180
    if (a >= 360) a -= 360
    printf "%.3f\n", a
  }'
}

# Hours of right ascension an hour east of the meridian now.
ra_east_of_meridian() {
  awk -v long="$1" -v now="$(date -u +%s)" 'BEGIN {
    jd = now / 86400 + 2440587.5
    lst = 18.697374558 + 24.06570982441908 * (jd - 2451545.0) + long / 15 + 1
    lst -= 24 * int(lst / 24); if (lst < 0) lst += 24
    printf "%.5f\n", lst
  }'
}

case_slaving() {
  local mount="Telescope Simulator" lat=50 long=10 ra dec=20 expected
  start_simulator --listen 0 --time-scale 20 --az 300
  start_server "$driver" indi_simulator_telescope
  setprop "$mount.CONNECTION.CONNECT=On"
  await "\"$mount.CONNECTION._STATE\"==1 && \"$mount.CONNECTION.CONNECT\"==1" 20
  setprop "$mount.GEOGRAPHIC_COORD.LAT=$lat;LONG=$long;ELEV=0"
  connect_tcp
  # The dome's size with the mount at its centre: the dome then points where the mount does.
  setprop "$device.DOME_MEASUREMENTS.DM_DOME_RADIUS=3;DM_SHUTTER_WIDTH=1;DM_NORTH_DISPLACEMENT=0;DM_EAST_DISPLACEMENT=0;DM_UP_DISPLACEMENT=0;DM_OTA_OFFSET=0"
  setprop "$device.DOME_AUTOSYNC.DOME_AUTOSYNC_ENABLE=On"

  ra=$(ra_east_of_meridian "$long")
  setprop "$mount.EQUATORIAL_EOD_COORD.RA=$ra;DEC=$dec"
  await "\"$mount.EQUATORIAL_EOD_COORD._STATE\"==1 && abs(\"$mount.EQUATORIAL_EOD_COORD.DEC\"-$dec)<0.01" 60
  expected=$(azimuth_of "$ra" "$dec" "$lat" "$long")
  # Within the threshold (0.5 degrees by default), with a degree to spare for the mount's
  # tracking and the sidereal time computed here.
  await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-$expected)<1.5" 60
  near "$(sim_state az)" "$expected" 1.5 || fail "the simulated dome is at $(sim_state az), the mount at $expected"
}

# A park sent while slaving turns the dome, with close-on-park: the slaving goto is stopped,
# the shutter closes, the dome turns to its park azimuth, and a goto sent meanwhile (as
# slaving sends them) is refused; the park ends Ok and parked, the position not in Alert.
case_park_slaving() {
  local mount="Telescope Simulator" lat=50 long=10 ra dec=20
  start_simulator --listen 0 --time-scale 5 --az 135 --park 250
  start_server "$driver" indi_simulator_telescope
  setprop "$mount.CONNECTION.CONNECT=On"
  await "\"$mount.CONNECTION._STATE\"==1 && \"$mount.CONNECTION.CONNECT\"==1" 20
  setprop "$mount.GEOGRAPHIC_COORD.LAT=$lat;LONG=$long;ELEV=0"
  connect_tcp
  setprop "$device.DOME_SHUTTER_PARK_POLICY.SHUTTER_CLOSE_ON_PARK=On"
  open_shutter
  setprop "$device.DOME_MEASUREMENTS.DM_DOME_RADIUS=3;DM_SHUTTER_WIDTH=1;DM_NORTH_DISPLACEMENT=0;DM_EAST_DISPLACEMENT=0;DM_UP_DISPLACEMENT=0;DM_OTA_OFFSET=0"
  ra=$(ra_east_of_meridian "$long")
  setprop "$mount.EQUATORIAL_EOD_COORD.RA=$ra;DEC=$dec"
  await "\"$mount.EQUATORIAL_EOD_COORD._STATE\"==1 && abs(\"$mount.EQUATORIAL_EOD_COORD.DEC\"-$dec)<0.01" 60
  setprop "$device.DOME_AUTOSYNC.DOME_AUTOSYNC_ENABLE=On"
  await "\"$device.ABS_DOME_POSITION._STATE\"==2" 20

  setprop "$device.DOME_PARK.PARK=On"
  await "\"$device.DOME_PARK._STATE\"==2" 10
  await_message ": stopped for the park: the dome was stopped"
  # A goto as slaving sends it while the dome parks: refused, by INDI's dome base while it
  # shows the park under way, else by the driver.
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=100"
  local tries
  for ((tries = 100; tries > 0; tries--)); do
    messages | grep -qE 'goto 100\.0 refused: the dome is parking|Please stop dome' && break
    sleep 0.1
  done
  ((tries > 0)) || fail "the goto sent during the park was not refused"
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.PARK\"==1" 90
  near "$(sim_state az)" 250 1 || fail "the simulated dome parked at $(sim_state az)"
  expect_equal "$(sim_state shutter)" 1 "the simulated shutter after the park"
  expect_equal "$(sim_state moving)" 0 "the simulated dome after the park"
  await "\"$device.ABS_DOME_POSITION._STATE\"<2" 10
}

case_settings() {
  # The other hosts' settings file names another port; connecting from INDI leaves it alone.
  local shared=$XDG_CONFIG_HOME/orvdome/settings.ini ours=$HOME/.indi/Orv-Dome_plugin_settings.ini
  mkdir -p "${shared%/*}"
  printf '[Orv-Dome]\nPortName=/dev/ttyUSB7\n' >"$shared"
  start_dome --time-scale 20 --az 40 --park 250 --verbose
  expect_equal "$(cat "$shared")" "$(printf '[Orv-Dome]\nPortName=/dev/ttyUSB7')" "the shared settings file"
  grep -q "^PortName=TCP:127.0.0.1:${sim_port##*:}\$" "$ours" || fail "the driver's own settings: $(cat "$ours" 2>&1)"

  # The plug-in's stored options as INDI switches, saved with INDI's configuration.
  setprop "$device.DOME_HOME_OPTIONS.HOME_ON_PARK=On;HOME_ON_UNPARK=Off"
  await "\"$device.DOME_HOME_OPTIONS._STATE\"==1 && \"$device.DOME_HOME_OPTIONS.HOME_ON_PARK\"==1" 20
  grep -q '^HomeOnPark=1$' "$ours" || fail "the plug-in did not store HomeOnPark: $(cat "$ours")"
  grep -q 'HomeOnPark' "$shared" && fail "HomeOnPark reached the shared settings file"
  setprop "$device.CONFIG_PROCESS.CONFIG_SAVE=On"
  await "\"$device.CONFIG_PROCESS._STATE\"==1" 10
  tr -d ' \n' <"$HOME/.indi/Orv-Dome_config.xml" |
    grep -qE "name=['\"]DOME_HOME_OPTIONS['\"]><oneSwitchname=['\"]HOME_ON_PARK['\"]>On</oneSwitch>" ||
    fail "DOME_HOME_OPTIONS is not in INDI's configuration"

  # The plug-in acts on it: a park now finds home on its way.
  setprop "$device.DOME_PARK.PARK=On"
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.PARK\"==1"
  near "$(sim_state az)" 250 1 || fail "parked at $(sim_state az)"
  grep -q 'request h#' "$work/sim.err" || fail "the park did not find home first"
}

case_azimuths() {
  start_dome --time-scale 20 --home 10 --park 180
  local before
  before=$(sim_settings)
  setprop "$device.DOME_HOME_POSITION.HOME_AZ=12.345"
  await "\"$device.DOME_HOME_POSITION._STATE\"==1 && abs(\"$device.DOME_HOME_POSITION.HOME_AZ\"-12.35)<0.001" 20
  setprop "$device.DOME_PARK_POSITION.PARK_AZ=200.5"
  await "\"$device.DOME_PARK_POSITION._STATE\"==1 && abs(\"$device.DOME_PARK_POSITION.PARK_AZ\"-200.5)<0.001" 20
  expect_equal "$(sim_state home_az)" 12.35 "simulated home azimuth"
  expect_equal "$(sim_state park_az)" 200.50 "simulated park azimuth"
  expect_equal "$(sim_settings)" "$before" "the other controller settings"

  setprop "$device.DOME_HOME_POSITION.HOME_AZ=400"
  await "\"$device.DOME_HOME_POSITION._STATE\"==3" 10
  expect_equal "$(sim_state home_az)" 12.35 "simulated home azimuth after a refused value"

  # Find home turns to the sensor and shows the home azimuth.
  setprop "$device.DOME_HOME.HOME=On"
  await "\"$device.DOME_HOME._STATE\"==2" 10
  await "\"$device.DOME_HOME._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-12.35)<0.05"
}

# The definitions of every property of a device: NAME TYPE PERM RULE ELEMENTS, one a line.
# The driver answers requests in order, so the CONNECTION definition that answers a second
# request marks the end of the first answer: no client time-out to wait out.
definitions() {
  timeout 10 bash -c 'exec 5<>"/dev/tcp/127.0.0.1/$0" || exit 1
    printf "<getProperties version=\"1.7\" device=\"%s\"/>\n" "$1" >&5
    printf "<getProperties version=\"1.7\" device=\"%s\" name=\"CONNECTION\"/>\n" "$1" >&5
    connections=0
    while IFS= read -r line <&5; do
      if [[ $line == "<defSwitchVector device=\"$1\" name=\"CONNECTION\""* ]]; then
        ((++connections == 2)) && exit 0
      fi
      printf "%s\n" "$line"
    done' "$server_port" "$1" | awk -v dev="$1" '
    function attr(line, key,    m) {
      if (match(line, key "=\"[^\"]*\"")) return substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3)
      return "-"
    }
    /<def[A-Za-z]+Vector / {
      inside = attr($0, "device") == dev
      if (!inside) next
      name = attr($0, "name")
      type = $1; sub(/^<def/, "", type); sub(/Vector$/, "", type)
      head[name] = type " " attr($0, "perm") " " attr($0, "rule"); elements[name] = ""
      next
    }
    inside && /<def[A-Za-z]+ name=/ { elements[name] = elements[name] attr($0, "name") "," }
    /<\/def[A-Za-z]+Vector>/ { inside = 0 }
    END { for (n in head) print n, head[n], elements[n] }' | sort
}

# Where we differ from the simulator on purpose: the line runs at 115200 whatever is chosen,
# and the plug-in's network port is TCP.
declare -A deliberate=(
  [DEVICE_BAUD_RATE]="Switch ro OneOfMany 9600,19200,38400,57600,115200,230400,"
  [CONNECTION_TYPE]="Switch ro OneOfMany TCP,"
)

# Lists the properties both devices define side by side; those both define must match in
# type, permission, rule and elements, and the named ones must be there in both.
compare_with_simulator() {
  local stage=$1 name ours theirs mismatches=0
  shift
  definitions "$device" >"$work/ours"
  definitions "Dome Simulator" >"$work/theirs"
  echo "== $stage"
  printf '%-26s | %-56s | %s\n' PROPERTY "$device" "Dome Simulator"
  while read -r name; do
    ours=$(awk -v n="$name" '$1 == n { $1 = ""; print substr($0, 2) }' "$work/ours")
    theirs=$(awk -v n="$name" '$1 == n { $1 = ""; print substr($0, 2) }' "$work/theirs")
    printf '%-26s | %-56s | %s\n' "$name" "${ours:--}" "${theirs:--}"
    if [[ -n $ours && -n $theirs && $ours != "$theirs" ]]; then
      if [[ $ours == "${deliberate[$name]:-}" ]]; then
        echo "  ^ differs on purpose"
      else
        echo "  ^ differs" >&2
        mismatches=$((mismatches + 1))
      fi
    fi
  done < <(cut -d' ' -f1 "$work/ours" "$work/theirs" | sort -u)
  ((mismatches == 0)) || fail "$stage: $mismatches properties differ from the simulator's"
  for name in "$@"; do
    grep -q "^$name " "$work/ours" || fail "$stage: we do not define $name"
    grep -q "^$name " "$work/theirs" || fail "$stage: the simulator does not define $name"
  done
}

case_compare() {
  start_simulator --listen 0 --time-scale 20
  start_server "$driver" indi_simulator_dome
  await "\"$device.CONNECTION.DISCONNECT\"==1 && \"Dome Simulator.CONNECTION.DISCONNECT\"==1" 10
  compare_with_simulator "serial tab" CONNECTION CONNECTION_MODE DEVICE_PORT DEVICE_BAUD_RATE

  setprop "Dome Simulator.CONNECTION_MODE.CONNECTION_TCP=On"
  setprop "$device.CONNECTION_MODE.CONNECTION_TCP=On"
  await "\"$device.CONNECTION_MODE.CONNECTION_TCP\"==1 && \"Dome Simulator.CONNECTION_MODE.CONNECTION_TCP\"==1" 10
  compare_with_simulator "network tab" DEVICE_ADDRESS CONNECTION_TYPE

  connect_tcp
  setprop "Dome Simulator.CONNECTION.CONNECT=On"
  await "\"Dome Simulator.CONNECTION._STATE\"==1 && \"Dome Simulator.CONNECTION.CONNECT\"==1"
  await "\"Dome Simulator.DOME_PARK_POSITION._STATE\">=0" 10
  # The capabilities both have: abort, absolute moves, park and the shutter.
  compare_with_simulator "connected" ABS_DOME_POSITION REL_DOME_POSITION DOME_ABORT_MOTION DOME_PARK \
    DOME_PARK_POSITION DOME_PARK_OPTION DOME_SHUTTER DOME_SHUTTER_PARK_POLICY
  # Sync, which the simulator lacks, is INDI's own property by name and element.
  grep -q "^DOME_SYNC Number rw - DOME_SYNC_VALUE,$" "$work/ours" || fail "no standard DOME_SYNC"
}

# SIGTERM, as indiserver or a service manager sends it, and SIGHUP, as a closed SSH session
# sends it, during a goto: the driver stops the dome before it ends.
case_signals() {
  local signal driver_pid tries
  for signal in TERM HUP; do
    start_dome --time-scale 1 --az 0
    driver_pid=$(sed -n 's/.*: pid=\([0-9]*\) .*/\1/p' "$work/server.err" | head -n 1)
    [[ -n $driver_pid ]] || fail "no driver pid in indiserver's log"
    setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=179"
    await "\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\">5" 20
    expect_equal "$(sim_state moving)" 1 "SIG$signal: the simulated dome is not moving"
    kill -"$signal" "$driver_pid"
    for ((tries = 100; tries > 0; tries--)); do
      [[ $(sim_state moving) == 0 ]] && ! kill -0 "$driver_pid" 2>/dev/null && break
      sleep 0.1
    done
    expect_equal "$(sim_state moving)" 0 "SIG$signal: the simulated dome still moves"
    kill -0 "$driver_pid" 2>/dev/null && fail "SIG$signal: the driver did not end"
    near "$(sim_state az)" 179 20 && fail "SIG$signal: the goto was not cut short"
  done
  return 0
}

# A port another program holds is refused at once with the holder named: CONNECTION in Alert.
# A port the driver holds is refused to orvdome, and orvdome's abort says how to stop the
# dome here instead of ending the driver, which goes on turning the dome until told.
case_in_use() {
  local holder_pid driver_pid out code tries
  [[ -n $orvdome ]] || fail "no orvdome given"
  start_simulator --listen 0 --time-scale 1 --az 0
  start_server "$driver"
  driver_pid=$(sed -n 's/.*: pid=\([0-9]*\) .*/\1/p' "$work/server.err" | head -n 1)
  [[ -n $driver_pid ]] || fail "no driver pid in indiserver's log"
  "${emulator[@]}" "$orvdome" --port "$sim_port" watch >"$work/watch.out" 2>"$work/watch.err" &
  holder_pid=$!
  pids+=("$holder_pid")
  for ((tries = 100; tries > 0; tries--)); do
    grep -q " az " "$work/watch.out" && break
    sleep 0.1
  done
  grep -q " az " "$work/watch.out" || fail "orvdome watch did not link: $(cat "$work/watch.err")"

  setprop "$device.CONNECTION_MODE.CONNECTION_TCP=On"
  setprop "$device.DEVICE_ADDRESS.ADDRESS=127.0.0.1;PORT=${sim_port##*:}"
  setprop "$device.CONNECTION.CONNECT=On"
  await "\"$device.CONNECTION._STATE\"==3" 10
  await_message "Cannot link: the dome on $sim_port is in use by orvdome (process $holder_pid)"

  kill -INT "$holder_pid"
  wait "$holder_pid"
  setprop "$device.CONNECTION.CONNECT=On"
  await "\"$device.CONNECTION._STATE\"==1 && \"$device.CONNECTION.CONNECT\"==1"
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=179"
  await "\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\">5" 20

  out=$("${emulator[@]}" "$orvdome" --port "$sim_port" abort 2>&1)
  code=$?
  expect_equal "$code" 2 "orvdome abort's exit status ($out)"
  [[ $out == "orvdome: abort: the dome on $sim_port is in use by indi_orvdome (process $driver_pid): stop the dome there with its DOME_ABORT_MOTION"* ]] ||
    fail "orvdome abort said: $out"
  kill -0 "$driver_pid" 2>/dev/null || fail "the driver ended"
  expect_equal "$(getprop "$device.CONNECTION.CONNECT")" On "the driver's link after orvdome's abort"
  expect_equal "$(sim_state moving)" 1 "the goto after orvdome's abort"
  setprop "$device.DOME_ABORT_MOTION.ABORT=On"
  await "\"$device.DOME_ABORT_MOTION._STATE\"==1" 10
  for ((tries = 100; tries > 0; tries--)); do
    [[ $(sim_state moving) == 0 ]] && break
    sleep 0.1
  done
  expect_equal "$(sim_state moving)" 0 "the dome after DOME_ABORT_MOTION"
}

# Waits up to 10 s for a value of the simulator's world, e.g. await_sim moving 1.
await_sim() {
  local tries
  for ((tries = 100; tries > 0; tries--)); do
    [[ $(sim_state "$1") == "$2" ]] && return 0
    sleep 0.1
  done
  fail "the simulator's $1 is $(sim_state "$1"), expected $2"
}

case_calibrate() {
  # At 20 times the speed the way to the sensor and the measured turn take a few seconds.
  start_dome --time-scale 20 --az 100 --measured-steps 55500
  expect_prop "$device.DOME_TICKS_PER_REV.TICKS" 55080 "the ticks per turn before"
  local since
  since=$(message_count)
  setprop "$device.DOME_CALIBRATE.CALIBRATE=On"
  await "\"$device.DOME_CALIBRATE._STATE\"==2" 10
  await_sim mode calibrating
  # The driver keeps answering: a new client gets its properties.
  expect_prop "$device.DOME_CALIBRATE.CALIBRATE" On "calibrate while it runs"
  # Nothing else moves the dome meanwhile: a goto is refused with words.
  setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=200"
  await "\"$device.ABS_DOME_POSITION._STATE\"==3" 10
  await_new_message "Absolute Position: refused while the dome calibrates" "$since"
  expect_equal "$(sim_state mode)" calibrating "the simulated dome after the refused goto"
  await "\"$device.DOME_CALIBRATE._STATE\"==1" 60
  expect_prop "$device.DOME_TICKS_PER_REV.TICKS" 55500 "the ticks per turn found"
  await "\"$device.DOME_TICKS_PER_REV._STATE\"==1" 10
  await_new_message "calibrate: waiting while the dome measures a full turn" "$since"
  await_new_message "calibrate: done: 55500 ticks per turn." "$since"
  expect_equal "$(sim_state steps_per_rev)" 55500 "the simulator's steps per turn"
  expect_equal "$(sim_state moving)" 0 "the simulated dome after the calibration"

  # Ended by DOME_ABORT_MOTION or by its own Abort: Alert with the reason, the dome still
  # and the ticks per turn as they were. Slower, so that it is still turning when it ends.
  sim time-scale 2 >/dev/null
  local abort reason
  while IFS='|' read -r abort reason; do
    since=$(message_count)
    setprop "$device.DOME_CALIBRATE.CALIBRATE=On"
    await "\"$device.DOME_CALIBRATE._STATE\"==2" 10
    await_sim moving 1
    setprop "$device.$abort"
    await "\"$device.DOME_CALIBRATE._STATE\"==3" 10
    await_new_message "calibrate: aborted ($reason); the dome was stopped." "$since"
    expect_equal "$(sim_state moving)" 0 "the simulated dome after '$abort'"
    expect_equal "$(sim_state steps_per_rev)" 55500 "the steps per turn after '$abort'"
    # Afterwards the dome moves again when told.
    setprop "$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION=50"
    await "\"$device.ABS_DOME_POSITION._STATE\"==1 && abs(\"$device.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION\"-50)<0.05" 60
  done <<'CASES'
DOME_ABORT_MOTION.ABORT=On|DOME_ABORT_MOTION
DOME_CALIBRATE.ABORT=On|DOME_CALIBRATE's Abort
CASES

  # A controller that falls silent (here: frozen) ends it in Alert with the reason, and the
  # link is shown lost; it links again once the controller answers.
  since=$(message_count)
  setprop "$device.DOME_CALIBRATE.CALIBRATE=On"
  await "\"$device.DOME_CALIBRATE._STATE\"==2" 10
  await_sim moving 1
  kill -STOP "$sim_pid"
  await "\"$device.DOME_CALIBRATE._STATE\"==3 && \"$device.CONNECTION._STATE\"==3" 20
  kill -CONT "$sim_pid"
  await_new_message "calibrate: the controller does not answer: no reply for" "$since"
  await_new_message "the dome may not have stopped" "$since"
  await "\"$device.CONNECTION._STATE\"==1" 30
  sim az 100 >/dev/null

  # Disconnecting ends a calibration too, with the dome stopped.
  setprop "$device.DOME_CALIBRATE.CALIBRATE=On"
  await "\"$device.DOME_CALIBRATE._STATE\"==2" 10
  await_sim moving 1
  setprop "$device.CONNECTION.DISCONNECT=On"
  await "\"$device.CONNECTION.DISCONNECT\"==1" 10
  expect_equal "$(sim_state moving)" 0 "the simulated dome after the disconnect"
}

# A park or a close never waits behind a calibration (rain parks an unattended dome): it
# aborts the calibration with its words, then runs as any other.
case_calibrate_park() {
  # Slow, so that the calibration still turns when the park or close comes.
  start_dome --time-scale 2 --az 100 --park 250
  setprop "$device.DOME_SHUTTER_PARK_POLICY.SHUTTER_CLOSE_ON_PARK=On"
  local ask words since
  while IFS='|' read -r ask words; do
    sim time-scale 20 >/dev/null
    open_shutter
    sim time-scale 2 >/dev/null
    since=$(message_count)
    setprop "$device.DOME_CALIBRATE.CALIBRATE=On"
    await "\"$device.DOME_CALIBRATE._STATE\"==2" 10
    await_sim moving 1
    setprop "$device.$ask"
    await "\"$device.DOME_CALIBRATE._STATE\"==3" 10
    await_new_message "calibrate: aborted $words; the dome was stopped." "$since"
    sim time-scale 20 >/dev/null
    await "\"$device.DOME_SHUTTER._STATE\"==1 && \"$device.DOME_SHUTTER.SHUTTER_CLOSE\"==1" 30
    expect_equal "$(sim_state shutter)" 1 "the simulated shutter after '$ask'"
    expect_equal "$(sim_state steps_per_rev)" 55080 "the steps per turn after '$ask'"
  done <<'CASES'
DOME_SHUTTER.SHUTTER_CLOSE=On|for the shutter's close
DOME_PARK.PARK=On|for the park
CASES
  await "\"$device.DOME_PARK._STATE\"==1 && \"$device.DOME_PARK.PARK\"==1" 30
  near "$(sim_state az)" 250 1 || fail "the simulated dome parked at $(sim_state az)"
  expect_equal "$(sim_state moving)" 0 "the simulated dome after the park"
}

case_rain_action() {
  start_dome --time-scale 20 --rain-action 1
  # The choices are the dialog's list, named after its texts; the one read is on.
  await "\"$device.DOME_RAIN_ACTION.CLOSE_SHUTTER\"==1 && \"$device.DOME_RAIN_ACTION._STATE\"==1" 10
  expect_equal "$(getprop "$device.DOME_RAIN_ACTION.DO_NOTHING")" Off "Do nothing"
  expect_equal "$(getprop "$device.DOME_RAIN_ACTION.CLOSE_SHUTTER_AND_PARK")" Off "Close shutter and park"
  local before since
  before=$(sim_settings | grep -v '^rain_action=')
  since=$(message_count)
  setprop "$device.DOME_RAIN_ACTION.CLOSE_SHUTTER_AND_PARK=On"
  await "\"$device.DOME_RAIN_ACTION.CLOSE_SHUTTER_AND_PARK\"==1 && \"$device.DOME_RAIN_ACTION.CLOSE_SHUTTER\"==0 && \"$device.DOME_RAIN_ACTION._STATE\"==1" 10
  await_new_message 'Rain action is now "Close shutter and park".' "$since"
  expect_equal "$(sim_state rain_action)" 2 "the simulator's rain action"
  expect_equal "$(sim_settings | grep -v '^rain_action=')" "$before" "the other settings"
  # The controller acts on it by itself: rain closes the shutter.
  open_shutter
  sim rain on >/dev/null
  await_sim shutter 1
  sim rain off >/dev/null

  # A change the controller does not take (here: frozen) fails in words, and the switches
  # keep showing what was read. Its writes wait out the plug-in's time-outs.
  since=$(message_count)
  kill -STOP "$sim_pid"
  setprop "$device.DOME_RAIN_ACTION.DO_NOTHING=On"
  await "\"$device.DOME_RAIN_ACTION._STATE\"==3" 60
  kill -CONT "$sim_pid"
  await_new_message "Rain action: " "$since"
  expect_equal "$(getprop "$device.DOME_RAIN_ACTION.DO_NOTHING")" Off "a choice that was not taken"
  expect_equal "$(sim_state rain_action)" 2 "the simulator's rain action after the failed change"
}

# The relay between the driver and the simulator, losing every reply to the requests that
# begin with the given text; its port in relay_port.
relay_port=""
start_relay() {
  "${emulator[@]}" "$relay" "$sim_port" "$1" >"$work/relay.out" 2>"$work/relay.err" &
  pids+=("$!")
  relay_port=$(await_first_line "$work/relay.out") ||
    fail "the relay did not start: $(cat "$work/relay.err")"
}

# A calibration whose end the plug-in cannot read (the ticks per turn's reply lost) ends with
# the dialog's message box, in Alert, the dome stopped.
case_calibrate_failed() {
  start_simulator --listen 0 --time-scale 20
  start_relay 't#'
  start_server "$driver"
  connect_tcp "${relay_port##*:}"
  await "\"$device.DOME_TICKS_PER_REV._STATE\"==3" 10
  local since
  since=$(message_count)
  setprop "$device.DOME_CALIBRATE.CALIBRATE=On"
  await "\"$device.DOME_CALIBRATE._STATE\"==2" 10
  await "\"$device.DOME_CALIBRATE._STATE\"==3" 60
  await_new_message "calibrate: Error calibrating dome : Error " "$since"
  await_new_message "; the dome was stopped." "$since"
  expect_equal "$(sim_state moving)" 0 "the simulated dome after the failed calibration"
}

# DOME_RAIN_ACTION in Alert with no choice on, and why in the log.
expect_no_rain_action() {
  local choice
  await "\"$device.DOME_RAIN_ACTION._STATE\"==3" 10
  await_message "Rain action: $1"
  for choice in DO_NOTHING CLOSE_SHUTTER CLOSE_SHUTTER_AND_PARK; do
    expect_equal "$(getprop "$device.DOME_RAIN_ACTION.$choice")" Off "$choice shown"
  done
}

# A rain action whose query the controller leaves unanswered (its every reply lost on the
# way, by a relay) is not shown: nothing is on, Alert with words; the other settings are.
case_rain_action_unread() {
  start_simulator --listen 0 --time-scale 20 --rain-action 2 --verbose
  start_relay 'n#'
  start_server "$driver"
  connect_tcp "${relay_port##*:}"
  expect_no_rain_action "the controller did not answer the query of its rain action, so none is shown."
  await "\"$device.DOME_TICKS_PER_REV._STATE\"==1 && \"$device.DOME_TICKS_PER_REV.TICKS\"==55080" 10
  # Told once, not at every reading.
  await_rain_queries 2
  expect_equal "$(messages | grep -c 'Rain action: the controller did not answer')" 1 "the warnings"
}

# A rain action the dialog does not list is no choice: nothing is on, Alert with words; a
# choice made then is taken.
case_rain_action_unlisted() {
  start_dome --time-scale 20 --rain-action 7
  expect_no_rain_action "the controller's rain action is 7, which is none of the dialog's choices."
  setprop "$device.DOME_RAIN_ACTION.DO_NOTHING=On"
  await "\"$device.DOME_RAIN_ACTION.DO_NOTHING\"==1 && \"$device.DOME_RAIN_ACTION._STATE\"==1" 10
  expect_equal "$(sim_state rain_action)" 0 "the simulator's rain action"
}

"case_$case_name" || exit 1
echo "PASS ($case_name)"
