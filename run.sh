#!/usr/bin/env bash
# Installs every dependency, builds the program and the page, installs them (with a desktop
# entry and icon) into a per-user folder and starts the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

./scripts/setup.sh
program=$(./scripts/install.sh)
prefix=$(dirname "$program")
echo "installed into $prefix"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot open." >&2
  echo "Start $program from a desktop session or the desktop's menu (its data/ folder lies beside it)." >&2
  exit 1
fi
cd "$prefix"
exec "$program"
