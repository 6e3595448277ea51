#!/bin/sh
# Appends every reply packet waiting in ~/qwk/reply to ~/qwk/sent.txt.
# Prints nothing when there is nothing to convert, nor when all goes well,
# so that cron mails only a failure.
for f in ~/qwk/reply/*.REP; do
  [ -e "$f" ] || continue
  paklist "$f" ~/qwk/sent.txt >/dev/null
done
