#!/usr/bin/env bash
# Installs every dependency, builds, installs the program into a per-user folder and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

./scripts/setup.sh
./scripts/build.sh

prefix=${XDG_DATA_HOME:-$HOME/.local/share}/tamberlo-recorder
cmake --install build --prefix "$prefix" >/dev/null
echo "installed into $prefix"
if [ -x "$prefix/tamberlo-recorder" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "no display: set DISPLAY (or WAYLAND_DISPLAY) to open the window" >&2
    exit 1
  fi
  exec "$prefix/tamberlo-recorder"
fi
