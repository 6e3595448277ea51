#!/usr/bin/env python3
# Writes the packed reply packets in this folder, which the tests convert
# besides examples/HOMEBBS.REP, from examples/HOMEBBS.MSG. Run from this
# folder; the packets are committed. Info-ZIP's zip makes them where it can;
# Python's zipfile makes what zip cannot (a UTF-8-flagged name, folder
# attributes on a name without a slash, a name with a backslash), and a few
# bytes are patched here where an archive must be damaged. Every date, mode
# and order is fixed, so running this again writes the same bytes.
#
# "Converts" means the report equals that of examples/HOMEBBS.MSG: only the
# member that should be chosen holds HOMEBBS.MSG's bytes; the other message
# files in them (OTHER.MSG, B/homebbs.msg) hold DECOY, a different one.
# "Given as" is the packet's file name on the command line, which decides
# which member is named after the packet.
#
# file             | given as         | outcome       | what it checks
# -----------------+------------------+---------------+---------------------------------------------
# STORED.REP       | STORED.REP       | Converts      | stored; the only .MSG, in a folder, small letters
# TWO.REP          | HOMEBBS.REP      | Converts      | zip -9 deflate; the member named after the packet, not the decoy before it
# TWO.REP          | TWO.REP          | NoMessageFile | two .MSG and neither named after the packet
# DOWNLOAD.QWK     | HOMEBBS.REP      | NoMessageFile | a download packet: no .MSG at all
# ZIP64.REP        | HOMEBBS.REP      | Converts      | zip -fz: ZIP64 end record (its offset field is 0xFFFFFFFF); central extra holds only the uncompressed size
# ZIP64ALL.REP     | HOMEBBS.REP      | Converts      | every 32-bit field at its maximum: sizes and offset from the central ZIP64 extra, counts from the ZIP64 end record
# DESCRIPTOR.REP   | HOMEBBS.REP      | Converts      | zip writing to a pipe: flag bit 3, local CRC and compressed size 0, data descriptor
# COMMENT60K.REP   | HOMEBBS.REP      | Converts      | archive comment of 60,000 bytes
# COMMENT64K.REP   | HOMEBBS.REP      | Converts      | archive comment of 65,535 bytes: end record exactly 65,557 bytes from the end
# UTF8NAME.REP     | ÄBBS.REP (UTF-8) | Converts      | UTF-8-flagged name ÄBBS.MSG chosen over the decoy OTHER.MSG before it
# CP437NAME.REP    | \x8EBBS.REP      | Converts      | 8-bit name \x8EBBS.MSG (CP437 Ä, flag off) matched as bytes over OTHER.MSG
# CP437NAME.REP    | ÄBBS.REP (UTF-8) | NoMessageFile | the same bytes are not turned into UTF-8: nothing named after it, two .MSG
# LINKS.REP        | HOMEBBS.REP      | Converts      | folder HOMEBBS.MSG/ and symlink LINK/HOMEBBS.MSG skipped; the only regular .MSG chosen
# BADDOOR.REP      | HOMEBBS.REP      | Converts      | a door file before the message file fails its CRC; only the chosen member is read
# BACKSLASH.REP    | HOMEBBS.REP      | Converts      | DOS-made REPLY\HOMEBBS.MSG: the backslash is a folder separator; decoy before it
# TWONAMED.REP     | HOMEBBS.REP      | NoMessageFile | A/HOMEBBS.MSG and B/homebbs.msg: two named after the packet
# FOLDERS.REP      | HOMEBBS.REP      | NoMessageFile | folders told only by attributes: HOMEBBS.MSG (Unix mode), DOS\FOLDER.MSG (DOS bit)
# EMPTY.REP        | HOMEBBS.REP      | NoMessageFile | no members: just an end record
# ZEROSIZE.REP     | HOMEBBS.REP      | Damaged       | stored, both sizes 0 in both headers though the data is there: CRC of nothing
# CRCBAD.REP       | HOMEBBS.REP      | Damaged       | stored, one data byte flipped: CRC-32 differs
# SIZEBAD.REP      | HOMEBBS.REP      | Damaged       | central uncompressed size 1664, one block more than the stream gives (the CRC matches)
# SHORTDEFL.REP    | HOMEBBS.REP      | Damaged       | compressed size one byte short in both headers: all 1536 bytes come out, the CRC matches, the stream has not ended
# TRAILING.REP     | HOMEBBS.REP      | Damaged       | four bytes after the end of the deflate stream, inside the compressed size
# BADDEFL.REP      | HOMEBBS.REP      | Damaged       | corrupt deflate data: the first block is of the reserved type 3
# BZIP2.REP        | HOMEBBS.REP      | Damaged       | zip -Z bzip2: method 12
# LOCKED.REP       | LOCKED.REP       | Damaged       | encrypted with zip -P
# BADOFFSET.REP    | HOMEBBS.REP      | Damaged       | central local-header offset 1 byte past the local header
# LOCALNAME.REP    | HOMEBBS.REP      | Damaged       | local header names HOMEBBS.BAK, the central directory HOMEBBS.MSG
# CDPASTEND.REP    | HOMEBBS.REP      | Damaged       | end record's central directory offset is the file's size
# TRUNCATED.REP    | HOMEBBS.REP      | Damaged       | the second half of the member's data cut out; the directory and end record follow what is left
# NOZIP64EXTRA.REP | HOMEBBS.REP      | Damaged       | central sizes 0xFFFFFFFF with no ZIP64 extra field (the local header is intact)
# SHORT64.REP      | HOMEBBS.REP      | Damaged       | central sizes 0xFFFFFFFF, a ZIP64 extra holding one of them; the entry's comment holds the other
# MAXDOOR.REP      | HOMEBBS.REP      | Damaged       | the door file before the message file has central sizes 0xFFFFFFFF and no ZIP64 extra
# MANYENTRIES.REP  | HOMEBBS.REP      | Damaged       | end record counts 50,000 entries; the directory holds one
# COUNTLOW.REP     | TWO.REP          | Damaged       | TWO.REP counting one entry: the second .MSG would hide behind the count
# WRAPPED.REP      | HOMEBBS.REP      | Converts      | 70,000 entries without ZIP64 records, counted 4,464 (wrapped); the message file is the last
# TWODIRS.REP      | HOMEBBS.REP      | Damaged       | an end record of real values leads to one directory (the decoy), its ZIP64 end record to another
# SPANNED.REP      | HOMEBBS.REP      | Damaged       | ZIP64.REP with a locator that counts 2 disks
# FAKEEND.REP      | HOMEBBS.REP      | Damaged       | the archive comment holds an archive of the decoy, end record and all, and 2 bytes more: two end records
# SFX.REP          | HOMEBBS.REP      | Converts      | a self-extracting packet: a shell script stub, then the archive, its offsets moved by zip -A
# SPLIT.REP        | HOMEBBS.REP      | Converts      | zip -s of one segment: the split archive's signature PK\x07\x08 before the first local header
# STREAM64.REP     | HOMEBBS.REP      | Converts      | Python's zipfile writing ZIP64 to a stream it cannot seek: flag bit 3, local sizes 0xFFFFFFFF, a local ZIP64 extra of zeros

