#!/usr/bin/env bash
# lint.sh tidy: clang-tidy (.clang-tidy) on the files of src/ that the
# strict-clang preset's build compiles, with its compile commands (a file
# for another system is left to that system's build). lint.sh format: every
# C++ file of src/, tests/ and bench/ as clang-format (.clang-format) would
# write it.
source "$(dirname "$0")/lib.sh"
case ${1:-} in
  tidy)
    need clang-tidy
    commands=build-strict-clang/compile_commands.json
    [[ -f $commands ]] || fail "no $commands: cmake --preset strict-clang first"
    mapfile -t files < <(sed -n "s|^ *\"file\": \"\\($PWD/src/[^\"]*\\)\".*|\\1|p" "$commands" | sort -u)
    ((${#files[@]} > 0)) || fail "$commands compiles nothing of src/"
    clang-tidy -p build-strict-clang --quiet "${files[@]}"
    ;;
  format)
    need clang-format
    mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
    clang-format --dry-run -Werror "${files[@]}"
    ;;
  *) fail "lint.sh tidy|format" ;;
esac
