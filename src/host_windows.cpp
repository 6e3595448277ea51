// The process, the files and the console of paklist on Windows: the files
// through the C runtime's descriptors and the handles beneath them.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "host.h"

namespace paklist {
namespace {
HANDLE handle_of(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }
}  // namespace

// Windows starts a program with its standard streams, and has neither
// SIGPIPE nor SIGXFSZ.
bool prepare_process() { return true; }

// A file on a disk is a regular file or a folder; the C library takes some
// devices for regular files, but Windows tells them apart.
std::optional<FileStatus> file_status(int descriptor) {
  const HANDLE handle = handle_of(descriptor);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return std::nullopt;
  if (type != FILE_TYPE_DISK) return FileStatus{FileKind::Other, 0};
  struct _stat64 status {};
  if (_fstat64(descriptor, &status) != 0) return std::nullopt;
  if ((status.st_mode & _S_IFMT) == _S_IFDIR) return FileStatus{FileKind::Folder, 0};
  if (status.st_size < 0) return std::nullopt;
  return FileStatus{FileKind::Regular, static_cast<std::uint64_t>(status.st_size)};
}

// Only files on a disk have an identity to compare; a device is no file on
// a disk, so never one of them.
std::optional<bool> same_file(int a, int b) {
  const std::optional<FileStatus> first_status = file_status(a);
  const std::optional<FileStatus> second_status = file_status(b);
  if (!first_status || !second_status) return std::nullopt;
  if (first_status->kind == FileKind::Other || second_status->kind == FileKind::Other) return false;
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (GetFileInformationByHandle(handle_of(a), &first) == 0 ||
      GetFileInformationByHandle(handle_of(b), &second) == 0) {
    return std::nullopt;
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::optional<bool> missing_or_regular(const char* name) {
  struct _stat64 status {};
  if (_stat64(name, &status) == 0) return (status.st_mode & _S_IFMT) == _S_IFREG;
  if (errno == ENOENT) return true;
  return std::nullopt;
}

int open_for_reading(const char* name) { return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

std::ptrdiff_t file_host::read_some(int descriptor, std::span<unsigned char> bytes) {
  return _read(descriptor, bytes.data(),
               static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30)));
}

// Windows reads at a place by moving the position there, so it is put back.
std::ptrdiff_t file_host::read_some_at(int descriptor, std::uint64_t offset,
                                       std::span<unsigned char> bytes) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) return 0;
  const __int64 position = _telli64(descriptor);
  if (position < 0 || _lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  const std::ptrdiff_t got = read_some(descriptor, bytes);
  if (_lseeki64(descriptor, position, SEEK_SET) < 0) return -1;
  return got;
}

// A file is told by its volume and its id there. A program started without
// a console may have no standard output; and where the two cannot be told,
// as on a file system without ids, the answer is no, as refusing every run
// whose output goes to a file there would cost more than the check saves.
// Wine gives a standard handle made from a descriptor of its host the file's
// id but no volume (0), which then matches any.
std::optional<bool> is_standard_output(int descriptor) {
  const auto output = handle_of(1);
  const HANDLE file = handle_of(descriptor);
  if (output == INVALID_HANDLE_VALUE || output == reinterpret_cast<HANDLE>(-2) ||
      GetFileType(output) != FILE_TYPE_DISK || GetFileType(file) != FILE_TYPE_DISK) {
    return false;
  }
  FILE_ID_INFO output_id{}, file_id{};
  if (GetFileInformationByHandleEx(output, FileIdInfo, &output_id, sizeof output_id) == 0 ||
      GetFileInformationByHandleEx(file, FileIdInfo, &file_id, sizeof file_id) == 0) {
    return false;
  }
  const bool same_volume = output_id.VolumeSerialNumber == file_id.VolumeSerialNumber ||
                           output_id.VolumeSerialNumber == 0;
  return same_volume && std::memcmp(&output_id.FileId, &file_id.FileId, sizeof file_id.FileId) == 0;
}

int file_host::open_text_file(const char* name, bool read_too, file_host::Creation creation) {
  int flags = (read_too ? _O_RDWR : _O_WRONLY) | _O_APPEND | _O_BINARY | _O_NOINHERIT;
  if (creation != file_host::Creation::FindExisting) flags |= _O_CREAT;
  if (creation == file_host::Creation::MakeNew) flags |= _O_EXCL;
  return _open(name, flags, _S_IREAD | _S_IWRITE);
}

// The whole range, from the first byte on. Programs on other hosts lock
// by fcntl, and wine makes this an fcntl lock from the first byte to any
// end, which the POSIX build meets; it would make none of a range that
// starts past the largest offset of a file there.
bool lock_file(int descriptor) {
  OVERLAPPED from_start{};
  if (LockFileEx(handle_of(descriptor), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                 &from_start) != 0) {
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

void unlock_file(int descriptor) {
  OVERLAPPED from_start{};
  (void)UnlockFileEx(handle_of(descriptor), 0, MAXDWORD, MAXDWORD, &from_start);
}

// Straight to the system: the C library's _write() says nothing of the bytes
// a failed write still wrote. A file on a disk is written at its end, as the
// C library does for a file opened for appending.
std::optional<std::size_t> write_some(int descriptor, std::span<const unsigned char> bytes) {
  const HANDLE handle = handle_of(descriptor);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  if (GetFileType(handle) == FILE_TYPE_DISK &&
      SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END) == 0) {
    return std::nullopt;
  }
  DWORD written = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  (void)WriteFile(handle, bytes.data(), size, &written, nullptr);
  if (written == 0) return std::nullopt;
  return written;
}

// Windows has no limit of a file's size but the disk's.
std::optional<bool> may_grow_to(std::uint64_t /*size*/) { return true; }

bool flush_to_disk(int descriptor) { return _commit(descriptor) == 0; }

// NTFS keeps a new file's name in its own journal.
int open_folder_of(const char* /*name*/) { return kNoFolderToFlush; }

bool flush_folder(int /*folder*/, int /*file*/) { return true; }

int duplicate_descriptor(int descriptor) { return _dup(descriptor); }

bool close_descriptor(int descriptor) { return _close(descriptor) == 0; }

// A Windows console shows a line as it is only when it is given UTF-16.
bool console_host::write_to_windows_console(std::FILE* stream,
                                            std::initializer_list<std::string_view> parts) {
  const HANDLE handle = handle_of(_fileno(stream));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  std::string with_crlf;
  for (std::string_view part : parts) {
    for (char c : part) {
      if (c == '\n') with_crlf += '\r';
      with_crlf += c;
    }
  }
  const int size = static_cast<int>(with_crlf.size());
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, with_crlf.data(), size, nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, with_crlf.data(), size, wide.data(), wide_size);
  (void)std::fflush(stream);
  DWORD written = 0;
  (void)WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  return true;
}

}  // namespace paklist
