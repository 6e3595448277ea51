// What paklist asks the host of its files: opening the text file for
// appending, locking it, what kind of file one is and how long, whether two
// are one file, the bytes at a place in one, writing to one and putting it,
// and a new file's folder, on stable storage. Each answer can fail to come, and a caller must then
// take the check as failed, never as passed.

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

// Whether the file open as `descriptor` is the process's standard output,
// however either was named; a standard output that is not open is no file.
// Nothing if it cannot be told on a POSIX host; Windows, where a handle or a
// file system may not tell a file's identity, then answers no.
std::optional<bool> is_standard_output(int descriptor);

// Opens the file `name` for reading only, as it is (no text conversion);
// child processes do not inherit it, and a terminal does not become the
// process's own. Returns the descriptor, or -1.
int open_for_reading(const char* name);

// What a read of read_fully() brought.
struct ReadResult {
  std::size_t size = 0;  // the bytes that arrived before the file's end or a failure
  bool failed = false;   // a read failed; else fewer bytes than asked mean the file ended
};

// Reads into `bytes` from the position of `descriptor`, which moves on, until
// they are full or the file ends: a read interrupted by a signal is retried,
// and a short one (a pipe's) is followed by another.
ReadResult read_fully(int descriptor, std::span<unsigned char> bytes);

// What read_fully_at() answers.
enum class ReadAt {
  Read,       // every byte asked for arrived
  FileEnded,  // the file ends before the last of them
  Failed,     // a read failed
};

// Reads `bytes.size()` bytes at `offset` of the regular file open as
// `descriptor`, whose position stays where it was, into `bytes`, until they
// are full or the file ends: a read interrupted by a signal is retried, and
// a short one is followed by another. If `arrived` is given, it is set to
// the first bytes of `bytes` that hold what the file holds there: all of
// them for Read, those before the file's end for FileEnded (perhaps none),
// none for Failed. Past those, `bytes` may hold anything.
ReadAt read_fully_at(int descriptor, std::uint64_t offset, std::span<unsigned char> bytes,
                     std::span<unsigned char>* arrived = nullptr);

// Opens the file `name` for appending, creating it if missing, for reading
// too if `read_too`; child processes do not inherit it, and a terminal does
// not become the process's own. `created` tells whether this call made the
// file. Returns the descriptor, or -1.
int open_for_appending(const char* name, bool read_too, bool& created);

// Waits for an exclusive lock on the whole of the file open as `descriptor`,
// however long it grows, so that a program that locks it either way waits:
// on POSIX hosts a flock and then an fcntl write lock, on Windows a range
// lock. Returns false if a lock fails for any reason but a file system that
// does not lock (some network ones), which leaves the file without that
// lock. Closing the file, or unlock_file(), gives the locks back.
bool lock_file(int descriptor);

// Gives back the lock of lock_file(). Windows may keep a lock for a while
// after its file is closed, so a locked file is unlocked before it is closed.
void unlock_file(int descriptor);

// Writes from the start of `bytes` to the file open as `descriptor`, in one
// call of the system's, retried if a signal interrupts it before it writes.
// Returns how many bytes the system accepted, at least one, or nothing if
// the write failed.
std::optional<std::size_t> write_some(int descriptor, std::span<const unsigned char> bytes);

// Whether this process may make a file `size` bytes long: false only past a
// limit of a file's size (RLIMIT_FSIZE on POSIX hosts), as a shell's
// `ulimit -f` sets it; nothing if that cannot be told.
std::optional<bool> may_grow_to(std::uint64_t size);

// Has the system put what was written to the regular file open as
// `descriptor` on stable storage; false if that fails.
bool flush_to_disk(int descriptor);

// Opens the folder that holds the file `name`, which exists, for
// flush_folder(): on POSIX hosts, where a new file's name reaches the disk
// only with its folder. Returns the descriptor; -1 if it cannot be opened;
// kNoFolderToFlush where the host keeps names on its own (Windows); or
// kFlushFileSystem where the folder may be written but not read, as a
// drop folder is, so that flush_folder() puts the whole file system that
// holds the file on stable storage instead.
inline constexpr int kNoFolderToFlush = -2;
inline constexpr int kFlushFileSystem = -3;
int open_folder_of(const char* name);

// Has the system put the folder `folder` (from open_folder_of()) that holds
// the file open as `file` on stable storage; false if that fails, but where
// the file system cannot flush a folder at all.
bool flush_folder(int folder, int file);

// A second descriptor of the file open as `descriptor`, sharing its lock;
// -1 if it cannot be made.
int duplicate_descriptor(int descriptor);

// Closes `descriptor`; false if the close reports a failure, such as a write
// that failed only now.
bool close_descriptor(int descriptor);

}  // namespace paklist

#endif  // PAKLIST_HOST_FILE_H
