#!/usr/bin/env bash
# Without GoogleTest, a build that asks for the tests (the presets, as the
# README's test command) stops at configure and names the package to
# install; a build as a user makes it (cmake -S . -B build) goes on without
# the tests and says so, and one with -DBUILD_TESTING=OFF does not look.
source "$(dirname "$0")/lib.sh"
no_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON

if cmake --preset default -B "$scratch/preset" "$no_gtest" >"$scratch/preset.log" 2>&1; then
  fail "cmake --preset default configured without GoogleTest:" "$(cat "$scratch/preset.log")"
fi
grep -q 'libgtest-dev' "$scratch/preset.log" ||
  fail "cmake --preset default without GoogleTest did not name libgtest-dev:" "$(cat "$scratch/preset.log")"

cmake -S . -B "$scratch/plain" "$no_gtest" >"$scratch/plain.log" ||
  fail "cmake -S . -B build without GoogleTest did not configure:" "$(cat "$scratch/plain.log")"
grep -q 'GoogleTest not found' "$scratch/plain.log" ||
  fail "cmake -S . -B build without GoogleTest did not say so"
cmake --build "$scratch/plain" -j 4 >/dev/null
[[ -x $scratch/plain/paklist ]] || fail "no paklist built without GoogleTest"
[[ ! -e $scratch/plain/tests/paklist_unit_tests && ! -e $scratch/plain/tests/paklist_end_to_end_tests ]] ||
  fail "tests built without GoogleTest"

cmake -S . -B "$scratch/off" -DBUILD_TESTING=OFF "$no_gtest" >"$scratch/off.log" ||
  fail "-DBUILD_TESTING=OFF did not configure:" "$(cat "$scratch/off.log")"
! grep -q 'GoogleTest' "$scratch/off.log" || fail "-DBUILD_TESTING=OFF looked for GoogleTest"
