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
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot open." >&2
  echo "Start $prefix/tamberlo-recorder from a desktop session (its data/ folder lies beside it)." >&2
  exit 1
fi
cd "$prefix"
exec "$prefix/tamberlo-recorder"