import calendar
import io
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

HERE = os.path.abspath(os.path.dirname(__file__))
with open(os.path.join(HERE, "..", "..", "examples", "HOMEBBS.MSG"), "rb") as source:
    MESSAGES = source.read()
assert len(MESSAGES) == 12 * 128

BLOCK = 128
# A message file of its own: HOMEBBS.MSG's packet header and first message
# header (of one text block) with other text. Where it is converted instead of
# HOMEBBS.MSG, the report shows it.
assert MESSAGES[BLOCK + 116:BLOCK + 122] == b"2     "
DECOY = MESSAGES[:2 * BLOCK] + b"Not this one: the packet's own message file is beside it.\xe3".ljust(BLOCK)
DOOR = b"HOMEBBS door settings\r\n"

# Every file zip is given, and every member Python writes, has this date.
WHEN = (2026, 12, 22, 18, 45, 34)
ZIP_ENV = dict(os.environ, TZ="UTC", LC_ALL="C")

MAX16, MAX32 = 0xFFFF, 0xFFFFFFFF


# ---- Little-endian fields ----------------------------------------------------

def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def put16(data, at, value):
    struct.pack_into("<H", data, at, value)


def put32(data, at, value):
    struct.pack_into("<I", data, at, value)


# ---- Where things are in an archive without ZIP64 records --------------------

