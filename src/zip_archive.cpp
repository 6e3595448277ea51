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
  static constexpr std::uint32_t kSignature = 0x06054b50;
  static constexpr Field<0, 4> signature{};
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
  static constexpr std::uint32_t kSignature = 0x07064b50;
  static constexpr Field<0, 4> signature{};
  static constexpr Field<4, 4> end_record_disk{};
  static constexpr Field<8, 8> end_record_offset{};
  static constexpr Field<16, 4> disks{};
};
struct Zip64EndRecord {
  static constexpr std::size_t kSize = 56;
  static constexpr std::size_t kSizeCounted = kSize - 12;  // as its record_size counts
  static constexpr std::uint32_t kSignature = 0x06064b50;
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
  static constexpr std::uint32_t kSignature = 0x02014b50;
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
  static constexpr std::uint32_t kSignature = 0x04034b50;
  static constexpr Field<0, 4> signature{};
  static constexpr Field<6, 2> flags{};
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

constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::size_t kMaxField = kMax16;  // a name, an extra field or a comment
// The end record is within this many bytes of the file's end.
constexpr std::size_t kEndSearch = EndRecord::kSize + kMaxField;

constexpr std::uint16_t kEncrypted = 0x0001;  // general purpose flag bit 0
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Made-by hosts whose entries keep a Unix mode in the external attributes'
// upper half; 7-Zip marks one kept on other hosts with bit 15.
constexpr unsigned kUnixHost = 3, kDarwinHost = 19;
constexpr std::uint32_t kUnixModeKept = 0x8000;
constexpr std::uint32_t kDosFolder = 0x10;
constexpr std::uint32_t kModeType = 0xF000, kRegularMode = 0x8000;

// Compressed data is read in pieces of this size.
constexpr std::size_t kInputSize = std::size_t{1} << 16;
static_assert(kInputSize >= kMaxField, "a local header's name fits the input buffer");

// Whether `length` bytes at `offset` lie within `size`, without overflow.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Where the end record starts among the last bytes of the file, `tail`: the
// last one whose comment reaches exactly to the file's end, else the last
// whose comment fits in the file (something may follow it), else the last
// (its comment cut short).
std::optional<std::size_t> find_end_record(std::span<const unsigned char> tail) {
  std::optional<std::size_t> fits, last;
  for (std::size_t at = tail.size() - EndRecord::kSize + 1; at-- > 0;) {
    const auto end = record_at<EndRecord::kSize>(tail.subspan(at));
    if (EndRecord::signature(end) != EndRecord::kSignature) continue;
    const std::size_t end_of_comment = at + EndRecord::kSize + EndRecord::comment_size(end);
    if (end_of_comment == tail.size()) return at;
    if (end_of_comment < tail.size() && !fits) fits = at;
    if (!last) last = at;
  }
  return fits ? fits : last;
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
bool agree(const DirectoryPlace& plain, const DirectoryPlace& zip64) {
  const auto same = [](std::uint64_t field, std::uint64_t largest, std::uint64_t value) {
    return field == largest || field == value;
  };
  return same(plain.disk, kMax16, zip64.disk) &&
         same(plain.directory_disk, kMax16, zip64.directory_disk) &&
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

// Reads each of `values` that is not null from the ZIP64 extra field among
// an entry's `extra` fields, in that order, as the field holds them. Returns
// false if there is none, if it is too short for them, or if the extra
// fields before it do not fit.
bool read_zip64_extra(std::span<const unsigned char> extra,
                      std::initializer_list<std::uint64_t*> values) {
  while (extra.size() >= ExtraHeader::kSize) {
    const auto header = record_at<ExtraHeader::kSize>(extra);
    const std::size_t size = ExtraHeader::size(header);
    extra = extra.subspan(ExtraHeader::kSize);
    if (size > extra.size()) return false;  // it crosses the extra fields' end
    if (ExtraHeader::id(header) != kZip64ExtraId) {
      extra = extra.subspan(size);
      continue;
    }
    std::span<const unsigned char> field = extra.first(size);
    for (std::uint64_t* value : values) {
      if (value == nullptr) continue;
      if (field.size() < Zip64Value::kSize) return false;
      *value = Zip64Value::value(record_at<Zip64Value::kSize>(field));
      field = field.subspan(Zip64Value::kSize);
    }
    return true;
  }
  return false;
}

}  // namespace

bool ZipDirectory::open(int descriptor, std::uint64_t file_size) {
  descriptor_ = descriptor;
  entries_ = entries_read_ = 0;
  next_offset_ = end_offset_ = 0;
  buffer_start_ = buffer_end_ = 0;
  failed_ = true;  // until the end record is read
  if (file_size < EndRecord::kSize) return false;
  // The buffer holds the file's last bytes first, and later pieces of the
  // directory, none of which can be longer than the file.
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSearch)));
  const std::uint64_t tail_offset = file_size - buffer_.size();
  const std::span<unsigned char> tail(buffer_);
  if (!read_at(descriptor, tail_offset, tail)) return false;
  const std::optional<std::size_t> at = find_end_record(tail);
  if (!at) return false;
  DirectoryPlace place = place_of(record_at<EndRecord::kSize>(tail.subspan(*at)));
  count_mask_ = kMax16;
  // The directory lies before the records that describe it.
  std::uint64_t records_offset = tail_offset + *at;

  // A ZIP64 locator just before the end record leads to the ZIP64 end
  // record, which holds the values too large for the end record. Readers
  // that take one and readers that take the other must find the same
  // directory, so the two must agree, and the ZIP64 end record must end
  // where the locator starts, where some readers look for it.
  std::array<unsigned char, Zip64Locator::kSize> locator{};
  if (records_offset >= Zip64Locator::kSize) {
    const std::uint64_t locator_offset = records_offset - Zip64Locator::kSize;
    if (!read_at(descriptor, locator_offset, locator)) return false;
    if (Zip64Locator::signature(locator) == Zip64Locator::kSignature) {
      if (Zip64Locator::end_record_disk(locator) != 0 || Zip64Locator::disks(locator) > 1) {
        return false;
      }
      const std::uint64_t zip64_offset = Zip64Locator::end_record_offset(locator);
      std::array<unsigned char, Zip64EndRecord::kSize> zip64_end{};
      if (!within(zip64_offset, Zip64EndRecord::kSize, locator_offset) ||
          !read_at(descriptor, zip64_offset, zip64_end) ||
          Zip64EndRecord::signature(zip64_end) != Zip64EndRecord::kSignature ||
          Zip64EndRecord::record_size(zip64_end) !=
              locator_offset - zip64_offset -
                  (Zip64EndRecord::kSize - Zip64EndRecord::kSizeCounted)) {
        return false;
      }
      const DirectoryPlace zip64_place = place_of(zip64_end);
      if (!agree(place, zip64_place)) return false;
      place = zip64_place;
      count_mask_ = std::numeric_limits<std::uint64_t>::max();
      records_offset = zip64_offset;
    }
  }
  if (place.disk != 0 || place.directory_disk != 0) return false;
  if (!within(place.offset, place.size, records_offset)) return false;
  entries_ = place.entries;
  next_offset_ = place.offset;
  end_offset_ = place.offset + place.size;
  failed_ = false;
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
    if (!read_at(descriptor_, next_offset_, std::span(buffer_).subspan(buffer_end_, more))) {
      failed_ = true;
      return {};
    }
    next_offset_ += more;
    buffer_end_ += more;
    if (buffer_end_ < size) {
      failed_ = true;
      return {};
    }
  }
  const std::span<const unsigned char> taken(buffer_.data() + buffer_start_, size);
  buffer_start_ += size;
  return taken;
}

