// The reply file: the message file of a QWK reply packet, given as it is or
// packed in the reply packet itself (BBSID.REP, a ZIP archive).
//
// ReplyFile tells the two apart by their first bytes, never by their names,
// and hands out the message file's whole 128-byte blocks in file order. A
// packed packet's message file is read to its end and checked before the
// first block is handed out, so a damaged packet is refused before anything
// is converted; it is checked again as it is handed out.

#ifndef PAKLIST_REPLY_FILE_H
#define PAKLIST_REPLY_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "block_walker.h"
#include "host_file.h"

namespace paklist {

class ZipEntryReader;

enum class ReplyStatus {
  Opened,
  CannotOpen,     // missing, not readable, or a folder
  CannotRead,     // a read failed; or the packed packet is damaged, or not a file
  NoMessageFile,  // a packed packet without one clear message file in it
  OutOfMemory,
};

class ReplyFile {
 public:
  ReplyFile();
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  // A reply file still open here is closed unchecked: the run has failed.
  ~ReplyFile();

  // Opens the file `name` and reads its first block, to tell a packed packet
  // from a plain message file. A packed packet must be a regular file: it is
  // read once to find and check its message file and then again to convert
  // it. Its message file is found from the archive's central directory alone,
  // among the entries that are plain files: the one named after the packet
  // (`name` with .MSG for its extension, in any letter case and any folder),
  // or else the only one whose name ends in .MSG. Returns Opened if the
  // blocks can be read; any other status leaves this ReplyFile closed.
  ReplyStatus open(const char* name);

  // As open(name), but of `stream`, open for binary reading at its start,
  // which this ReplyFile takes over. `name` is what the file is called.
  ReplyStatus open(std::FILE* stream, std::string_view name);

  // Reads the next whole blocks of the message file into `blocks`, as many
  // as fit, and returns how many arrived. Fewer arrive only at the end of the
  // message file, where a short piece of less than a block is dropped, or
  // when a read fails; from then on every call returns 0. The blocks are
  // copies: they stay valid until `blocks` is written again.
  std::size_t read(std::span<QwkBlock> blocks);

  // Whether a read failed, or a packed message file turned out damaged or
  // changed since it was checked.
  bool failed() const { return failed_; }

  // The descriptor of the open reply file, or -1 if it has none.
  int descriptor() const;

  // Closes the reply file and returns whether that succeeded.
  [[nodiscard]] bool close();

 private:
  // Finds the message file in the packed packet open as file_, `size` bytes
  // long, checks it, and leaves member_ at its start.
  ReplyStatus open_packed(std::string_view name, std::uint64_t size);

  std::unique_ptr<std::FILE, StreamCloser> file_;
  std::unique_ptr<ZipEntryReader> member_;  // only for a packed packet
  QwkBlock first_block_{};                  // read on opening, to tell what the file is
  bool first_block_due_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace paklist

#endif  // PAKLIST_REPLY_FILE_H
