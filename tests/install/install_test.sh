#!/usr/bin/env bash
# run.sh's build and install, twice, into a scratch data folder whose path holds a blank: the
# program, its desktop entry and its icon land in the XDG folders, the entry passes
# desktop-file-validate and starts the installed program, and the second run with nothing
# changed neither builds the page again, nor repacks it, nor relinks the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$here/build}
scratch=$(mktemp -d "/tmp/recorder install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data home"
fail() { echo "install test: $*" >&2; exit 1; }

"$here/scripts/install.sh" >/dev/null 2>"$scratch/first.log" || { cat "$scratch/first.log" >&2; fail "the first install failed"; }
outputs=("$here/dist/index.html" "$build/src/shell/embedded_assets.cpp" "$build/src/program/tamberlo-recorder")
before=$(stat -c '%n %y' "${outputs[@]}")
program=$("$here/scripts/install.sh" 2>"$scratch/second.log") || { cat "$scratch/second.log" >&2; fail "the second install failed"; }
after=$(stat -c '%n %y' "${outputs[@]}")
if [ "$before" != "$after" ] || grep -E 'Packing|Linking|built in' "$scratch/second.log"; then
  echo "before: $before"$'\n'"after:  $after" >&2
  fail "an unchanged tree was built again"
fi

[ "$program" = "$XDG_DATA_HOME/tamberlo-recorder/tamberlo-recorder" ] || fail "installed as '$program'"
[ -x "$program" ] || fail "no program at $program"
[ -f "$XDG_DATA_HOME/icons/hicolor/scalable/apps/tamberlo-recorder.svg" ] || fail "no icon"
entry="$XDG_DATA_HOME/applications/tamberlo-recorder.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qxF "Exec=\"$program\"" "$entry" || fail "the entry does not start $program: $(grep ^Exec= "$entry")"
grep -qxF "Icon=tamberlo-recorder" "$entry" || fail "the entry names another icon"
echo "install test: passed"
