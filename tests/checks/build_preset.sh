#!/usr/bin/env bash
# build_preset.sh PRESET [TOOL...]: configures and builds a preset of
# CMakePresets.json in its own folder, as a developer would; with TOOLs, it is
# skipped (or fails in CI) if one is missing. The TOOL libc++ is clang's C++
# library.
source "$(dirname "$0")/lib.sh"
for tool in "${@:2}"; do
  if [[ $tool == libc++ ]]; then need_libcxx; else need "$tool"; fi
done
build_preset "$1"
