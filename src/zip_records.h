// The records of a ZIP archive as PKWARE's APPNOTE lays them out, as far as
// paklist reads them: their signatures, their little-endian fields at fixed
// offsets, the extra fields of an entry, and the limits of their sizes; and
// the check of a name flagged as UTF-8. Every field read from a record is
// checked to lie within it when it is compiled.
//
// The first of the ZIP reader's three rooms: bytes only, nothing that reads
// a file, and nothing of the other rooms. ZipDirectory (zip_directory.h) and
// ZipEntryReader (zip_entry_reader.h) take the layouts and zip::is_utf8()
// from here; what tells a file's kind (packet_kind.h) takes the signatures,
// and ReplyFile the reach of the end record's search and the names of the
// methods that paklist does not unpack.

#ifndef PAKLIST_ZIP_RECORDS_H
#define PAKLIST_ZIP_RECORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace paklist {

// The four bytes that begin each record of a ZIP archive that paklist reads:
// "PK" and two that name the record. Written once, here, for the reader, for
// what tells a file's kind (packet_kind.h) and for the tests.
namespace zip_signature {
inline constexpr std::string_view kLocalHeader("PK\x03\x04", 4);
inline constexpr std::string_view kCentralHeader("PK\x01\x02", 4);
inline constexpr std::string_view kEndRecord("PK\x05\x06", 4);
inline constexpr std::string_view kZip64EndRecord("PK\x06\x06", 4);
inline constexpr std::string_view kZip64Locator("PK\x06\x07", 4);
// The records that paklist does not read, and the marks that begin a split
// or spanned archive: what a piece of an archive may begin with.
inline constexpr std::string_view kDigitalSignature("PK\x05\x05", 4);
inline constexpr std::string_view kArchiveExtraData("PK\x06\x08", 4);
// A data descriptor's, and the mark before a split archive's first header.
inline constexpr std::string_view kDataDescriptor("PK\x07\x08", 4);
// The mark before a spanned archive's first header where one disk held it all.
inline constexpr std::string_view kSpanningMarker("PK00", 4);

// A signature as the little-endian field of its record reads it.
constexpr std::uint32_t value(std::string_view signature) {
  std::uint32_t value = 0;
  for (std::size_t i = signature.size(); i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(signature[i]);
  }
  return value;
}
}  // namespace zip_signature

// The layouts of the records, for the ZIP reader's rooms.
namespace zip {

// A little-endian field of a record of fixed size, `Width` bytes at
// `Offset`. It cannot reach past the record's end: a fixed-size subspan is
// checked when it is compiled.
template <std::size_t Offset, std::size_t Width>
struct Field {
  static_assert(Width == 2 || Width == 4 || Width == 8);
  using Value = std::conditional_t<Width == 2, std::uint16_t,
                                   std::conditional_t<Width == 4, std::uint32_t, std::uint64_t>>;

