// The central directory of a packed reply packet's ZIP archive, read as
// PKWARE's APPNOTE describes it and as the common readers (Info-ZIP's unzip,
// 7-Zip, libarchive's bsdtar, Python's zipfile) read it. An archive that they
// could read as other contents than paklist does is refused as damaged.
//
// The second of the ZIP reader's three rooms. It holds ZipFailure, why a
// reading of the archive stops short; ZipEntry, an entry as the directory
// gives it; ZipDirectory; and zip::all_read(), what a positioned read of the
// file (host.h) means to the reader. It takes the records' layouts and the
// check of a UTF-8 name from zip_records.h; ZipEntryReader
// (zip_entry_reader.h), which reads an entry's data, takes ZipEntry,
// ZipFailure and zip::all_read() from here.
//
// ZipDirectory finds the end record: the last end-record signature in the
// file's last 65,558 bytes, room for the record and 64 KiB of comment or of
// bytes after the archive, that is followed by a whole record (one too near
// the file's end to hold one is no record, as most readers skip it). The
// central directory ends where the end record begins, or where its ZIP64 end
// record does, which must lie just before its locator; it starts its stated
// size before that. If that is not where the directory's stated offset puts
// it, the difference is data before the archive, such as a self-extracting
// stub or an archive it was appended to, and every offset the archive states
// is moved by it. The directory is then the authority for every entry's
// name, flags, method, CRC, sizes and place.
//
// Refused as damaged, as readers would read another archive or none: an end
// record inside the comment of an earlier one that leads to a directory of
// its own, or to an empty one (two archives; an earlier signature whose
// record leads to none, such as a stub's bytes, is no record); a directory
// that, placed where it ends, would start before the file or before its
// stated offset; data before the archive where the stated offset holds a
// second directory, of the size and count the end record gives, or, in a
// ZIP64 archive, where the locator's stated offset holds a ZIP64 end record
// too; a ZIP64 end record that holds more than its fixed fields, or disagrees
// with the end record or with its locator's offset; an end record that says
// it is a later disk than its directory's, a ZIP64 end record or locator that
// names a disk other than the first, or a locator that counts more than one
// disk (the directory's disk number alone does not matter: an archive whose
// directory and entries all read from this file is whole); a directory
// holding other entries than it counts, an extra field that runs past the end
// of an entry's extra fields, or an entry whose sizes or offset are at their
// largest without a ZIP64 extra field that holds them; a name flagged as
// UTF-8 that is not UTF-8.
//
// An entry's name is the one readers give it: the name of its Unicode Path
// extra field (version 1) if that is the first such field, its CRC-32 is the
// stored name's and its name is UTF-8, else the stored name up to its first
// NUL. A Unicode Path name with a NUL in it, which readers take differently,
// makes the directory damaged. Where readers take an entry's Unicode Path
// fields differently, because it has two or more, or one that makes a folder
// of a file (or a file of a folder), the entry also carries the other names
// they give it, so that the message file can be refused where they decide it.
//
// The directory is read from a regular file of known size, open as a
// descriptor, by positioned reads; the descriptor must stay open while it is
// used, and it is never closed here. Every offset and length the archive
// states is checked against the file's size before it is used. No buffer
// grows with a size the archive states: none is larger than the end record's
// search (65,558 bytes), and each is smaller where the file is; an entry's
// names together are no longer than its stored name and extra fields, at most
// 64 KiB each.

#ifndef PAKLIST_ZIP_DIRECTORY_H
#define PAKLIST_ZIP_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host.h"

namespace paklist {

// Why a reading of the archive stopped short.
enum class ZipFailure {
  None,
  // The archive fails a check, or the file ends before what the checks
  // found in it: it has changed since.
  Damaged,
  ReadFailed,  // a read of the file failed
  // An entry, sound as far as it can be read, packed in another method than
  // stored or deflate (zip::other_method_name() names it), which paklist
  // does not unpack.
  OtherMethod,
};

// What the ZIP reader's rooms that read the file share.
namespace zip {

// Whether `read`, what read_fully_at() answered, brought every byte asked
// for. If not, sets `failure` to why: ReadFailed where a read failed, and
// Damaged where the file ended first, though its size said it did not (so
// it has changed); leaves it as it is otherwise.
bool all_read(const ReadAtResult& read, ZipFailure& failure);

}  // namespace zip

// A name that readers give an entry, and whether the entry is then a file:
// not a folder, a symbolic link or another special file.
struct ZipName {
  std::string name;  // the bytes of either name, no character set assumed
  bool regular = false;
};

// One entry of the central directory, as far as paklist looks at it.
struct ZipEntry {
  std::string name;  // as readers take it; the bytes of either name, no character set assumed
  std::string stored_name;  // the directory's bytes, which the local header must repeat
  bool regular = false;     // a file: not a folder, a symbolic link or another special file
  // The other names and kinds that some readers give it, where they take
  // its Unicode Path fields differently; empty where all take `name`.
  std::vector<ZipName> other_names;
  // Its local header lies past the largest offset a file can have: the entry
  // still has its name and kind, but cannot be opened.
  bool damaged = false;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t unpacked_size = 0;
  std::uint64_t local_header_offset = 0;  // in the file: moved by any data before the archive
};

class ZipDirectory {
 public:
  // Finds the end record of the file open as `descriptor`, `file_size`
  // bytes long, the ZIP64 end record where a ZIP64 locator precedes it, and
  // the central directory before them, and checks them as the comment at the
  // top of this file says. Returns false if any is missing or fails a check,
  // which failure() then tells. The descriptor must stay open while this
  // directory is used.
  bool open(int descriptor, std::uint64_t file_size);

