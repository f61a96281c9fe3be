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
  libpulse-dev libpipewire-0.3-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # run
  ffmpeg fonts-noto-cjk
  # tests
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber sox xvfb xauth webkit2gtk-driver chromium minisign
  python3 x11-utils xdotool dbus-daemon dbus-x11 at-spi2-core desktop-file-utils
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The page's toolchain runs on Node.js 18.20 or later: Debian 12's own nodejs is enough. A newer
# Node that is already there is kept; apt adds nodejs and npm only when node is missing or older.
node_recent() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 18 || (a === 18 && b >= 20) ? 0 : 1)'
}
if ! node_recent; then
  missing+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! node_recent; then
  echo "setup: the page needs Node.js 18.20 or later; found $(node -p process.version 2>/dev/null || echo none)" >&2
  exit 1
fi

if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/ui/package-lock.json" "$stamp"; then
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/ui/package-lock.json" "$stamp"
  fi
fi
