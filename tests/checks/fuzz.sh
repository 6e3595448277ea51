#!/usr/bin/env bash
# fuzz.sh PRESET SECONDS: builds the fuzz target of PRESET (fuzz or
# fuzz-dos-text) and fuzzes for SECONDS (0: until Ctrl-C), from the seed
# corpus and the packets and archives of the tests, copied into a scratch
# folder so that every run starts from the same corpus. A finding is kept in
# a folder of build-PRESET/findings/ and shown; it makes the status 1. CI
# runs exactly this (ctest -L fuzz), as DEVELOPING.md says.
source "$(dirname "$0")/lib.sh"
need clang++
preset=$1
seconds=$2

build_preset "$preset" >/dev/null
corpus=$scratch/corpus
findings=$PWD/build-$preset/findings/$(date +%Y%m%d-%H%M%S)
mkdir -p "$corpus" "$findings"
at_exit+=('rmdir "$findings" "$(dirname "$findings")" 2>/dev/null')
cp tests/fuzz/corpus/* tests/packets/*.REP tests/packets/*.QWK tests/archives/HOMEBBS* "$corpus/"
# Any finding makes the fuzzer exit non-zero, and names the input it saved.
if ! "build-$preset/tests/fuzz/paklist_fuzz" -max_total_time="$seconds" -timeout=10 \
  -max_len=600000 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"; then
  for finding in "$findings"/*; do
    [[ -e $finding ]] || continue
    echo "finding: $finding"
    od -An -tx1 "$finding" | head -20
  done
  exit 1
fi
