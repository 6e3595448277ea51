#!/bin/sh
# Writes the archives in this folder, which the tests give paklist as reply
# packets and as text files: examples/HOMEBBS.MSG packed by each archiver
# other than ZIP that reply packets have been packed or wrapped with, as a
# user would pack it. Run from anywhere; the archives are committed, and the
# tests need none of these tools. Made on Debian 12 with p7zip-full, arj,
# jlha-utils (lha), arc, gcab, gzip, bzip2, xz-utils, zstd, tar, ncompress,
# lzip, lz4, lzop, binutils (ar) and cpio. No archiver in Debian writes RAR
# or ZOO archives, nor cpio's binary format in big-endian order on this
# machine: the tests build those headers themselves.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/../../examples/HOMEBBS.MSG" "$work/"
cd "$work"
touch -d '2026-12-20 21:04:00' HOMEBBS.MSG

7z a -bd -bso0 HOMEBBS.7z HOMEBBS.MSG
arj a HOMEBBS.arj HOMEBBS.MSG >/dev/null
lha a HOMEBBS.lzh HOMEBBS.MSG >/dev/null
arc a HOMEBBS.arc HOMEBBS.MSG >/dev/null
gcab -cz HOMEBBS.cab HOMEBBS.MSG
gzip -9 -c HOMEBBS.MSG >HOMEBBS.MSG.gz
bzip2 -9 -c HOMEBBS.MSG >HOMEBBS.MSG.bz2
xz -c HOMEBBS.MSG >HOMEBBS.MSG.xz
zstd -q -19 -c HOMEBBS.MSG >HOMEBBS.MSG.zst
# GNU tar's own format, and POSIX's; one 512-byte block to a record.
tar_of() { tar --owner=0 --group=0 --numeric-owner -b 1 "$@"; }
tar_of --format=gnu -cf HOMEBBS.tar HOMEBBS.MSG
tar_of --format=ustar -cf HOMEBBS-ustar.tar HOMEBBS.MSG
tar_of --format=gnu -cf - HOMEBBS.MSG | gzip -9 >HOMEBBS.tar.gz
# v7 tar, and cpio's tar: no mark, only the header's checksum.
tar_of --format=v7 -cf HOMEBBS-v7.tar HOMEBBS.MSG
compress -c HOMEBBS.MSG >HOMEBBS.MSG.Z
lzip -9 -c HOMEBBS.MSG >HOMEBBS.MSG.lz
lz4 -q -9 -c HOMEBBS.MSG >HOMEBBS.MSG.lz4
lz4 -q -9 -l -c HOMEBBS.MSG >HOMEBBS-legacy.MSG.lz4
lzop -9 -c HOMEBBS.MSG >HOMEBBS.MSG.lzo
ar rcD HOMEBBS.a HOMEBBS.MSG
# cpio's formats, one byte to a block so that no padding follows.
for format in newc crc odc bin; do
  echo HOMEBBS.MSG | cpio -o --quiet --reproducible -R 0:0 -C 1 -H $format >HOMEBBS-$format.cpio
done
echo HOMEBBS.MSG | cpio -o --quiet --reproducible -R 0:0 -C 512 -H tar >HOMEBBS-cpio.tar

rm HOMEBBS.MSG
cp ./* "$here/"
