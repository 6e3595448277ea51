#!/usr/bin/env bash
# lint.sh tidy: clang-tidy (.clang-tidy) on src/, with the compile commands of
# the strict-clang preset's build. lint.sh format: every source file as
# clang-format (.clang-format) would write it.
source "$(dirname "$0")/lib.sh"
case $1 in
  tidy)
    need clang-tidy
    [[ -f build-strict-clang/compile_commands.json ]] ||
      fail "no build-strict-clang/compile_commands.json: cmake --preset strict-clang first"
    clang-tidy -p build-strict-clang --quiet src/*.cpp
    ;;
  format)
    need clang-format
    clang-format --dry-run -Werror src/* tests/*.cpp tests/*.h tests/fuzz/*.cpp bench/*.cpp
    ;;
  *) fail "lint.sh tidy|format" ;;
esac
