# A private PulseAudio server for the tests (sourced by ./test.sh; source it and call
# pulse_start yourself to run the tests by hand).
#
# Devices (the names tests rely on):
#   sink   test_sink   "TestSink"   the default output (null sink, float32 2 ch 48000 Hz)
#   sink   test_sink2  "TestSink2"  a second output (null sink, s16 2 ch 44100 Hz)
#   sink   mic_feed    "MicFeed"    what is played here comes out of test_mic
#   source test_mic    "TestMic"    the default input: a remapped source of mic_feed.monitor
# Exports PULSE_SERVER (libpulse clients find the server through it), PULSE_STATE_PATH,
# PULSE_COOKIE, PULSE_RUNTIME_PATH, RECORDER_TEST_PULSE=1 (tests must find the server) and
# RECORDER_TEST_PULSE_PID.
#
# Tests that play into or record from these devices take the CTest resource lock "pulse"
# (RESOURCE_LOCK pulse), so that no two of them hear each other. tests/tools/tone_player.cpp
# (CMake target tone_player) plays tones as separate clients from C++ tests.
#
# pulse_play_tone SINK CLIENT_NAME FREQ AMPLITUDE SECONDS plays a sine tone in the background
# (sox into pacat) and prints the pid of the playing pacat process.

pulse_start() {
  local dir="${TEST_ENV_DIR:?TEST_ENV_DIR must name a folder}/pulse"
  mkdir -p "$dir/runtime" "$dir/state"
  chmod 700 "$dir/runtime"
  export PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" PULSE_COOKIE="$dir/cookie"
  export PULSE_SERVER="unix:$dir/native"
  unset PULSE_SINK PULSE_SOURCE
  pulseaudio --daemonize=no --fail=yes -n --exit-idle-time=-1 --use-pid-file=no \
    --disallow-module-loading=no --log-target="file:$dir/pulse.log" --log-level=notice \
    --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    --load="module-null-sink sink_name=test_sink format=float32le rate=48000 channels=2 sink_properties=device.description=TestSink" \
    --load="module-null-sink sink_name=test_sink2 format=s16le rate=44100 channels=2 sink_properties=device.description=TestSink2" \
    --load="module-null-sink sink_name=mic_feed format=s16le rate=48000 channels=2 sink_properties=device.description=MicFeed" \
    --load="module-remap-source source_name=test_mic master=mic_feed.monitor source_properties=device.description=TestMic" \
    >"$dir/pulse.out" 2>&1 &
  PULSE_TEST_PID=$!
  local i
  for ((i = 0; i < 500; i++)); do
    pactl info >/dev/null 2>&1 && break
    if ! kill -0 "$PULSE_TEST_PID" 2>/dev/null; then
      echo "pulse: the server did not start, see $dir/pulse.log" >&2
      return 1
    fi
    sleep 0.01
  done
  pactl info >/dev/null 2>&1 || { echo "pulse: no answer from the server" >&2; pulse_stop; return 1; }
  pactl set-default-sink test_sink && pactl set-default-source test_mic || { pulse_stop; return 1; }

  export RECORDER_TEST_PULSE=1 RECORDER_TEST_PULSE_PID=$PULSE_TEST_PID
}

pulse_stop() {
  if [ -n "${PULSE_TEST_PID:-}" ]; then
    kill -TERM "$PULSE_TEST_PID" 2>/dev/null || true
    wait "$PULSE_TEST_PID" 2>/dev/null || true
    PULSE_TEST_PID=
  fi
  unset RECORDER_TEST_PULSE RECORDER_TEST_PULSE_PID
}

pulse_play_tone() {
  local sink=$1 name=$2 freq=$3 amp=$4 seconds=$5
  sox -q -n -t raw -r 48000 -c 2 -e signed-integer -b 16 - synth "$seconds" sine "$freq" vol "$amp" 2>/dev/null |
    pacat --playback -d "$sink" --rate=48000 --channels=2 --format=s16le --latency-msec=10 \
      --client-name="$name" --property=application.name="$name" >/dev/null 2>&1 &
  echo $!
}
