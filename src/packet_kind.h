// What a file is, told by its first bytes alone, never by its name: the
// reply file, which may be packed, and the text file, which must be no
// packet, are both told so. A regular reply file that begins otherwise may
// still be a ZIP archive, with data before it, by a directory its last bytes
// describe: ReplyFile asks the ZIP reader (zip_archive.h) for that.

#ifndef PAKLIST_PACKET_KIND_H
#define PAKLIST_PACKET_KIND_H

#include <span>

namespace paklist {

// What a file is by its first bytes:
enum class PacketKind {
  // A QWK message file: its first block, the packet header, holds the
  // board's BBS ID, 1 to 8 printable ASCII bytes, then only blanks or NULs.
  MessageFile,
  // A ZIP archive, as a packed packet is: it begins with a local file
  // header, or, if it holds nothing, with its end record.
  ZipArchive,
  Neither,
};

// Tells what a file is from `first_bytes`, its first bytes: a block of them,
// or all of a shorter file. A ZIP archive's first bytes are never a message
// file's, whose third byte is printable or a blank or NUL.
PacketKind packet_kind(std::span<const unsigned char> first_bytes);

}  // namespace paklist

#endif  // PAKLIST_PACKET_KIND_H
