#!/usr/bin/env bash
# windows_package.sh VERSION: cpack -G ZIP in the windows preset's build (made
# first, by ctest's fixture) makes paklist-VERSION-win64.zip, which unpacks to
# one folder, paklist, holding paklist.exe with its version resource, the
# text for Windows users, the batch file, the man page as plain text and the
# licence, the texts with CR LF line ends; the text for Windows users speaks
# of Windows alone and lists the messages the man page lists, and the
# manual has no hyphenated word and no line over 80 columns.
source "$(dirname "$0")/lib.sh"
need python3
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
printf './paklist/%s\n' LICENSE.txt README.txt convert-replies.bat paklist.exe paklist.txt \
  >"$scratch/expected"
same "the package's files" "$scratch/expected" "$scratch/files"

package=$scratch/unpacked/paklist
[[ $(head -c 2 "$package/paklist.exe") == MZ ]] || fail "paklist.exe is no Windows program"
# dos_text FILE: FILE is plain ASCII text, every line ended by CR LF.
dos_text() {
  if LC_ALL=C grep -q '[^ -~[:space:]]' "$1"; then fail "$1 holds bytes that are not plain text"; fi
  [[ $(tr -d '\r' <"$1" | wc -l) == $(grep -c $'\r$' "$1") ]] || fail "$1: a line without CR LF"
  [[ -z $(tail -c 1 "$1" | tr -d '\n') ]] || fail "$1 does not end in a line end"
}
for file in LICENSE.txt README.txt convert-replies.bat paklist.txt; do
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
# Explorer shows the version of paklist.exe from its version resource: the
# fixed part's file and product versions, and the strings.
python3 - "$package/paklist.exe" "$version" <<'EOT' || fail "paklist.exe has no version resource of $version"
import struct, sys
data = open(sys.argv[1], 'rb').read()
numbers = [int(n) for n in sys.argv[2].split('.')] + [0, 0, 0]
fixed = data.find(struct.pack('<I', 0xFEEF04BD))
assert fixed > 0, 'no fixed version information'
for at in (fixed + 8, fixed + 16):
    high, low = struct.unpack_from('<II', data, at)
    assert [high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF] == numbers[:4], (high, low)
for key in ('FileVersion', 'ProductVersion'):
    name = (key + '\0').encode('utf-16-le')
    at = data.find(name, fixed)
    assert at > 0, 'no ' + key
    at += len(name) + (-(at + len(name)) % 4)
    value = (sys.argv[2] + '\0').encode('utf-16-le')
    assert data[at:at + len(value)] == value, key
EOT

# The manual: no word broken across lines; no line over 80 columns in it,
# nor in the text for Windows users.
tr -d '\r' <"$manual" >"$scratch/manual"
tr -d '\r' <"$package/README.txt" >"$scratch/readme"
if grep -n '[[:alpha:]]-$' "$scratch/manual" >"$scratch/broken"; then
  fail "paklist.txt breaks words across lines:" "$(cat "$scratch/broken")"
fi
for text in manual readme; do
  if awk 'length > 80 { print FNR ": " $0 }' "$scratch/$text" | grep . >"$scratch/long"; then
    fail "$text: lines over 80 columns:" "$(cat "$scratch/long")"
  fi
done

# The text for Windows users: none of the manual's POSIX recipes, the batch
# file's two set lines as they are, the code page, and the messages of the
# man page's DIAGNOSTICS, but the one that only a POSIX build prints.
readme=$scratch/readme
if grep -n '/dev/\|iconv\|ulimit\|\bdo$\|; do\|~/' "$readme" >"$scratch/posix"; then
  fail "README.txt speaks of POSIX things:" "$(cat "$scratch/posix")"
fi
grep -E '^set "(reply|log)=' "$scratch/package.bat" >"$scratch/set-lines"
[[ $(wc -l <"$scratch/set-lines") == 2 ]] || fail "convert-replies.bat has no two set lines"
while IFS= read -r line; do
  grep -qxF "    $line" "$readme" || fail "README.txt does not show the line: $line"
done <"$scratch/set-lines"
for command in 'chcp 437' 'type "' 'more "' PATH; do
  grep -qF "$command" "$readme" || fail "README.txt does not speak of: $command"
done
sed -n '/^DIAGNOSTICS$/,/^[A-Z]/p' "$scratch/manual" | sed -n 's/^       \(\(Error\|Program\): \)/\1/p' |
  grep -vxF 'Error: Could not open /dev/null' | sort >"$scratch/messages.man"
[[ -s $scratch/messages.man ]] || fail "paklist.txt lists no messages in DIAGNOSTICS"
grep -E '^(Error|Program): ' "$readme" | sort >"$scratch/messages.readme"
same "README.txt's messages, against the man page's" "$scratch/messages.man" "$scratch/messages.readme"
