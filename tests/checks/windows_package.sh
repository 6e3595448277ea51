#!/usr/bin/env bash
# windows_package.sh VERSION: cpack -G ZIP in the windows preset's build (made
# first, by ctest's fixture) makes paklist-VERSION-win64.zip, one folder
# holding paklist.exe, the batch file, the man page as plain text and the
# licence, the texts with CR LF line ends.
source "$(dirname "$0")/lib.sh"
version=$1
name=paklist-$version-win64
[[ -x build-windows/paklist.exe ]] || fail "build the windows preset first"
rm -f "build-windows/$name.zip"
# What cpack stages is no install of the user's, for the uninstall to remove.
record=build-windows/paklist-installed.txt
recorded=$(cat "$record" 2>/dev/null || true)
(cd build-windows && cpack -G ZIP >/dev/null)
[[ -f build-windows/$name.zip ]] || fail "cpack made no build-windows/$name.zip"
[[ $(cat "$record" 2>/dev/null || true) == "$recorded" ]] ||
  fail "cpack's install was recorded for the uninstall"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$OLDPWD/build-windows/$name.zip")
(cd "$scratch/unpacked" && find . -type f | sort) >"$scratch/files"
printf "./$name/%s\n" LICENSE.txt convert-replies.bat paklist.exe paklist.txt >"$scratch/expected"
same "the package's files" "$scratch/expected" "$scratch/files"

package=$scratch/unpacked/$name
[[ $(head -c 2 "$package/paklist.exe") == MZ ]] || fail "paklist.exe is no Windows program"
# dos_text FILE: FILE is plain ASCII text, every line ended by CR LF.
dos_text() {
  if LC_ALL=C grep -q '[^ -~[:space:]]' "$1"; then fail "$1 holds bytes that are not plain text"; fi
  [[ $(tr -d '\r' <"$1" | wc -l) == $(grep -c $'\r$' "$1") ]] || fail "$1: a line without CR LF"
  [[ -z $(tail -c 1 "$1" | tr -d '\n') ]] || fail "$1 does not end in a line end"
}
for file in LICENSE.txt convert-replies.bat paklist.txt; do
  dos_text "$package/$file"
done
tr -d '\r' <"$package/LICENSE.txt" >"$scratch/licence"
same "LICENSE.txt" LICENSE "$scratch/licence"
tr -d '\r' <"$package/convert-replies.bat" >"$scratch/package.bat"
tr -d '\r' <examples/convert-replies.bat >"$scratch/examples.bat"
same "convert-replies.bat" "$scratch/examples.bat" "$scratch/package.bat"
# The manual is the man page, of this version, with its every section.
manual=$package/paklist.txt
grep -q "^paklist $version " "$manual" ||
  fail "paklist.txt is not the manual of version $version"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS EXAMPLES; do
  grep -q "^$section"$'\r$' "$manual" || fail "paklist.txt has no section $section"
done