def end_record(data):
    at = data.rfind(b"PK\x05\x06")
    assert at >= 0
    return at


def central_headers(data):
    """The offsets of the central directory's headers, in order."""
    end = end_record(data)
    at, found = u32(data, end + 16), []
    for _ in range(u16(data, end + 10)):
        assert data[at:at + 4] == b"PK\x01\x02"
        found.append(at)
        at += 46 + u16(data, at + 28) + u16(data, at + 30) + u16(data, at + 32)
    return found


def central_name(data, central):
    return bytes(data[central + 46:central + 46 + u16(data, central + 28)])


def central_of(data, name):
    (central,) = [c for c in central_headers(data) if central_name(data, c) == name]
    return central


def local_of(data, name):
    return u32(data, central_of(data, name) + 42)


def data_of(data, name):
    """Where the member's data starts, after its local header."""
    local = local_of(data, name)
    return local + 30 + u16(data, local + 26) + u16(data, local + 28)


def set_sizes(data, name, compressed=None, uncompressed=None, local=True, central=True):
    """Writes the member's sizes into its central and/or local header."""
    heads = ([central_of(data, name) + 20] if central else []) + ([local_of(data, name) + 18] if local else [])
    for at in heads:
        if compressed is not None:
            put32(data, at, compressed)
        if uncompressed is not None:
            put32(data, at + 4, uncompressed)


def insert(data, at, extra):
    """Puts bytes in at `at` and moves every offset behind it along."""
    for central in central_headers(data):
        if u32(data, central + 42) >= at:
            put32(data, central + 42, u32(data, central + 42) + len(extra))
    end = end_record(data)
    if u32(data, end + 16) >= at:
        put32(data, end + 16, u32(data, end + 16) + len(extra))
    data[at:at] = extra


# ---- Making archives ---------------------------------------------------------

