// The process, the files and the console of paklist on POSIX hosts.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace paklist {

bool prepare_process() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is taken, which is this one.
      if (::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor) return false;
    }
  }
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

std::optional<FileStatus> file_status(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return FileStatus{FileKind::Folder, 0};
  if (!S_ISREG(status.st_mode) || status.st_size < 0) return FileStatus{FileKind::Other, 0};
  return FileStatus{FileKind::Regular, static_cast<std::uint64_t>(status.st_size)};
}

std::optional<bool> same_file(int a, int b) {
  struct stat first {
  }, second{};
  if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return std::nullopt;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<bool> missing_or_regular(const char* name) {
  struct stat status {};
  if (::stat(name, &status) == 0) return S_ISREG(status.st_mode);
  if (errno == ENOENT) return true;
  return std::nullopt;
}

// prepare_process() has seen to it that standard output is open.
std::optional<bool> is_standard_output(int descriptor) {
  return same_file(descriptor, STDOUT_FILENO);
}

int open_for_reading(const char* name) { return ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY); }

std::ptrdiff_t file_host::read_some(int descriptor, std::span<unsigned char> bytes) {
  return ::read(descriptor, bytes.data(), bytes.size());
}

std::ptrdiff_t file_host::read_some_at(int descriptor, std::uint64_t offset,
                                       std::span<unsigned char> bytes) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  return ::pread(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
}

int file_host::open_text_file(const char* name, bool read_too, file_host::Creation creation) {
  int flags = (read_too ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | O_NOCTTY;
  if (creation != file_host::Creation::FindExisting) flags |= O_CREAT;
  if (creation == file_host::Creation::MakeNew) flags |= O_EXCL;
  return ::open(name, flags, 0666);
}

namespace {

// The call that waits for a write lock of fcntl's kind. Where the host has
// them it is the open file's own lock (an open file description lock), as a
// flock is: no other descriptor of the process drops it as it closes, and on
// NFS, where Linux takes a flock as an fcntl lock of the open file, the
// server sees one owner asking twice, so the second lock never waits for the
// first. A classic fcntl lock is the process's, a second owner there, which
// would wait for the run's own flock for ever. On the BSDs and macOS the two
// kinds are one, a flock the open file's and an fcntl lock the process's, so
// there a run takes flock's alone, which already meets fcntl's and lockf's.
#if defined(F_OFD_SETLKW)
constexpr std::optional<int> kWaitForFcntlLock = F_OFD_SETLKW;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__DragonFly__)
constexpr std::optional<int> kWaitForFcntlLock;
#else
constexpr std::optional<int> kWaitForFcntlLock = F_SETLKW;
#endif

// Makes the call `lock` again while a signal interrupts it. Returns whether
// it locked the file, or was refused by a file system that does not lock
// files, as some network ones, whose files are then written without that
// kind of lock, or, if `unknown_refused`, by a kernel that does not know the
// call; false if it failed otherwise.
template <typename Call>
bool locked_or_refused(Call lock, bool unknown_refused) {
  while (lock() != 0) {
    if (errno == EINTR) continue;
    return errno == ENOLCK || errno == EOPNOTSUPP || (unknown_refused && errno == EINVAL);
  }
  return true;
}

}  // namespace

// Both kinds of lock, so that a run meets every program that takes either:
// other runs and flock(1) take flock's; mail programs take fcntl's or
// lockf's, and wine makes the Windows build's LockFileEx one of fcntl's,
// held by its server. Always flock's first, in every run: two runs never
// hold one each and wait for the other, and a run that waits for another
// waits in flock's queue, holding nothing.
bool lock_file(int descriptor) {
  if (!locked_or_refused([descriptor] { return ::flock(descriptor, LOCK_EX); }, false)) {
    return false;
  }
  if (!kWaitForFcntlLock.has_value()) return true;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the first byte; a length of 0 is to any end
  // A kernel older than open file description locks does not know them.
  const bool unknown_refused = kWaitForFcntlLock != F_SETLKW;
  return locked_or_refused(
      [descriptor, &whole] { return ::fcntl(descriptor, *kWaitForFcntlLock, &whole); },
      unknown_refused);
}

// Closing the file gives the lock back.
void unlock_file(int /*descriptor*/) {}

std::optional<std::size_t> write_some(int descriptor, std::span<const unsigned char> bytes) {
  const std::size_t size = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
  for (;;) {
    const ssize_t wrote = ::write(descriptor, bytes.data(), size);
    if (wrote > 0) return static_cast<std::size_t>(wrote);
    if (wrote < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::optional<bool> may_grow_to(std::uint64_t size) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return std::nullopt;
  return limit.rlim_cur == RLIM_INFINITY || size <= static_cast<std::uint64_t>(limit.rlim_cur);
}

bool flush_to_disk(int descriptor) {
#ifdef __linux__
  // The data and what finds it again; not the times of the file.
  while (::fdatasync(descriptor) != 0) {
#else
  while (::fsync(descriptor) != 0) {
#endif
    if (errno != EINTR) return false;
  }
  return true;
}

int open_folder_of(const char* name) {
  // The folder the name leads to, through any symbolic link.
  const std::unique_ptr<char, decltype(&std::free)> path(::realpath(name, nullptr), &std::free);
  if (!path) return -1;
  const std::string_view resolved(path.get());
  const std::string folder(resolved.substr(0, std::max<std::size_t>(resolved.rfind('/'), 1)));
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 && (errno == EACCES || errno == EPERM)) return kFlushFileSystem;
  return descriptor;
}

bool flush_folder(int folder, int file) {
  if (folder == kFlushFileSystem) {
#ifdef __linux__
    while (::syncfs(file) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
#else
    (void)file;
    ::sync();
    return true;
#endif
  }
  while (::fsync(folder) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot flush a folder says so.
    return errno == EINVAL;
  }
  return true;
}

int duplicate_descriptor(int descriptor) { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }

// Not retried on EINTR: on Linux the descriptor is closed all the same.
bool close_descriptor(int descriptor) { return ::close(descriptor) == 0; }

// A POSIX console takes the bytes of a line as they are.
bool console_host::write_to_windows_console(std::FILE* /*stream*/,
                                            std::initializer_list<std::string_view> /*parts*/) {
  return false;
}

}  // namespace paklist
