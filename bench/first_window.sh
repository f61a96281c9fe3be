#!/usr/bin/env bash
# The first window's figures (bench/first_window.py) under a private Xvfb and sound server:
#   bench/first_window.sh [runs] [--hanging-fonts]
# Needs the program and its test variant (./scripts/build.sh builds both into build/ or $BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
export TEST_ENV_DIR=$(mktemp -d /tmp/first-window.XXXXXX)
# shellcheck source=/dev/null
. "$here/scripts/test-env/display.sh"
# shellcheck source=/dev/null
. "$here/scripts/test-env/pulse.sh"
trap 'pulse_stop; display_stop; rm -rf "$TEST_ENV_DIR"' EXIT
display_start
pulse_start
python3 "$here/bench/first_window.py" "$build" "$@"
