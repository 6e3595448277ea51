#!/usr/bin/env bash
# mail_run.sh PAKLIST LINE_END: runs examples/convert-replies.sh and the
# wrapper examples/mailrun as cron runs them (a bare environment, the folder
# of PAKLIST on PATH), the script's reply= and log= lines set, as a user
# sets them, to a folder whose name has a space: with no reply folder, an
# empty one, a damaged packet among good ones (one named in lower case), the
# mail run retried before and after that packet is packed again, a packet
# that changed, and a record that cannot be written; the wrapper without its
# convert script. LINE_END (lf, or crlf for a DOS text mode build) is the
# line end of the log that PAKLIST makes.
source "$(dirname "$0")/lib.sh"
paklist=$1
line_end=$2

home=$scratch/home
mail="$home/My Mail"
reply=$mail/reply
log="$mail/sent log.txt"
convert=$home/bin/convert-replies.sh
mkdir -p "$home/bin" "$scratch/mail-run"
# The user's own two lines in place of the script's.
sed -e 's|^reply=.*|reply="$HOME/My Mail/reply"|' -e 's|^log=.*|log="$HOME/My Mail/sent log.txt"|' \
  examples/convert-replies.sh >"$convert"
[[ $(grep -c '^reply=\|^log=' "$convert") == 2 ]] && ! cmp -s examples/convert-replies.sh "$convert" ||
  fail "examples/convert-replies.sh has no reply= and log= lines to set"
# The mail run that the wrapper starts, in place of the user's: it notes its
# arguments.
cat >"$scratch/mail-run/your-mail-run" <<EOT
#!/bin/sh
echo "\$@" >"$scratch/mail-run-started"
EOT
chmod +x "$scratch/mail-run/your-mail-run"

# as_cron SCRIPT: runs it as cron would, with the argument --send, its output
# in $scratch/out and $scratch/err, its status in $status.
as_cron() {
  status=0
  env -i HOME="$home" PATH="$scratch/mail-run:$(dirname "$paklist"):/usr/bin:/bin" \
    sh "$1" --send >"$scratch/out" 2>"$scratch/err" || status=$?
}
# ends_well WHAT: the run printed nothing and ended with status 0, and the
# wrapper started the mail run with its arguments.
ends_well() {
  ((status == 0)) || fail "$script, $1: status $status" "$(cat "$scratch/err")"
  [[ ! -s $scratch/out && ! -s $scratch/err ]] ||
    fail "$script, $1: printed" "$(cat "$scratch/out" "$scratch/err")"
  if [[ $script == examples/mailrun ]]; then
    [[ $(cat "$scratch/mail-run-started" 2>/dev/null) == --send ]] ||
      fail "$script, $1: the mail run was not started with the wrapper's arguments"
    rm "$scratch/mail-run-started"
  fi
}
# ends_failing WHAT LINE: the run ended with status 1 and nothing on standard
# output, LINE last on standard error, but for the wrapper's line after it,
# which names the convert script; and the wrapper started no mail run.
ends_failing() {
  local lines=1
  ((status == 1)) || fail "$script, $1: status $status, not 1" "$(cat "$scratch/err")"
  [[ ! -s $scratch/out ]] || fail "$script, $1: printed on standard output" "$(cat "$scratch/out")"
  if [[ $script == examples/mailrun ]]; then
    [[ ! -e $scratch/mail-run-started ]] || fail "$script, $1: the mail run was started"
    [[ $(tail -n 1 "$scratch/err") == "Mail run not started: $convert failed (status 1)." ]] ||
      fail "$script, $1: did not say that the convert script failed" "$(cat "$scratch/err")"
    lines=2
  fi
  [[ $(tail -n "$lines" "$scratch/err" | head -n 1) == "$2" ]] ||
    fail "$script, $1: standard error does not end in: $2" "$(cat "$scratch/err")"
}
# expect_log PACKET...: the log holds the report of each packet named, in order.
expect_log() {
  local packet
  for packet in "$@"; do
    sed "s|HOMEBBS.MSG #####\$|$reply/$packet #####|" examples/HOMEBBS.txt
  done >"$scratch/expected"
  if [[ $line_end == crlf ]]; then
    sed -i 's/$/\r/' "$scratch/expected"
  fi
  same "$script: the log" "$scratch/expected" "$log"
}

for script in "$convert" examples/mailrun; do
  rm -rf "$mail" "$scratch/mail-run-started"
  # A missing reply folder (a typo, a folder moved) is named, and nothing is
  # made.
  as_cron "$script"
  ends_failing "no reply folder" "No reply folder: $reply"
  [[ ! -e $mail ]] || fail "$script with no reply folder made $mail"
  mkdir -p "$reply"
  as_cron "$script"
  ends_well "an empty reply folder"
  [[ ! -e $log ]] || fail "$script with an empty reply folder made a log"

  # A damaged packet among good ones: the good ones in the log, the damaged
  # one named after a line of paklist's that names it too.
  cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
  cp examples/HOMEBBS.REP "$reply/mybbs.rep"
  cp tests/packets/CRCBAD.REP "$reply/CRCBAD.REP"
  as_cron "$script"
  ends_failing "a damaged packet" "Not converted: $reply/CRCBAD.REP"
  grep -q "^Error: .*$reply/CRCBAD.REP" "$scratch/err" ||
    fail "$script: paklist did not name the damaged packet:" "$(cat "$scratch/err")"
  expect_log HOMEBBS.REP mybbs.rep
  # Retried as it is, the good ones are passed over and the damaged one is
  # named again; packed again, it alone is logged, and the mail run starts.
  as_cron "$script"
  ends_failing "retried with the damaged packet" "Not converted: $reply/CRCBAD.REP"
  expect_log HOMEBBS.REP mybbs.rep
  cp examples/HOMEBBS.REP "$reply/CRCBAD.REP"
  as_cron "$script"
  ends_well "retried with the packet packed again"
  expect_log HOMEBBS.REP mybbs.rep CRCBAD.REP
  # A packet that changed (the same messages as a plain message file) is
  # logged again.
  cp examples/HOMEBBS.MSG "$reply/mybbs.rep"
  as_cron "$script"
  ends_well "a changed packet"
  expect_log HOMEBBS.REP mybbs.rep CRCBAD.REP mybbs.rep

  # A record that cannot be written: the packet is in the log, so it is
  # named but the run goes on.
  rm -rf "$mail"
  mkdir -p "$reply" "$log.sha256"
  cp examples/HOMEBBS.REP "$reply/HOMEBBS.REP"
  as_cron "$script"
  ((status == 0)) || fail "$script with no record: status $status" "$(cat "$scratch/err")"
  [[ $(tail -n 1 "$scratch/err") == "Logged, but not recorded: $reply/HOMEBBS.REP" ]] ||
    fail "$script with no record did not say so:" "$(cat "$scratch/err")"
  expect_log HOMEBBS.REP
  if [[ $script == examples/mailrun ]]; then
    [[ -e $scratch/mail-run-started ]] || fail "$script with no record started no mail run"
    rm "$scratch/mail-run-started"
  fi
done

# The wrapper without its convert script names it, and starts no mail run.
script=examples/mailrun
rm "$convert"
as_cron "$script"
((status == 1)) || fail "$script without $convert: status $status, not 1"
[[ ! -s $scratch/out && $(cat "$scratch/err") == "Mail run not started: $convert is missing." ]] ||
  fail "$script without $convert printed:" "$(cat "$scratch/out" "$scratch/err")"
[[ ! -e $scratch/mail-run-started ]] || fail "$script without $convert started the mail run"
