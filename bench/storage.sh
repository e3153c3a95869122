#!/usr/bin/env bash
# The store, registry, PFX and small-Base64 goals in one command: builds the
# release targets they need, then prints storage_bench (registry and PFX
# next to plain SQLite / OpenSSL), the 64-byte Base64 rows of crypto_bench
# and the store scaling table (bench/store_scaling.sh).
#
# Usage: bench/storage.sh [SIZES...]    (store sizes; default 1000 10000 100000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cmake --preset release >/dev/null
cmake --build --preset release -j"${FW_BENCH_JOBS:-6}" \
  --target storage_bench crypto_bench store_ours store_baseline fwcapi
bin=$here/build-release/bin
echo "== registry and PFX (storage_bench)"
"$bin/storage_bench"
echo "== Base64 at 64 bytes (crypto_bench)"
"$bin/crypto_bench" --benchmark_filter='64 B'
echo "== the store at several sizes (store_scaling.sh)"
FW_BENCH_BIN=$bin "$here/bench/store_scaling.sh" "$@"
