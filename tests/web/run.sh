#!/bin/sh
# Runs one browser test file with node's test runner; exit $skip (skipped) when
# node, the npm packages or the browser are missing, saying which. With
# FW_REQUIRE_BROWSER_TESTS=1 (CI sets it) a missing piece fails the test
# instead, so that a broken set-up cannot pass as skipped browser tests.
# Usage: run.sh TEST-FILE BROWSER-BINARY
here=$(cd "$(dirname "$0")" && pwd)
skip=77
if [ "${FW_REQUIRE_BROWSER_TESTS:-0}" = 1 ]; then skip=1; fi
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed (scripts/packages.d/web.txt)"; exit $skip
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "skipped: run 'npm ci' in tests/web (scripts/setup.sh does)"; exit $skip
fi
if [ ! -x "$2" ]; then
  echo "skipped: $2 is not installed (scripts/packages.d/web.txt)"; exit $skip
fi
cd "$here" && exec node --test --test-concurrency=1 "$1"
