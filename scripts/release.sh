#!/usr/bin/env bash
# Builds a release, packs the program into an update package, signs it with the publisher's
# minisign secret key and writes the update feed.
#
#   scripts/release.sh --key PUBLISHER.key --url-base https://host/path [--notes TEXT] [--out DIR (default BUILD-DIR/release)]
#                      [--build-dir DIR] [-- extra cmake arguments]
#
# The output folder then holds updates/latest.json and the package with its .minisig; publish
# them so that the package lies at URL-BASE/<package name> and the feed at the configured
# endpoint. The secret key never enters the repository; minisign asks for its password.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

key="" url_base="" notes="" out="" build="$here/build-release"
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --url-base) url_base=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] && [ -f "$key" ] || { echo "release: --key must name the minisign secret key file" >&2; exit 2; }
out=${out:-$build/release}
case "$url_base" in
  https://*) ;;
  *) echo "release: --url-base must be an https address" >&2; exit 2 ;;
esac

BUILD_DIR=$build "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
platform=linux-x86_64
name="Quorvel_Music_${version}_${platform}.tar.gz"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/root" >/dev/null
rm -rf "$stage/root/data"
mkdir -p "$out/updates"
tar -czf "$out/$name" -C "$stage/root" --owner=0 --group=0 .
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -t "version:$version file:$name"

RELEASE_VERSION=$version RELEASE_NOTES=$notes RELEASE_URL="$url_base/$name" RELEASE_PLATFORM=$platform \
RELEASE_SIG="$out/$name.minisig" node -e '
  const fs = require("fs"), e = process.env
  const feed = {
    version: e.RELEASE_VERSION,
    notes: e.RELEASE_NOTES,
    pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
    platforms: { [e.RELEASE_PLATFORM]: { url: e.RELEASE_URL,
                 signature: fs.readFileSync(e.RELEASE_SIG).toString("base64") } },
  }
  process.stdout.write(JSON.stringify(feed, null, 2) + "\n")
' >"$out/updates/latest.json"
echo "release: $out/$name, $out/updates/latest.json (version $version)"
