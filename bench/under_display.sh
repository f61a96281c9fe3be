#!/usr/bin/env bash
# Runs one of the window benchmarks (a Python script of bench/) under a private Xvfb and sound server:
#   bench/under_display.sh <script.py> [arguments...]
# The build folder is build/ or $BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
script=$1
shift
export TEST_ENV_DIR=$(mktemp -d /tmp/window-bench.XXXXXX)
# shellcheck source=/dev/null
. "$here/scripts/test-env/display.sh"
# shellcheck source=/dev/null
. "$here/scripts/test-env/pulse.sh"
trap 'pulse_stop; display_stop; rm -rf "$TEST_ENV_DIR"' EXIT
display_start
pulse_start
python3 "$here/bench/$script" "$build" "$@"