bool ZipDirectory::next(ZipEntry& entry) {
  if (failed_) return false;
  if (next_offset_ == end_offset_ && buffer_start_ == buffer_end_) {
    // Every byte of the directory is read: so must every entry it counts be.
    if ((entries_read_ & count_mask_) != entries_) failed_ = true;
    return false;
  }
  ++entries_read_;
  const std::span<const unsigned char> taken = take(CentralEntry::kSize);
  if (taken.size() != CentralEntry::kSize) return false;
  const auto fixed = record_at<CentralEntry::kSize>(taken);
  if (CentralEntry::signature(fixed) != CentralEntry::kSignature) {
    failed_ = true;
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
  entry.name.assign(name.begin(), name.end());
  entry.regular = is_regular(entry.name, made_by, attributes);

  // The ZIP64 extra field holds, in this order, each size and the offset
  // whose own field is at its largest. Without them the entry cannot be
  // read, but it is still there: damaged only if it is the one chosen.
  const std::span<const unsigned char> extra = take(extra_size);
  if (extra.size() != extra_size) return false;
  const bool size_there = entry.unpacked_size == kMax32;
  const bool compressed_size_there = entry.compressed_size == kMax32;
  const bool offset_there = entry.local_header_offset == kMax32;
  entry.damaged =
      (size_there || compressed_size_there || offset_there) &&
      !read_zip64_extra(extra, {size_there ? &entry.unpacked_size : nullptr,
                                compressed_size_there ? &entry.compressed_size : nullptr,
                                offset_there ? &entry.local_header_offset : nullptr});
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
  failed_ = true;
  if (entry.damaged || (entry.flags & kEncrypted) != 0) return false;
  if (entry.method != kStored && entry.method != kDeflated) return false;
  if (entry.method == kStored && entry.compressed_size != entry.unpacked_size) return false;

  std::array<unsigned char, LocalHeader::kSize> local{};
  if (!within(entry.local_header_offset, LocalHeader::kSize, file_size) ||
      !read_at(descriptor, entry.local_header_offset, local) ||
      LocalHeader::signature(local) != LocalHeader::kSignature ||
      (LocalHeader::flags(local) & kEncrypted) != 0) {
    return false;
  }
  const std::size_t name_size = LocalHeader::name_size(local);
  const std::size_t extra_size = LocalHeader::extra_size(local);
  const std::uint64_t name_offset = entry.local_header_offset + LocalHeader::kSize;
  if (name_size != entry.name.size() || !within(name_offset, name_size, file_size)) return false;
  // The input buffer holds the local header's name first, which is no
  // longer than the directory's.
  input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
      kInputSize, std::max<std::uint64_t>(entry.name.size(), entry.compressed_size))));
  const std::span<unsigned char> name = std::span(input_).first(name_size);
  if (!read_at(descriptor, name_offset, name) ||
      !std::equal(name.begin(), name.end(), entry.name.begin(), entry.name.end(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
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
  compressed_read_ = produced_ = 0;
  crc_ = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
  input_start_ = input_end_ = 0;
  ended_ = false;
  failed_ = descriptor_ < 0;
  if (inflater_ && inflater_->ready) {
    failed_ = failed_ || inflateReset(&inflater_->stream) != Z_OK;
    inflater_->ended = false;
  }
}

bool ZipEntryReader::refill() {
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(input_.size(), entry_.compressed_size - compressed_read_));
  if (size == 0 ||
      !read_at(descriptor_, data_offset_ + compressed_read_, std::span(input_).first(size))) {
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
      failed_ = true;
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
      failed_ = true;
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
    if (inflate_into(std::span(&spare, 1)) != 0 || failed_) return false;
  }
  return true;
}

void ZipEntryReader::finish() {
  const bool stream_ends = entry_.method == kStored || inflate_ends();
  const bool input_used = input_start_ == input_end_ && compressed_read_ == entry_.compressed_size;
  if (!stream_ends || !input_used || crc_ != entry_.crc) {
    failed_ = true;
    return;
  }
  ended_ = true;
}

std::size_t ZipEntryReader::read(std::span<unsigned char> bytes) {
  if (descriptor_ < 0 || ended_ || failed_) return 0;
  // Never more than the directory promises.
  const std::span<unsigned char> out = bytes.first(static_cast<std::size_t>(
      std::min<std::uint64_t>(bytes.size(), entry_.unpacked_size - produced_)));
  std::size_t filled = 0;
  if (entry_.method == kStored) {
    if (read_at(descriptor_, data_offset_ + produced_, out)) {
      filled = out.size();
      compressed_read_ += filled;
    } else {
      failed_ = true;
    }
  } else {
    filled = inflate_into(out);
    // A stream that ends before the size the directory gives is short.
    if (filled < out.size() && !failed_) failed_ = true;
  }
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out.data(), filled));
  produced_ += filled;
  if (!failed_ && produced_ == entry_.unpacked_size) finish();
  return filled;
}

}  // namespace paklist