  template <std::size_t Size>
  Value operator()(std::span<const unsigned char, Size> record) const {
    const std::span<const unsigned char, Width> bytes = record.template subspan<Offset, Width>();
    Value value = 0;
    for (std::size_t i = Width; i-- > 0;) value = static_cast<Value>(value << 8 | bytes[i]);
    return value;
  }
  template <std::size_t Size>
  Value operator()(const std::array<unsigned char, Size>& record) const {
    return (*this)(std::span<const unsigned char, Size>(record));
  }
};

// The first `Size` of `bytes`, which must hold them, as a record of that
// size. The view is valid as long as `bytes` is.
template <std::size_t Size>
std::span<const unsigned char, Size> record_at(std::span<const unsigned char> bytes) {
  return bytes.first<Size>();
}

// The records of an archive, and their fields that paklist reads.
struct EndRecord {
  static constexpr std::size_t kSize = 22;
  // Its signature is looked for byte by byte, from the file's end (zip_directory.cpp).
  static constexpr Field<4, 2> disk{};
  static constexpr Field<6, 2> directory_disk{};
  static constexpr Field<8, 2> disk_entries{};
  static constexpr Field<10, 2> entries{};
  static constexpr Field<12, 4> directory_size{};
  static constexpr Field<16, 4> directory_offset{};
  static constexpr Field<20, 2> comment_size{};
};
struct Zip64Locator {
  static constexpr std::size_t kSize = 20;
  static constexpr std::uint32_t kSignature = zip_signature::value(zip_signature::kZip64Locator);
  static constexpr Field<0, 4> signature{};
  static constexpr Field<4, 4> end_record_disk{};
  static constexpr Field<8, 8> end_record_offset{};
  static constexpr Field<16, 4> disks{};
};
struct Zip64EndRecord {
  static constexpr std::size_t kSize = 56;
  static constexpr std::size_t kSizeCounted = kSize - 12;  // as its record_size counts
  static constexpr std::uint32_t kSignature = zip_signature::value(zip_signature::kZip64EndRecord);
  static constexpr Field<0, 4> signature{};
  static constexpr Field<4, 8> record_size{};
  static constexpr Field<16, 4> disk{};
  static constexpr Field<20, 4> directory_disk{};
  static constexpr Field<24, 8> disk_entries{};
  static constexpr Field<32, 8> entries{};
  static constexpr Field<40, 8> directory_size{};
  static constexpr Field<48, 8> directory_offset{};
};
struct CentralEntry {
  static constexpr std::size_t kSize = 46;
  static constexpr std::uint32_t kSignature = zip_signature::value(zip_signature::kCentralHeader);
  static constexpr Field<0, 4> signature{};
  static constexpr Field<4, 2> made_by{};
  static constexpr Field<8, 2> flags{};
  static constexpr Field<10, 2> method{};
  static constexpr Field<16, 4> crc{};
  static constexpr Field<20, 4> compressed_size{};
  static constexpr Field<24, 4> unpacked_size{};
  static constexpr Field<28, 2> name_size{};
  static constexpr Field<30, 2> extra_size{};
  static constexpr Field<32, 2> comment_size{};
  static constexpr Field<38, 4> attributes{};
  static constexpr Field<42, 4> local_header_offset{};
};
struct LocalHeader {
  static constexpr std::size_t kSize = 30;
  static constexpr std::uint32_t kSignature = zip_signature::value(zip_signature::kLocalHeader);
  static constexpr Field<0, 4> signature{};
  static constexpr Field<6, 2> flags{};
  static constexpr Field<8, 2> method{};
  static constexpr Field<14, 4> crc{};
  static constexpr Field<18, 4> compressed_size{};
  static constexpr Field<22, 4> unpacked_size{};
  static constexpr Field<26, 2> name_size{};
  static constexpr Field<28, 2> extra_size{};
};
// Each field of an entry's extra fields starts so.
struct ExtraHeader {
  static constexpr std::size_t kSize = 4;
  static constexpr Field<0, 2> id{};
  static constexpr Field<2, 2> size{};
};
// Each value of a ZIP64 extra field.
struct Zip64Value {
  static constexpr std::size_t kSize = 8;
  static constexpr Field<0, 8> value{};
};
// A Unicode Path extra field starts so; the name follows.
struct UnicodePath {
  static constexpr std::size_t kSize = 5;
  static constexpr Field<1, 4> name_crc{};  // after the version, one byte
};
// The first bytes of a record, its signature.
struct Signature {
  static constexpr std::size_t kSize = 4;
  static constexpr Field<0, 4> value{};
};

inline constexpr std::uint16_t kMax16 = 0xFFFF;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr std::size_t kMaxField = kMax16;  // a name, an extra field or a comment

// The general purpose flags: bit 0, encrypted; bit 3, the CRC and sizes
// follow the data; bit 11, the name is UTF-8.
inline constexpr std::uint16_t kEncrypted = 0x0001;
inline constexpr std::uint16_t kDataDescriptor = 0x0008;
inline constexpr std::uint16_t kUtf8Name = 0x0800;
// The methods, and the ids of the extra fields, that paklist reads.
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
// The other methods that ZIP archives are packed with, by the names that
// messages give them ("bzip2", as a file of that compressor is named), in
// static storage: empty for stored, for deflate and for a number that names
// no method.
constexpr std::string_view other_method_name(std::uint16_t method) {
  switch (method) {
    case 1:
      return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
      return "Reduce";
    case 6:
      return "Implode";
    case 9:
      return "Deflate64";
    case 10:
      return "PKWARE DCL Implode";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 16:
      return "IBM z/OS CMPSC";
    case 18:
      return "IBM TERSE";
    case 19:
      return "IBM LZ77 z";
    case 20:  // Zstandard's first number, since replaced by 93
    case 93:
      return "zstd";
    case 94:
      return "MP3";
    case 95:
      return "xz";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    default:
      return {};
  }
}
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathId = 0x7075;
inline constexpr unsigned char kUnicodePathVersion = 1;

// Whether `bytes` are UTF-8 as the readers that decode it accept it: each
// character in its shortest form, none a surrogate or past U+10FFFF. A name
// flagged as UTF-8 must be so, in the directory and in a local header.
constexpr bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 1;
    // The range the second byte must lie in, which rules out the overlong
    // forms, the surrogates and what lies past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else if (lead >= 0x80) {
      return false;
    }
    if (length > bytes.size() - at) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      if (i == 1 ? next < low || next > high : (next & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

// Whether `length` bytes at `offset` lie within `size`, without overflow.
inline bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// One of an entry's extra fields: its id and its data, a view into the
// bytes it was taken from.
struct ExtraField {
  std::uint16_t id;
  std::span<const unsigned char> data;
};

// Takes the first of an entry's extra fields off `extra`, which holds them or
// what is left of them. Nothing, with `extra` left as it is, once fewer bytes
// are left than begin a field, or if the field runs past their end.
inline std::optional<ExtraField> take_extra_field(std::span<const unsigned char>& extra) {
  if (extra.size() < ExtraHeader::kSize) return std::nullopt;
  const auto header = record_at<ExtraHeader::kSize>(extra);
  const std::size_t size = ExtraHeader::size(header);
  if (size > extra.size() - ExtraHeader::kSize) return std::nullopt;
  const ExtraField field{ExtraHeader::id(header), extra.subspan(ExtraHeader::kSize, size)};
  extra = extra.subspan(ExtraHeader::kSize + size);
  return field;
}

// The data of the first extra field `id` among an entry's `extra` fields;
// nothing if there is none, or if the extra fields before it do not fit. The
// view is valid as long as the bytes of `extra` are.
inline std::optional<std::span<const unsigned char>> extra_field(
    std::span<const unsigned char> extra, std::uint16_t id) {
  while (const std::optional<ExtraField> field = take_extra_field(extra)) {
    if (field->id == id) return field->data;
  }
  return std::nullopt;
}

// Reads each of `values` that is not null from the ZIP64 extra field among
// an entry's `extra` fields, in that order, as the field holds them. Returns
// false if there is none, if it is too short for them, or if the extra
// fields before it do not fit.
inline bool read_zip64_extra(std::span<const unsigned char> extra,
                             std::initializer_list<std::uint64_t*> values) {
  std::optional<std::span<const unsigned char>> field = extra_field(extra, kZip64ExtraId);
  if (!field) return false;
  for (std::uint64_t* value : values) {
    if (value == nullptr) continue;
    if (field->size() < Zip64Value::kSize) return false;
    *value = Zip64Value::value(record_at<Zip64Value::kSize>(*field));
    field = field->subspan(Zip64Value::kSize);
  }
  return true;
}

}  // namespace zip

// How far from a file's end the end record is looked for: 65,558 bytes,
// room for the record and 64 KiB of comment or of bytes after the archive.
inline constexpr std::size_t kEndRecordSearch = zip::EndRecord::kSize + (std::size_t{1} << 16);

}  // namespace paklist

#endif  // PAKLIST_ZIP_RECORDS_H
