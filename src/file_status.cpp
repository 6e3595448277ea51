/*
 * Answers questions about open descriptors from the host's metadata, with one pair of functions
 * for Windows and one for POSIX hosts. An empty optional means that a system query failed, which
 * is distinct from a false or an Other. No state is kept between calls.
 */
#include "file_status.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace paklist {

#ifdef _WIN32

std::optional<FileStatus> file_status(int descriptor) {
  struct _stat64 status {};
  if (_fstat64(descriptor, &status) != 0) return std::nullopt;
  if ((status.st_mode & _S_IFMT) == _S_IFDIR) return FileStatus{FileKind::Folder, 0};
  if ((status.st_mode & _S_IFMT) != _S_IFREG) return FileStatus{FileKind::Other, 0};
  return FileStatus{FileKind::Regular, static_cast<std::uint64_t>(status.st_size)};
}

std::optional<bool> same_file(int a, int b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(a)), &first) == 0 ||
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(b)), &second) == 0) {
    return std::nullopt;
  }
  // A file index identifies a file only within its volume, so the volume must match too.
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

#else

std::optional<FileStatus> file_status(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return FileStatus{FileKind::Folder, 0};
  // A negative size must not reach the cast below, where -1 would become 2^64 - 1.
  if (!S_ISREG(status.st_mode) || status.st_size < 0) return FileStatus{FileKind::Other, 0};
  return FileStatus{FileKind::Regular, static_cast<std::uint64_t>(status.st_size)};
}

std::optional<bool> same_file(int a, int b) {
  struct stat first {
  }, second{};
  if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return std::nullopt;
  // Inode numbers repeat across devices, so both are compared; two hard links to one file count as
  // the same.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

#endif

}  // namespace paklist
