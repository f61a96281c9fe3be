#!/usr/bin/env bash
# Installs every dependency, builds, starts the private test services and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

./scripts/setup.sh
./scripts/build.sh
# What run.sh installs (program, desktop entry, icon), and an unchanged rebuild that does nothing.
tests/install/install_test.sh

# Each scripts/test-env/NAME.sh defines NAME_start and NAME_stop (a private sound server,
# a virtual display, ...). They are started in name order and stopped in reverse.
started=()
stop_services() {
  local i
  for ((i=${#started[@]}-1; i>=0; i--)); do "${started[$i]}_stop" || true; done
}
trap stop_services EXIT
export TEST_ENV_DIR=$(mktemp -d /tmp/recorder-test.XXXXXX)
for f in scripts/test-env/*.sh; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .sh)
  # shellcheck source=/dev/null
  . "$f"
  "${name}_start"
  started+=("$name")
done

ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
