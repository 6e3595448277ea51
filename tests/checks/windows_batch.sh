#!/usr/bin/env bash
# windows_batch.sh VERSION: examples/convert-replies.bat as the Windows
# package holds it (made first, by ctest's fixture), run by wine's cmd from
# the package's folder, its two set lines set, as a user sets them, to a
# folder whose name has a space, parentheses and an ampersand: with no reply
# folder, an empty one, a damaged packet among good ones (one named in lower
# case), the mail run retried before and after that packet is packed again,
# a packet that changed in size or time, a record that cannot be made, a
# paklist.exe stopped by Ctrl-C; started in the reply folder; and, started
# from a folder that holds a packet, a reply folder that cannot be entered
# and one whose name holds a %; and a folder whose name is not ASCII.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/wine.sh"
need x86_64-w64-mingw32-g++
version=$1
zip=build-windows/paklist-$version-win64.zip
[[ -f $zip ]] || fail "make the Windows package first"
(cd "$scratch" && cmake -E tar xf "$OLDPWD/$zip")
package_batch=$scratch/paklist/convert-replies.bat
[[ -f $package_batch ]] || fail "the package holds no paklist/convert-replies.bat"
batch=$(windows_path "$package_batch")

profile_windows=$("$wine" cmd /c 'echo %USERPROFILE%' | tr -d '\r')
profile=$("$wine" winepath -u "$profile_windows" 2>/dev/null)
[[ -d $profile ]] || fail "no folder for wine's %USERPROFILE% ($profile_windows)"
pristine_batch=$scratch/convert-replies.bat
cp "$package_batch" "$pristine_batch"
# as_sed_text TEXT: TEXT as the replacement of a sed s|...|...| command.
as_sed_text() { printf '%s' "$1" | sed 's/[\\&|]/\\&/g'; }
# use_folder NAME [CODE_PAGE]: the package's batch file with the user's own
# two lines in place of its own, its CR LF kept, for a reply folder and a
# log in %USERPROFILE%\NAME (a % in the folder's name written %% in NAME),
# saved in CODE_PAGE if the lines are not ASCII. Sets $mail, $reply, $log
# and $reply_windows.
use_folder() {
  local name=$1 folder=${1//'%%'/%}
  mail=$profile/${folder//\\//}
  reply=$mail/reply
  log=$mail/sent.txt
  reply_windows="$profile_windows\\$folder\\reply"
  sed -e "s|^set \"reply=.*\r\$|$(as_sed_text "set \"reply=%USERPROFILE%\\$name\\reply\"")\r|" \
    -e "s|^set \"log=.*\r\$|$(as_sed_text "set \"log=%USERPROFILE%\\$name\\sent.txt\"")\r|" \
    "$pristine_batch" >"$scratch/batch.utf-8"
  [[ $(grep -cF "%USERPROFILE%\\$name\\" "$scratch/batch.utf-8") == 2 ]] ||
    fail "convert-replies.bat has no set \"reply= and set \"log= lines to set:" "$(cat "$pristine_batch")"
  iconv -f UTF-8 -t "${2:-ASCII}" "$scratch/batch.utf-8" >"$package_batch"
}
folder='My Mail (QWK) & more'
use_folder "$folder"