class Folder:
    """A scratch folder of files for zip, all with the same date and modes."""

    def __init__(self):
        self.path = tempfile.mkdtemp()

    def file(self, name, content):
        path = os.path.join(self.path, os.fsdecode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)

    def link(self, name, target):
        path = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)

    def folder(self, name):
        os.makedirs(os.path.join(self.path, name), exist_ok=True)

    def settle(self):
        """Gives everything the fixed date and modes; call before zipping."""
        stamp = calendar.timegm(WHEN + (0, 0, 0))
        for top, folders, files in os.walk(self.path, topdown=False):
            for name in files + folders:
                path = os.path.join(top, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
                os.utime(path, (stamp, stamp), follow_symlinks=False)

    def zip(self, *arguments, stdin=None, fresh=True):
        """Runs zip here; returns the archive it wrote to standard output, if
        it was told to (`-` as the archive), else the file it names, which is
        made anew unless `fresh` is false."""
        self.settle()
        archive = arguments[0]
        if fresh and archive != "-" and os.path.exists(os.path.join(self.path, archive)):
            os.remove(os.path.join(self.path, archive))
        result = subprocess.run(["zip", "-q", "-X", *arguments], cwd=self.path, env=ZIP_ENV,
                                input=stdin, stdout=subprocess.PIPE, check=True)
        if archive == "-":
            return bytearray(result.stdout)
        with open(os.path.join(self.path, archive), "rb") as made:
            return bytearray(made.read())

    def remove(self):
        shutil.rmtree(self.path)


def zipped(files, *options, stdin=None):
    """An archive zip makes of `files` (name, content), given in this order."""
    folder = Folder()
    for name, content in files:
        folder.file(name, content)
    data = folder.zip("OUT.ZIP", *options, *[os.fsdecode(name) for name, _ in files], stdin=stdin)
    folder.remove()
    return data


def python_member(name, content, system=3, attributes=0o100644 << 16):
    """A stored member for Python's zipfile. Only stored ones: deflate output
    would depend on the zlib Python was built with."""
    member = zipfile.ZipInfo(name, date_time=WHEN)
    member.create_system = system
    member.external_attr = attributes
    member.compress_type = zipfile.ZIP_STORED
    return member, content


def python_zipped(members):
    made = io.BytesIO()
    with zipfile.ZipFile(made, "w") as archive:
        for member, content in members:
            archive.writestr(member, content)
    return bytearray(made.getvalue())


# ---- Traditional PKWARE encryption --------------------------------------------
# zip -P starts each member with 12 random bytes, so its output differs on
# every run. The member is decrypted here and encrypted again behind a fixed
# header: the one LOCKED.REP has always had.

class Keys:
    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self.update(byte)

    @staticmethod
    def crc(value, byte):
        return zlib.crc32(bytes([byte]), value ^ MAX32) ^ MAX32

    def update(self, byte):
        k0, k1, k2 = self.keys
        k0 = self.crc(k0, byte)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & MAX32
        k2 = self.crc(k2, k1 >> 24)
        self.keys = [k0, k1, k2]

    def mask(self):
        value = (self.keys[2] | 2) & 0xFFFF
        return ((value * (value ^ 1)) >> 8) & 0xFF


def decrypt(password, data):
    keys, plain = Keys(password), bytearray()
    for byte in data:
        plain.append(byte ^ keys.mask())
        keys.update(plain[-1])
    return plain


def encrypt(password, plain):
    keys, data = Keys(password), bytearray()
    for byte in plain:
        data.append(byte ^ keys.mask())
        keys.update(byte)
    return data


# ---- The packets ---------------------------------------------------------------

def stored_packet():
    return zipped([(b"REPLY/homebbs.msg", MESSAGES)], "-0")


def two_packet():
    return zipped([(b"OTHER.MSG", DECOY), (b"HOMEBBS.MSG", MESSAGES)], "-9")


def download_packet():
    return zipped([(b"CONTROL.DAT", b"HOMEBBS BBS\r\n"), (b"MESSAGES.DAT", MESSAGES[:256])], "-9")


def locked_packet():
    data = zipped([(b"HOMEBBS.MSG", MESSAGES)], "-9", "-P", "secret")
    start, size = data_of(data, b"HOMEBBS.MSG"), u32(data, local_of(data, b"HOMEBBS.MSG") + 18)
    plain = decrypt(b"secret", data[start:start + size])
    # Ten random bytes, then the check bytes zip wrote (the low time bytes).
    header = bytes.fromhex("c983bbec8341ca787370") + plain[10:12]
    data[start:start + size] = encrypt(b"secret", header + plain[12:])
    return data


def homebbs(*options, stdin=None):
    return zipped([(b"HOMEBBS.MSG", MESSAGES)], *options, stdin=stdin)


def zip64_packet():
    data = homebbs("-9", "-fz")
    end = end_record(data)
    assert u32(data, end + 16) == MAX32 and data.find(b"PK\x06\x06") >= 0
    return data


def zip64_all_packet():
    """zip -fz's local headers, with a central directory and end records of
    our own in which every field ZIP64 can stand for is at its maximum."""
    data = zipped([(b"TODOOR.EXT", DOOR), (b"HOMEBBS.MSG", MESSAGES)], "-9", "-fz")
    # Where zip's central directory starts, from its ZIP64 end record.
    zip64_end = data.find(b"PK\x06\x06")
    directory_start = struct.unpack_from("<Q", data, zip64_end + 48)[0]
    out, directory = bytearray(data[:directory_start]), bytearray()
    at = directory_start
    count = 0
    while data[at:at + 4] == b"PK\x01\x02":
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        name = data[at + 46:at + 46 + name_length]
        local = u32(data, at + 42)
        assert data[local + 30 + name_length:local + 32 + name_length] == b"\x01\x00"
        uncompressed, compressed = struct.unpack_from("<QQ", data, local + 34 + name_length)
        header = bytearray(data[at:at + 46])
        put16(header, 6, 45)
        put32(header, 20, MAX32)
        put32(header, 24, MAX32)
        put16(header, 30, 28)
        put16(header, 32, 0)
        put32(header, 42, MAX32)
        directory += header + name + struct.pack("<HHQQQ", 1, 24, uncompressed, compressed, local)
        at += 46 + name_length + extra_length + comment_length
        count += 1
    out += directory
    zip64_end = len(out)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, count, count,
                       len(directory), directory_start)
    out += struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, MAX16, MAX16, MAX32, MAX32, 0)
    return out


