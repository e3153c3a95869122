#!/bin/sh
# Runs one browser test file with node's test runner; exit 77 (skipped) when
# node, the npm packages or the browser are missing, saying which.
# Usage: run.sh TEST-FILE BROWSER-BINARY
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed (scripts/packages.d/web.txt)"; exit 77
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "skipped: run 'npm ci' in tests/web (scripts/setup.sh does)"; exit 77
fi
if [ ! -x "$2" ]; then
  echo "skipped: $2 is not installed (scripts/packages.d/web.txt)"; exit 77
fi
cd "$here" && exec node --test --test-concurrency=1 "$1"
