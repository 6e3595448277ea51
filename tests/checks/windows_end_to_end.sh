#!/usr/bin/env bash
# The end-to-end tests of the DOS text mode build (Windows builds store DOS
# text), run against paklist.exe of the windows preset under wine; the
# windows and dos-text preset builds are made first (ctest's fixtures).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/wine.sh"
[[ -x build-windows/paklist.exe && -x build-dos-text/tests/paklist_end_to_end_tests ]] ||
  fail "build the windows and dos-text presets first"
server=$(wine_server) || fail "no wine server"
PAKLIST_TEST_PROGRAM="$PWD/build-windows/paklist.exe" PAKLIST_TEST_RUNNER="$wine" \
  build-dos-text/tests/paklist_end_to_end_tests
# A server that ended between two runs may have cost a run its output.
[[ $(wine_server) == "$server" ]] || fail "wine's server did not serve every run"
