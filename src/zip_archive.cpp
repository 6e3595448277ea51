#include "zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host_file.h"

namespace paklist {
namespace {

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

// The first `Size` of `bytes`, which must hold them, as a record of that size.
template <std::size_t Size>
std::span<const unsigned char, Size> record_at(std::span<const unsigned char> bytes) {
  return bytes.first<Size>();
}

// The records of an archive, and their fields that paklist reads.
struct EndRecord {
  static constexpr std::size_t kSize = 22;
  // Its signature is looked for byte by byte: see last_end_signature().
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

constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::size_t kMaxField = kMax16;  // a name, an extra field or a comment
// The end record is within this many bytes of the file's end: the record
// and 64 KiB of comment or of bytes after the archive.
constexpr std::size_t kEndSearch = EndRecord::kSize + (std::size_t{1} << 16);
static_assert(kEndSearch == kEndRecordSearch, "what tells a file's kind looks as far");

constexpr std::uint16_t kEncrypted = 0x0001;       // general purpose flag bit 0
constexpr std::uint16_t kDataDescriptor = 0x0008;  // bit 3: the CRC and sizes follow the data
constexpr std::uint16_t kUtf8Name = 0x0800;        // bit 11: the name is UTF-8
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr unsigned char kUnicodePathVersion = 1;

// Made-by hosts whose entries keep a Unix mode in the external attributes'
// upper half; 7-Zip marks one kept on other hosts with bit 15.
constexpr unsigned kUnixHost = 3, kDarwinHost = 19;
constexpr std::uint32_t kUnixModeKept = 0x8000;
constexpr std::uint32_t kDosFolder = 0x10;
constexpr std::uint32_t kModeType = 0xF000, kRegularMode = 0x8000;

// Compressed data is read in pieces of this size.
constexpr std::size_t kInputSize = std::size_t{1} << 16;
static_assert(kInputSize >= kMaxField,
              "a local header's name or extra fields fit the input buffer");

// Whether `length` bytes at `offset` lie within `size`, without overflow.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Whether `read`, what read_fully_at() answered, brought every byte asked
// for. If not, sets `failure` to why: ReadFailed where a read failed, and
// Damaged where the file ended first, though its size said it did not (so
// it has changed); leaves it as it is otherwise.
bool all_read(ReadAt read, ZipFailure& failure) {
  if (read == ReadAt::Read) return true;
  failure = read == ReadAt::Failed ? ZipFailure::ReadFailed : ZipFailure::Damaged;
  return false;
}

// Where the last end-record signature in `bytes` starts, if there is one.
std::optional<std::size_t> last_end_signature(std::span<const unsigned char> bytes) {
  constexpr std::string_view kSignature = zip_signature::kEndRecord;
  constexpr std::array<unsigned char, 4> kBytes = {
      static_cast<unsigned char>(kSignature[0]), static_cast<unsigned char>(kSignature[1]),
      static_cast<unsigned char>(kSignature[2]), static_cast<unsigned char>(kSignature[3])};
  for (std::size_t at = bytes.size() < kBytes.size() ? 0 : bytes.size() - kBytes.size() + 1;
       at-- > 0;) {
    // Its last byte first: text rarely holds a 6.
    if (bytes[at + 3] == kBytes[3] && bytes[at] == kBytes[0] && bytes[at + 1] == kBytes[1] &&
        bytes[at + 2] == kBytes[2]) {
      return at;
    }
  }
  return std::nullopt;
}

// What an end record says of the directory, in its own fields or the ZIP64
// end record's.
struct DirectoryPlace {
  std::uint64_t disk, directory_disk, disk_entries, entries, size, offset;
};

DirectoryPlace place_of(std::span<const unsigned char, EndRecord::kSize> end) {
  return {EndRecord::disk(end),           EndRecord::directory_disk(end),
          EndRecord::disk_entries(end),   EndRecord::entries(end),
          EndRecord::directory_size(end), EndRecord::directory_offset(end)};
}

DirectoryPlace place_of(const std::array<unsigned char, Zip64EndRecord::kSize>& end) {
  return {Zip64EndRecord::disk(end),           Zip64EndRecord::directory_disk(end),
          Zip64EndRecord::disk_entries(end),   Zip64EndRecord::entries(end),
          Zip64EndRecord::directory_size(end), Zip64EndRecord::directory_offset(end)};
}

// Whether the end record's values, `plain`, agree with the ZIP64 end
// record's, `zip64`: each is at its largest, where the ZIP64 end record holds
// it, or the same; a count may be wrapped to 16 bits, as writers leave it.
// Readers heed the end record's directory disk only where the ZIP64 end
// record names another than the first.
bool agree(const DirectoryPlace& plain, const DirectoryPlace& zip64) {
  const auto same = [](std::uint64_t field, std::uint64_t largest, std::uint64_t value) {
    return field == largest || field == value;
  };
  return same(plain.disk, kMax16, zip64.disk) &&
         (zip64.directory_disk == 0 || same(plain.directory_disk, kMax16, zip64.directory_disk)) &&
         same(plain.disk_entries, kMax16, zip64.disk_entries & kMax16) &&
         same(plain.entries, kMax16, zip64.entries & kMax16) &&
         same(plain.size, kMax32, zip64.size) && same(plain.offset, kMax32, zip64.offset);
}

// Whether an entry is a plain file by its name and attributes: a folder's
// name ends in a separator, and the attributes may say folder, or give a Unix
// mode of another type (a symbolic link, a device).
bool is_regular(std::string_view name, std::uint16_t made_by, std::uint32_t attributes) {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return false;
  if ((attributes & kDosFolder) != 0) return false;
  const unsigned host = made_by >> 8;
  const bool unix_mode =
      host == kUnixHost || host == kDarwinHost || (attributes & kUnixModeKept) != 0;
  const std::uint32_t type = unix_mode ? (attributes >> 16) & kModeType : 0;
  return type == 0 || type == kRegularMode;
}

// One of an entry's extra fields: its id and its data.
struct ExtraField {
  std::uint16_t id;
  std::span<const unsigned char> data;
};

// Takes the first of an entry's extra fields off `extra`, which holds them or
// what is left of them. Nothing, with `extra` left as it is, once fewer bytes
// are left than begin a field, or if the field runs past their end.
std::optional<ExtraField> take_extra_field(std::span<const unsigned char>& extra) {
  if (extra.size() < ExtraHeader::kSize) return std::nullopt;
  const auto header = record_at<ExtraHeader::kSize>(extra);
  const std::size_t size = ExtraHeader::size(header);
  if (size > extra.size() - ExtraHeader::kSize) return std::nullopt;
  const ExtraField field{ExtraHeader::id(header), extra.subspan(ExtraHeader::kSize, size)};
  extra = extra.subspan(ExtraHeader::kSize + size);
  return field;
}

// Whether an entry's `extra` fields fit: none runs past their end. Bytes
// left over that are too few to begin a field are no field, as readers take
// them.
bool extra_fields_fit(std::span<const unsigned char> extra) {
  while (take_extra_field(extra)) {
  }
  return extra.size() < ExtraHeader::kSize;
}

// The data of the first extra field `id` among an entry's `extra` fields;
// nothing if there is none, or if the extra fields before it do not fit.
std::optional<std::span<const unsigned char>> extra_field(std::span<const unsigned char> extra,
                                                          std::uint16_t id) {
  while (const std::optional<ExtraField> field = take_extra_field(extra)) {
    if (field->id == id) return field->data;
  }
  return std::nullopt;
}

// Reads each of `values` that is not null from the ZIP64 extra field among
// an entry's `extra` fields, in that order, as the field holds them. Returns
// false if there is none, if it is too short for them, or if the extra
// fields before it do not fit.
bool read_zip64_extra(std::span<const unsigned char> extra,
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

// Whether `bytes` are UTF-8 as the readers that decode it accept it: each
// character in its shortest form, none a surrogate or past U+10FFFF.
bool is_utf8(std::string_view bytes) {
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

// Gives `entry`, whose stored name is read and whose extra fields fit, the
// names readers give it (see the header), and whether it is a plain file by
// each. The first Unicode Path field is taken if it is of version 1, holds
// a name, its CRC-32 is that of the stored name and its name is UTF-8: one
// whose CRC-32 differs was written for another name, and readers ignore the
// others. Some readers take a later field instead, or the stored name, so an
// entry with two or more gets every name it may have, and one whose field
// turns a file into a folder, or a folder into a file, gets the stored name
// too. Returns false if readers give it different names otherwise: a Unicode
// Path name with a NUL in it, which some cut there and some ignore.
bool take_readers_names(ZipEntry& entry, std::span<const unsigned char> extra,
                        std::uint16_t made_by, std::uint32_t attributes) {
  const std::string_view stored = entry.stored_name;
  const std::string_view cut = stored.substr(0, stored.find('\0'));
  const auto stored_crc = [stored] {
    return crc32_z(0, reinterpret_cast<const Bytef*>(stored.data()), stored.size());
  };
  entry.name.assign(cut);
  entry.other_names.clear();
  std::size_t fields = 0;
  while (const std::optional<ExtraField> field = take_extra_field(extra)) {
    if (field->id != kUnicodePathId) continue;
    ++fields;
    const std::span<const unsigned char> data = field->data;
    if (data.size() <= UnicodePath::kSize || data[0] != kUnicodePathVersion ||
        UnicodePath::name_crc(record_at<UnicodePath::kSize>(data)) != stored_crc()) {
      continue;
    }
    const std::span<const unsigned char> bytes = data.subspan(UnicodePath::kSize);
    const std::string_view name(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_utf8(name)) continue;
    if (name.find('\0') != std::string_view::npos) return false;
    if (fields == 1) {
      entry.name.assign(name);
    } else if (name != entry.name) {
      entry.other_names.push_back({std::string(name)});
    }
  }
  entry.regular = is_regular(entry.name, made_by, attributes);
  if (entry.name != cut && (fields > 1 || is_regular(cut, made_by, attributes) != entry.regular)) {
    entry.other_names.push_back({std::string(cut)});
  }
  for (ZipName& other : entry.other_names) {
    other.regular = is_regular(other.name, made_by, attributes);
  }
  return true;
}

}  // namespace

bool ZipDirectory::fetch(std::uint64_t offset, std::span<unsigned char> bytes) {
  if (holds_tail_ && offset >= tail_offset_ &&
      within(offset - tail_offset_, bytes.size(), buffer_.size())) {
    std::memcpy(bytes.data(), buffer_.data() + (offset - tail_offset_), bytes.size());
    return true;
  }
  return all_read(read_fully_at(descriptor_, offset, bytes), failure_);
}

struct ZipDirectory::Placement {
  std::array<unsigned char, EndRecord::kSize> record{};
  // Where a locator precedes the end record, and a ZIP64 end record the
  // locator: those two.
  bool zip64 = false;
  std::array<unsigned char, Zip64Locator::kSize> locator{};
  std::array<unsigned char, Zip64EndRecord::kSize> zip64_record{};
  // The directory's first byte, the offset just past its last, its size,
  // and whether it begins with a central directory header.
  std::uint64_t start = 0, end = 0, size = 0;
  bool begins_with_entry = false;

  // Whether it describes a directory that readers could take: one that
  // begins with an entry, or an empty one.
  bool describes_directory() const { return begins_with_entry || size == 0; }
};

bool ZipDirectory::place_directory(std::uint64_t end_offset, Placement& placed) {
  if (!fetch(end_offset, placed.record)) return false;
  // A ZIP64 locator just before the end record leads to the ZIP64 end
  // record, which holds the values too large for the end record. It lies
  // just before the locator, as readers that look for it there expect, and
  // the directory ends where it begins.
  placed.zip64 = false;
  placed.end = end_offset;
  if (end_offset >= Zip64Locator::kSize) {
    const std::uint64_t locator_offset = end_offset - Zip64Locator::kSize;
    if (!fetch(locator_offset, placed.locator)) return false;
    if (Zip64Locator::signature(placed.locator) == Zip64Locator::kSignature) {
      if (locator_offset < Zip64EndRecord::kSize) return false;
      placed.end = locator_offset - Zip64EndRecord::kSize;
      if (!fetch(placed.end, placed.zip64_record) ||
          Zip64EndRecord::signature(placed.zip64_record) != Zip64EndRecord::kSignature) {
        return false;
      }
      placed.zip64 = true;
    }
  }
  placed.size = placed.zip64 ? Zip64EndRecord::directory_size(placed.zip64_record)
                             : EndRecord::directory_size(placed.record);
  if (placed.size > placed.end) return false;  // it would start before the file
  placed.start = placed.end - placed.size;
  placed.begins_with_entry = false;
  if (placed.size >= Signature::kSize) {
    std::array<unsigned char, Signature::kSize> first{};
    if (!fetch(placed.start, first)) return false;
    placed.begins_with_entry = Signature::value(first) == CentralEntry::kSignature;
  }
  return true;
}

bool ZipDirectory::inside_an_earlier_archive(std::span<const unsigned char> tail,
                                             std::size_t last) {
  // Signatures cannot overlap, so each earlier one has its whole record
  // before the last one's end.
  for (std::optional<std::size_t> at = last_end_signature(tail.first(last)); at;
       at = last_end_signature(tail.first(*at))) {
    const auto end = record_at<EndRecord::kSize>(tail.subspan(*at));
    if (*at + EndRecord::kSize + EndRecord::comment_size(end) <= last) continue;
    Placement earlier;
    if (place_directory(tail_offset_ + *at, earlier) && earlier.describes_directory()) return true;
    if (failure_ == ZipFailure::ReadFailed) return true;
  }
  return false;
}

bool ZipDirectory::reads_at(std::uint64_t offset, std::uint64_t size, std::uint64_t entries) {
  ZipDirectory stated;
  stated.descriptor_ = descriptor_;
  stated.buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSearch)));
  stated.entries_ = entries;
  stated.count_mask_ = count_mask_;
  stated.next_offset_ = offset;
  stated.end_offset_ = offset + size;
  for (ZipEntry entry; stated.next(entry);) {
  }
  if (stated.failure() == ZipFailure::ReadFailed) failure_ = ZipFailure::ReadFailed;
  return !stated.failed();
}

bool ZipDirectory::open(int descriptor, std::uint64_t file_size) {
  descriptor_ = descriptor;
  base_ = entries_ = entries_read_ = 0;
  next_offset_ = end_offset_ = 0;
  buffer_start_ = buffer_end_ = 0;
  holds_tail_ = found_ = false;
  failure_ = ZipFailure::Damaged;  // until the directory is found and checked
  if (file_size < EndRecord::kSize) return false;
  // The buffer holds the file's last bytes first, and later pieces of the
  // directory, none of which can be longer than the file.
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSearch)));
  tail_offset_ = file_size - buffer_.size();
  if (!all_read(read_fully_at(descriptor, tail_offset_, buffer_), failure_)) return false;
  holds_tail_ = true;
  const std::span<const unsigned char> tail(buffer_);
  // The last signature with a whole record after it is the end record,
  // whatever its comment's length says. One too near the file's end to hold
  // a record, as a comment may end in one, is none: most readers pass it by.
  const std::optional<std::size_t> at =
      last_end_signature(tail.first(tail.size() - (EndRecord::kSize - Signature::kSize)));
  if (!at) return false;
  Placement placed;
  if (!place_directory(tail_offset_ + *at, placed)) return false;
  found_ = placed.begins_with_entry;

  // Readers that take one record and readers that take the other must find
  // the same directory.
  if (inside_an_earlier_archive(tail, *at)) return false;
  DirectoryPlace place = place_of(placed.record);
  if (placed.zip64) {
    const DirectoryPlace zip64_place = place_of(placed.zip64_record);
    if (Zip64EndRecord::record_size(placed.zip64_record) != Zip64EndRecord::kSizeCounted ||
        Zip64Locator::end_record_disk(placed.locator) != 0 ||
        Zip64Locator::disks(placed.locator) > 1 || zip64_place.disk != 0 ||
        !agree(place, zip64_place)) {
      return false;
    }
    place = zip64_place;
  }
  count_mask_ = placed.zip64 ? std::numeric_limits<std::uint64_t>::max() : kMax16;
  // An archive that says it is a later disk than the one its directory
  // starts on needs the disks before it, and readers refuse it. Where the
  // directory starts does not matter: it and the entries are read from here.
  if (place.disk > place.directory_disk) return false;
  // The bytes before the archive, which move every offset it states.
  if (place.offset > placed.start) return false;
  base_ = placed.start - place.offset;
  if (placed.zip64 && Zip64Locator::end_record_offset(placed.locator) != placed.end - base_) {
    return false;
  }
  if (base_ > 0) {
    // Readers that take the stated offsets as they are must not find a
    // directory there of the size and count the end record gives, nor, in
    // a ZIP64 archive, a ZIP64 end record where the locator points.
    std::array<unsigned char, Signature::kSize> stated{};
    if (place.entries > 0) {
      if (!fetch(place.offset, stated)) return false;
      const bool second = Signature::value(stated) == CentralEntry::kSignature &&
                          reads_at(place.offset, placed.size, place.entries);
      if (second || failure_ == ZipFailure::ReadFailed) return false;
    }
    if (placed.zip64) {
      if (!fetch(placed.end - base_, stated)) return false;
      if (Signature::value(stated) == Zip64EndRecord::kSignature) return false;
    }
  }
  entries_ = place.entries;
  next_offset_ = placed.start;
  end_offset_ = placed.end;
  // A directory among the file's last bytes is buffered already.
  if (placed.start >= tail_offset_) {
    buffer_start_ = static_cast<std::size_t>(placed.start - tail_offset_);
    buffer_end_ = static_cast<std::size_t>(placed.end - tail_offset_);
    next_offset_ = placed.end;
  }
  holds_tail_ = false;
  failure_ = ZipFailure::None;
  return true;
}

