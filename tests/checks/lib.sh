# Sourced by the checks in this folder (tests/checks/CMakeLists.txt registers
# them with ctest). Runs the check from the source folder, wherever it was
# started, stops it at the first failing command, and gives it a scratch
# folder that goes when it ends.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
scratch=$(mktemp -d "${TMPDIR:-/tmp}/paklist-check-XXXXXX")
at_exit=()
finish() {
  local command
  for command in "${at_exit[@]}"; do eval "$command" || true; done
  rm -rf "$scratch"
}
trap finish EXIT

# need TOOL...: a check whose tools are missing is skipped (ctest reports
# status 77 as skipped), but fails in CI, where every check must run.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    if [[ ${CI:-} == true ]]; then
      echo "$tool not found, and CI runs every check" >&2
      exit 1
    fi
    echo "$tool not found: check skipped" >&2
    exit 77
  done
}

# fail MESSAGE...: ends the check with a message.
fail() {
  printf '%s\n' "$@" >&2
  exit 1
}

# same WHAT EXPECTED_FILE ACTUAL_FILE: the two files must hold the same bytes.
same() {
  cmp -s "$2" "$3" || {
    echo "$1: not as expected" >&2
    diff -u "$2" "$3" | head -n 60 >&2 || true
    exit 1
  }
}

# build_preset NAME: configures and builds a preset of CMakePresets.json,
# in its own build folder, as a developer would.
build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

# fresh_copy FOLDER: the source as a fresh clone would have it (the files git
# knows of, committed or not, and those not ignored), without any build.
fresh_copy() {
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do
        if [[ -e $file ]]; then printf '%s\0' "$file"; fi
      done | xargs -0 cp --parents -t "$1"
  else
    tar -c --exclude='./build*' --exclude='./fuzz-corpus' . | tar -x -C "$1"
  fi
}

# need_libcxx: as need, for clang's C++ library, libc++ (Debian: libc++-dev
# and libc++abi-dev of the clang installed).
need_libcxx() {
  need clang++
  if ! printf '#include <string>\nint main() { return std::string().size(); }\n' |
    clang++ -std=c++20 -stdlib=libc++ -x c++ - -o /dev/null >/dev/null 2>&1; then
    if [[ ${CI:-} == true ]]; then
      echo "clang++ -stdlib=libc++ cannot build a program, and CI runs every check" >&2
      exit 1
    fi
    echo "clang++ -stdlib=libc++ cannot build a program (libc++-dev missing): check skipped" >&2
    exit 77
  fi
}
