#!/bin/sh
# Appends each reply packet waiting in the reply folder to the log, once:
# each packet logged is recorded by its sha256sum and name in the file
# beside the log (sent.txt.sha256 for sent.txt), and passed over while it
# stays as it is; a packet that changed is logged again.
# Prints nothing when all goes well, so that cron mails only a failure: a
# missing reply folder, or each packet that did not convert (after
# paklist's own line), is named on standard error, and the status is 1.
reply="$HOME/qwk/reply"
log="$HOME/qwk/sent.txt"
if [ ! -d "$reply" ]; then
  echo "No reply folder: $reply" >&2
  exit 1
fi
status=0
for f in "$reply"/*.[Rr][Ee][Pp]; do
  [ -e "$f" ] || continue
  # A packet recorded, unchanged, is in the log already.
  sum=$(sha256sum "$f") &&
    grep -qxF "$sum" "$log.sha256" 2>/dev/null && continue
  # Recorded once it is in the log, never before.
  if [ -z "$sum" ] || ! paklist "$f" "$log" >/dev/null; then
    echo "Not converted: $f" >&2
    status=1
  elif ! printf '%s\n' "$sum" >>"$log.sha256"; then
    echo "Logged, but not recorded: $f" >&2
  fi
done
exit $status
