// What a file is, told by its bytes alone, never by its name: the reply
// file, which must be a reply packet, packed or not, and the text file,
// which must be neither a packet nor any other archive, are both told so.
//
// The first bytes tell most: a QWK message file by its packet header; a ZIP
// archive, a piece of one, a program (perhaps a self-extracting archive) or
// an archive of another archiver by the signature each begins with, at the
// offset where its format puts it, or a tar header by its checksum. A
// signature that text could begin with ("MZ", "PK00", 0x1A, "LZIP",
// "070701") is matched with the fields after it that text does not hold, so
// that a text file is not taken for an archive by its first words. A regular
// reply file whose first block is no packet header may still be a ZIP
// archive with data before it, by a directory its last bytes describe
// (ReplyFile asks the ZIP reader, zip_directory.h), or show an end record's
// signature there; one whose first block is a packet header is a message
// file, whatever its last bytes hold.

#ifndef PAKLIST_PACKET_KIND_H
#define PAKLIST_PACKET_KIND_H

#include <cstddef>
#include <span>
#include <string_view>

namespace paklist {

// What a file is by its first bytes:
enum class PacketKind {
  // A QWK message file: its first block, the packet header, holds the
  // board's BBS ID, 1 to 8 printable ASCII bytes, then only blanks or NULs.
  MessageFile,
  // A ZIP archive, as a packed packet is: it begins with a local file
  // header, or, if it holds nothing, with its end record.
  ZipArchive,
  // A piece of a ZIP archive, or one whose first bytes are lost: it begins
  // with another of its records (a central directory header, a ZIP64
  // record, a data descriptor), or with the mark of a split or spanned
  // archive followed by a record.
  ZipPiece,
  // A program, such as a self-extracting archive: a DOS or Windows one
  // ("MZ", and a count of the bytes in its last page under 512) or an ELF one.
  Program,
  // An archive or a compressed file of another archiver: `archiver` in
  // FileSigns names it.
  OtherArchive,
  Neither,
};

struct FileSigns {
  PacketKind kind = PacketKind::Neither;
  // The archiver of an OtherArchive as messages name it ("7-Zip", "gzip"),
  // in static storage; empty for any other kind.
  std::string_view archiver;
};

// How many first bytes packet_kind() looks at, at most: a tar archive's
// header, whose checksum covers all of its 512 bytes.
inline constexpr std::size_t kSignatureReach = 512;

// Tells what a file is from `first_bytes`, its first bytes: kSignatureReach
// of them, or all of a shorter file. Fewer tell what they hold: a packet
// header needs the first block, and a signature past them goes unseen. A
// packet header is looked for first: a first block that is one makes a
// message file, whatever signature its bytes also show (a BBS ID of MZBBS).
FileSigns packet_kind(std::span<const unsigned char> first_bytes);

// Whether `last_bytes`, a file's last kEndRecordSearch bytes (zip_records.h)
// or all of a shorter one, hold the signature of a ZIP end record anywhere:
// the sign of a ZIP archive, readable or not, after other data.
bool holds_end_record_signature(std::span<const unsigned char> last_bytes);

}  // namespace paklist

#endif  // PAKLIST_PACKET_KIND_H
