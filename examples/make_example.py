#!/usr/bin/env python3
"""Writes HOMEBBS.MSG, the message file of a small QWK reply packet, and
HOMEBBS.REP, the packet as an offline reader packs it: a ZIP archive of the
message file and a door file, deflated.

The message file is a packet header block followed by four messages in three
conferences; the second message's text spans four blocks, and a name in the
third is in code page 437 ("Ren\x82" is René). Run from this folder.
"""

import zipfile

BLOCK = 128


def header(to, sender, subject, date, time, conference, text_blocks, number):
    block = bytearray(b" " * BLOCK)
    block[0:1] = b" "                              # status: public, unread
    block[1:8] = str(conference).ljust(7).encode()  # conference, as ASCII
    block[8:16] = date
    block[16:21] = time
    block[21:46] = to.ljust(25)
    block[46:71] = sender.ljust(25)
    block[71:96] = subject.ljust(25)
    block[116:122] = str(text_blocks + 1).ljust(6).encode()
    block[122] = 0xE1                               # message is active
    block[123:125] = conference.to_bytes(2, "little")
    block[125:127] = number.to_bytes(2, "little")
    return bytes(block)


def message(to, sender, subject, date, time, conference, number, lines):
    text = b"\xe3".join(lines) + b"\xe3"
    blocks = -(-len(text) // BLOCK)
    text = text.ljust(blocks * BLOCK, b" ")
    return header(to, sender, subject, date, time, conference, blocks, number) + text


packet = b"HOMEBBS".ljust(BLOCK, b" ")
packet += message(b"SYSOP", b"ANNA LINDQVIST", b"New user hello", b"12-20-26", b"21:04", 0, 1, [
    b"Hi! Just found the board through the nodelist.",
    b"Looking forward to the file areas.",
    b"",
    b"-- Anna",
])
packet += message(b"ALL", b"ANNA LINDQVIST", b"Re: Best offline reader?", b"12-20-26", b"21:17", 17, 2, [
    b"> What do you all use to read mail offline?",
    b"",
    b"I still use the same reader I set up in 1994. It packs my replies",
    b"into a .REP file, and I upload that the next time I call. Threading",
    b"is simple, the quoting is good and it never loses a message.",
    b"",
    b"What I like most is that everything is a plain file: the packet is",
    b"a zip holding a file of 128-byte blocks, a header block for each message and",
    b"the text after it. If something goes wrong I can look at it myself.",
    b"",
    b"-- Anna",
])
packet += message(b"REN\x82 FOURNIER", b"ANNA LINDQVIST", b"Meeting on Saturday", b"12-21-26", b"08:45", 300, 3, [
    b"Ren\x82, see you at the users' group meeting at ten.",
])
packet += message(b"SYSOP", b"ANNA LINDQVIST", b"Upload ratio", b"12-21-26", b"08:52", 0, 4, [
    b"Could you reset my ratio? The upload of FIDOUTIL.ZIP timed out.",
])

with open("HOMEBBS.MSG", "wb") as out:
    out.write(packet)

# Fixed dates, so that the same script writes the same bytes.
with zipfile.ZipFile("HOMEBBS.REP", "w") as rep:
    for name, data in ((b"HOMEBBS.MSG", packet), (b"TODOOR.EXT", b"HOMEBBS door settings\r\n")):
        member = zipfile.ZipInfo(name.decode("ascii"), date_time=(2026, 12, 21, 9, 0, 0))
        member.compress_type = zipfile.ZIP_DEFLATED
        rep.writestr(member, data, compresslevel=9)
