#!/usr/bin/env bash
# The contract check passes on a copy of the sources and fails for each kind of mismatch planted
# in that copy: a fake-backend command the table lacks, a command the table lacks, an argument
# kind the table does not take, a misspelt event (in the contract, a page test, an emitter) and a
# command name written in the page.
set -u
check=$1 root=$2 dump=$3
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
copy() {
  rm -rf "$tree"/*
  mkdir -p "$tree/ui/tests" "$tree/src"
  cp -r "$root/contract" "$tree/"
  cp -r "$root/ui/src" "$tree/ui/"
  cp -r "$root/ui/tests/e2e" "$tree/ui/tests/"
  cp -r "$root/src/commands" "$root/src/shell" "$tree/src/"
}
copy
node "$check" "$tree" "$dump" >/dev/null || { echo "the check fails on the sources as they are"; exit 1; }

# plant FILE PYTHON-EXPRESSION: the file's text s becomes the expression's value.
plant() {
  python3 - "$tree/$1" "$2" <<'PY' || exit 1
import sys
path, expr = sys.argv[1], sys.argv[2]
s = open(path, encoding='utf-8').read()
t = eval(expr)
if t == s: sys.exit(f'nothing planted in {path}')
open(path, 'w', encoding='utf-8').write(t)
PY
}

status=0
while IFS='|' read -r what file expr; do
  copy
  plant "$file" "$expr"
  if node "$check" "$tree" "$dump" >/dev/null 2>&1; then echo "not caught: $what"; status=1; fi
done <<'EOF_CASES'
a fake-backend command the table lacks|ui/tests/e2e/fake_backend.js|s.replace("  cmd_get_record_format() {", "  cmd_export_all() {\n    return null\n  }\n  cmd_get_record_format() {", 1)
a contract command the table lacks|contract/page_core.json|s.replace('"commands": {', '"commands": {\n    "export_all": { "args": {}, "answer": "null" },', 1)
an argument kind the table does not take|contract/page_core.json|s.replace('"format": "string"', '"format": "number"', 1)
a misspelt event in the contract|contract/page_core.json|s.replace('"recording-saved"', '"recording-savd"', 1)
a misspelt event in a page test|ui/tests/e2e/library.e2e.js|s + "\nawait fake.emit('recording-savd', {})\n"
a misspelt event in an emitter|src/commands/finishing.cpp|s + '\nvoid planted(const AppHandle& app) { emit_event(app, "recording-savd", json()); }\n'
an event name written in an emitter|src/commands/editing_jobs.cpp|s.replace('contract::event::split_done', '"split-done"', 1)
a command name written in the page|ui/src/page/library.js|s + "\nexport const planted = (shell) => shell.invoke('list_recordings')\n"
EOF_CASES
exit $status
