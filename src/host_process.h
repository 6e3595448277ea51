// What paklist asks the host of its process: standard descriptors that are
// open, and console lines that a Windows console shows as they are.

#ifndef PAKLIST_HOST_PROCESS_H
#define PAKLIST_HOST_PROCESS_H

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace paklist {

// Readies the process for a run: a standard descriptor that is closed is
// opened on /dev/null, so that no file opened later takes its place and
// receives console lines; a write to a pipe whose reader has gone, or past
// the limit of a file's size, fails instead of ending the process. Returns
// false if a descriptor stays closed, as nothing may be opened then.
bool prepare_process();

// Writes `parts` as one line to `stream` if it is a Windows console, as
// UTF-16, so that a name in any script shows as it is; the parts are taken as
// UTF-8, the program's code page. Returns false, having written nothing, if
// `stream` is no console or the host is not Windows.
bool write_to_console(std::FILE* stream, std::initializer_list<std::string_view> parts);

}  // namespace paklist

#endif  // PAKLIST_HOST_PROCESS_H
