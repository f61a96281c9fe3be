# A virtual display for the tests that run the real program: Xvfb at 1920 × 1080 × 24 on a free
# display number, with a private D-Bus session bus for the web engine and the file chooser.
# Exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, GSETTINGS_BACKEND and the marker RECORDER_TEST_DISPLAY=1.

display_start() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"${TEST_ENV_DIR:-/tmp}/xvfb.log" 2>&1 &
    _display_xvfb_pid=$!
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X${n}" ] && break
      kill -0 "$_display_xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X${n}" ] && kill -0 "$_display_xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      break
    fi
    _display_xvfb_pid=
  done
  if [ -z "${_display_xvfb_pid:-}" ]; then
    echo "display: could not start Xvfb" >&2
    return 1
  fi
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nosyslog) || {
    echo "display: could not start a D-Bus session bus" >&2
    return 1
  }
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  _display_dbus_pid=$(echo "$bus" | sed -n 2p)
  export GSETTINGS_BACKEND=memory
  export RECORDER_TEST_DISPLAY=1
}

display_stop() {
  [ -n "${_display_dbus_pid:-}" ] && kill "$_display_dbus_pid" 2>/dev/null
  [ -n "${_display_xvfb_pid:-}" ] && kill "$_display_xvfb_pid" 2>/dev/null && wait "$_display_xvfb_pid" 2>/dev/null
  _display_dbus_pid=
  _display_xvfb_pid=
  unset RECORDER_TEST_DISPLAY
  return 0
}
