// The container of a packed reply packet: a ZIP archive, read as PKWARE's
// APPNOTE describes it.
//
// ZipDirectory walks the central directory at the archive's end, which is
// the authority for every entry's name, flags, method, CRC, sizes and place.
// ZipEntryReader then reads one entry's data, stored or deflated, and checks
// it against that entry. Only the container is read here: zlib inflates and
// computes the CRC-32.
//
// Both read a regular file of known size, open as a descriptor, by
// positioned reads; the descriptor must stay open while they are used, and
// neither closes it. Every offset and length the archive states is checked
// against the file's size before it is used. No buffer grows with a size the
// archive states: none is larger than the end record's search (65,557
// bytes) or a piece of compressed data (64 KiB), and each is smaller where
// the file or the member is.
//
// An archive that different readers could read as different contents is
// refused as damaged: one that spans disks, whose ZIP64 end record disagrees
// with its end record, or whose directory holds other entries than it counts.

#ifndef PAKLIST_ZIP_ARCHIVE_H
#define PAKLIST_ZIP_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace paklist {

// One entry of the central directory, as far as paklist looks at it.
struct ZipEntry {
  std::string name;      // the stored bytes: no character set is assumed
  bool regular = false;  // a file: not a folder, a symbolic link or another special file
  // Its sizes or its local header's offset cannot be read: one is at its
  // largest with no ZIP64 extra field that holds it. The entry still has its
  // name and kind, but cannot be opened.
  bool damaged = false;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t unpacked_size = 0;
  std::uint64_t local_header_offset = 0;
};

class ZipDirectory {
 public:
  // Finds the end record of the archive open as `descriptor`, `file_size`
  // bytes long, within its last 65,557 bytes (the record and a comment of up
  // to 64 KiB), and the ZIP64 end record where a ZIP64 locator precedes the
  // end record. Returns false if there is no end record, if the ZIP64 end
  // record is missing or disagrees with it, if either names a disk other
  // than the first or more than one disk, or if the directory lies outside
  // the file. The descriptor must stay open while this directory is used.
  bool open(int descriptor, std::uint64_t file_size);

  // Reads the next entry of the central directory into `entry`, which it
  // overwrites. Returns false once the directory's bytes are all read, or if
  // the directory is damaged, which failed() then tells: an entry crosses
  // the directory's end, or the entries read are more or fewer than the end
  // record counts (for a 16-bit count, modulo 65,536, as writers leave it
  // wrapped). From then on every call returns false.
  bool next(ZipEntry& entry);

  // Whether the end record or an entry turned out damaged, or a read failed.
  bool failed() const { return failed_; }

 private:
  // Views the next `size` bytes of the directory, at most a buffer's worth;
  // empty, and failed set, if the directory ends first or a read fails. The
  // view is valid until the next call.
  std::span<const unsigned char> take(std::size_t size);

  int descriptor_ = -1;
  std::uint64_t entries_ = 0;     // as the end record counts them
  std::uint64_t count_mask_ = 0;  // of the bits of the count that it keeps
  std::uint64_t entries_read_ = 0;
  std::uint64_t next_offset_ = 0;  // of the directory's bytes not yet buffered
  std::uint64_t end_offset_ = 0;   // of the directory's end
  std::vector<unsigned char> buffer_;
  std::size_t buffer_start_ = 0;  // the bytes of buffer_ not yet taken
  std::size_t buffer_end_ = 0;
  bool failed_ = false;
};

class ZipEntryReader {
 public:
  ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;
  ~ZipEntryReader();

  // Opens the data of `entry`, an entry of the archive open as
  // `descriptor`, which is `file_size` bytes long, at its first byte.
  // Returns false if the entry cannot be read: damaged, encrypted, packed in
  // a method other than stored or deflate, its local header is not where the
  // directory says or names another entry, or its data runs past the file's
  // end. The descriptor must stay open while this reader is used.
  bool open(int descriptor, std::uint64_t file_size, const ZipEntry& entry);

  // Starts again at the data's first byte, as after open().
  void rewind();

  // Reads the next bytes of the unpacked data into `bytes`, as many as fit,
  // and returns how many arrived. Fewer arrive only at the data's end, where
  // its size and CRC-32 have been checked against the directory, or when it
  // turns out damaged or a read fails, which failed() then tells; from then
  // on every call returns 0.
  std::size_t read(std::span<unsigned char> bytes);

  // Whether the data turned out damaged, or a read failed.
  bool failed() const { return failed_; }

 private:
  struct Inflater;

  // Refills the input buffer from the compressed data; false if a read fails.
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
  bool failed_ = false;
};

}  // namespace paklist

#endif  // PAKLIST_ZIP_ARCHIVE_H