# run_batch [FOLDER]: the batch file run by cmd, as a scheduled task would
# run it, or called from a batch file that went to the Windows folder FOLDER
# first; its output in $scratch/out, its standard error in $scratch/err
# without CRs, its errorlevel in $status, and the log as it was before in
# $scratch/log.before.
run_batch() {
  local command=$batch
  if (($#)); then
    printf '@echo off\r\ncd /d "%s"\r\ncall "%s"\r\n' "$1" "$batch" >"$scratch/caller.bat"
    command=$(windows_path "$scratch/caller.bat")
  fi
  status=0
  if [[ -f $log ]]; then cp "$log" "$scratch/log.before"; else : >"$scratch/log.before"; fi
  "$wine" cmd /c "$command" >"$scratch/out" 2>"$scratch/err.crlf" || status=$?
  tr -d '\r' <"$scratch/err.crlf" >"$scratch/err"
}
ends_well() {
  ((status == 0)) || fail "$1: errorlevel $status" "$(cat "$scratch/err")"
  [[ ! -s $scratch/out && ! -s $scratch/err ]] ||
    fail "$1: the batch file printed:" "$(cat "$scratch/out" "$scratch/err")"
}
# ends_failing WHAT LINE...: errorlevel 1, nothing on standard output, and
# these lines on standard error.
ends_failing() {
  local what=$1
  shift
  ((status == 1)) || fail "$what: errorlevel $status, not 1" "$(cat "$scratch/err")"
  [[ ! -s $scratch/out ]] || fail "$what: the batch file printed on standard output:" "$(cat "$scratch/out")"
  printf '%s\n' "$@" >"$scratch/expected"
  same "$what: standard error" "$scratch/expected" "$scratch/err"
}
# expect_appended PACKET...: the log is as it was before the run, then the
# report of each packet named, in either order, as cmd lists a folder in
# the order the file system gives.
expect_appended() {
  local order packet
  for order in "$*" "$(printf '%s\n' "$@" | tac | tr '\n' ' ')"; do
    cp "$scratch/log.before" "$scratch/expected"
    for packet in $order; do
      sed "s|HOMEBBS.MSG #####\$|$(as_sed_text "$reply_windows\\$packet") #####|" examples/HOMEBBS.txt
    done | sed 's/$/\r/' >>"$scratch/expected"
    cmp -s "$scratch/expected" "$log" && return 0
  done
  fail "the log does not hold what it held, then the reports of $* alone:" "$(tr -d '\r' <"$log")"
}

# A missing reply folder is named, and nothing is made.
rm -rf "$mail"
run_batch
ends_failing "no reply folder" "No reply folder: $reply_windows"
[[ ! -e $mail ]] || fail "no reply folder: the batch file made $mail"
mkdir -p "$reply"
run_batch
ends_well "an empty reply folder"
[[ ! -e $log ]] || fail "an empty reply folder: the batch file made a log"

# A damaged packet among good ones, one named in lower case, and a file
# that *.REP must not take (on Windows its short name FOO~1.REP would
# match): every good one in the log, the damaged one named after paklist's
# own line.
cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
cp examples/HOMEBBS.REP "$reply/mybbs.rep"
cp tests/packets/CRCBAD.REP "$reply/CRCBAD.REP"
cp tests/packets/CRCBAD.REP "$reply/FOO.REPLY"
damaged="$reply_windows\\CRCBAD.REP"
run_batch
ends_failing "a damaged packet" "Error: Reply packet $damaged is damaged" "Not converted: $damaged"
expect_appended HOMEBBS.REP mybbs.rep
# Retried as it is, the good ones are passed over and the damaged one is
# named again; packed again, it alone is logged.
run_batch
ends_failing "retried with the damaged packet" "Error: Reply packet $damaged is damaged" \
  "Not converted: $damaged"
expect_appended
cp examples/HOMEBBS.REP "$reply/CRCBAD.REP"
run_batch
ends_well "retried with the packet packed again"
expect_appended CRCBAD.REP
# A packet that changed (the same messages as a plain message file, of
# another size) is logged again.
cp examples/HOMEBBS.MSG "$reply/mybbs.rep"
run_batch
ends_well "a changed packet"
expect_appended mybbs.rep
# So is one of the same size written at another time.
touch -d '2020-01-01 12:00' "$reply/mybbs.rep"
run_batch
ends_well "a packet written again"
expect_appended mybbs.rep

# A record that cannot be made: the packet is in the log, so it is named
# but the errorlevel stays 0.
rm -rf "$mail"
mkdir -p "$reply"
touch "$log.logged"
cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
run_batch
((status == 0)) || fail "no record: errorlevel $status" "$(cat "$scratch/err")"
[[ $(tail -n 1 "$scratch/err") == "Logged, but not recorded: $reply_windows\\HOMEBBS.REP" ]] ||
  fail "no record: the batch file did not say so:" "$(cat "$scratch/err")"
expect_appended HOMEBBS.REP

# A paklist.exe stopped by Ctrl-C, which ends with the negative errorlevel of
# STATUS_CONTROL_C_EXIT: the packet is named and not recorded, so that the
# next run logs it.
rm "$log.logged" "$reply/HOMEBBS.REP"
mv "$scratch/paklist/paklist.exe" "$scratch/paklist.exe"
echo 'int main() { return static_cast<int>(0xC000013A); }' |
  x86_64-w64-mingw32-g++ -static -x c++ - -o "$scratch/paklist/paklist.exe"
cp examples/HOMEBBS.REP "$reply/mybbs.rep"
run_batch
ends_failing "a stopped paklist.exe" "Not converted: $reply_windows\\mybbs.rep"
mv "$scratch/paklist.exe" "$scratch/paklist/paklist.exe"
run_batch
ends_well "after a stopped paklist.exe"
expect_appended mybbs.rep

# Started from a Command Prompt in the reply folder itself: the folder is
# entered as it was, and its packets are logged.
rm -rf "$mail"
mkdir -p "$reply"
cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
run_batch "$reply_windows"
ends_well "started in the reply folder"
expect_appended HOMEBBS.REP

# The folders below are started from one that holds a packet, which a batch
# file that did not stop would convert from there.
elsewhere=$scratch/elsewhere
mkdir "$elsewhere"
cp examples/HOMEBBS.REP "$elsewhere/HOMEBBS.REP"
elsewhere_windows=$(windows_path "$elsewhere")
# stops_at WHAT MESSAGE...: errorlevel 1, nothing on standard output, no log
# made, and the last line on standard error one of the MESSAGEs and the
# reply folder's name.
stops_at() {
  local what=$1 message
  shift
  ((status == 1)) || fail "$what: errorlevel $status, not 1" "$(cat "$scratch/err")"
  [[ ! -s $scratch/out ]] || fail "$what: the batch file printed on standard output:" "$(cat "$scratch/out")"
  [[ ! -e $log ]] || fail "$what: the batch file made a log:" "$(tr -d '\r' <"$log")"
  for message in "$@"; do
    [[ $(tail -n 1 "$scratch/err") == "$message $reply_windows" ]] && return 0
  done
  fail "$what: the batch file did not name the reply folder:" "$(cat "$scratch/err")"
}

# A reply folder that is there, but whose path is too long for a current
# folder: pushd fails (under wine, with the errorlevel left at 0), and the
# folder is named after pushd's own line.
long=$(printf 'x%.0s' {1..60})
use_folder "deep\\$long\\$long\\$long\\$long"
mkdir -p "$reply"
cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
run_batch "$elsewhere_windows"
stops_at "a folder that cannot be entered" "Could not enter reply folder:"

# A % in the folder's name, written %% in the set line. Windows reads it as
# one %, and the packet is logged; wine's cmd misreads a line in which a
# name holds a %, and the batch file must then stop, naming the folder.
use_folder '50%% of my mail'
mkdir -p "$reply"
cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
run_batch "$elsewhere_windows"
if ((status == 0)); then
  ends_well "a % in the folder's name"
  expect_appended HOMEBBS.REP
else
  stops_at "a % in the folder's name" "No reply folder:" "Could not enter reply folder:"
fi

# A folder whose name is not ASCII, in a batch file saved in the console's
# code page (under wine, that of its locale), in which cmd reads a batch
# file.
oem=$("$wine" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v OEMCP |
  tr -d '\r' | awk '$1 == "OEMCP" { print $3 }')
[[ -n $oem ]] || fail "wine's registry holds no OEM code page"
use_folder 'Courrier électronique' "CP$oem"
mkdir -p "$reply"
cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
run_batch
ends_well "a folder whose name is not ASCII"
expect_appended HOMEBBS.REP
