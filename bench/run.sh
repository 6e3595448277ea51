#!/usr/bin/env bash
# Times paklist as a whole process against the I/O limit, in turn and in the
# same run, and measures its peak resident memory on a small and a large file.
#
#   bench/run.sh [RUNS]    (RUNS per command, 7 by default, at least 5)
#
# The I/O limit is what the conversion cannot avoid: cat reading the reply file
# to /dev/null, then cat writing the same report bytes to a new file. Needs
# cmake, g++, libbenchmark-dev and time (for /usr/bin/time).
set -euo pipefail

runs=${1:-7}
((runs >= 5)) || { echo "RUNS must be at least 5" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPAKLIST_BENCH=ON >/dev/null
cmake --build "$build" -j >/dev/null
paklist="$build/paklist"

work=$(mktemp -d "${TMPDIR:-/tmp}/paklist-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/make_reply" 128 "$work/reply.msg"
"$paklist" "$work/reply.msg" "$work/report.txt" >/dev/null

nanoseconds() { date +%s%N; }
time_paklist() {
  rm -f "$work/out.txt"
  local start; start=$(nanoseconds)
  "$paklist" "$work/reply.msg" "$work/out.txt" >/dev/null
  echo $(($(nanoseconds) - start))
}
time_limit() {
  rm -f "$work/copy.txt"
  local start; start=$(nanoseconds)
  cat "$work/reply.msg" >/dev/null
  cat "$work/report.txt" >"$work/copy.txt"
  echo $(($(nanoseconds) - start))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

time_paklist >/dev/null  # warm-up: both files in the page cache
time_limit >/dev/null
paklist_times=() limit_times=()
for ((i = 0; i < runs; i++)); do
  paklist_times+=("$(time_paklist)")
  limit_times+=("$(time_limit)")
done
cmp -s "$work/out.txt" "$work/report.txt" || { echo "reports differ between runs" >&2; exit 1; }
paklist_ms=$(printf '%s\n' "${paklist_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
limit_ms=$(printf '%s\n' "${limit_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')

peak_kib() {
  "$build/bench/make_reply" "$1" "$work/peak.msg"
  rm -f "$work/peak.txt"
  /usr/bin/time -f %M "$paklist" "$work/peak.msg" "$work/peak.txt" 2>&1 >/dev/null | tail -n 1
}
peak_small=$(peak_kib 1)
peak_large=$(peak_kib 256)

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || echo unknown)
printf '| machine | %s, %s cores |\n' "$cpu" "$(nproc)"
printf '|---|---|\n'
printf '| reply file | %s MiB, report %s MiB |\n' \
  "$(($(stat -c %s "$work/reply.msg") >> 20))" "$(($(stat -c %s "$work/report.txt") >> 20))"
printf '| paklist, median of %d | %s ms |\n' "$runs" "$paklist_ms"
printf '| I/O limit (cat in, cat out), median of %d | %s ms |\n' "$runs" "$limit_ms"
printf '| ratio paklist / limit | %s |\n' "$(awk -v a="$paklist_ms" -v b="$limit_ms" 'BEGIN { printf "%.2f", a / b }')"
printf '| peak resident memory, 1 MiB reply file | %s KiB |\n' "$peak_small"
printf '| peak resident memory, 256 MiB reply file | %s KiB |\n' "$peak_large"
