#!/usr/bin/env bash
# The store next to a plain OpenSSL + SQLite program (store_baseline), in one
# run, at several store sizes: bulk add, one add into the full store (as
# whole processes: "fwcapi store add" against "store_baseline add1"),
# GetIECertCount and the listing (count + GetIECertSubject 1..N). Prints a
# Markdown table; ratio = baseline time / ours (above 1: ours is faster).
#
# Usage: bench/store_scaling.sh [SIZES...]    (default: 1000 10000 100000)
# Needs the release build: cmake --preset release && cmake --build --preset
# release --target store_ours store_baseline fwcapi
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${FW_BENCH_BIN:-$here/build-release/bin}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
reps=${FW_BENCH_REPS:-3}
work=$(mktemp -d /tmp/fw-store-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# field ms= or rss_kb= of a run's output line
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

echo "| certificates | measure | ours ms | baseline ms | ratio | ours ms per 1k | ours peak RSS MiB | baseline peak RSS MiB |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|"
for n in "${sizes[@]}"; do
  corpus=$work/c$n.bin
  "$bin/store_baseline" gen "$corpus" "$n"
  "$bin/store_baseline" gen1 "$work/one.der"
  der_mib=$(awk -v b="$(stat -c %s "$corpus")" -v n="$n" 'BEGIN {printf "%.1f", (b - 4 * n) / 1048576}')
  row() {  # measure ours baseline ours_rss base_rss
    awk -v n="$n" -v m="$1" -v o="$2" -v b="$3" -v orss="$4" -v brss="$5" 'BEGIN {
      printf "| %d | %s | %.1f | %.1f | %.2f | %.2f | %s | %s |\n", n, m, o, b, b / o, o * 1000 / n, orss, brss }'
  }
  # Bulk add: a fresh store each repetition.
  ours=() base=()
  for r in $(seq "$reps"); do
    rm -rf "$work/home" "$work/base.db"*
    mkdir -p "$work/home"
    ours+=("$(FWCAPI_HOME=$work/home "$bin/store_ours" add "$corpus" | field ms)")
    base+=("$("$bin/store_baseline" add "$work/base.db" "$corpus" | field ms)")
  done
  row "bulk add (one transaction)" "$(printf '%s\n' "${ours[@]}" | median)" \
      "$(printf '%s\n' "${base[@]}" | median)" - -
  # One more certificate into the full store, whole processes.
  ours=() base=()
  for r in $(seq "$reps"); do
    t0=$(now_ns); FWCAPI_HOME=$work/home "$bin/fwcapi" store add MY "$work/one.der" >/dev/null; t1=$(now_ns)
    ours+=("$(( (t1 - t0) / 1000 ))")
    t0=$(now_ns); "$bin/store_baseline" add1 "$work/base.db" "$work/one.der" >/dev/null; t1=$(now_ns)
    base+=("$(( (t1 - t0) / 1000 ))")
  done
  row "one add into the store (process)" "$(printf '%s\n' "${ours[@]}" | median | awk '{print $1/1000}')" \
      "$(printf '%s\n' "${base[@]}" | median | awk '{print $1/1000}')" - -
  for mode in count list; do
    ours=() base=() orss=() brss=()
    for r in $(seq "$reps"); do
      o=$(FWCAPI_HOME=$work/home "$bin/store_ours" "$mode")
      b=$("$bin/store_baseline" "$mode" "$work/base.db")
      ours+=("$(echo "$o" | field ms)"); orss+=("$(echo "$o" | field rss_kb)")
      base+=("$(echo "$b" | field ms)"); brss+=("$(echo "$b" | field rss_kb)")
    done
    label=$([ "$mode" = count ] && echo "GetIECertCount" || echo "count + GetIECertSubject 1..N")
    row "$label" "$(printf '%s\n' "${ours[@]}" | median)" "$(printf '%s\n' "${base[@]}" | median)" \
        "$(printf '%s\n' "${orss[@]}" | median | awk '{printf "%.1f", $1/1024}')" \
        "$(printf '%s\n' "${brss[@]}" | median | awk '{printf "%.1f", $1/1024}')"
  done
  echo "| $n | DER of the certificates | $der_mib MiB | | | | | |"
done
