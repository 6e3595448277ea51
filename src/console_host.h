// What the console asks of its host. Only console*.cpp include this.

#ifndef PAKLIST_CONSOLE_HOST_H
#define PAKLIST_CONSOLE_HOST_H

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace paklist::console_host {

// Writes `parts` as one line to `stream` if it is a Windows console, as
// UTF-16 from UTF-8, each line feed as CR LF. Returns false, having written
// nothing, if `stream` is no Windows console.
bool write_to_windows_console(std::FILE* stream, std::initializer_list<std::string_view> parts);

}  // namespace paklist::console_host

#endif  // PAKLIST_CONSOLE_HOST_H
