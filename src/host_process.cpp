/*
 * Readies the standard streams and signals of the process, and writes lines to a Windows console
 * as UTF-16. On Windows the writer does the work and the preparation simply succeeds; on POSIX
 * hosts the writer declines every line and the preparation does the work.
 */
#include "host_process.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace paklist {

#ifdef _WIN32

bool write_to_console(std::FILE* stream, std::initializer_list<std::string_view> parts) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  std::string with_crlf;
  for (std::string_view part : parts) {
    for (char c : part) {
      // "a\n" goes out as "a\r\n"; a part that already holds "\r\n" gets a second '\r'.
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

// Windows starts a program with its standard streams, and has neither
// SIGPIPE nor SIGXFSZ.
bool prepare_process() { return true; }

#else

bool write_to_console(std::FILE* /*stream*/, std::initializer_list<std::string_view> /*parts*/) {
  return false;
}

// Belongs before any other open: with descriptor 1 closed, the next file opened could become
// standard output. With the signals ignored, a write to a broken pipe or past the size limit fails
// with an error instead of ending the process.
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

#endif

}  // namespace paklist
