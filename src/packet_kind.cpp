#include "packet_kind.h"

#include <algorithm>
#include <cstdint>

#include "block_walker.h"
#include "line_ends.h"
#include "zip_records.h"

namespace paklist {
namespace {

using namespace std::string_view_literals;
using Bytes = std::span<const unsigned char>;

constexpr std::size_t kMaxBbsId = 8;

// Whether `bytes` hold `mark` at `offset`.
bool holds_at(Bytes bytes, std::size_t offset, std::string_view mark) {
  return bytes.size() >= offset && bytes.size() - offset >= mark.size() &&
         std::equal(mark.begin(), mark.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

bool is_packet_header(Bytes bytes) {
  if (bytes.size() < kBlockSize) return false;
  const Bytes header = bytes.first(kBlockSize);
  const auto id_end = std::find_if(header.begin(), header.end(),
                                   [](unsigned char byte) { return byte <= ' ' || byte >= 0x7F; });
  const auto id_size = static_cast<std::size_t>(id_end - header.begin());
  const bool padded = std::all_of(id_end, header.end(),
                                  [](unsigned char byte) { return byte == ' ' || byte == 0; });
  return id_size >= 1 && id_size <= kMaxBbsId && padded;
}

// The records of a ZIP archive that are not its start, and the marks of a
// split or spanned archive. The spanning mark is printable, so a record must
// follow it, as one does in every archive that has it.
bool begins_as_zip_piece(Bytes bytes) {
  for (const std::string_view signature :
       {zip_signature::kCentralHeader, zip_signature::kDigitalSignature,
        zip_signature::kZip64EndRecord, zip_signature::kZip64Locator,
        zip_signature::kArchiveExtraData, zip_signature::kDataDescriptor}) {
    if (holds_at(bytes, 0, signature)) return true;
  }
  return holds_at(bytes, 0, zip_signature::kSpanningMarker) && holds_at(bytes, 4, "PK"sv);
}

// A DOS or Windows program: "MZ", then the count of bytes in its last
// 512-byte page, which is less than 512, so that its high byte is 0 or 1, as
// no text's fourth byte is. Or an ELF program, as a self-extractor made for
// Linux is.
bool begins_as_program(Bytes bytes) {
  return (holds_at(bytes, 0, "MZ"sv) && bytes.size() >= 4 && bytes[3] <= 1) ||
         holds_at(bytes, 0, "\x7F\x45LF"sv);
}

// ARJ: the mark of its main header, then that header's size, 1 to 2,600.
bool begins_as_arj(Bytes bytes) {
  if (!holds_at(bytes, 0, "\x60\xEA"sv) || bytes.size() < 4) return false;
  const unsigned size = bytes[2] | static_cast<unsigned>(bytes[3]) << 8;
  return size >= 1 && size <= 2600;
}

// LHA: a method such as -lh5- or -lzs- two bytes in, and at 20 the level of
// the header, 0 to 3.
bool begins_as_lha(Bytes bytes) {
  return bytes.size() > 20 && bytes[2] == '-' && bytes[3] == 'l' &&
         (bytes[4] == 'h' || bytes[4] == 'z') && bytes[6] == '-' && bytes[20] <= 3;
}

// ARC: 0x1A, a method of 1 to 11, then a name of 1 to 12 bytes ended by a
// NUL in its field of 13. A 0x1A that DOS text begins or ends with is not
// followed so.
bool begins_as_arc(Bytes bytes) {
  constexpr std::size_t kNameField = 13;
  if (bytes.size() < 2 + kNameField || bytes[0] != kCtrlZ || bytes[1] < 1 || bytes[1] > 11) {
    return false;
  }
  const Bytes name = bytes.subspan(2, kNameField);
  const auto end = std::find(name.begin(), name.end(), 0);
  return end != name.end() && end != name.begin() &&
         std::all_of(name.begin(), end,
                     [](unsigned char byte) { return byte > ' ' && byte != 0x7F; });
}

// bzip2: "BZh", a block size of 1 to 9, then the mark of a block or of the
// stream's end.
bool begins_as_bzip2(Bytes bytes) {
  return holds_at(bytes, 0, "BZh"sv) && bytes.size() >= 4 && bytes[3] >= '1' && bytes[3] <= '9' &&
         (holds_at(bytes, 4, "1AY&SY"sv) || holds_at(bytes, 4, "\x17\x72\x45\x38\x50\x90"sv));
}

// compress: its mark, then a byte whose low five bits give the largest code
// size, 9 to 16.
bool begins_as_compress(Bytes bytes) {
  return holds_at(bytes, 0, "\x1F\x9D"sv) && bytes.size() >= 3 && (bytes[2] & 0x1F) >= 9 &&
         (bytes[2] & 0x1F) <= 16;
}

// ar: its mark, then the first member's header of 60 bytes, which ends in a
// backquote and a line feed.
bool begins_as_ar(Bytes bytes) {
  return holds_at(bytes, 0, "!<arch>\n"sv) && holds_at(bytes, 8 + 58, "`\n"sv);
}

bool is_octal(unsigned char byte) { return byte >= '0' && byte <= '7'; }
bool is_hexadecimal(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') ||
         (byte >= 'a' && byte <= 'f');
}

// cpio's portable formats: the magic, then every other field of the first
// header in digits, as no text goes on: newc (070701) and crc (070702), 13
// fields of 8 hexadecimal digits; odc (070707), 70 octal digits.
bool begins_as_cpio_in_digits(Bytes bytes) {
  const auto digits = [&](std::size_t header_size, bool (*digit)(unsigned char)) {
    return bytes.size() >= header_size &&
           std::all_of(bytes.begin() + 6, bytes.begin() + static_cast<std::ptrdiff_t>(header_size),
                       digit);
  };
  if (holds_at(bytes, 0, "070701"sv) || holds_at(bytes, 0, "070702"sv)) {
    return digits(6 + 13 * 8, is_hexadecimal);
  }
  return holds_at(bytes, 0, "070707"sv) && digits(6 + 70, is_octal);
}

// cpio's binary format: a header of 13 16-bit fields in the byte order of
// the machine that wrote it, the magic 070707 first; the name follows its
// 26 bytes, ended by a NUL that its size (the 11th field) counts, which must
// lie among the bytes looked at.
bool begins_as_binary_cpio(Bytes bytes) {
  constexpr std::size_t kHeaderSize = 26;
  if (bytes.size() < kHeaderSize) return false;
  const bool little_endian = bytes[0] == 0xC7 && bytes[1] == 0x71;
  if (!little_endian && !(bytes[0] == 0x71 && bytes[1] == 0xC7)) return false;
  const unsigned low = bytes[little_endian ? 20 : 21], high = bytes[little_endian ? 21 : 20];
  const std::size_t name_size = low | high << 8;
  return name_size >= 1 && bytes.size() >= kHeaderSize + name_size &&
         bytes[kHeaderSize + name_size - 1] == 0;
}

// A tar header of any format, by its checksum: 512 bytes whose field of 8 at
// 148 holds, in octal digits after any blanks and before a NUL or a blank,
// the sum of the header's bytes with that field's taken as blanks (or, as
// some old tars summed them, as signed bytes). v7 tar writes no other mark.
bool begins_as_tar_header(Bytes bytes) {
  constexpr std::size_t kHeaderSize = 512, kSumAt = 148, kSumSize = 8;
  if (bytes.size() < kHeaderSize) return false;
  const Bytes field = bytes.subspan(kSumAt, kSumSize);
  const auto digits =
      std::find_if(field.begin(), field.end(), [](unsigned char byte) { return byte != ' '; });
  const auto digits_end = std::find_if_not(digits, field.end(), is_octal);
  if (digits == digits_end ||
      (digits_end != field.end() && *digits_end != 0 && *digits_end != ' ')) {
    return false;
  }
  std::uint32_t stated = 0;
  for (auto digit = digits; digit != digits_end; ++digit) stated = stated * 8 + (*digit - '0');
  std::uint32_t sum = ' ' * kSumSize;
  std::int32_t signed_sum = ' ' * kSumSize;
  for (std::size_t i = 0; i < kHeaderSize; ++i) {
    if (i >= kSumAt && i < kSumAt + kSumSize) continue;
    sum += bytes[i];
    signed_sum += static_cast<signed char>(bytes[i]);
  }
  return stated == sum || static_cast<std::int64_t>(stated) == signed_sum;
}

struct Archiver {
  std::string_view name;
  bool (*begins)(Bytes);
};

// Each archiver that has packed reply packets, or that a packet may have
// been put through, by the signature its archives begin with.
constexpr Archiver kArchivers[] = {
    {"7-Zip", [](Bytes b) { return holds_at(b, 0, "7z\xBC\xAF\x27\x1C"sv); }},
    {"RAR", [](Bytes b) { return holds_at(b, 0, "Rar!\x1A\x07\x00"sv); }},      // RAR 1.5 to 4
    {"RAR", [](Bytes b) { return holds_at(b, 0, "Rar!\x1A\x07\x01\x00"sv); }},  // RAR 5
    {"ARJ", begins_as_arj},
    {"LHA", begins_as_lha},
    {"ARC", begins_as_arc},
    {"ZOO", [](Bytes b) { return holds_at(b, 20, "\xDC\xA7\xC4\xFD"sv); }},
    {"CAB", [](Bytes b) { return holds_at(b, 0, "MSCF\0\0\0\0"sv); }},
    {"gzip", [](Bytes b) { return holds_at(b, 0, "\x1F\x8B\x08"sv); }},
    {"bzip2", begins_as_bzip2},
    {"xz", [](Bytes b) { return holds_at(b, 0, "\xFD\x37zXZ\0"sv); }},
    {"zstd", [](Bytes b) { return holds_at(b, 0, "\x28\xB5\x2F\xFD"sv); }},
    {"compress", begins_as_compress},
    // Its mark, then the format's version, 1.
    {"lzip", [](Bytes b) { return holds_at(b, 0, "LZIP\x01"sv); }},
    // A frame, and the legacy format's.
    {"lz4", [](Bytes b) { return holds_at(b, 0, "\x04\x22\x4D\x18"sv); }},
    {"lz4", [](Bytes b) { return holds_at(b, 0, "\x02\x21\x4C\x18"sv); }},
    {"lzop", [](Bytes b) { return holds_at(b, 0, "\x89LZO\0\r\n\x1A\n"sv); }},
    {"ar", begins_as_ar},
    {"cpio", begins_as_cpio_in_digits},
    {"cpio", begins_as_binary_cpio},
    // POSIX's mark and version "00", and GNU tar's; any other by its checksum.
    {"tar",
     [](Bytes b) {
       return holds_at(b, 257, "ustar\0\x30\x30"sv) || holds_at(b, 257, "ustar  \0"sv);
     }},
    {"tar", begins_as_tar_header},
};

}  // namespace

FileSigns packet_kind(std::span<const unsigned char> first_bytes) {
  if (is_packet_header(first_bytes)) return {.kind = PacketKind::MessageFile, .archiver = {}};
  if (holds_at(first_bytes, 0, zip_signature::kLocalHeader) ||
      holds_at(first_bytes, 0, zip_signature::kEndRecord)) {
    return {.kind = PacketKind::ZipArchive, .archiver = {}};
  }
  if (begins_as_zip_piece(first_bytes)) return {.kind = PacketKind::ZipPiece, .archiver = {}};
  if (begins_as_program(first_bytes)) return {.kind = PacketKind::Program, .archiver = {}};
  for (const Archiver& archiver : kArchivers) {
    if (archiver.begins(first_bytes))
      return {.kind = PacketKind::OtherArchive, .archiver = archiver.name};
  }
  return {};
}

bool holds_end_record_signature(std::span<const unsigned char> last_bytes) {
  const std::string_view signature = zip_signature::kEndRecord;
  return std::search(last_bytes.begin(), last_bytes.end(), signature.begin(), signature.end(),
                     [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }) !=
         last_bytes.end();
}

}  // namespace paklist