  // Whether the file's last bytes describe a directory of at least one
  // entry: an end record (the last signature with a whole record after it)
  // whose directory, where it ends, begins with a central directory header.
  // Set by open(), even where it returns false; a file that does not begin
  // as a ZIP archive is one only if this is true.
  bool found() const { return found_; }

  // The file's last bytes as open() read them, up to kEndRecordSearch of
  // them: fewer where the file ended sooner than its size said, none where
  // it is shorter than an end record or the read failed. Valid until the
  // next call of open() or next(), which reuse their buffer.
  std::span<const unsigned char> last_bytes() const {
    return std::span(buffer_).first(tail_arrived_);
  }

  // Reads the next entry of the central directory into `entry`, which it
  // overwrites. Returns false once the directory's bytes are all read, or if
  // the directory is damaged, which failure() then tells: an entry crosses
  // the directory's end, has a name readers take differently or one flagged
  // as UTF-8 that is not, extra fields that run past their end, or sizes or
  // an offset it does not give; or the entries read are more or fewer than
  // the end record counts (for a 16-bit count, modulo 65,536, as writers
  // leave it wrapped). From then on every call returns false.
  bool next(ZipEntry& entry);

  // Why open() or next() returned false, or None.
  ZipFailure failure() const { return failure_; }
  bool failed() const { return failure_ != ZipFailure::None; }

 private:
  // Copies the `bytes.size()` bytes at `offset` of the file into `bytes`,
  // from the file's last bytes if open() holds them; false, with failure_
  // set, if they cannot be read.
  bool fetch(std::uint64_t offset, std::span<unsigned char> bytes);

  // Views the next `size` bytes of the directory, at most a buffer's worth;
  // empty, and failure_ set, if the directory ends first or a read fails.
  // The view is valid until the next call.
  std::span<const unsigned char> take(std::size_t size);

  // An end record and where it places its directory.
  struct Placement;

  // Reads the end record at `end_offset` of the file into `placed`, with
  // the ZIP64 records a locator before it leads to, and places the directory
  // where they end. Returns false if a read fails, with failure_ set, or if
  // the records place no directory: a locator leads to no ZIP64 end record,
  // or the directory would start before the file.
  bool place_directory(std::uint64_t end_offset, Placement& placed);

  // Whether an end-record signature before the one at `last` of `tail`, the
  // file's last bytes, reaches with its record's comment past the start of
  // that one, and describes a directory of its own: two archives, of which
  // readers take either. True too if a read fails, with failure_ set.
  bool inside_an_earlier_archive(std::span<const unsigned char> tail, std::size_t last);

  // Whether a directory of `entries` entries, as count_mask_ keeps the count,
  // reads as one at `offset` of the file, `size` bytes long. A read that
  // fails sets failure_.
  bool reads_at(std::uint64_t offset, std::uint64_t size, std::uint64_t entries);

  int descriptor_ = -1;
  std::uint64_t base_ = 0;        // the bytes before the archive
  std::uint64_t entries_ = 0;     // as the end record counts them
  std::uint64_t count_mask_ = 0;  // of the bits of the count that it keeps
  std::uint64_t entries_read_ = 0;
  std::uint64_t next_offset_ = 0;  // of the directory's bytes not yet buffered
  std::uint64_t end_offset_ = 0;   // of the directory's end
  // The file's last bytes while open() reads them, then pieces of the
  // directory: never longer than the file.
  std::vector<unsigned char> buffer_;
  std::uint64_t tail_offset_ = 0;  // of the file's last bytes, while open() holds them
  std::size_t tail_arrived_ = 0;   // of them, as last_bytes() hands them out
  std::size_t buffer_start_ = 0;   // the bytes of buffer_ not yet taken
  std::size_t buffer_end_ = 0;
  bool holds_tail_ = false;
  bool found_ = false;
  ZipFailure failure_ = ZipFailure::None;
};

}  // namespace paklist

#endif  // PAKLIST_ZIP_DIRECTORY_H
