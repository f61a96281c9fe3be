#!/usr/bin/env bash
# Fails when a source folder includes a folder above it, or when the core reaches a platform
# library (GTK, GLib, WebKit, PulseAudio, PipeWire) other than through src/audio/ and src/shell/.
# Usage: scripts/check-includes.sh [source folder, default src/]
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}

# The folders each folder may include (besides itself); a folder not listed here may include any.
declare -A allowed=(
  [common]=""
  [audio]="common"
  [recorder]="common audio"
  [ffmpeg]="common"
  [library]="common ffmpeg"
  [deepseek]="common ffmpeg library"
  [updater]="common"
  [app]="common audio recorder ffmpeg library deepseek updater"
  [commands]="common audio recorder ffmpeg library deepseek updater app"
  [shell]="common audio recorder ffmpeg library deepseek updater app commands"
)
core="common app recorder ffmpeg library deepseek updater commands"
platform='#[[:space:]]*include[[:space:]]*<(gtk|gdk|glib|gio|gobject|webkit|webkit2|JavaScriptCore|jsc|libsoup|pulse|pipewire|spa)[/.-]'

failed=0
for folder in "${!allowed[@]}"; do
  [ -d "$src/$folder" ] || continue
  while IFS= read -r hit; do
    target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"${hit#*:*:}")
    [ "$target" = "$folder" ] && continue
    case " ${allowed[$folder]} " in *" $target "*) continue ;; esac
    [ -d "$src/$target" ] || continue  # not one of our folders
    echo "forbidden include ($folder may not include $target/): $hit" >&2
    failed=1
  done < <(grep -rnE '#[[:space:]]*include[[:space:]]*"[^/"]+/' "$src/$folder" --include='*.hpp' --include='*.cpp' --include='*.h')
done
for folder in $core; do
  [ -d "$src/$folder" ] || continue
  if hits=$(grep -rnE "$platform" "$src/$folder" --include='*.hpp' --include='*.cpp' --include='*.h'); then
    echo "platform header in the core ($folder):" >&2
    echo "$hits" >&2
    failed=1
  fi
done
if hits=$(grep -rnE '#[[:space:]]*include[[:space:]]*<(gtk|gdk|glib|gio|gobject|webkit|webkit2|JavaScriptCore|jsc|libsoup)[/.-]' "$src/audio" --include='*.hpp' --include='*.cpp' 2>/dev/null); then
  echo "GTK, GLib or WebKit header in the audio layer:" >&2
  echo "$hits" >&2
  failed=1
fi
[ "$failed" = 0 ] && echo "includes follow the layout"
exit "$failed"