std::span<const unsigned char> ZipDirectory::take(std::size_t size) {
  if (buffer_end_ - buffer_start_ < size) {
    // What is left moves to the front, and the rest of the buffer is filled.
    std::memmove(buffer_.data(), buffer_.data() + buffer_start_, buffer_end_ - buffer_start_);
    buffer_end_ -= buffer_start_;
    buffer_start_ = 0;
    const auto more = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer_.size() - buffer_end_, end_offset_ - next_offset_));
    const std::span<unsigned char> room = std::span(buffer_).subspan(buffer_end_, more);
    if (!all_read(read_fully_at(descriptor_, next_offset_, room), failure_)) return {};
    next_offset_ += more;
    buffer_end_ += more;
    if (buffer_end_ < size) {
      failure_ = ZipFailure::Damaged;
      return {};
    }
  }
  const std::span<const unsigned char> taken(buffer_.data() + buffer_start_, size);
  buffer_start_ += size;
  return taken;
}

bool ZipDirectory::next(ZipEntry& entry) {
  if (failed()) return false;
  if (next_offset_ == end_offset_ && buffer_start_ == buffer_end_) {
    // Every byte of the directory is read: so must every entry it counts be.
    if ((entries_read_ & count_mask_) != entries_) failure_ = ZipFailure::Damaged;
    return false;
  }
  ++entries_read_;
  const std::span<const unsigned char> taken = take(CentralEntry::kSize);
  if (taken.size() != CentralEntry::kSize) return false;
  const auto fixed = record_at<CentralEntry::kSize>(taken);
  if (CentralEntry::signature(fixed) != CentralEntry::kSignature) {
    failure_ = ZipFailure::Damaged;
    return false;
  }
  const std::uint16_t made_by = CentralEntry::made_by(fixed);
  entry.flags = CentralEntry::flags(fixed);
  entry.method = CentralEntry::method(fixed);
  entry.crc = CentralEntry::crc(fixed);
  entry.compressed_size = CentralEntry::compressed_size(fixed);
  entry.unpacked_size = CentralEntry::unpacked_size(fixed);
  const std::size_t name_size = CentralEntry::name_size(fixed);
  const std::size_t extra_size = CentralEntry::extra_size(fixed);
  const std::size_t comment_size = CentralEntry::comment_size(fixed);
  const std::uint32_t attributes = CentralEntry::attributes(fixed);
  entry.local_header_offset = CentralEntry::local_header_offset(fixed);

  const std::span<const unsigned char> name = take(name_size);
  if (name.size() != name_size) return false;
  entry.stored_name.assign(name.begin(), name.end());
  const std::span<const unsigned char> extra = take(extra_size);
  if (extra.size() != extra_size) return false;
  // Readers that decode a name flagged as UTF-8 refuse one that is not, and
  // readers that walk the extra fields refuse one that runs past their end.
  if (((entry.flags & kUtf8Name) != 0 && !is_utf8(entry.stored_name)) || !extra_fields_fit(extra) ||
      !take_readers_names(entry, extra, made_by, attributes)) {
    failure_ = ZipFailure::Damaged;
    return false;
  }
  // The ZIP64 extra field holds, in this order, each size and the offset
  // whose own field is at its largest. Readers refuse an archive with an
  // entry that does not give them, whichever entry it is.
  const bool size_there = entry.unpacked_size == kMax32;
  const bool compressed_size_there = entry.compressed_size == kMax32;
  const bool offset_there = entry.local_header_offset == kMax32;
  if ((size_there || compressed_size_there || offset_there) &&
      !read_zip64_extra(extra, {size_there ? &entry.unpacked_size : nullptr,
                                compressed_size_there ? &entry.compressed_size : nullptr,
                                offset_there ? &entry.local_header_offset : nullptr})) {
    failure_ = ZipFailure::Damaged;
    return false;
  }
  // Where the local header is in the file; one past any file's end cannot
  // be opened.
  entry.damaged = entry.local_header_offset > std::numeric_limits<std::uint64_t>::max() - base_;
  if (!entry.damaged) entry.local_header_offset += base_;
  return take(comment_size).size() == comment_size;
}

