# A private PipeWire for the tests (sourced by ./test.sh): pipewire, wireplumber and
# pipewire-pulse with a runtime folder, configuration, state and D-Bus session bus of their own.
# It runs beside the private PulseAudio of pulse.sh; a test picks one of the two (see
# tests/CMakeLists.txt, recorder_sound_server_tests).
#
# The devices are the same as pulse.sh's, loaded through pactl: test_sink, test_sink2, mic_feed
# and the remapped source test_mic (the defaults are test_sink and test_mic). No reader is kept
# on any sink: the sinks are in the state a desktop leaves them in.
#
# Exports RECORDER_TEST_PIPEWIRE=1 (tests on PipeWire must find the server),
# RECORDER_TEST_PIPEWIRE_SERVER (the PULSE_SERVER of pipewire-pulse),
# RECORDER_TEST_PIPEWIRE_RUNTIME (the PIPEWIRE_RUNTIME_DIR of native clients: the folder of the
# daemon's socket) and RECORDER_TEST_PIPEWIRE_PID (of pipewire-pulse). PULSE_SERVER itself is
# left to pulse.sh.

pipewire_start() {
  local dir="${TEST_ENV_DIR:?TEST_ENV_DIR must name a folder}/pipewire"
  mkdir -p "$dir/runtime" "$dir/config" "$dir/state"
  chmod 700 "$dir/runtime"
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nosyslog) || {
    echo "pipewire: could not start a D-Bus session bus" >&2
    return 1
  }
  _pipewire_dbus_pid=$(echo "$bus" | sed -n 2p)
  local -a env=(env -u PULSE_SERVER -u PULSE_RUNTIME_PATH -u PULSE_STATE_PATH -u PULSE_COOKIE
                -u PIPEWIRE_RUNTIME_DIR -u PIPEWIRE_REMOTE
                XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
                DBUS_SESSION_BUS_ADDRESS="$(echo "$bus" | sed -n 1p)")
  _pipewire_pids=()
  "${env[@]}" pipewire >"$dir/pipewire.log" 2>&1 &
  _pipewire_pids+=($!)
  local i
  for ((i = 0; i < 500; i++)); do
    [ -S "$dir/runtime/pipewire-0" ] && break
    sleep 0.01
  done
  "${env[@]}" wireplumber >"$dir/wireplumber.log" 2>&1 &
  _pipewire_pids+=($!)
  "${env[@]}" pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
  _pipewire_pids+=($!)
  RECORDER_TEST_PIPEWIRE_PID=$!
  local server="unix:$dir/runtime/pulse/native"
  _pipewire_pactl() { PULSE_SERVER="$server" pactl "$@"; }
  for ((i = 0; i < 500; i++)); do
    _pipewire_pactl info >/dev/null 2>&1 && break
    sleep 0.01
  done
  _pipewire_pactl info >/dev/null 2>&1 || {
    echo "pipewire: no answer from pipewire-pulse, see $dir/*.log" >&2
    pipewire_stop
    return 1
  }
  _pipewire_pactl load-module module-null-sink sink_name=test_sink format=float32le rate=48000 channels=2 \
      sink_properties=device.description=TestSink >/dev/null &&
    _pipewire_pactl load-module module-null-sink sink_name=test_sink2 format=s16le rate=44100 channels=2 \
      sink_properties=device.description=TestSink2 >/dev/null &&
    _pipewire_pactl load-module module-null-sink sink_name=mic_feed format=s16le rate=48000 channels=2 \
      sink_properties=device.description=MicFeed >/dev/null &&
    _pipewire_pactl load-module module-remap-source source_name=test_mic master=mic_feed.monitor \
      source_properties=device.description=TestMic >/dev/null || {
    echo "pipewire: could not load the test devices" >&2
    pipewire_stop
    return 1
  }
  # The devices appear once the session manager has seen their nodes.
  for ((i = 0; i < 500; i++)); do
    _pipewire_pactl set-default-sink test_sink 2>/dev/null && _pipewire_pactl set-default-source test_mic 2>/dev/null &&
      [ "$(_pipewire_pactl get-default-sink)" = test_sink ] && [ "$(_pipewire_pactl get-default-source)" = test_mic ] &&
      break
    sleep 0.01
  done
  [ "$(_pipewire_pactl get-default-sink)" = test_sink ] && [ "$(_pipewire_pactl get-default-source)" = test_mic ] || {
    echo "pipewire: the test devices did not become the defaults" >&2
    pipewire_stop
    return 1
  }
  export RECORDER_TEST_PIPEWIRE=1 RECORDER_TEST_PIPEWIRE_SERVER="$server" RECORDER_TEST_PIPEWIRE_PID
  export RECORDER_TEST_PIPEWIRE_RUNTIME="$dir/runtime"
}

pipewire_stop() {
  local i p
  # pipewire-pulse and wireplumber before the server they are clients of.
  for ((i = ${#_pipewire_pids[@]} - 1; i >= 0; i--)); do
    p=${_pipewire_pids[$i]}
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  _pipewire_pids=()
  [ -n "${_pipewire_dbus_pid:-}" ] && kill "$_pipewire_dbus_pid" 2>/dev/null
  _pipewire_dbus_pid=
  unset RECORDER_TEST_PIPEWIRE RECORDER_TEST_PIPEWIRE_SERVER RECORDER_TEST_PIPEWIRE_PID RECORDER_TEST_PIPEWIRE_RUNTIME
  return 0
}
