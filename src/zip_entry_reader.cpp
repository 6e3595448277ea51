#include "zip_entry_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "host.h"
#include "zip_records.h"

namespace paklist {

using namespace zip;  // the records' layouts, and what the ZIP rooms share

namespace {

// Compressed data is read in pieces of this size.
constexpr std::size_t kInputSize = std::size_t{1} << 16;
static_assert(kInputSize >= kMaxField,
              "a local header's name or extra fields fit the input buffer");

}  // namespace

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
  const bool other_method = entry.method != kStored && entry.method != kDeflated;
  if (other_method && other_method_name(entry.method).empty()) return false;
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
  // Sound as far as it can be read without unpacking it.
  if (other_method) {
    failure_ = ZipFailure::OtherMethod;
    return false;
  }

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
