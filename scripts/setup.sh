#!/usr/bin/env bash
# Installs every dependency of the build, the tests and the program itself.
# Safe to run again: apt-get only adds what is missing, npm ci restores the locked page packages.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libcpp-httplib-dev
  libpulse-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # run
  ffmpeg fonts-noto-cjk
  # tests
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber sox xvfb xauth webkit2gtk-driver chromium minisign python3 x11-utils xdotool dbus-daemon
  dbus-x11 at-spi2-core
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/ui/package-lock.json" "$stamp"; then
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/ui/package-lock.json" "$stamp"
  fi
fi