struct ZipEntryReader::Inflater {
  z_stream stream{};
  bool ready = false;
  bool ended = false;  // the deflate stream's last block has been unpacked

  // zlib's memory comes from operator new, so that running out of it is
  // handled as anywhere else in the program.
  Inflater() {
    stream.zalloc = [](voidpf, uInt items, uInt size) -> voidpf {
      return ::operator new (std::size_t{items} * size, std::nothrow);
    };
    stream.zfree = [](voidpf, voidpf address) { ::operator delete(address); };
    ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready) (void)inflateEnd(&stream);
  }
};

ZipEntryReader::ZipEntryReader() = default;
ZipEntryReader::~ZipEntryReader() = default;

bool ZipEntryReader::open(int descriptor, std::uint64_t file_size, const ZipEntry& entry) {
  descriptor_ = -1;
  failure_ = ZipFailure::Damaged;  // until the entry is open
  if (entry.damaged || (entry.flags & kEncrypted) != 0) return false;
  if (entry.method != kStored && entry.method != kDeflated) return false;
  if (entry.method == kStored && entry.compressed_size != entry.unpacked_size) return false;

  std::array<unsigned char, LocalHeader::kSize> local{};
  if (!within(entry.local_header_offset, LocalHeader::kSize, file_size) ||
      !all_read(read_fully_at(descriptor, entry.local_header_offset, local), failure_) ||
      LocalHeader::signature(local) != LocalHeader::kSignature) {
    return false;
  }
  const std::uint16_t flags = LocalHeader::flags(local);
  const std::size_t name_size = LocalHeader::name_size(local);
  const std::size_t extra_size = LocalHeader::extra_size(local);
  const std::uint64_t name_offset = entry.local_header_offset + LocalHeader::kSize;
  // The name must be the directory's, and UTF-8 if this header says so, as
  // readers that decode it by this header's flag refuse it otherwise.
  if ((flags & kEncrypted) != 0 || LocalHeader::method(local) != entry.method ||
      name_size != entry.stored_name.size() ||
      ((flags & kUtf8Name) != 0 && !is_utf8(entry.stored_name)) ||
      !within(name_offset, name_size + extra_size, file_size)) {
    return false;
  }
  // Where both headers say that a data descriptor follows the data, readers
  // take the CRC-32 and sizes from the directory and heed no other; else
  // those that take the local header's must read what the directory says,
  // and where only the local header says so, it may leave each of them 0.
  // A size at its largest is in the ZIP64 extra field, which is then read
  // too.
  const bool descriptor_follows = (flags & kDataDescriptor) != 0;
  const bool directory_decides = descriptor_follows && (entry.flags & kDataDescriptor) != 0;
  std::uint64_t crc = LocalHeader::crc(local);
  std::uint64_t compressed_size = LocalHeader::compressed_size(local);
  std::uint64_t unpacked_size = LocalHeader::unpacked_size(local);
  const bool zip64_sizes =
      !directory_decides && (compressed_size == kMax32 || unpacked_size == kMax32);
  // The input buffer holds the local header's name and extra fields first,
  // neither longer than a field can be.
  input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
      kInputSize,
      std::max<std::uint64_t>({name_size, zip64_sizes ? extra_size : 0, entry.compressed_size}))));
  const std::span<unsigned char> name = std::span(input_).first(name_size);
  if (!all_read(read_fully_at(descriptor, name_offset, name), failure_) ||
      !std::equal(name.begin(), name.end(), entry.stored_name.begin(), entry.stored_name.end(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return false;
  }
  if (zip64_sizes) {
    const std::span<unsigned char> extra = std::span(input_).first(extra_size);
    if (!all_read(read_fully_at(descriptor, name_offset + name_size, extra), failure_) ||
        !read_zip64_extra(extra, {unpacked_size == kMax32 ? &unpacked_size : nullptr,
                                  compressed_size == kMax32 ? &compressed_size : nullptr})) {
      return false;
    }
  }
  const auto agrees = [&](std::uint64_t local_value, std::uint64_t value) {
    return directory_decides || local_value == value || (descriptor_follows && local_value == 0);
  };
  if (!agrees(crc, entry.crc) || !agrees(compressed_size, entry.compressed_size) ||
      !agrees(unpacked_size, entry.unpacked_size)) {
    return false;
  }
  const std::uint64_t data_offset = name_offset + name_size + extra_size;
  if (!within(data_offset, entry.compressed_size, file_size)) return false;

  if (entry.method == kDeflated) {
    if (!inflater_) inflater_ = std::make_unique<Inflater>();
    if (!inflater_->ready) return false;
  }
  descriptor_ = descriptor;
  entry_ = entry;
  data_offset_ = data_offset;
  rewind();
  return true;
}

void ZipEntryReader::rewind() {
  if (descriptor_ < 0) return;
  compressed_read_ = produced_ = 0;
  crc_ = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
  input_start_ = input_end_ = 0;
  ended_ = false;
  failure_ = ZipFailure::None;
  if (inflater_ && inflater_->ready) {
    if (inflateReset(&inflater_->stream) != Z_OK) failure_ = ZipFailure::Damaged;
    inflater_->ended = false;
  }
}

bool ZipEntryReader::refill() {
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(input_.size(), entry_.compressed_size - compressed_read_));
  if (size == 0) {
    failure_ = ZipFailure::Damaged;
    return false;
  }
  const std::span<unsigned char> piece = std::span(input_).first(size);
  if (!all_read(read_fully_at(descriptor_, data_offset_ + compressed_read_, piece), failure_)) {
    return false;
  }
  compressed_read_ += size;
  input_start_ = 0;
  input_end_ = size;
  return true;
}