def descriptor_packet():
    folder = Folder()
    folder.file("HOMEBBS.MSG", MESSAGES)
    data = folder.zip("-", "-9", "HOMEBBS.MSG")
    folder.remove()
    assert u16(data, 6) & 8 and b"PK\x07\x08" in data
    return data


def comment_packet(length):
    # zip -z ends every line of the comment but the last with CR LF; lines
    # of 78 characters thus take 80 bytes.
    line = b"HOMEBBS BBS - the home of offline mail since 1994 - call 555-0100, 24 hours."
    line = line.ljust(78)
    lines, rest = divmod(length - 1, 80)
    comment = (line + b"\n") * lines + line.ljust(80, b"-")[:rest + 1]
    data = homebbs("-9", "-z", stdin=comment)
    assert u16(data, end_record(data) + 20) == length and len(data) - end_record(data) == 22 + length
    return data


def utf8_name_packet():
    data = python_zipped([python_member("OTHER.MSG", DECOY), python_member("ÄBBS.MSG", MESSAGES)])
    assert u16(data, central_of(data, "ÄBBS.MSG".encode()) + 8) & 0x800
    return data


def cp437_name_packet():
    return zipped([(b"OTHER.MSG", DECOY), (b"\x8eBBS.MSG", MESSAGES)], "-9")


def links_packet():
    folder = Folder()
    folder.folder("HOMEBBS.MSG")
    folder.link("LINK/HOMEBBS.MSG", "../REPLY/UPLOAD.MSG")
    folder.file("REPLY/UPLOAD.MSG", MESSAGES)
    data = folder.zip("OUT.ZIP", "-9", "-y", "HOMEBBS.MSG", "LINK/HOMEBBS.MSG", "REPLY/UPLOAD.MSG")
    folder.remove()
    assert [central_name(data, c) for c in central_headers(data)] == [
        b"HOMEBBS.MSG/", b"LINK/HOMEBBS.MSG", b"REPLY/UPLOAD.MSG"]
    return data


def bad_door_packet():
    data = zipped([(b"TODOOR.EXT", DOOR), (b"HOMEBBS.MSG", MESSAGES)], "-9")
    assert u16(data, local_of(data, b"TODOOR.EXT") + 8) == 0  # zip stored it
    data[data_of(data, b"TODOOR.EXT") + 3] ^= 0x20
    return data


def backslash_packet():
    # As a DOS zipper wrote them: made by MS-DOS, archive bit set.
    return python_zipped([python_member("OTHER.MSG", DECOY, system=0, attributes=0x20),
                          python_member("REPLY\\HOMEBBS.MSG", MESSAGES, system=0, attributes=0x20)])


def two_named_packet():
    return zipped([(b"A/HOMEBBS.MSG", MESSAGES), (b"B/homebbs.msg", DECOY)], "-9")


