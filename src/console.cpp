/*
 * Joins a line's parts in a fixed stack buffer and passes them to stdio, unless the Windows
 * console call reports the line as handled.
 */
#include "console.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host.h"

namespace paklist {

void write_console_line(std::FILE* stream, std::initializer_list<std::string_view> parts) {
  if (console_host::write_to_windows_console(stream, parts)) return;
  std::array<char, 4096> line;
  std::size_t size = 0;
  for (std::string_view part : parts) {
    while (!part.empty()) {
      // Emptied only when more bytes wait: 5000 bytes go as 4096 and then 904, while exactly 4096
      // leave in the final write alone.
      if (size == line.size()) {
        (void)std::fwrite(line.data(), 1, size, stream);
        size = 0;
      }
      const std::size_t piece = std::min(part.size(), line.size() - size);
      std::memcpy(line.data() + size, part.data(), piece);
      size += piece;
      part.remove_prefix(piece);
    }
  }
  (void)std::fwrite(line.data(), 1, size, stream);
  (void)std::fflush(stream);
}

}  // namespace paklist