std::size_t ZipEntryReader::inflate_into(std::span<unsigned char> out) {
  z_stream& stream = inflater_->stream;
  std::size_t filled = 0;
  while (filled < out.size() && !inflater_->ended) {
    // zlib may still hold output of input it has taken, so it is called
    // again even once the compressed data has all been read.
    if (input_start_ == input_end_ && compressed_read_ < entry_.compressed_size && !refill()) {
      break;
    }
    stream.next_in = input_.data() + input_start_;
    stream.avail_in = static_cast<uInt>(input_end_ - input_start_);
    const auto room = static_cast<uInt>(
        std::min<std::size_t>(out.size() - filled, std::numeric_limits<uInt>::max()));
    stream.next_out = out.data() + filled;
    stream.avail_out = room;
    const int result = inflate(&stream, Z_NO_FLUSH);
    filled += room - stream.avail_out;
    input_start_ = input_end_ - stream.avail_in;
    if (result == Z_STREAM_END) {
      inflater_->ended = true;
      continue;
    }
    // No progress: more input is due, unless it has all been read (a stream
    // cut short) or there was some (which cannot be).
    const bool stuck = result == Z_BUF_ERROR &&
                       (stream.avail_in != 0 || compressed_read_ == entry_.compressed_size);
    if ((result != Z_OK && result != Z_BUF_ERROR) || stuck) {
      failure_ = ZipFailure::Damaged;
      break;
    }
  }
  return filled;
}

