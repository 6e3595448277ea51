#!/usr/bin/env bash
# Times paklist as a whole process against what it cannot avoid, each pair in
# turn and in the same run, in both text modes, and measures its peak
# resident memory on a small and a large reply file. Prints a Markdown table.
#
#   bench/run.sh [RUNS]    (RUNS per command, 7 by default, at least 5)
#
# The large inputs are reply files of 128 MiB: prose, prose whose lines are
# padded with NUL bytes, and NUL blocks. Their limit is cat reading the reply
# file to /dev/null, then cat writing the same report bytes to a new file. The
# small input is a reply file of a few KiB, as users have them, where a run is
# almost all process start-up: 300 runs of paklist appending its report to a
# text file against 300 runs of cat appending the reply file to another.
# Packed packets are timed against their own message files, and a large one
# against unzipping it first.
#
# Needs cmake (3.21 or later), g++, libbenchmark-dev, zlib1g-dev, time (for
# /usr/bin/time) and Info-ZIP's zip and unzip.
set -euo pipefail

runs=${1:-7}
((runs >= 5)) || { echo "RUNS must be at least 5" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build_lf="$root/build-bench"
build_dos="$root/build-bench-dos-text"
for preset in bench bench-dos-text; do
  (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null)
done

work=$(mktemp -d "${TMPDIR:-/tmp}/paklist-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
for kind in prose nul-padded nul-blocks; do
  "$build_lf/bench/make_reply" "$kind" $((128 * 1024)) "$work/$kind.msg"
done
"$build_lf/bench/make_reply" prose 6 "$work/small.msg"

# shellcheck source=pairs.sh
. "$root/bench/pairs.sh"

# time_large PAKLIST KIND: one conversion into a new text file.
time_large() {
  rm -f "$work/out.txt"
  local start; start=$(nanoseconds)
  "$1" "$work/$2.msg" "$work/out.txt" >/dev/null
  echo $(($(nanoseconds) - start))
}
# time_large_limit REPORT KIND
time_large_limit() {
  rm -f "$work/copy.txt"
  local start; start=$(nanoseconds)
  cat "$work/$2.msg" >/dev/null
  cat "$1" >"$work/copy.txt"
  echo $(($(nanoseconds) - start))
}
# time_small PAKLIST REPLY: 300 runs on a small reply file.
time_small() {
  rm -f "$work/small.txt"
  local start; start=$(nanoseconds)
  for ((i = 0; i < 300; i++)); do "$1" "$2" "$work/small.txt" >/dev/null; done
  echo $(($(nanoseconds) - start))
}
# time_small_limit REPLY
time_small_limit() {
  rm -f "$work/small-copy.txt"
  local start; start=$(nanoseconds)
  for ((i = 0; i < 300; i++)); do cat "$1" >>"$work/small-copy.txt"; done
  echo $(($(nanoseconds) - start))
}

# row LABEL MODE COMMAND LIMIT_COMMAND: paklist's command against its limit.
row() { pair_row "$@"; }

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || echo unknown)
echo "Machine: $cpu, $(nproc) cores; medians of $runs runs each, on $(date +%Y-%m-%d)."
echo
echo "| input | text mode | paklist | limit | ratio |"
echo "|---|---|---|---|---|"
for mode in LF DOS; do
  paklist="$build_lf/paklist"
  [[ $mode == DOS ]] && paklist="$build_dos/paklist"
  for kind in prose nul-padded nul-blocks; do
    # The report this build writes, for the limit to write again.
    rm -f "$work/report.txt"
    "$paklist" "$work/$kind.msg" "$work/report.txt" >/dev/null
    mv "$work/report.txt" "$work/report-$kind-$mode.txt"
    row "$kind, 128 MiB" "$mode" "time_large $paklist $kind" \
      "time_large_limit $work/report-$kind-$mode.txt $kind"
    cmp -s "$work/out.txt" "$work/report-$kind-$mode.txt" ||
      { echo "reports differ between runs" >&2; exit 1; }
  done
  row "$(stat -c %s "$work/small.msg") bytes, 300 runs" "$mode" \
    "time_small $paklist $work/small.msg" "time_small_limit $work/small.msg"
done
# Packed packets, against their own message files: 300 runs on the example
# packet and on the small reply file packed, as offline readers pack them;
# and one conversion of a 64 MiB member against the two steps it spares the
# user, unzipping the member to a file and converting the file.
(cd "$work" && cp small.msg SMALL.MSG && zip -q -X -9 small.rep SMALL.MSG)
for packed in "$root/examples/HOMEBBS.REP" "$work/small.rep"; do
  message_file="$root/examples/HOMEBBS.MSG"
  [[ $packed == "$work/small.rep" ]] && message_file="$work/small.msg"
  row "packed, $(stat -c %s "$packed") bytes, 300 runs" LF "time_small $build_lf/paklist $packed" \
    "time_small $build_lf/paklist $message_file"
done
"$build_lf/bench/make_reply" prose $((64 * 1024)) "$work/BIG.MSG"
(cd "$work" && zip -q -X big.rep BIG.MSG && rm BIG.MSG)
# time_packed: one conversion of the packed member.
time_packed() {
  rm -f "$work/out.txt"
  local start; start=$(nanoseconds)
  "$build_lf/paklist" "$work/big.rep" "$work/out.txt" >/dev/null
  echo $(($(nanoseconds) - start))
}
# time_unzip_then_convert: the member unzipped to a file, then converted.
time_unzip_then_convert() {
  rm -f "$work/big.msg" "$work/copy.txt"
  local start; start=$(nanoseconds)
  unzip -p "$work/big.rep" BIG.MSG >"$work/big.msg"
  "$build_lf/paklist" "$work/big.msg" "$work/copy.txt" >/dev/null
  echo $(($(nanoseconds) - start))
}
row "packed, a 64 MiB member" LF time_packed time_unzip_then_convert

peak_kib() {
  "$build_lf/bench/make_reply" prose "$1" "$work/peak.msg"
  rm -f "$work/peak.txt"
  /usr/bin/time -f %M "$build_lf/paklist" "$work/peak.msg" "$work/peak.txt" 2>&1 >/dev/null | tail -n 1
}
echo
echo "Peak resident memory: $(peak_kib 1024) KiB on a 1 MiB reply file," \
  "$(peak_kib $((256 * 1024))) KiB on a 256 MiB one."
