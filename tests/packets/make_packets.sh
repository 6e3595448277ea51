#!/bin/sh
# Writes the packed reply packets that the tests convert besides
# examples/HOMEBBS.REP, with Info-ZIP's zip, from examples/HOMEBBS.MSG. Run
# from this folder; the packets are committed.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp ../../examples/HOMEBBS.MSG "$work/"
cd "$work"
# The message file stored, under a name in other letters and in a folder.
mkdir REPLY && cp HOMEBBS.MSG REPLY/homebbs.msg
zip -q -X -0 STORED.REP REPLY/homebbs.msg
# Two message files: only the packet's own name tells which to convert.
cp HOMEBBS.MSG OTHER.MSG
zip -q -X -9 TWO.REP OTHER.MSG HOMEBBS.MSG
# A download packet, which holds no message file.
printf 'HOMEBBS BBS\r\n' >CONTROL.DAT
head -c 256 HOMEBBS.MSG >MESSAGES.DAT
zip -q -X -9 DOWNLOAD.QWK CONTROL.DAT MESSAGES.DAT
# The message file encrypted with a password.
zip -q -X -9 -P secret LOCKED.REP HOMEBBS.MSG
cd - >/dev/null
cp "$work"/*.REP "$work"/*.QWK .
