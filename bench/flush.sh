#!/usr/bin/env bash
# Times what putting the report on stable storage costs: 300 runs of paklist
# on a small reply file, each appending its report to one log, against 300
# runs of a durable peer that appends the reply file and flushes it (dd with
# conv=fdatasync), of cat appending it unflushed, and, if one is given, of
# another build of paklist, also on a log emptied before each run, as a
# failed run leaves one that it created; each pair in turn, in each of the
# folders given.
# Prints a Markdown table of medians and the median of the pairs' ratios.
#
#   bench/flush.sh [-n RUNS] [-b OTHER_PAKLIST] FOLDER...
#
# Give a folder on a disk and one on tmpfs (/dev/shm) to see the flush's cost
# and the rest apart. Needs what bench/run.sh needs, and dd.
set -euo pipefail

runs=7 other=
while getopts n:b: option; do
  case $option in
    n) runs=$OPTARG ;;
    b) other=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
(($# > 0)) || { echo "usage: bench/flush.sh [-n RUNS] [-b OTHER_PAKLIST] FOLDER..." >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
paklist="$root/build-bench/paklist"
reply=$(mktemp "${TMPDIR:-/tmp}/paklist-flush-XXXXXX.msg")
trap 'rm -f "$reply"' EXIT
"$root/build-bench/bench/make_reply" prose 6 "$reply"

# shellcheck source=pairs.sh
. "$root/bench/pairs.sh"

# Each appends the reply file, or its report, 300 times to LOG and prints
# the nanoseconds it took.
with_paklist() {  # with_paklist PROGRAM LOG
  rm -f "$2"
  local start; start=$(nanoseconds)
  for ((i = 0; i < 300; i++)); do "$1" "$reply" "$2" >/dev/null; done
  echo $(($(nanoseconds) - start))
}
with_paklist_emptied() {  # with_paklist_emptied PROGRAM LOG
  local start; start=$(nanoseconds)
  for ((i = 0; i < 300; i++)); do
    : >"$2"
    "$1" "$reply" "$2" >/dev/null
  done
  echo $(($(nanoseconds) - start))
}
with_dd() {  # with_dd LOG
  rm -f "$1"
  local start; start=$(nanoseconds)
  for ((i = 0; i < 300; i++)); do
    dd if="$reply" of="$1" oflag=append conv=notrunc,fdatasync status=none
  done
  echo $(($(nanoseconds) - start))
}
with_cat() {  # with_cat LOG
  rm -f "$1"
  local start; start=$(nanoseconds)
  for ((i = 0; i < 300; i++)); do cat "$reply" >>"$1"; done
  echo $(($(nanoseconds) - start))
}

# row FOLDER LABEL COMMAND: paklist against COMMAND in FOLDER.
row() { pair_row "$1" "$2" "with_paklist $paklist $1/paklist-log.txt" "$3"; }

echo "Medians of $runs runs of 300, on $(date +%Y-%m-%d), a reply file of $(stat -c %s "$reply") bytes."
echo
echo "| folder | against | paklist | against | ratio |"
echo "|---|---|---|---|---|"
for folder in "$@"; do
  if [[ -n $other ]]; then
    row "$folder" "the other build" "with_paklist $other $folder/other-log.txt"
    pair_row "$folder" "the other build, each run on an emptied log" \
      "with_paklist_emptied $paklist $folder/paklist-log.txt" \
      "with_paklist_emptied $other $folder/other-log.txt"
  fi
  row "$folder" "dd, conv=fdatasync" "with_dd $folder/dd-log.txt"
  row "$folder" "cat" "with_cat $folder/cat-log.txt"
  rm -f "$folder"/{paklist,other,dd,cat}-log.txt
done
