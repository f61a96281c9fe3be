#!/usr/bin/env bash
# Builds the program and installs it into the user's data folder
# (${XDG_DATA_HOME:-~/.local/share}/tamberlo-recorder), with a desktop entry and the program's
# icon in the XDG folders beside it, so that the desktop's menu offers it. Running it again
# updates all three. Prints the installed program's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
data=${XDG_DATA_HOME:-$HOME/.local/share}
prefix=$data/tamberlo-recorder
program=$prefix/tamberlo-recorder

case $prefix in
  *[$'\n\r']*) echo "install: the data folder's path holds a line break: $prefix" >&2; exit 1 ;;
esac

"$here/scripts/build.sh" --program >&2  # stdout carries only the path
cmake --install "$build" --prefix "$prefix" >/dev/null

# One argument of an Exec line: quoted, with the desktop entry's two levels of escapes.
exec_argument() {
  local s=$1
  s=${s//\\/\\\\}; s=${s//\"/\\\"}; s=${s//\`/\\\`}; s=${s//\$/\\\$}  # inside the quotes
  s=${s//\\/\\\\}                                                      # the value's own escapes
  printf '"%s"' "${s//%/%%}"
}

icons=$data/icons/hicolor/scalable/apps
apps=$data/applications
mkdir -p "$icons" "$apps"
install -m 644 "$here/ui/public/logo-shield.svg" "$icons/tamberlo-recorder.svg"
entry=$(mktemp "$apps/.tamberlo-recorder.XXXXXX")
cat >"$entry" <<EOF
[Desktop Entry]
Type=Application
Name=Tamberlo音乐
GenericName=Sound Recorder
Comment=Records what the computer plays or hears
Exec=$(exec_argument "$program")
TryExec=${program//\\/\\\\}
Icon=tamberlo-recorder
Terminal=false
Categories=AudioVideo;Audio;Recorder;
EOF
chmod 644 "$entry"
mv -f "$entry" "$apps/tamberlo-recorder.desktop"
echo "$program"
