#!/usr/bin/env bash
# Builds the page (when present) and the program into build/ (or $BUILD_DIR).
#   scripts/build.sh [--program] [cmake configure options...]
# --program builds only what the installed program needs (no tests, no benchmarks).
# The page is built again only when its sources, its contract with the core (contract/) or its
# locked packages changed, so an unchanged tree neither repacks the embedded page nor relinks
# the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
jobs=${BUILD_JOBS:-$(nproc)}
targets=()
if [ "${1:-}" = "--program" ]; then
  targets=(--target tamberlo-recorder)
  shift
fi

if [ -f "$here/ui/package.json" ]; then
  stamp="$here/ui/node_modules/.page-build-stamp"
  sources=$(cd "$here/ui" && find index.html vite.config.js package-lock.json src public ../contract -type f -print0 |
            sort -z | xargs -0 sha256sum | sha256sum)
  if [ ! -f "$here/dist/index.html" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$sources" ]; then
    (cd "$here/ui" && npm run --silent build)
    echo "$sources" >"$stamp"
  fi
fi
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$jobs" "${targets[@]}"