def folders_packet():
    # Neither name ends in "/": only the attributes tell these are folders.
    # One is named after the packet and one only ends in .MSG, so that
    # taking either for a file shows.
    return python_zipped([
        python_member("HOMEBBS.MSG", b"", attributes=0o040755 << 16),
        python_member("DOS\\FOLDER.MSG", b"", system=0, attributes=0x10),
        python_member("TODOOR.EXT", DOOR),
    ])


def empty_packet():
    folder = Folder()
    folder.file("HOMEBBS.MSG", MESSAGES)
    # zip makes no archive of nothing, but leaves one when its last member
    # is deleted.
    folder.zip("OUT.ZIP", "HOMEBBS.MSG")
    data = folder.zip("OUT.ZIP", "-d", "HOMEBBS.MSG", fresh=False)
    folder.remove()
    assert data == b"PK\x05\x06" + bytes(18)
    return data


def zero_size_packet():
    data = homebbs("-0")
    set_sizes(data, b"HOMEBBS.MSG", compressed=0, uncompressed=0)
    return data


def crc_bad_packet():
    data = homebbs("-0")
    data[data_of(data, b"HOMEBBS.MSG") + 300] ^= 1
    return data


def size_bad_packet():
    data = homebbs("-9")
    set_sizes(data, b"HOMEBBS.MSG", uncompressed=len(MESSAGES) + BLOCK, local=False)
    return data


def deflated_size(data):
    return u32(data, central_of(data, b"HOMEBBS.MSG") + 20)


def short_deflate_packet():
    data = homebbs("-9")
    size = deflated_size(data)
    # The last byte holds only the end of the stream: without it, all of the
    # message file still comes out.
    start = data_of(data, b"HOMEBBS.MSG")
    inflater = zlib.decompressobj(-15)
    assert inflater.decompress(bytes(data[start:start + size - 1])) == MESSAGES and not inflater.eof
    set_sizes(data, b"HOMEBBS.MSG", compressed=size - 1)
    return data


def trailing_packet():
    data = homebbs("-9")
    size = deflated_size(data)
    insert(data, data_of(data, b"HOMEBBS.MSG") + size, b"\x00\x00\x00\x00")
    set_sizes(data, b"HOMEBBS.MSG", compressed=size + 4)
    return data


def bad_deflate_packet():
    data = homebbs("-9")
    data[data_of(data, b"HOMEBBS.MSG")] |= 0x06
    return data


def bzip2_packet():
    data = homebbs("-Z", "bzip2")
    assert u16(data, central_of(data, b"HOMEBBS.MSG") + 10) == 12
    return data


def bad_offset_packet():
    data = homebbs("-9")
    put32(data, central_of(data, b"HOMEBBS.MSG") + 42, 1)
    return data


def local_name_packet():
    data = homebbs("-9")
    local = local_of(data, b"HOMEBBS.MSG")
    data[local + 30:local + 41] = b"HOMEBBS.BAK"
    return data


def directory_past_end_packet():
    data = homebbs("-9")
    put32(data, end_record(data) + 16, len(data))
    return data


def truncated_packet():
    data = homebbs("-9")
    start, size = data_of(data, b"HOMEBBS.MSG"), deflated_size(data)
    cut = size // 2
    directory = u32(data, end_record(data) + 16)
    assert directory == start + size
    del data[start + size - cut:start + size]
    put32(data, end_record(data) + 16, directory - cut)
    assert start + size > len(data)  # the data the directory promises runs past the file's end
    return data


def missing_zip64_extra_packet():
    data = homebbs("-9")
    set_sizes(data, b"HOMEBBS.MSG", compressed=MAX32, uncompressed=MAX32, local=False)
    return data


def replace_central_tail(data, name, extra, comment):
    """Gives the member's central header these extra fields and comment."""
    central = central_of(data, name)
    name_length = u16(data, central + 28)
    old_length = 46 + name_length + u16(data, central + 30) + u16(data, central + 32)
    put16(data, central + 30, len(extra))
    put16(data, central + 32, len(comment))
    data[central + 46 + name_length:central + old_length] = extra + comment
    end = end_record(data)
    put32(data, end + 12, u32(data, end + 12) + len(extra) + len(comment) - (old_length - 46 - name_length))


