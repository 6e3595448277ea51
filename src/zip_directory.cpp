#include "zip_directory.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "host.h"
#include "zip_records.h"

namespace paklist {

using namespace zip;  // the records' layouts, and what the ZIP rooms share

namespace zip {

bool all_read(const ReadAtResult& read, ZipFailure& failure) {
  if (read.answer == ReadAt::Read) return true;
  failure = read.answer == ReadAt::Failed ? ZipFailure::ReadFailed : ZipFailure::Damaged;
  return false;
}

}  // namespace zip

namespace {

// Made-by hosts whose entries keep a Unix mode in the external attributes'
// upper half; 7-Zip marks one kept on other hosts with bit 15.
constexpr unsigned kUnixHost = 3, kDarwinHost = 19;
constexpr std::uint32_t kUnixModeKept = 0x8000;
constexpr std::uint32_t kDosFolder = 0x10;
constexpr std::uint32_t kModeType = 0xF000, kRegularMode = 0x8000;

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

// Whether an entry's `extra` fields fit: none runs past their end. Bytes
// left over that are too few to begin a field are no field, as readers take
// them.
bool extra_fields_fit(std::span<const unsigned char> extra) {
  while (take_extra_field(extra)) {
  }
  return extra.size() < ExtraHeader::kSize;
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
  stated.buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSearch)));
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
  tail_arrived_ = 0;
  holds_tail_ = found_ = false;
  failure_ = ZipFailure::Damaged;  // until the directory is found and checked
  if (file_size < EndRecord::kSize) return false;
  // The buffer holds the file's last bytes first, and later pieces of the
  // directory, none of which can be longer than the file.
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndRecordSearch)));
  tail_offset_ = file_size - buffer_.size();
  const ReadAtResult tail_read = read_fully_at(descriptor, tail_offset_, buffer_);
  tail_arrived_ = tail_read.arrived.size();
  if (!all_read(tail_read, failure_)) return false;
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

}  // namespace paklist
