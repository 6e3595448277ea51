// What paklist asks the host of its files: opening the text file for
// appending, locking it, what kind of file one is and how long, whether two
// are one file, the bytes at a place in one, cutting one short and adding a
// byte to its end. Each answer can fail to come, and a caller must then take
// the check as failed, never as passed.

#ifndef PAKLIST_HOST_FILE_H
#define PAKLIST_HOST_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Opens the file `name` for reading only, as it is (no text conversion);
// child processes do not inherit it, and a terminal does not become the
// process's own. Returns the descriptor, or -1.
int open_for_reading(const char* name);

// What a read of read_fully() or read_fully_at() brought.
struct ReadResult {
  std::size_t size = 0;  // the bytes that arrived before the file's end or a failure
  bool failed = false;   // a read failed; else fewer bytes than asked mean the file ended
};

// Reads into `bytes` from the position of `descriptor`, which moves on, until
// they are full or the file ends: a read interrupted by a signal is retried,
// and a short one (a pipe's) is followed by another.
ReadResult read_fully(int descriptor, std::span<unsigned char> bytes);

// As read_fully(), but at `offset` of the regular file open as `descriptor`,
// whose position stays where it was.
ReadResult read_fully_at(int descriptor, std::uint64_t offset, std::span<unsigned char> bytes);

// Reads exactly `bytes.size()` bytes at `offset` of the regular file open as
// `descriptor`, whose position stays where it was; false if a read fails or
// the file ends first.
bool read_at(int descriptor, std::uint64_t offset, std::span<unsigned char> bytes);

// Opens the file `name` for appending, creating it if missing, for reading
// too if `read_too`; child processes do not inherit it, and a terminal does
// not become the process's own. Returns the descriptor, or -1.
int open_for_appending(const char* name, bool read_too);

// Waits for an exclusive lock on the whole of the file open as `descriptor`,
// however long it grows. Returns false if the lock fails for any reason but a
// file system that does not lock (some network ones), whose files are then
// written unlocked. Closing the file, or unlock_file(), gives the lock back.
bool lock_file(int descriptor);

// Gives back the lock of lock_file(). Windows may keep a lock for a while
// after its file is closed, so a locked file is unlocked before it is closed.
void unlock_file(int descriptor);

// Cuts the file open as `descriptor` to `size` bytes; false if that fails.
// Async-signal-safe on POSIX hosts.
bool truncate_file(int descriptor, std::uint64_t size);

// Appends `byte` to the file open as `descriptor`, which was opened for
// appending; false if the write fails. Async-signal-safe on POSIX hosts.
bool append_byte(int descriptor, unsigned char byte);

// Whether this process may make a file `size` bytes long: false only past a
// limit of a file's size (RLIMIT_FSIZE on POSIX hosts), as a shell's
// `ulimit -f` sets it.
bool may_grow_to(std::uint64_t size);

// Closes a stream unchecked, as the deleter of a std::unique_ptr: for a
// stream that a run that failed leaves open.
struct StreamCloser {
  void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};

// A stream over `descriptor`, open for appending bytes as they are, which
// closes the descriptor when it is closed; null if it cannot be made.
std::FILE* append_stream(int descriptor);

// A second descriptor of the file open as `descriptor`, sharing its lock;
// -1 if it cannot be made.
int duplicate_descriptor(int descriptor);

// Closes `descriptor`; false if the close reports a failure, such as a write
// that failed only now.
bool close_descriptor(int descriptor);

}  // namespace paklist

#endif  // PAKLIST_HOST_FILE_H
