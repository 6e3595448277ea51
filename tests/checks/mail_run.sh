#!/usr/bin/env bash
# mail_run.sh PAKLIST LINE_END: runs examples/convert-replies.sh and the
# wrapper examples/mailrun as cron runs them (a bare environment, the folder
# of PAKLIST on PATH), with no reply folder, an empty one, a damaged packet
# among good ones and good ones alone, one of them named in lower case.
# LINE_END (lf, or crlf for a DOS text mode build) is the line end of the
# log that PAKLIST makes.
source "$(dirname "$0")/lib.sh"
paklist=$1
line_end=$2

home=$scratch/home
reply=$home/qwk/reply
log=$home/qwk/sent.txt
mkdir -p "$home/bin" "$scratch/mail-run"
cp examples/convert-replies.sh "$home/bin/"
# The mail run that the wrapper starts, in place of the user's: it notes its
# arguments.
cat >"$scratch/mail-run/your-mail-run" <<EOT
#!/bin/sh
echo "\$@" >"$scratch/mail-run-started"
EOT
chmod +x "$scratch/mail-run/your-mail-run"

# as_cron SCRIPT ARGUMENT...: runs it as cron would, its output in
# $scratch/out and $scratch/err, its status in $status.
as_cron() {
  status=0
  env -i HOME="$home" PATH="$scratch/mail-run:$(dirname "$paklist"):/usr/bin:/bin" \
    sh "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
}
silent() {
  [[ ! -s $scratch/out && ! -s $scratch/err ]] ||
    fail "$1 printed:" "$(cat "$scratch/out" "$scratch/err")"
}
# The log as it must be: the report of each packet named, in order.
expect_log() {
  local packet
  for packet in "$@"; do
    sed "s|HOMEBBS.MSG #####\$|$reply/$packet #####|" examples/HOMEBBS.txt
  done >"$scratch/expected"
  if [[ $line_end == crlf ]]; then
    sed -i 's/$/\r/' "$scratch/expected"
  fi
  same "the log" "$scratch/expected" "$log"
}

for script in examples/convert-replies.sh examples/mailrun; do
  rm -rf "$home/qwk" "$scratch/mail-run-started"
  # No reply folder, then an empty one: silent, status 0, and no log.
  as_cron "$script"
  ((status == 0)) || fail "$script with no reply folder: status $status"
  silent "$script with no reply folder"
  [[ ! -e $home/qwk ]] || fail "$script with no reply folder made one"
  mkdir -p "$reply"
  as_cron "$script"
  ((status == 0)) || fail "$script with an empty reply folder: status $status"
  silent "$script with an empty reply folder"
  [[ ! -e $log ]] || fail "$script with an empty reply folder made a log"
  if [[ $script == examples/mailrun ]]; then
    [[ -e $scratch/mail-run-started ]] || fail "$script with nothing to convert: no mail run"
    rm "$scratch/mail-run-started"
  fi

  # A damaged packet among good ones, one named in lower case: every good
  # one in the log, the damaged one named last on standard error, after a
  # line of paklist's that names it too, and status 1.
  cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
  cp examples/HOMEBBS.REP "$reply/mybbs.rep"
  cp tests/packets/CRCBAD.REP "$reply/CRCBAD.REP"
  as_cron "$script" --send
  expect_log HOMEBBS.REP mybbs.rep
  [[ ! -s $scratch/out ]] || fail "$script printed on standard output:" "$(cat "$scratch/out")"
  grep -q "^Error: .*$reply/CRCBAD.REP" "$scratch/err" ||
    fail "$script: paklist did not name the damaged packet:" "$(cat "$scratch/err")"
  if [[ $script == examples/convert-replies.sh ]]; then
    ((status == 1)) || fail "$script with a damaged packet: status $status, not 1"
    [[ $(tail -n 1 "$scratch/err") == "Not converted: $reply/CRCBAD.REP" ]] ||
      fail "$script did not name the damaged packet last:" "$(cat "$scratch/err")"
  else
    ((status != 0)) || fail "$script with a damaged packet: status 0"
    grep -qx "Not converted: $reply/CRCBAD.REP" "$scratch/err" ||
      fail "$script did not name the damaged packet:" "$(cat "$scratch/err")"
    [[ $(tail -n 1 "$scratch/err") == "Mail run not started"* ]] ||
      fail "$script did not say that the mail run was not started:" "$(cat "$scratch/err")"
    [[ ! -e $scratch/mail-run-started ]] || fail "$script started the mail run after a failure"
  fi

  # Good packets alone: silent, status 0, all of them in the log, and the
  # mail run started with the wrapper's arguments.
  rm "$reply/CRCBAD.REP" "$log"
  as_cron "$script" --send
  ((status == 0)) || fail "$script with good packets: status $status"
  silent "$script with good packets"
  expect_log HOMEBBS.REP mybbs.rep
  if [[ $script == examples/mailrun ]]; then
    [[ $(cat "$scratch/mail-run-started" 2>/dev/null) == --send ]] ||
      fail "$script did not start the mail run with its arguments"
  fi
done
