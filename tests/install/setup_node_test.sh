#!/usr/bin/env bash
# scripts/setup.sh and Node.js: apt adds nodejs and npm only when node is missing or older than
# 18.20, npm alone when only npm is missing, nothing when a recent Node is there; and setup stops
# with a clear message when node is still too old afterwards. Runs a copy of the script with
# stand-ins for dpkg-query and apt-get, and the real node reporting a chosen version.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "setup node test: $*" >&2; exit 1; }

mkdir -p "$scratch/tree/scripts" "$scratch/bin"
cp "$here/scripts/setup.sh" "$scratch/tree/scripts/"
real_node=$(command -v node)
# Every tool setup uses, from the system, but node and npm only as each case says.
for tool in bash env id grep cmp cp cat mkdir dirname ln sh; do ln -s "$(command -v $tool)" "$scratch/bin/$tool"; done
cat >"$scratch/bin/dpkg-query" <<'EOF'
#!/bin/sh
printf 'install ok installed'
EOF
# apt-get logs its arguments; an install of nodejs puts the version Debian would give in place.
cat >"$scratch/bin/apt-get" <<EOF
#!/bin/sh
echo "\$*" >>"$scratch/apt.log"
case " \$* " in *" nodejs "*) echo "\${APT_NODE_VERSION:-18.20.4}" >"$scratch/node-version"; ln -sf "$scratch/node" "$scratch/bin/node" ;; esac
case " \$* " in *" npm "*) ln -sf "$scratch/npm" "$scratch/bin/npm" ;; esac
EOF
# node: the real one, reporting the version written in node-version.
cat >"$scratch/version.cjs" <<EOF
const v = require('fs').readFileSync('$scratch/node-version', 'utf8').trim()
Object.defineProperty(process, 'versions', { value: { ...process.versions, node: v } })
Object.defineProperty(process, 'version', { value: 'v' + v })
EOF
cat >"$scratch/node" <<EOF
#!/bin/sh
exec "$real_node" --require "$scratch/version.cjs" "\$@"
EOF
printf '#!/bin/sh\n' >"$scratch/npm"
chmod +x "$scratch/bin/dpkg-query" "$scratch/bin/apt-get" "$scratch/node" "$scratch/npm"

# case: node version ("none": missing), npm there (yes/no), what apt installs, exit status, apt's packages
run_case() {
  local version=$1 npm=$2 expect_rc=$3 expect_packages=$4 rc=0
  rm -f "$scratch/apt.log" "$scratch/bin/node" "$scratch/bin/npm"
  if [ "$version" != none ]; then echo "$version" >"$scratch/node-version"; ln -s "$scratch/node" "$scratch/bin/node"; fi
  [ "$npm" = yes ] && ln -s "$scratch/npm" "$scratch/bin/npm"
  PATH="$scratch/bin" "$scratch/tree/scripts/setup.sh" >"$scratch/out" 2>&1 || rc=$?
  local packages
  packages=$(grep -o 'install -y .*' "$scratch/apt.log" 2>/dev/null | sed 's/.*--no-install-recommends //') || true
  [ "$rc" = "$expect_rc" ] || { cat "$scratch/out" >&2; fail "node $version, npm $npm: exit $rc, not $expect_rc"; }
  [ "$packages" = "$expect_packages" ] || fail "node $version, npm $npm: apt installed '$packages', not '$expect_packages'"
}

run_case 20.20.2 yes 0 ""
run_case 18.20.4 yes 0 ""
run_case 18.19.1 yes 0 "nodejs npm"
run_case 16.20.2 no 0 "nodejs npm"
run_case none no 0 "nodejs npm"
run_case 22.1.0 no 0 "npm"
APT_NODE_VERSION=18.13.0 run_case 16.20.2 yes 1 "nodejs npm"
grep -q "the page needs Node.js 18.20 or later; found v18.13.0" "$scratch/out" || fail "no clear message for a Node still too old"
echo "setup node test: passed"
