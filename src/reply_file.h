// The reply file: the message file of a QWK reply packet, given as it is or
// packed in the reply packet itself (BBSID.REP, a ZIP archive).
//
// ReplyFile tells the two apart by their bytes, never by their names: a file
// whose first block is a packet header is a message file, whatever its other
// bytes hold, even a ZIP archive after it. Else a file that begins as a ZIP
// archive is one, and so is a regular file whose last bytes describe a
// central directory (one with data before the archive, such as a
// self-extracting packet). A file that is none of these is refused where it
// shows a sign of a ZIP archive that cannot be read or of another archiver
// (packet_kind.h); otherwise it is a message file. A pipe or a device is
// read only once, so its first bytes alone decide. ReplyFile hands out the
// message file's whole 128-byte blocks in file order. A packed packet's
// message file is read to its end and checked before the first block is
// handed out, so a damaged packet is refused before anything is converted;
// it is checked again as it is handed out.

#ifndef PAKLIST_REPLY_FILE_H
#define PAKLIST_REPLY_FILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "block_walker.h"
#include "packet_kind.h"

namespace paklist {

class ZipDirectory;
class ZipEntryReader;

// The blocks that can hold what tells a file's kind (packet_kind.h).
inline constexpr std::size_t kLeadBlocks = (kSignatureReach + kBlockSize - 1) / kBlockSize;

enum class ReplyStatus {
  Opened,
  CannotOpen,      // missing, not readable, or a folder
  CannotRead,      // a read failed
  Damaged,         // a packed packet whose archive or message file fails a check
  NotRegularFile,  // a packed packet that is no regular file: a pipe or a device
  NoMessageFile,   // a packed packet without one clear message file in it
  // packed by an archiver other than ZIP, or its message file in a method
  // of ZIP's that paklist does not unpack: archiver() names it
  PackedByOtherArchiver,
  OutOfMemory,
};

class ReplyFile {
 public:
  ReplyFile();
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  // A reply file still open here is closed unchecked: the run has failed.
  ~ReplyFile();

  // Opens the file `name` and reads its first block (and, if that is no
  // packet header, the three after it) and, for a regular file that begins
  // with neither a packet header nor a ZIP archive, its last bytes, to tell a
  // packed packet from a plain message file and both from what is neither,
  // as the comment at the top of this file says. A packed packet must be a
  // regular file: it is read once to find and check its message file and
  // then again to convert it. Its message file is found from the archive's
  // central directory alone, among the entries that are plain files: the one
  // named after the packet (`name` with .MSG for its extension, in any
  // letter case and any folder), or else the only one whose name ends in
  // .MSG; a packet in which entries that readers name differently decide
  // which one that is, or whether there is one, is damaged. A message file
  // packed in another method than stored or deflate, in an archive sound as
  // far as it can be read, is refused as PackedByOtherArchiver, archiver()
  // naming the method. A file under one block is a packed packet only if it
  // begins as a ZIP archive, and else a message file. Returns Opened if the
  // blocks can be read; any other status leaves this ReplyFile closed.
  ReplyStatus open(const char* name);

  // As open(name), but of the file open for reading as `descriptor`, at its
  // start, which this ReplyFile takes over: it is closed at once unless this
  // returns Opened. `name` is what the file is called.
  ReplyStatus open(int descriptor, std::string_view name);

  // Whether the open reply file is a packed packet.
  bool packed() const { return member_ != nullptr; }

  // The archiver, or the ZIP method, that packed a reply file open()
  // refused as PackedByOtherArchiver, as messages name it ("7-Zip",
  // "bzip2"); empty otherwise. It stays valid for the whole run.
  std::string_view archiver() const { return archiver_; }

  // Reads the next whole blocks of the message file into `blocks`, as many
  // as fit, and returns how many arrived. Fewer arrive only at the end of the
  // message file, where a short piece of less than a block is dropped, or
  // when a read fails or a packed message file turns out damaged, which
  // failure() then tells; from then on every call returns 0. The blocks are
  // copies: they stay valid until `blocks` is written again.
  std::size_t read(std::span<QwkBlock> blocks);

  // Why read() stopped short, as open() tells a failure: CannotRead where a
  // read failed, Damaged where a packed message file failed its check (it
  // changed since it was checked); Opened while it has not.
  ReplyStatus failure() const { return failure_; }
  bool failed() const { return failure_ != ReplyStatus::Opened; }

  // The descriptor of the open reply file, or -1 if it has none.
  int descriptor() const { return descriptor_; }

  // Closes the reply file and returns whether that succeeded.
  [[nodiscard]] bool close();

 private:
  // Finds the message file in the packed packet open as descriptor_, `size`
  // bytes long, whose `directory` is open, checks it, and leaves member_ at
  // its start.
  ReplyStatus open_packed(ZipDirectory& directory, std::string_view name, std::uint64_t size);

  // Closes the descriptor unchecked and forgets the member.
  void reset();

  int descriptor_ = -1;
  std::unique_ptr<ZipEntryReader> member_;  // only for a packed packet
  // The first blocks, read on opening to tell what the file is, and for a
  // message file handed out first.
  std::array<QwkBlock, kLeadBlocks> lead_{};
  std::size_t lead_blocks_ = 0;  // whole blocks of lead_ to hand out
  std::size_t lead_next_ = 0;    // the next of them
  bool ended_ = false;           // nothing is left to read past lead_
  std::string_view archiver_;
  ReplyStatus failure_ = ReplyStatus::Opened;
};

}  // namespace paklist

#endif  // PAKLIST_REPLY_FILE_H
