#!/usr/bin/env bash
# build_preset.sh PRESET [TOOL...]: configures and builds a preset of
# CMakePresets.json in its own folder, as a developer would; with TOOLs, it is
# skipped (or fails in CI) if one is missing.
source "$(dirname "$0")/lib.sh"
need "${@:2}"
build_preset "$1"
