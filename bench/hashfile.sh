#!/usr/bin/env bash
# HashFile against sha256sum on a 1 GiB file: builds the file in /tmp, hashes
# it with both (each once to warm the page cache, then timed), prints both
# throughputs and our peak resident memory, checks that the digests agree and
# deletes the file.
# Usage: bench/hashfile.sh [build-dir]   (default: build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-release}
prog=$build/bin/hashfile_main
[ -x "$prog" ] || { echo "build the release preset first: $prog is missing" >&2; exit 1; }

file=$(mktemp /tmp/fw-hashfile-XXXXXX)
trap 'rm -f "$file"' EXIT
head -c $((1 << 30)) /dev/urandom > "$file"
size=$(stat -c %s "$file")

sha256sum "$file" > /dev/null
"$prog" "$file" 3 > /dev/null

start=$(date +%s.%N)
theirs=$(sha256sum "$file" | cut -d' ' -f1)
end=$(date +%s.%N)
sum_mb_s=$(echo "$size / ($end - $start) / 1000000" | bc -l)

out=$(/usr/bin/time -f 'maxrss_kib %M' "$prog" "$file" 3 2>&1)
ours=$(echo "$out" | sed -n 1p)
our_mb_s=$(echo "$out" | sed -n 's/.*throughput_mb_s \([0-9.]*\).*/\1/p')
rss=$(echo "$out" | sed -n 's/^maxrss_kib //p')

printf '%-22s %10s\n' "1 GiB file, SHA-256" "MB/s"
printf '%-22s %10.1f\n' "sha256sum" "$sum_mb_s"
printf '%-22s %10.1f\n' "HashFile (flags 3)" "$our_mb_s"
printf '%-22s %10.2f   (goal 0.9x)\n' "ratio" "$(echo "$our_mb_s / $sum_mb_s" | bc -l)"
printf '%-22s %10.1f MiB (goal below 64 MiB)\n' "HashFile peak RSS" "$(echo "$rss / 1024" | bc -l)"
if [ "${ours,,}" != "${theirs,,}" ]; then
  echo "DIGESTS DIFFER: ours $ours, sha256sum $theirs" >&2
  exit 1
fi
echo "digests agree"
