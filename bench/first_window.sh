#!/usr/bin/env bash
# The first window's figures (bench/first_window.py) under a private Xvfb and sound server:
#   bench/first_window.sh [runs] [--hanging-fonts]
# Needs the program and its test variant (./scripts/build.sh builds both into build/ or $BUILD_DIR).
exec "$(dirname "$0")/under_display.sh" first_window.py "$@"
