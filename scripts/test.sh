#!/usr/bin/env bash
# Sets up (packages + build) and runs every test of the given preset.
# Usage: scripts/test.sh [default|asan]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
"$here"/scripts/setup.sh "$preset"
cd "$here"
ctest --preset "$preset"
# The Windows build beside it (cross-built, tested under Wine).
if [ "$preset" = default ]; then
  bash "$here"/scripts/windows-test.sh
fi