def short_zip64_extra_packet():
    data = homebbs("-9")
    compressed = deflated_size(data)
    set_sizes(data, b"HOMEBBS.MSG", compressed=MAX32, uncompressed=MAX32, local=False)
    # The extra field holds the uncompressed size alone; right after it, the
    # comment starts with the compressed size, which a reader that reads past
    # the field's end would take for the second value.
    extra = struct.pack("<HHQ", 1, 8, len(MESSAGES))
    replace_central_tail(data, b"HOMEBBS.MSG", extra, struct.pack("<Q", compressed) + b" reply")
    return data


def max_door_packet():
    data = zipped([(b"TODOOR.EXT", DOOR), (b"HOMEBBS.MSG", MESSAGES)], "-9")
    set_sizes(data, b"TODOOR.EXT", compressed=MAX32, uncompressed=MAX32, local=False)
    return data


def many_entries_packet():
    data = homebbs("-9")
    end = end_record(data)
    put16(data, end + 8, 50000)
    put16(data, end + 10, 50000)
    return data


def count_low_packet():
    data = two_packet()
    end = end_record(data)
    put16(data, end + 8, 1)
    put16(data, end + 10, 1)
    return data


def wrapped_packet():
    """Door files and the message file after them, 70,000 entries in all,
    with a plain end record whose counts are wrapped to 16 bits. The door
    files' central headers all point to the first one's local header."""
    data = zipped([(b"00000", DOOR), (b"HOMEBBS.MSG", MESSAGES)], "-9")
    door, message = central_headers(data)
    end = end_record(data)
    door_header = bytes(data[door:message])
    directory = bytearray()
    for number in range(69999):
        directory += door_header[:46] + b"%05d" % number
    directory += data[message:end]
    out = data[:door] + directory
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 70000 % 65536, 70000 % 65536, len(directory),
                       door, 0)
    return out


def relocated(archive, by):
    """A Python-made archive of stored members, to be placed `by` bytes
    further into a file."""
    archive = bytearray(archive)
    for central in central_headers(archive):
        put32(archive, central + 42, u32(archive, central + 42) + by)
    end = end_record(archive)
    put32(archive, end + 16, u32(archive, end + 16) + by)
    return archive


def two_directories_packet():
    decoy = python_zipped([python_member("HOMEBBS.MSG", DECOY)])
    real = python_zipped([python_member("HOMEBBS.MSG", MESSAGES)])
    decoy_locals = decoy[:u32(decoy, end_record(decoy) + 16)]
    real = relocated(real, len(decoy_locals))
    real_end = end_record(real)
    real_directory_in_real = u32(real, real_end + 16) - len(decoy_locals)
    real_locals = real[:real_directory_in_real]
    real_directory = real[real_directory_in_real:real_end]
    decoy_directory = decoy[len(decoy_locals):end_record(decoy)]
    # The second directory ends where the ZIP64 end record starts, as
    # readers that take an archive to start before its first byte expect.
    out = decoy_locals + real_locals
    decoy_directory_at = len(out)
    out += decoy_directory
    real_directory_at = len(out)
    out += real_directory
    zip64_end = len(out)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, 1, 1, len(real_directory),
                       real_directory_at)
    out += struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(decoy_directory), decoy_directory_at,
                       0)
    return out


def spanned_packet():
    data = zip64_packet()
    locator = data.rfind(b"PK\x06\x07")
    put32(data, locator + 16, 2)
    return data


def fake_end_packet():
    data = homebbs("-9")
    end = end_record(data)
    comment = relocated(python_zipped([python_member("HOMEBBS.MSG", DECOY)]), end + 22) + b"\r\n"
    put16(data, end + 20, len(comment))
    return data + comment


