// The data of one entry of a packed reply packet's ZIP archive, stored or
// deflated, as the central directory (zip_directory.h) describes it. Only
// the container is read here: zlib inflates and computes the CRC-32.
//
// The last of the ZIP reader's three rooms: it holds ZipEntryReader alone,
// which ReplyFile uses and no other room takes from. It takes ZipEntry,
// ZipFailure and zip::all_read() from zip_directory.h, and the records'
// layouts and the check of a UTF-8 name from zip_records.h.
//
// ZipEntryReader checks the entry's local header against the directory and
// the data against the entry. Refused as damaged, as readers would read
// other data or none: a local header whose method is not the directory's,
// whose name is not the directory's stored name, or is flagged as UTF-8 and
// is not UTF-8, or whose CRC-32 and sizes are not the directory's, unless a
// data descriptor follows the data (both headers say so: then the directory
// alone decides, as readers take it; one that only the local header gives
// lets those values be 0); data that runs past the file's end; a deflate
// stream that ends before or after the entry's sizes say, or data whose size
// or CRC-32 is not the directory's. An entry packed in another of ZIP's
// methods (bzip2, LZMA...) is checked as far as it can be without unpacking
// it, its local header and the place of its data, and then refused for its
// method alone: a reader that unpacks that method can read it.
//
// The data is read from a regular file of known size, open as a descriptor,
// by positioned reads; the descriptor must stay open while the reader is
// used, and it is never closed here. No buffer grows with a size the archive
// states: the one buffer, which holds the local header's name and extra
// fields and then pieces of the compressed data, is never larger than 64 KiB,
// nor than the largest of those.

#ifndef PAKLIST_ZIP_ENTRY_READER_H
#define PAKLIST_ZIP_ENTRY_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zip_directory.h"

namespace paklist {

class ZipEntryReader {
 public:
  ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;
  ~ZipEntryReader();

  // Opens the data of `entry`, an entry of the archive open as
  // `descriptor`, which is `file_size` bytes long, at its first byte.
  // Returns false if the entry cannot be read, which failure() then tells:
  // Damaged if it is damaged or encrypted, or packed in a method that
  // zip::other_method_name() does not name; if its local header is not where
  // the directory says, names another entry, or disagrees with the
  // directory, as the comment at the top of this file says; or if its data
  // runs past the file's end. OtherMethod if it passes those checks but is
  // packed in another method than stored or deflate. The reader keeps its own
  // copy of `entry`. The descriptor must stay open while this reader is used.
  bool open(int descriptor, std::uint64_t file_size, const ZipEntry& entry);

  // Starts again at the data's first byte, as after open(), if it is open.
  void rewind();

  // Reads the next bytes of the unpacked data into `bytes`, as many as fit,
  // and returns how many arrived. Fewer arrive only at the data's end, where
  // its size and CRC-32 have been checked against the directory, or when it
  // turns out damaged or a read fails, which failure() then tells; from then
  // on every call returns 0.
  std::size_t read(std::span<unsigned char> bytes);

  // Why open() failed or read() stopped short, or None.
  ZipFailure failure() const { return failure_; }
  bool failed() const { return failure_ != ZipFailure::None; }

 private:
  struct Inflater;

  // Refills the input buffer from the compressed data; false, with
  // failure_ set, if a read fails.
  bool refill();
  // Unpacks into `out` as much as it can, never more than `out` holds.
  std::size_t inflate_into(std::span<unsigned char> out);
  // Checks that the deflate stream ends here, exactly at the end of the
  // compressed data.
  bool inflate_ends();
  // Once every byte the directory promises has been handed out: the check
  // of what they are against what it says.
  void finish();

  int descriptor_ = -1;  // -1 until an entry is open
  ZipEntry entry_;
  std::uint64_t data_offset_ = 0;      // of the data's first byte in the file
  std::uint64_t compressed_read_ = 0;  // bytes of the data read from the file so far
  std::uint64_t produced_ = 0;         // unpacked bytes handed out so far
  std::uint32_t crc_ = 0;
  std::unique_ptr<Inflater> inflater_;  // only for deflated data
  std::vector<unsigned char> input_;
  std::size_t input_start_ = 0;  // the bytes of input_ not yet used
  std::size_t input_end_ = 0;
  bool ended_ = false;
  ZipFailure failure_ = ZipFailure::None;
};

}  // namespace paklist

#endif  // PAKLIST_ZIP_ENTRY_READER_H
