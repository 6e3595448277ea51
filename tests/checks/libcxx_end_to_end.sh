#!/usr/bin/env bash
# The end-to-end tests of the default build, run against paklist built by the
# libcxx preset: clang with its own C++ library, libc++, the one macOS and
# FreeBSD ship. The libcxx preset's build is made first (ctest's fixture).
source "$(dirname "$0")/lib.sh"
[[ -x build-libcxx/paklist && -x build/tests/paklist_end_to_end_tests ]] ||
  fail "build the default and libcxx presets first"
PAKLIST_TEST_PROGRAM="$PWD/build-libcxx/paklist" \
  build/tests/paklist_end_to_end_tests