# A stub of a self-extracting packet, as a Unix one is: a script that
# unpacks the file it is in, padded to a round size.
STUB = (b"#!/bin/sh\n# HOMEBBS reply packet: run this to unpack it.\n"
        b"exec unzip -o \"$0\"\n").ljust(512, b"#") + b"\n"


def sfx_packet():
    folder = Folder()
    folder.file("HOMEBBS.MSG", MESSAGES)
    plain = folder.zip("OUT.ZIP", "-9", "HOMEBBS.MSG")
    folder.file("OUT.ZIP", STUB + plain)
    # zip -A moves the offsets by the stub and leaves the rest as it was.
    data = folder.zip("OUT.ZIP", "-A", fresh=False)
    folder.remove()
    assert data.startswith(STUB) and data[len(STUB):] != plain
    assert local_of(data, b"HOMEBBS.MSG") == len(STUB)
    return data


def split_packet():
    data = homebbs("-9", "-s", "1m")
    assert data.startswith(b"PK\x07\x08PK\x03\x04")
    return data


def stream64_packet():
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.written = bytearray()

        def writable(self):
            return True

        def write(self, data):
            self.written += data
            return len(data)

    out = Unseekable()
    with zipfile.ZipFile(out, "w") as archive:
        with archive.open(zipfile.ZipInfo("HOMEBBS.MSG", date_time=WHEN), "w",
                          force_zip64=True) as member:
            member.write(MESSAGES)
    data = bytearray(out.written)
    assert u16(data, 6) & 8 and u32(data, 18) == MAX32 and u32(data, 22) == MAX32
    return data


PACKETS = [
    ("STORED.REP", stored_packet),
    ("TWO.REP", two_packet),
    ("DOWNLOAD.QWK", download_packet),
    ("ZIP64.REP", zip64_packet),
    ("ZIP64ALL.REP", zip64_all_packet),
    ("DESCRIPTOR.REP", descriptor_packet),
    ("COMMENT60K.REP", lambda: comment_packet(60000)),
    ("COMMENT64K.REP", lambda: comment_packet(65535)),
    ("UTF8NAME.REP", utf8_name_packet),
    ("CP437NAME.REP", cp437_name_packet),
    ("LINKS.REP", links_packet),
    ("BADDOOR.REP", bad_door_packet),
    ("BACKSLASH.REP", backslash_packet),
    ("TWONAMED.REP", two_named_packet),
    ("FOLDERS.REP", folders_packet),
    ("EMPTY.REP", empty_packet),
    ("ZEROSIZE.REP", zero_size_packet),
    ("CRCBAD.REP", crc_bad_packet),
    ("SIZEBAD.REP", size_bad_packet),
    ("SHORTDEFL.REP", short_deflate_packet),
    ("TRAILING.REP", trailing_packet),
    ("BADDEFL.REP", bad_deflate_packet),
    ("BZIP2.REP", bzip2_packet),
    ("LOCKED.REP", locked_packet),
    ("BADOFFSET.REP", bad_offset_packet),
    ("LOCALNAME.REP", local_name_packet),
    ("CDPASTEND.REP", directory_past_end_packet),
    ("TRUNCATED.REP", truncated_packet),
    ("NOZIP64EXTRA.REP", missing_zip64_extra_packet),
    ("SHORT64.REP", short_zip64_extra_packet),
    ("MAXDOOR.REP", max_door_packet),
    ("MANYENTRIES.REP", many_entries_packet),
    ("COUNTLOW.REP", count_low_packet),
    ("WRAPPED.REP", wrapped_packet),
    ("TWODIRS.REP", two_directories_packet),
    ("SPANNED.REP", spanned_packet),
    ("FAKEEND.REP", fake_end_packet),
    ("SFX.REP", sfx_packet),
    ("SPLIT.REP", split_packet),
    ("STREAM64.REP", stream64_packet),
]

for file_name, make in PACKETS:
    with open(file_name, "wb") as out:
        out.write(make())
