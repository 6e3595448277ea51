// A Windows console shows a line as it is only when it is given UTF-16.

#include <io.h>
#include <windows.h>

#include <string>

#include "console_host.h"

namespace paklist::console_host {

bool write_to_windows_console(std::FILE* stream, std::initializer_list<std::string_view> parts) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode() fails for a file or a pipe, so redirected output returns false here and is
  // left to the caller.
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  std::string with_crlf;
  for (std::string_view part : parts) {
    for (char c : part) {
      if (c == '\n') with_crlf += '\r';
      with_crlf += c;
    }
  }
  const int size = static_cast<int>(with_crlf.size());
  // This call only measures. The size is given, so no terminator is counted; an empty line yields
  // 0 and returns false.
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, with_crlf.data(), size, nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, with_crlf.data(), size, wide.data(), wide_size);
  (void)std::fflush(stream);
  // The flush above sends out what stdio still held for the stream, since WriteConsoleW() bypasses
  // that buffer.
  DWORD written = 0;
  (void)WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  return true;
}

}  // namespace paklist::console_host
