#!/usr/bin/env bash
# The include check fails for each kind of forbidden include planted in a small source tree,
# and passes for the tree without them.
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{common,audio,recorder,ffmpeg,library,updater,app,commands,shell}
echo '#include "common/error.hpp"' > "$tree/recorder/ok.cpp"
echo '#include "recorder/recorder.hpp"' > "$tree/app/ok.hpp"
echo '#include <pulse/pulseaudio.h>' > "$tree/audio/ok.cpp"
echo '#include <gtk/gtk.h>' > "$tree/shell/ok.cpp"
"$check" "$tree" >/dev/null 2>&1 || { echo "a clean tree fails the check"; exit 1; }

status=0
for bad in 'library/x.hpp:#include "app/app_state.hpp"' \
           'recorder/x.cpp:#include "commands/dispatcher.hpp"' \
           'updater/x.cpp:  #  include "commands/command_table.hpp"' \
           'library/x.cpp:#include "recorder/recorder.hpp"' \
           'app/x.cpp:#include "commands/setup.hpp"' \
           'commands/x.cpp:#include "shell/run.hpp"' \
           'ffmpeg/x.cpp:#include <glib.h>' \
           'commands/x.cpp:#include <webkit2/webkit2.h>' \
           'recorder/x.cpp:#include <pulse/pulseaudio.h>' \
           'audio/x.cpp:#include <gtk/gtk.h>'; do
  file=${bad%%:*}
  echo "${bad#*:}" > "$tree/$file"
  if "$check" "$tree" >/dev/null 2>&1; then echo "not caught: $bad"; status=1; fi
  rm "$tree/$file"
done
exit $status
