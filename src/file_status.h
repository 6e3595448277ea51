// What paklist asks the host of an open file: what kind of file it is, how
// long, and whether two open files are one. Each answer can fail to come, and
// a caller must then treat the check as failed, never as passed.

#ifndef PAKLIST_FILE_STATUS_H
#define PAKLIST_FILE_STATUS_H

#include <cstdint>
#include <optional>

namespace paklist {

enum class FileKind {
  Regular,
  Folder,
  Other,  // a device, a FIFO, a socket or a terminal
};

struct FileStatus {
  FileKind kind;
  std::uint64_t size;  // of a regular file; 0 for any other
};

// The status of the file open as `descriptor`, or nothing if it cannot be
// told.
std::optional<FileStatus> file_status(int descriptor);

// Whether the files open as `a` and `b` are one file, or nothing if it
// cannot be told.
std::optional<bool> same_file(int a, int b);

}  // namespace paklist

#endif  // PAKLIST_FILE_STATUS_H
