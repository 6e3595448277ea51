#!/usr/bin/env bash
# windows_batch.sh VERSION: examples/convert-replies.bat as the Windows
# package holds it (made first, by ctest's fixture), run by wine's cmd from
# the package's folder, with no reply folder, an empty one, a damaged packet
# among good ones and good ones alone, one of them named in lower case.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/wine.sh"
version=$1
zip=build-windows/paklist-$version-win64.zip
[[ -f $zip ]] || fail "make the Windows package first"
(cd "$scratch" && cmake -E tar xf "$OLDPWD/$zip")
batch=$(windows_path "$scratch/paklist-$version-win64/convert-replies.bat")

profile_windows=$("$wine" cmd /c 'echo %USERPROFILE%' | tr -d '\r')
profile=$("$wine" winepath -u "$profile_windows" 2>/dev/null)
[[ -d $profile ]] || fail "no folder for wine's %USERPROFILE% ($profile_windows)"
reply=$profile/qwk/reply
log=$profile/qwk/sent.txt
reply_windows="$profile_windows\\qwk\\reply"

# run_batch: the batch file run by cmd, as a scheduled task would run it; its
# output in $scratch/out and $scratch/err, its errorlevel in $status.
run_batch() {
  status=0
  "$wine" cmd /c "$batch" >"$scratch/out" 2>"$scratch/err" || status=$?
}
silent() {
  [[ ! -s $scratch/out && ! -s $scratch/err ]] ||
    fail "$1: the batch file printed:" "$(cat "$scratch/out" "$scratch/err")"
}
# The log as it must be, in DOS text: the report of each packet named, in
# either order, as cmd lists a folder in the order the file system gives.
expect_log() {
  local first=$1 second=$2 order packet
  for order in "$first $second" "$second $first"; do
    for packet in $order; do
      sed "s|HOMEBBS.MSG #####\$|${reply_windows//\\/\\\\}\\\\$packet #####|" examples/HOMEBBS.txt
    done | sed 's/$/\r/' >"$scratch/expected"
    cmp -s "$scratch/expected" "$log" && return 0
  done
  fail "the log does not hold the reports of $first and $second:" "$(tr -d '\r' <"$log")"
}

# No reply folder, then an empty one: silent, errorlevel 0, and no log.
rm -rf "$profile/qwk"
run_batch
((status == 0)) || fail "no reply folder: errorlevel $status"
silent "no reply folder"
[[ ! -e $profile/qwk ]] || fail "no reply folder: the batch file made one"
mkdir -p "$reply"
run_batch
((status == 0)) || fail "an empty reply folder: errorlevel $status"
silent "an empty reply folder"
[[ ! -e $log ]] || fail "an empty reply folder: the batch file made a log"

# A damaged packet among good ones, one named in lower case, and a file
# that *.REP must not take (on Windows its short name FOO~1.REP would
# match): every good one in the log, the damaged one named after paklist's
# own line, and errorlevel 1.
cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
cp examples/HOMEBBS.REP "$reply/mybbs.rep"
cp tests/packets/CRCBAD.REP "$reply/CRCBAD.REP"
cp tests/packets/CRCBAD.REP "$reply/FOO.REPLY"
run_batch
((status == 1)) || fail "a damaged packet: errorlevel $status, not 1"
[[ ! -s $scratch/out ]] || fail "the batch file printed on standard output:" "$(cat "$scratch/out")"
expect_log HOMEBBS.REP mybbs.rep
damaged="$reply_windows\\CRCBAD.REP"
tr -d '\r' <"$scratch/err" >"$scratch/err.lf"
[[ $(wc -l <"$scratch/err.lf") == 2 ]] || fail "not two lines on standard error:" "$(cat "$scratch/err.lf")"
grep -qF "Error: " "$scratch/err.lf" && grep -qF "$damaged" <(head -n 1 "$scratch/err.lf") ||
  fail "paklist did not name the damaged packet:" "$(cat "$scratch/err.lf")"
[[ $(tail -n 1 "$scratch/err.lf") == "Not converted: $damaged" ]] ||
  fail "the batch file did not name the damaged packet:" "$(cat "$scratch/err.lf")"

# Good packets alone: silent, errorlevel 0, all of them in the log.
rm "$reply/CRCBAD.REP" "$log"
run_batch
((status == 0)) || fail "good packets: errorlevel $status"
silent "good packets"
expect_log HOMEBBS.REP mybbs.rep
