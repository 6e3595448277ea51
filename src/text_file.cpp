#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace paklist {
namespace {

constexpr unsigned char kCtrlZ = 0x1A;  // the old end-of-file mark of DOS text files

// Whether `name` is missing or a regular file: only such a text file is
// opened for reading too, to look at its last byte in DOS text mode.
bool missing_or_regular(const char* name) {
  struct stat status {};
  return ::stat(name, &status) != 0 || S_ISREG(status.st_mode);
}

#ifdef _WIN32

int open_descriptor(const char* name, bool read_too) {
  const int access = read_too ? _O_RDWR : _O_WRONLY;
  return _open(name, access | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}

HANDLE handle_of(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

bool is_regular(int descriptor) { return GetFileType(handle_of(descriptor)) == FILE_TYPE_DISK; }

bool same_file(int a, int b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return GetFileInformationByHandle(handle_of(a), &first) != 0 &&
         GetFileInformationByHandle(handle_of(b), &second) != 0 &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// The whole file, however long it grows.
void lock(int descriptor) {
  OVERLAPPED from_start{};
  (void)LockFileEx(handle_of(descriptor), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                   &from_start);
}

// Windows may keep a lock for a while after its file is closed: give it back
// first.
void unlock(int descriptor) {
  OVERLAPPED from_start{};
  (void)UnlockFileEx(handle_of(descriptor), 0, MAXDWORD, MAXDWORD, &from_start);
}

bool cut_end_of_file_mark(int descriptor) {
  const __int64 size = _lseeki64(descriptor, 0, SEEK_END);
  unsigned char last = 0;
  if (size <= 0 || _lseeki64(descriptor, size - 1, SEEK_SET) < 0 ||
      _read(descriptor, &last, 1) != 1 || last != kCtrlZ) {
    return true;
  }
  return _chsize_s(descriptor, size - 1) == 0;
}

std::uint64_t end_of(int descriptor) {
  const __int64 size = _lseeki64(descriptor, 0, SEEK_END);
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

std::FILE* stream_of(int descriptor) { return _fdopen(descriptor, "ab"); }

void close_descriptor(int descriptor) { (void)_close(descriptor); }

#else

int open_descriptor(const char* name, bool read_too) {
  const int access = read_too ? O_RDWR : O_WRONLY;
  return ::open(name, access | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

bool is_regular(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

bool same_file(int a, int b) {
  struct stat first {
  }, second{};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// A file system that refuses locks (some network ones) is written unlocked.
void lock(int descriptor) {
  while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Closing the file gives the lock back.
void unlock(int /*descriptor*/) {}

bool cut_end_of_file_mark(int descriptor) {
  struct stat status {};
  unsigned char last = 0;
  if (::fstat(descriptor, &status) != 0 || status.st_size <= 0 ||
      ::pread(descriptor, &last, 1, status.st_size - 1) != 1 || last != kCtrlZ) {
    return true;
  }
  return ::ftruncate(descriptor, status.st_size - 1) == 0;
}

std::uint64_t end_of(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && status.st_size > 0
             ? static_cast<std::uint64_t>(status.st_size)
             : 0;
}

std::FILE* stream_of(int descriptor) { return ::fdopen(descriptor, "ab"); }

void close_descriptor(int descriptor) { (void)::close(descriptor); }

#endif

}  // namespace

TextFile TextFile::open(const char* name, int reply_descriptor) {
  // In DOS text mode a regular file is also read, for its last byte. Anything
  // else is opened for writing only: a FIFO then waits for its reader.
  const bool read_too = kDosText && missing_or_regular(name);
  int descriptor = open_descriptor(name, read_too);
  if (descriptor >= 0 && read_too && !is_regular(descriptor)) {
    // A device after all: opened as any other build opens it.
    close_descriptor(descriptor);
    descriptor = open_descriptor(name, false);
  }
  if (descriptor < 0) return TextFile(nullptr);
  const bool regular = is_regular(descriptor);
  if (reply_descriptor >= 0 && same_file(descriptor, reply_descriptor)) {
    close_descriptor(descriptor);
    return TextFile(nullptr);
  }
  if (regular) lock(descriptor);
  if (kDosText && regular && !cut_end_of_file_mark(descriptor)) {
    close_descriptor(descriptor);
    return TextFile(nullptr);
  }
  std::FILE* stream = stream_of(descriptor);
  if (stream == nullptr) {
    close_descriptor(descriptor);
    return TextFile(nullptr);
  }
  // The report's writer hands over large pieces itself; a stream buffer would
  // only split each of them in two.
  (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  TextFile text(stream);
  if (regular) text.position_ = end_of(descriptor);
  return text;
}

TextFile::TextFile(std::FILE* stream) : stream_(stream) {}

void TextFile::write(std::span<const unsigned char> bytes) {
  if (!stream_ || write_failed_ || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_.get()) != bytes.size()) {
    write_failed_ = true;
  }
  position_ += bytes.size();
}

bool TextFile::close() {
  if (!stream_) return false;
  const bool written = !write_failed_ && std::ferror(stream_.get()) == 0;
  const int descriptor = fileno(stream_.get());
  if (descriptor >= 0) unlock(descriptor);
  return std::fclose(stream_.release()) == 0 && written;
}

}  // namespace paklist
