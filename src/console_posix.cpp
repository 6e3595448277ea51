// The console on POSIX hosts takes the bytes of a line as they are.

#include "console_host.h"

namespace paklist::console_host {

bool write_to_windows_console(std::FILE* /*stream*/,
                              std::initializer_list<std::string_view> /*parts*/) {
  return false;
}

}  // namespace paklist::console_host
