#!/usr/bin/env bash
# windows_linux_take_turns.sh PAKLIST: a run of the Linux build, PAKLIST, and
# one of the Windows build under wine (the windows preset's, made first by
# ctest's fixture) on one log take turns, whichever comes first: the second
# waits for the first's lock, and each report arrives whole, after the other.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/wine.sh"
linux=$1
windows=$PWD/build-windows/paklist.exe
[[ -x $windows ]] || fail "build the windows preset first"
example=$PWD/examples/HOMEBBS.MSG
cd "$scratch"

# poll WHAT COMMAND...: waits up to 20 s for COMMAND to succeed.
poll() {
  local what=$1 tries
  shift
  for ((tries = 0; tries < 400; tries++)); do
    "$@" && return 0
    sleep 0.05
  done
  fail "$what"
}
# A log both builds append to with line feeds, as it ends in one.
new_log() { printf 'a log of both systems\n' >"$1"; }
# expect LOG REPLY...: LOG holds its first line and the reports of the REPLY
# files, in this order, as the Linux build alone appends them.
expect() {
  local log=$1 reply
  shift
  new_log expected
  for reply in "$@"; do "$linux" "$reply" expected >/dev/null; done
  same "$log" expected "$log"
}
# opened_or_printed LOG: whether the Windows run has LOG open, or has
# printed its progress line, which it does once it holds LOG's lock.
opened_or_printed() {
  local link
  [[ -s windows.out ]] && return 0
  for link in "/proc/$windows_run/fd/"*; do
    [[ $(readlink "$link" 2>/dev/null) == "$scratch/$1" ]] && return 0
  done
  return 1
}
# locked_by_wine LOG: whether LOG has a classic fcntl lock, wine's.
locked_by_wine() { grep -q "POSIX  *ADVISORY  *WRITE .*:$(stat -c %i "$1") " /proc/locks; }

# The Linux run first: fed from a FIFO, it holds the log's lock while it
# waits for the rest of its reply file. The Windows run opens the log and
# waits, printing nothing, until the Linux run has appended its report.
cp "$example" W.MSG
mkfifo L.MSG
new_log first-linux.txt
"$linux" L.MSG first-linux.txt >linux.out &
linux_run=$!
exec 3<>L.MSG
head -c 128 "$example" >&3
poll "the Linux run never printed its progress line" test -s linux.out
"$wine" "$windows" W.MSG first-linux.txt >windows.out 3>&- &
windows_run=$!
poll "the Windows run never opened the log" opened_or_printed first-linux.txt
sleep 1
[[ ! -s windows.out ]] || fail "the Windows run did not wait for the Linux run's lock"
tail -c +129 "$example" >&3
exec 3>&-
wait "$linux_run" || fail "the Linux run failed"
wait "$windows_run" || fail "the Windows run failed"
# The same reply file, as a regular file, for the expected report and the run below.
rm L.MSG && cp "$example" L.MSG
expect first-linux.txt L.MSG W.MSG

# The Windows run first, on a reply file that takes it a while: once it holds
# its lock, the Linux run waits for it, printing nothing, and appends after it.
head -c 128 "$example" >W.MSG
tail -c +129 "$example" >body
for ((i = 0; i < 16; i++)); do cat body body >twice && mv twice body; done
cat body >>W.MSG
new_log first-windows.txt
"$wine" "$windows" W.MSG first-windows.txt >windows.out &
windows_run=$!
poll "the Windows run took no lock that the Linux build meets" locked_by_wine first-windows.txt
"$linux" L.MSG first-windows.txt >linux.out &
linux_run=$!
sleep 0.1
# The Windows run has held its lock all along if it holds it still.
if [[ -s linux.out ]] && locked_by_wine first-windows.txt; then
  fail "the Linux run did not wait for the Windows run's lock"
fi
wait "$windows_run" || fail "the Windows run failed"
wait "$linux_run" || fail "the Linux run failed"
expect first-windows.txt W.MSG L.MSG