bool ZipEntryReader::inflate_ends() {
  // One byte of room: a stream that still has a byte to give is longer than
  // the directory says.
  unsigned char spare = 0;
  while (!inflater_->ended) {
    if (inflate_into(std::span(&spare, 1)) != 0) {
      failure_ = ZipFailure::Damaged;
      return false;
    }
    if (failed()) return false;
  }
  return true;
}

void ZipEntryReader::finish() {
  const bool stream_ends = entry_.method == kStored || inflate_ends();
  if (failed()) return;  // a read failed while the stream's end was looked for
  const bool input_used = input_start_ == input_end_ && compressed_read_ == entry_.compressed_size;
  if (!stream_ends || !input_used || crc_ != entry_.crc) {
    failure_ = ZipFailure::Damaged;
    return;
  }
  ended_ = true;
}

std::size_t ZipEntryReader::read(std::span<unsigned char> bytes) {
  if (descriptor_ < 0 || ended_ || failed()) return 0;
  // Never more than the directory promises.
  const std::span<unsigned char> out = bytes.first(static_cast<std::size_t>(
      std::min<std::uint64_t>(bytes.size(), entry_.unpacked_size - produced_)));
  std::size_t filled = 0;
  if (entry_.method == kStored) {
    if (all_read(read_fully_at(descriptor_, data_offset_ + produced_, out), failure_)) {
      filled = out.size();
      compressed_read_ += filled;
    }
  } else {
    filled = inflate_into(out);
    // A stream that ends before the size the directory gives is short.
    if (filled < out.size() && !failed()) failure_ = ZipFailure::Damaged;
  }
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out.data(), filled));
  produced_ += filled;
  if (!failed() && produced_ == entry_.unpacked_size) finish();
  return filled;
}

}  // namespace paklist
