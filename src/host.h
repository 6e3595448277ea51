// Everything paklist asks of the system it runs on: the process made ready
// for a run; its files opened, locked, looked at, read, written, put on
// stable storage and closed; a line written to a Windows console; and the
// interrupts that a run answers by taking its report back.
//
// Each host defines these in its own two sources: host_posix.cpp or
// host_windows.cpp for the process, the files and the console, and
// interrupts_posix.cpp or interrupts_windows.cpp for the interrupts and the
// calls that take a report back. Only those four include a system header.
// The calls that both hosts make the same way, each from one call of the
// host's own (file_host below), are host.cpp's. A call that one host does
// not need is declared here all the same, and that host defines it plainly.
//
// Each answer can fail to come, and a caller must then take the check as
// failed, never as passed.

#ifndef PAKLIST_HOST_H
#define PAKLIST_HOST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace paklist {

// ---- The process

// Readies the process for a run, before anything is opened: a standard
// descriptor that is closed is opened on /dev/null, so that no file opened
// later takes its place and receives console lines; a write to a pipe whose
// reader has gone, or past the limit of a file's size, fails instead of
// ending the process. Returns false if a descriptor stays closed, as nothing
// may be opened then. Windows starts a program with its standard streams,
// and has neither SIGPIPE nor SIGXFSZ: there it does nothing.
bool prepare_process();

// ---- Files, by their descriptors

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

// Whether the file `name`, through any symbolic link, is a regular file or
// is missing (true) or is another kind of file (false); nothing if it cannot
// be told.
std::optional<bool> missing_or_regular(const char* name);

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
// process's own. Returns the descriptor, or -1 with errno set (ENOMEM out of
// memory).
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

// What a read of read_fully_at() brought.
struct ReadAtResult {
  ReadAt answer = ReadAt::Failed;
  // The first bytes of the caller's `bytes` that hold what the file holds
  // there: all of them for Read, those before the file's end for FileEnded
  // (perhaps none, and always fewer than asked for), none for Failed. Valid
  // as long as `bytes` is; past them, `bytes` may hold anything.
  std::span<unsigned char> arrived;
};

// Reads `bytes.size()` bytes at `offset` of the regular file open as
// `descriptor`, whose position stays where it was, into `bytes`, until they
// are full or the file ends: a read interrupted by a signal is retried, and
// a short one is followed by another. It changes only `bytes`, and errno.
ReadAtResult read_fully_at(int descriptor, std::uint64_t offset, std::span<unsigned char> bytes);

// What open_for_appending() answers.
struct AppendingFile {
  int descriptor = -1;   // the file, open; -1 if the open failed
  bool created = false;  // whether this call made the file: never for -1
};

// Opens the file `name` for appending, creating it if missing, for reading
// too if `read_too`; child processes do not inherit it, and a terminal does
// not become the process's own.
AppendingFile open_for_appending(const char* name, bool read_too);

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
// only with its folder. Returns the descriptor; -1 with errno set (ENOMEM
// out of memory) if it cannot be opened; kNoFolderToFlush where the host
// keeps names on its own (Windows); or kFlushFileSystem where the folder may
// be written but not read, as a drop folder is, so that flush_folder() puts
// the whole file system that holds the file on stable storage instead.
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

// ---- The console, for console.cpp

namespace console_host {

// Writes `parts` as one line to `stream` if it is a Windows console, as
// UTF-16 from UTF-8, each line feed as CR LF. Returns false, having written
// nothing, if `stream` is no Windows console: always on POSIX hosts, whose
// consoles take the bytes of a line as they are.
bool write_to_windows_console(std::FILE* stream, std::initializer_list<std::string_view> parts);

}  // namespace console_host

// ---- Interrupts
//
// The signals and console events that append_guard.h names, which take a
// guarded report back. Each call that an interrupt's handler makes is
// async-signal-safe on POSIX hosts, and on Windows takes no lock of the C
// runtime's.

// While an InterruptHold lives, interrupts wait; one that arrived meanwhile
// is acted on when the last hold ends. The main flow holds them while it
// changes the text file or what the guard knows of it, so that an interrupt
// never sees either half done. Holds nest, on the main thread only.
class InterruptHold {
 public:
  InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold();
};

// Sets the handler of the console's events on Windows, once at the start of
// a run, before any report is begun: one that comes with nothing guarded
// then ends the process at once, with the status Windows' own handler would
// give, from a thread that holds no lock of the C runtime's. POSIX hosts
// have none: there a signal keeps its own action until a report is begun.
void set_console_handler();

// Takes back what is guarded, and says so on standard error if it cannot;
// the guard ends. The one call that a host makes up into paklist, from an
// interrupt's handler: declared here, as the handler that makes it is the
// host's, and defined in append_guard.cpp, which owns what is guarded.
void take_back_and_say();

// The calls of the append guard alone.
namespace guard_host {

// A guarded file as the host's own calls take it: a descriptor on POSIX
// hosts, a handle on Windows.
using File = std::intptr_t;
inline constexpr File kNoFile = -1;

// The main flow only.
File file_of(int descriptor);

// The guarded file's length; nothing if it cannot be told.
std::optional<std::uint64_t> size_of(File file);
// Cuts the file to `size` bytes; false if that fails.
bool cut(File file, std::uint64_t size);
// Appends `byte` at the file's end; false if that fails.
bool append(File file, unsigned char byte);
// Has the system put what was written to the file on stable storage; false
// if that fails.
bool flush(File file);
// Writes `text` to standard error, as much of it as goes, as a console line
// goes (console.h) but with no allocation and no lock: on Windows each line
// feed as CR LF, and to a console as UTF-16.
void write_error(std::string_view text);

// Has interrupts take back what is guarded, from now on, keeping what the
// process started with ignored or blocked: begin() of the guard.
void handle_interrupts();
// Puts the interrupts' actions back as they were before handle_interrupts().
void restore_interrupts();
// Whether an interrupt waits for the holds to end, to end the process.
bool interrupt_waiting();
// For a run whose report was taken back as an interrupt waited: the
// interrupt ends the process, as it would have unguarded.
[[noreturn]] void end_by_interrupt();
// From now until the process ends, interrupts wait and are then dropped
// (AppendGuard::hold_interrupts_until_exit()). Call it under an
// InterruptHold: on POSIX hosts it keeps that hold's signals blocked for
// good; on Windows the gate then ignores them.
void hold_until_exit();

}  // namespace guard_host

// ---- What each host defines for host.cpp

namespace file_host {

// One read of the system's into `bytes` from the position of `descriptor`,
// which moves on. Returns how many bytes arrived, 0 at the file's end, or
// less with errno set if the read failed (EINTR if a signal interrupted it).
std::ptrdiff_t read_some(int descriptor, std::span<unsigned char> bytes);

// As read_some(), but at `offset` of the regular file open as `descriptor`,
// whose position stays where it was; an offset past the largest that a file
// can have on the host is the file's end.
std::ptrdiff_t read_some_at(int descriptor, std::uint64_t offset, std::span<unsigned char> bytes);

// How an open of the text file treats a file of that name.
enum class Creation {
  MakeNew,       // it must not be there yet, and is made
  FindExisting,  // it must be there
  MakeOrFind,    // either
};

// Opens `name` for appending, for reading too if `read_too`, as
// open_for_appending() says, and as `creation` says; -1 with errno set if
// that fails (EEXIST for a file that must not be there, ENOENT for one
// missing).
int open_text_file(const char* name, bool read_too, Creation creation);

}  // namespace file_host

}  // namespace paklist

#endif  // PAKLIST_HOST_H
