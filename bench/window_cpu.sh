#!/usr/bin/env bash
# The window's CPU by state (bench/window_cpu.py) under a private Xvfb and sound server:
#   bench/window_cpu.sh [runs] [--seconds N] [--only program|still]
# Needs the test variant of the program (./scripts/build.sh builds it into build/ or $BUILD_DIR).
exec "$(dirname "$0")/under_display.sh" window_cpu.py "$@"
