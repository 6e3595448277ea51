# Sourced by the benchmark scripts: timing whole commands in pairs.
# Each COMMAND given here prints the nanoseconds it took; it is split into
# words as the shell splits them, so it names a function and its arguments.

nanoseconds() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair_row FIRST SECOND COMMAND OTHER_COMMAND: a Markdown row of FIRST,
# SECOND, the medians of RUNS runs of each command, run in turn after one
# warm-up pair, and the median of the pairs' ratios.
pair_row() {
  local first=$1 second=$2 command=$3 other=$4
  $command >/dev/null
  $other >/dev/null
  local times=() others=() ratios=()
  for ((r = 0; r < runs; r++)); do
    local t o
    t=$($command)
    o=$($other)
    times+=("$t") others+=("$o") ratios+=("$(awk -v a="$t" -v b="$o" 'BEGIN { print a / b }')")
  done
  printf '| %s | %s | %.1f ms | %.1f ms | %.2f |\n' "$first" "$second" \
    "$(printf '%s\n' "${times[@]}" | median | awk '{ print $1 / 1e6 }')" \
    "$(printf '%s\n' "${others[@]}" | median | awk '{ print $1 / 1e6 }')" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
}
