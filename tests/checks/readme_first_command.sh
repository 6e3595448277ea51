#!/usr/bin/env bash
# The README's first command, run as written in a fresh copy of the source:
# it builds paklist, converts the example packet and shows the report, and
# what it prints is what the README shows, followed by the rest of the report.
source "$(dirname "$0")/lib.sh"

command=$(grep -m 1 '^cmake -S \. -B build ' README.md) || fail "README.md: no command to build"
shown=$scratch/shown
# The README's block of output: the one that begins with paklist's line.
awk '/^```/ { if (inside) exit; fence = 1; next }
     fence && /^Appending QWK reply packet / { inside = 1 }
     { fence = 0 }
     inside' README.md >"$shown"
[[ -s $shown ]] || fail "README.md shows no output of its first command"

fresh_copy "$scratch/copy"
# The build's own lines come first; what paklist prints starts at its line.
(cd "$scratch/copy" && bash -c "$command") >"$scratch/printed"
sed -n '/^Appending QWK reply packet /,$p' "$scratch/printed" >"$scratch/output"
{
  echo "Appending QWK reply packet HOMEBBS.REP to ../report.txt"
  sed 's/HOMEBBS.MSG #####$/HOMEBBS.REP #####/' examples/HOMEBBS.txt
} >"$scratch/expected"
same "what the README's first command prints" "$scratch/expected" "$scratch/output"
head -n "$(wc -l <"$shown")" "$scratch/output" >"$scratch/head"
same "what README.md shows of it" "$shown" "$scratch/head"
