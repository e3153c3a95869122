#!/usr/bin/env bash
# The store next to a plain OpenSSL + SQLite program (store_baseline), in one
# run, at several store sizes: bulk add, one add into the full store (as
# whole processes: "fwcapi store add" against "store_baseline add1"),
# GetIECertCount (against a bytes snapshot with a DER walk of each row, and
# against SELECT COUNT(*)) and the listing (count + GetIECertSubject 1..N,
# against the snapshot with the subject alone decoded). Prints a Markdown
# table of medians; ratio = baseline time / ours (above 1: ours is faster).
# Peak memory is /usr/bin/time's maximum resident set size; "over empty" is
# the listing's peak above that of a listing of an empty store, divided by
# the certificates' DER bytes.
#
# The store is measured alone: no token module is loaded (the listing of
# "MY" would otherwise load the PKCS #11 module for the tokens' certificates,
# which costs the same at every store size; FW_BENCH_TOKENS=1 keeps it).
#
# Usage: bench/store_scaling.sh [SIZES...]    (default: 1000 10000 100000)
# Needs the release build: cmake --preset release && cmake --build --preset
# release --target store_ours store_baseline fwcapi
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${FW_BENCH_BIN:-$here/build-release/bin}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
reps=${FW_BENCH_REPS:-5}
[ "${FW_BENCH_TOKENS:-0}" = 1 ] || export FWCAPI_PKCS11_MODULE=/nonexistent/no-token-module.so
work=$(mktemp -d /tmp/fw-store-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# field ms= of a run's output line
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
# timed CMD...: runs it under /usr/bin/time; prints "ms=... rss_kb=..."
timed() {
  local out
  out=$(/usr/bin/time -v "$@" 2>"$work/time.txt")
  echo "$out rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
}

# The peak of a listing of an empty store: what every listing costs before
# its first certificate.
mkdir -p "$work/empty"
empty_kb=$(FWCAPI_HOME=$work/empty timed "$bin/store_ours" empty | field rss_kb)

echo "| certificates | measure | ours ms | baseline ms | ratio | ours ms per 1k | ours peak RSS MiB | baseline peak RSS MiB | ours over empty / DER |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|"
for n in "${sizes[@]}"; do
  corpus=$work/c$n.bin
  "$bin/store_baseline" gen "$corpus" "$n"
  "$bin/store_baseline" gen1 "$work/one.der"
  der_bytes=$(( $(stat -c %s "$corpus") - 4 * n ))
  row() {  # measure ours baseline ours_rss_kb base_rss_kb
    awk -v n="$n" -v m="$1" -v o="$2" -v b="$3" -v orss="$4" -v brss="$5" -v e="$empty_kb" \
        -v der="$der_bytes" 'BEGIN {
      om = orss == "-" ? "-" : sprintf("%.1f", orss / 1024)
      bm = brss == "-" ? "-" : sprintf("%.1f", brss / 1024)
      over = orss == "-" ? "-" : sprintf("%.2f", (orss - e) * 1024 / der)
      printf "| %d | %s | %.2f | %.2f | %.2f | %.2f | %s | %s | %s |\n", n, m, o, b, b / o, o * 1000 / n, om, bm, over }'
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
  for mode in count countsql list; do
    ours=() base=() orss=() brss=()
    ourmode=$([ "$mode" = countsql ] && echo count || echo "$mode")
    for r in $(seq "$reps"); do
      o=$(FWCAPI_HOME=$work/home timed "$bin/store_ours" "$ourmode")
      b=$(timed "$bin/store_baseline" "$mode" "$work/base.db")
      ours+=("$(echo "$o" | field ms)"); orss+=("$(echo "$o" | field rss_kb)")
      base+=("$(echo "$b" | field ms)"); brss+=("$(echo "$b" | field rss_kb)")
    done
    case $mode in
      count) label="GetIECertCount vs bytes snapshot + DER walk" ;;
      countsql) label="GetIECertCount vs SELECT COUNT(*)" ;;
      list) label="count + GetIECertSubject 1..N vs stored SHA-1 + subject decode" ;;
    esac
    row "$label" "$(printf '%s\n' "${ours[@]}" | median)" "$(printf '%s\n' "${base[@]}" | median)" \
        "$(printf '%s\n' "${orss[@]}" | median)" "$(printf '%s\n' "${brss[@]}" | median)"
  done
  echo "| $n | DER of the certificates | $(awk -v b="$der_bytes" 'BEGIN {printf "%.1f MiB", b / 1048576}') | | | | | | |"
done
echo
echo "Listing of an empty store: peak RSS $(awk -v e="$empty_kb" 'BEGIN {printf "%.1f", e / 1024}') MiB."
