#include "zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "host_file.h"

namespace paklist {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxField = 0xFFFF;  // a name, an extra field or a comment
// The end record is within this many bytes of the file's end.
constexpr std::size_t kEndSearch = kEndSize + kMaxField;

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

std::uint16_t u16(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
std::uint32_t u32(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) | static_cast<std::uint32_t>(u16(bytes, at + 2))
                                                          << 16;
}
std::uint64_t u64(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::uint64_t>(u32(bytes, at)) | static_cast<std::uint64_t>(u32(bytes, at + 4))
                                                          << 32;
}

// Whether `length` bytes at `offset` lie within `size`, without overflow.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The bytes at `offset` of the archive open as `file`.
bool read_at(std::FILE* file, std::uint64_t offset, std::span<unsigned char> bytes) {
  return paklist::read_at(fileno(file), offset, bytes);
}

// Where the end record starts among the last bytes of the file, `tail`: the
// last one whose comment reaches exactly to the file's end, else the last
// whose comment fits in the file (something may follow it), else the last
// (its comment cut short).
std::optional<std::size_t> find_end_record(std::span<const unsigned char> tail) {
  std::optional<std::size_t> fits, last;
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (u32(tail, at) != kEndSignature) continue;
    const std::size_t end = at + kEndSize + u16(tail, at + 20);
    if (end == tail.size()) return at;
    if (end < tail.size() && !fits) fits = at;
    if (!last) last = at;
  }
  return fits ? fits : last;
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

}  // namespace

bool begins_as_zip_archive(std::span<const unsigned char> first_bytes) {
  if (first_bytes.size() < 4) return false;
  const std::uint32_t signature = u32(first_bytes, 0);
  return signature == kLocalHeaderSignature || signature == kEndSignature;
}

