// What paklist asks the host of its open files: what kind of file one is and
// how long, whether two are one file, and the bytes at a place in one. Each
// answer can fail to come, and a caller must then take the check as failed,
// never as passed.

#ifndef PAKLIST_HOST_FILE_H
#define PAKLIST_HOST_FILE_H

#include <cstdint>
#include <optional>
#include <span>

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

// Reads exactly `bytes.size()` bytes at `offset` of the regular file open as
// `descriptor`; false if a read fails or the file ends first. On POSIX hosts
// the file's position stays where it was.
bool read_at(int descriptor, std::uint64_t offset, std::span<unsigned char> bytes);

}  // namespace paklist

#endif  // PAKLIST_HOST_FILE_H
