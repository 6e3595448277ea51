/*
 * Feeds packet_kind the opening bytes of many file formats and checks the kind and archiver it
 * reports, then checks holds_end_record_signature by itself. Small builders make the bytes as
 * strings, since headers hold NULs and need fields at exact offsets. kind_cases pairs those
 * strings with the expected answer, and the parameterized test views each one as unsigned bytes
 * before the call. Many rows differ from a neighbour by one byte, one position or one unit of
 * length, so a loosened or tightened check shows up as a single failing row.
 */
#include "packet_kind.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_records.h"

namespace paklist {
namespace {

using testing::as_string;
using testing::block_of;

// Views the string's bytes without copying them, so the string must outlive the span. A temporary
// argument is fine inside one call expression, as in the end record tests below, but a span kept
// past that expression would dangle.
std::span<const unsigned char> bytes_of(const std::string& bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// `mark` at `offset` of `size` bytes that are otherwise blanks, as text of
// no signature would be.
std::string at(std::size_t offset, const std::string& mark, std::size_t size = kSignatureReach) {
  // The buffer is made long enough for the whole mark even when `size` is not, so the replacement
  // below overwrites blanks and never starts past the end of the string.
  std::string bytes(std::max(size, offset + mark.size()), ' ');
  bytes.replace(offset, mark.size(), mark);
  // Cutting back to `size` lets a row end the file at a chosen byte: a method at 2 with a size of
  // 20 gives bytes 0 to 19, so a field at byte 20 does not exist.
  return bytes.substr(0, size);
}

// ARC's header: 0x1A, `method`, then `name` in a field of 13 bytes, NULs
// after it, and the sizes, date and CRC that follow.
std::string arc_header(char method, const std::string& name) {
  std::string header = "\x1A";
  // Appended as a single char, so method 0 still takes up its byte; as a C string it would add
  // nothing.
  header += method;
  // A name of 12 bytes leaves one byte of the field for a NUL. A name of 13, such as
  // HOMEBBS12.MSG, fills the field and leaves none.
  header += name.substr(0, 13);
  // At most 15 bytes are there by now, so this only ever pads, to 29 bytes, and the NULs after a
  // short name come from here.
  header.resize(2 + 13 + 14, '\0');
  return header;
}

// An LHA header of `level`, its method `offset` bytes in, two where LHA puts it.
std::string lha_header(const std::string& method, char level, std::size_t offset = 2) {
  std::string header = at(offset, method, 24);
  // The level is at byte 20 whatever `offset` is, so moving the method to byte 3 shifts that one
  // field and leaves the level readable.
  header[20] = level;
  return header;
}

// A cpio header in digits: `magic`, then `digits` of `digit`, and a name.
std::string cpio_in_digits(const std::string& magic, std::size_t digits, char digit = '0') {
  // The name follows the digits with nothing between, and its H is a digit in neither octal nor
  // hexadecimal. A count one short therefore puts a non-digit in the last digit's place.
  return magic + std::string(digits, digit) + "HOMEBBS.MSG";
}

// A header of cpio's binary format, little-endian or not: the magic, a name
// of `name_size` bytes by its field, and the name with its NUL.
std::string binary_cpio(bool little_endian, unsigned name_size,
                        const std::string& name = std::string("HOMEBBS.MSG\0", 12)) {
  std::string header(26, '\0');
  // Writes a 16-bit field at an even offset, low byte first or high byte first. The magic 070707
  // is 0x71C7, so it is stored as C7 71 in little-endian order and 71 C7 in big-endian.
  const auto put16 = [&](std::size_t at, unsigned value) {
    header[at + (little_endian ? 0 : 1)] = static_cast<char>(value & 0xFF);
    header[at + (little_endian ? 1 : 0)] = static_cast<char>(value >> 8);
  };
  put16(0, 070707);
  put16(6, 0100644);  // a regular file
  // The size is written as given and not taken from `name`, so the two can disagree. The default
  // name has 12 bytes with its NUL: 11 makes the counted name end at G, and 13 reaches one byte
  // past the end of the string.
  put16(20, name_size);
  return header + name;
}

// A tar header with no mark, as v7 tar writes one for `name`, its checksum
// field written by `sum_field` from the sum of its bytes, taken as signed
// bytes if `signed_sum`, plus `off`.
std::string tar_header(std::string (*sum_field)(long), const std::string& name = "HOMEBBS.MSG",
                       bool signed_sum = false, long off = 0) {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 8, std::string("0000644\0", 8));        // the mode
  header.replace(124, 12, std::string("00000003000\0", 12));  // the size, 1,536 bytes
  // The checksum counts its own field as eight blanks, which add 256, so they must be in place
  // before the loop sums the header.
  header.replace(148, 8, 8, ' ');
  long sum = 0;
  for (const char byte : header) {
    // The two readings differ by 256 for each byte of 0x80 or more. The name that starts with 0x8E
    // adds 142 for that byte unsigned and -114 signed, giving totals of 1771 and 1515, or 3353 and
    // 2753 in octal.
    sum += signed_sum ? static_cast<signed char>(byte) : static_cast<unsigned char>(byte);
  }
  // `sum_field` must return exactly eight bytes, or the header would no longer be 512 bytes long.
  // With the default name the sum is 1926, octal 3606.
  header.replace(148, 8, sum_field(sum + off));
  return header;
}
// The checksum field as v7 tar writes it, six digits, a NUL and a blank; as
// cpio writes it, seven digits and a NUL; and as some old tars did, blanks
// before the digits.
std::string v7_sum(long sum) {
  // Seven bytes hold six digits and the NUL that snprintf writes, and that NUL stays as part of
  // the field. A sum of 1926 gives 003606, a NUL and a blank. Even 512 bytes of 0xFF sum to 377000
  // in octal, so six digits are enough.
  std::string field(7, '\0');
  std::snprintf(field.data(), field.size(), "%06lo", sum);
  return field + ' ';
}
std::string cpio_sum(long sum) {
  std::string field(8, '\0');
  // The NUL from snprintf is the field's eighth byte, so nothing is appended: 1926 becomes 0003606
  // and a NUL.
  std::snprintf(field.data(), field.size(), "%07lo", sum);
  return field;
}
std::string blank_first_sum(long sum) {
  std::string field(8, '\0');
  std::snprintf(field.data(), field.size(), "%7lo", sum);
  // Here snprintf's NUL is dropped and a blank put in its place, so 1926 becomes three blanks,
  // 3606 and a blank, with no NUL in the field.
  return field.substr(0, 7) + ' ';
}

// One row of the table: the bytes to examine and the answer expected for them. `archiver` is given
// only in rows of kind OtherArchive and stays empty in the others.
struct KindCase {
  std::string name;
  std::string bytes;  // a file's first bytes, or all of a shorter file
  PacketKind kind;
  std::string archiver = {};
};

// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of
// KindCase. Without it, failures would show the row as raw bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

// The rows pin each signature's offset and the fields around it that keep
// text from being taken for it; the archives that archivers made are tried
// end to end.
std::vector<KindCase> kind_cases() {
  using enum PacketKind;
  // Shared by the rows for block sizes 9 and 0, so that the size digit alone decides between them.
  const std::string bzip2_block = "1AY&SY";
  // Marks with a NUL inside are built with an explicit length, since a plain literal would end at
  // the NUL. Two-byte sizes are little-endian: FF 01 is 511 and 00 02 is 512, while 28 0A is
  // 2,600. In the compress rows the low five bits of the third byte give the code width, so 0x89
  // is 9 and 0x91 is 17.
  return {
      {"a packet header of 8 bytes", as_string(block_of("HOMEBBS8")), MessageFile},
      {"a packet header under one block", as_string(block_of("HOMEBBS")).substr(0, 127), Neither},
      {"a BBS ID of MZ padded with NULs, which a program's first bytes could be",
       as_string(block_of("MZ", '\0')), MessageFile},
      {"a local header", at(0, "PK\x03\x04", 30), ZipArchive},
      {"an empty archive's end record", at(0, "PK\x05\x06", 22), ZipArchive},
      {"a central directory header", at(0, "PK\x01\x02", 4), ZipPiece},
      {"a data descriptor, as a split archive begins", at(0, "PK\x07\x08", 4), ZipPiece},
      {"the spanning mark before a record", at(0, "PK00PK\x03\x04", 8), ZipPiece},
      {"the spanning mark before a word", at(0, "PK00 lines"), Neither},
      {"MZ and a last page of 511 bytes", at(0, std::string("MZ\xFF\x01", 4)), Program},
      {"MZ and a last page of 512 bytes", at(0, std::string("MZ\x00\x02", 4)), Neither},
      {"MZ alone", "MZ\x90", Neither},
      {"an ELF program", at(0, "\x7F\x45LF"), Program},
      {"RAR 4", at(0, std::string("Rar!\x1A\x07\x00", 7)), OtherArchive, "RAR"},
      {"RAR 5", at(0, std::string("Rar!\x1A\x07\x01\x00", 8)), OtherArchive, "RAR"},
      {"a RAR marker of no version", at(0, std::string("Rar!\x1A\x07\x02", 7)), Neither},
      {"ARJ with a header of 2,600 bytes", at(0, "\x60\xEA\x28\x0A"), OtherArchive, "ARJ"},
      {"ARJ with a header of 2,601 bytes", at(0, "\x60\xEA\x29\x0A"), Neither},
      {"ARJ's end, a header of 0 bytes", at(0, std::string("\x60\xEA\0\0", 4)), Neither},
      {"LHA of header level 3", lha_header("-lh5-", 3), OtherArchive, "LHA"},
      {"LHA of header level 4", lha_header("-lh5-", 4), Neither},
      {"LHA's -lzs- method", lha_header("-lzs-", 0), OtherArchive, "LHA"},
      {"LHA's method three bytes in", lha_header("-lh5-", 0, 3), Neither},
      {"LHA without its level", at(2, "-lh5-", 20), Neither},
      {"ARC of method 1", arc_header('\x01', "A"), OtherArchive, "ARC"},
      {"ARC of method 11", arc_header('\x0B', "HOMEBBS.MSG"), OtherArchive, "ARC"},
      {"ARC's end, method 0", arc_header('\0', "HOMEBBS.MSG"), Neither},
      {"ARC of method 12", arc_header('\x0C', "HOMEBBS.MSG"), Neither},
      {"ARC with a name of 12 bytes", arc_header('\x08', "HOMEBBS1.MSG"), OtherArchive, "ARC"},
      {"ARC with a name of 13 bytes, no NUL", arc_header('\x08', "HOMEBBS12.MSG"), Neither},
      {"ARC with an empty name", arc_header('\x08', ""), Neither},
      {"ARC with a blank in its name", arc_header('\x08', "A B"), Neither},
      {"a lone 0x1A", "\x1A", Neither},
      {"ZOO's tag 20 bytes in", at(20, "\xDC\xA7\xC4\xFD"), OtherArchive, "ZOO"},
      {"ZOO's tag 19 bytes in", at(19, "\xDC\xA7\xC4\xFD"), Neither},
      {"CAB", at(0, std::string("MSCF\0\0\0\0\xB8\x02", 10)), OtherArchive, "CAB"},
      {"CAB's mark, its reserved field not 0", at(0, std::string("MSCF\0\0\0\x01\xB8\x02", 10)),
       Neither},
      {"gzip, deflated", at(0, "\x1F\x8B\x08"), OtherArchive, "gzip"},
      {"gzip of another method", at(0, "\x1F\x8B\x07"), Neither},
      {"bzip2, a block first", at(0, "BZh9" + bzip2_block), OtherArchive, "bzip2"},
      {"bzip2 of nothing, the stream's end first", at(0, "BZh1\x17\x72\x45\x38\x50\x90"),
       OtherArchive, "bzip2"},
      {"bzip2 of block size 0", at(0, "BZh0" + bzip2_block), Neither},
      {"xz", at(0, std::string("\xFD\x37zXZ\0", 6)), OtherArchive, "xz"},
      {"zstd", at(0, "\x28\xB5\x2F\xFD"), OtherArchive, "zstd"},
      {"POSIX tar's mark 257 bytes in", at(257, std::string("ustar\0\x30\x30", 8)), OtherArchive,
       "tar"},
      {"GNU tar's mark 257 bytes in", at(257, std::string("ustar  \0", 8)), OtherArchive, "tar"},
      {"tar's mark 256 bytes in", at(256, std::string("ustar\0\x30\x30", 8), 265), Neither},
      {"tar's mark cut short by the file's end", at(257, std::string("ustar\0\x30", 7), 264),
       Neither},
      {"7-Zip", at(0, "7z\xBC\xAF\x27\x1C"), OtherArchive, "7-Zip"},
      {"compress of 9-bit codes", at(0, "\x1F\x9D\x89"), OtherArchive, "compress"},
      {"compress of 16-bit codes", at(0, "\x1F\x9D\x90"), OtherArchive, "compress"},
      {"compress of 8-bit codes", at(0, "\x1F\x9D\x88"), Neither},
      {"compress of 17-bit codes", at(0, "\x1F\x9D\x91"), Neither},
      {"lzip of version 1", at(0, "LZIP\x01\x0C"), OtherArchive, "lzip"},
      {"LZIP, then a word", at(0, "LZIP notes"), Neither},
      {"lz4, a frame", at(0, "\x04\x22\x4D\x18"), OtherArchive, "lz4"},
      {"lz4's legacy format", at(0, "\x02\x21\x4C\x18"), OtherArchive, "lz4"},
      {"lzop", at(0, std::string("\x89LZO\0\r\n\x1A\n", 9)), OtherArchive, "lzop"},
      {"lzop's mark, its last byte another", at(0, std::string("\x89LZO\0\r\n\x1A\r", 9)), Neither},
      {"ar, its first member's header ended", at(66, "`\n", 68).replace(0, 8, "!<arch>\n"),
       OtherArchive, "ar"},
      {"ar's mark, then a line of text", at(0, "!<arch>\nis how ar begins\n"), Neither},
      {"ar's mark, the member's header ended a byte early",
       at(65, "`\n", 68).replace(0, 8, "!<arch>\n"), Neither},
      {"cpio, newc", cpio_in_digits("070701", 104, 'A'), OtherArchive, "cpio"},
      {"cpio, crc", cpio_in_digits("070702", 104, 'f'), OtherArchive, "cpio"},
      {"cpio, newc, its last digit no hexadecimal one", cpio_in_digits("070701", 103, '9') + "g",
       Neither},
      {"cpio, newc, cut short in its header", cpio_in_digits("070701", 104).substr(0, 109),
       Neither},
      {"cpio, odc", cpio_in_digits("070707", 70, '7'), OtherArchive, "cpio"},
      {"cpio, odc, its last digit no octal one", cpio_in_digits("070707", 69) + "8", Neither},
      {"070701, then a word", at(0, "070701 was the number"), Neither},
      {"cpio, binary, little-endian", binary_cpio(true, 12), OtherArchive, "cpio"},
      {"cpio, binary, big-endian", binary_cpio(false, 12), OtherArchive, "cpio"},
      {"cpio, binary, a name of no bytes", binary_cpio(true, 0), Neither},
      {"cpio, binary, a name not ended by its NUL", binary_cpio(false, 11), Neither},
      {"cpio, binary, a name past the bytes", binary_cpio(true, 13), Neither},
      {"v7 tar, its checksum ended by a NUL and a blank", tar_header(v7_sum), OtherArchive, "tar"},
      {"cpio's tar, its checksum of seven digits", tar_header(cpio_sum), OtherArchive, "tar"},
      {"a tar checksum after blanks", tar_header(blank_first_sum), OtherArchive, "tar"},
      {"a tar checksum one more than the sum", tar_header(v7_sum, "HOMEBBS.MSG", false, 1),
       Neither},
      {"a tar checksum of signed bytes",
       tar_header(v7_sum,
                  "\x8E"
                  "BBS.MSG",
                  true),
       OtherArchive, "tar"},
      {"a tar checksum of unsigned bytes",
       tar_header(v7_sum,
                  "\x8E"
                  "BBS.MSG",
                  false),
       OtherArchive, "tar"},
      {"a tar checksum field of blanks", tar_header([](long) { return std::string(8, ' '); }),
       Neither},
      {"a tar checksum ended by another byte", tar_header([](long sum) {
         std::string field = v7_sum(sum);
         // Byte 6 is the NUL after the six digits. The digits still match the sum, so the row is
         // refused for the byte that ends them and not for a wrong checksum.
         field[6] = 'x';
         return field;
       }),
       Neither},
      {"a tar header cut short by the file's end", tar_header(v7_sum).substr(0, 511), Neither},
  };
}

class PacketKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(PacketKindTest, TellsAFileByItsFirstBytes) {
  const KindCase& c = GetParam();
  const FileSigns signs = packet_kind(bytes_of(c.bytes));
  EXPECT_EQ(signs.kind, c.kind);
  // Compared for every row, so a kind other than OtherArchive must also come back with no archiver
  // name.
  EXPECT_EQ(signs.archiver, c.archiver);
}

// Google Test needs the names that ByName() supplies to be unique within the suite, so keep each
// row's name distinct when adding one.
INSTANTIATE_TEST_SUITE_P(Cases, PacketKindTest, ::testing::ValuesIn(kind_cases()),
                         testing::ByName());

TEST(HoldsEndRecordSignature, FindsItAnywhereButCutShort) {
  const std::string signature(zip_signature::kEndRecord);
  EXPECT_TRUE(holds_end_record_signature(bytes_of(signature)));
  // The signature comes first with 65,554 bytes after it, so a search limited to a shorter stretch
  // at the end would miss it.
  EXPECT_TRUE(holds_end_record_signature(bytes_of(signature + std::string(65554, ' '))));
  EXPECT_TRUE(holds_end_record_signature(bytes_of(std::string(1000, 'x') + signature)));
  // The first three bytes of the signature at the very end must not match, nor may the search read
  // on past the end to complete them.
  EXPECT_FALSE(
      holds_end_record_signature(bytes_of(std::string(1000, 'x') + signature.substr(0, 3))));
  // Here the first byte is missing and other bytes follow, so there is room for a whole signature
  // but no match.
  EXPECT_FALSE(holds_end_record_signature(bytes_of(signature.substr(1) + std::string(10, 'x'))));
  EXPECT_FALSE(holds_end_record_signature({}));
}

}  // namespace
}  // namespace paklist