bool ZipDirectory::open(std::FILE* file, std::uint64_t file_size) {
  file_ = file;
  entries_left_ = 0;
  buffer_start_ = buffer_end_ = 0;
  failed_ = true;  // until the end record is read
  if (file_size < kEndSize) return false;
  // The buffer holds the file's last bytes first, and later pieces of the
  // directory, none of which can be longer than the file.
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSearch)));
  const std::uint64_t tail_offset = file_size - buffer_.size();
  const std::span<unsigned char> tail(buffer_);
  if (!read_at(file, tail_offset, tail)) return false;
  const std::optional<std::size_t> at = find_end_record(tail);
  if (!at) return false;
  const std::span<const unsigned char> end = tail.subspan(*at, kEndSize);
  std::uint64_t entries = u16(end, 10);
  std::uint64_t size = u32(end, 12);
  std::uint64_t offset = u32(end, 16);
  // The directory lies before the records that describe it.
  std::uint64_t records_offset = tail_offset + *at;

  // A field at its largest says that the ZIP64 end record holds it; its
  // locator comes just before the end record.
  if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
    std::array<unsigned char, kZip64LocatorSize> locator{};
    if (records_offset >= kZip64LocatorSize &&
        read_at(file, records_offset - kZip64LocatorSize, locator) &&
        u32(locator, 0) == kZip64LocatorSignature) {
      const std::uint64_t zip64_offset = u64(locator, 8);
      std::array<unsigned char, kZip64EndSize> zip64_end{};
      if (!within(zip64_offset, kZip64EndSize, records_offset - kZip64LocatorSize) ||
          !read_at(file, zip64_offset, zip64_end) || u32(zip64_end, 0) != kZip64EndSignature) {
        return false;
      }
      entries = u64(zip64_end, 32);
      size = u64(zip64_end, 40);
      offset = u64(zip64_end, 48);
      records_offset = zip64_offset;
    }
  }
  if (!within(offset, size, records_offset)) return false;
  entries_left_ = entries;
  next_offset_ = offset;
  end_offset_ = offset + size;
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
    if (!read_at(file_, next_offset_, std::span(buffer_).subspan(buffer_end_, more))) {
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
  if (failed_ || entries_left_ == 0) return false;
  --entries_left_;
  const std::span<const unsigned char> fixed = take(kEntrySize);
  if (fixed.empty()) return false;
  if (u32(fixed, 0) != kEntrySignature) {
    failed_ = true;
    return false;
  }
  const std::uint16_t made_by = u16(fixed, 4);
  entry.flags = u16(fixed, 8);
  entry.method = u16(fixed, 10);
  entry.crc = u32(fixed, 16);
  entry.compressed_size = u32(fixed, 20);
  entry.size = u32(fixed, 24);
  const std::size_t name_size = u16(fixed, 28);
  const std::size_t extra_size = u16(fixed, 30);
  const std::size_t comment_size = u16(fixed, 32);
  const std::uint32_t attributes = u32(fixed, 38);
  entry.local_header_offset = u32(fixed, 42);

  const std::span<const unsigned char> name = take(name_size);
  if (name.size() != name_size) return false;
  entry.name.assign(name.begin(), name.end());
  entry.regular = is_regular(entry.name, made_by, attributes);

  // The ZIP64 extra field holds, in this order, each size and the offset
  // whose own field is at its largest.
  const std::span<const unsigned char> extra = take(extra_size);
  if (extra.size() != extra_size) return false;
  const bool size_there = entry.size == 0xFFFFFFFF;
  const bool compressed_size_there = entry.compressed_size == 0xFFFFFFFF;
  const bool offset_there = entry.local_header_offset == 0xFFFFFFFF;
  if (size_there || compressed_size_there || offset_there) {
    bool found = false;
    for (std::size_t at = 0; at + 4 <= extra.size() && !found;) {
      const std::size_t field_size = u16(extra, at + 2);
      if (at + 4 + field_size > extra.size()) break;
      if (u16(extra, at) == kZip64ExtraId) {
        const std::span<const unsigned char> field = extra.subspan(at + 4, field_size);
        std::size_t from = 0;
        found = true;
        for (std::uint64_t* value : {size_there ? &entry.size : nullptr,
                                     compressed_size_there ? &entry.compressed_size : nullptr,
                                     offset_there ? &entry.local_header_offset : nullptr}) {
          if (value == nullptr) continue;
          if (from + 8 > field.size()) {
            found = false;
            break;
          }
          *value = u64(field, from);
          from += 8;
        }
      }
      at += 4 + field_size;
    }
    if (!found) {
      failed_ = true;
      return false;
    }
  }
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

bool ZipEntryReader::open(std::FILE* file, std::uint64_t file_size, const ZipEntry& entry) {
  file_ = nullptr;
  failed_ = true;
  if ((entry.flags & kEncrypted) != 0) return false;
  if (entry.method != kStored && entry.method != kDeflated) return false;
  if (entry.method == kStored && entry.compressed_size != entry.size) return false;

  std::array<unsigned char, kLocalHeaderSize> local{};
  if (!within(entry.local_header_offset, kLocalHeaderSize, file_size) ||
      !read_at(file, entry.local_header_offset, local) || u32(local, 0) != kLocalHeaderSignature ||
      (u16(local, 6) & kEncrypted) != 0) {
    return false;
  }
  const std::size_t name_size = u16(local, 26);
  const std::size_t extra_size = u16(local, 28);
  const std::uint64_t name_offset = entry.local_header_offset + kLocalHeaderSize;
  input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
      kInputSize, std::max<std::uint64_t>(entry.name.size(), entry.compressed_size))));
  const std::span<unsigned char> name(input_.data(), name_size);
  if (name_size != entry.name.size() || !within(name_offset, name_size, file_size) ||
      !read_at(file, name_offset, name) ||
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
  file_ = file;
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
  failed_ = file_ == nullptr;
  if (inflater_ && inflater_->ready) {
    failed_ = failed_ || inflateReset(&inflater_->stream) != Z_OK;
    inflater_->ended = false;
  }
}

bool ZipEntryReader::refill() {
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(input_.size(), entry_.compressed_size - compressed_read_));
  if (size == 0 ||
      !read_at(file_, data_offset_ + compressed_read_, std::span(input_).first(size))) {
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
  if (file_ == nullptr || ended_ || failed_) return 0;
  // Never more than the directory promises.
  const std::span<unsigned char> out = bytes.first(
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), entry_.size - produced_)));
  std::size_t filled = 0;
  if (entry_.method == kStored) {
    if (read_at(file_, data_offset_ + produced_, out)) {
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
  if (!failed_ && produced_ == entry_.size) finish();
  return filled;
}

}  // namespace paklist
