#!/bin/sh
# Appends every reply packet waiting in ~/qwk/reply to ~/qwk/sent.txt.
# Prints nothing when there is nothing to convert, nor when all goes well,
# so that cron mails only a failure: each packet that did not convert is
# named on standard error, after paklist's own line, and the status is 1.
status=0
for f in ~/qwk/reply/*.[Rr][Ee][Pp]; do
  [ -e "$f" ] || continue
  if ! paklist "$f" ~/qwk/sent.txt >/dev/null; then
    echo "Not converted: $f" >&2
    status=1
  fi
done
exit $status
