// The lines paklist writes to the console: the progress line on standard
// output and the failures on standard error.

#ifndef PAKLIST_CONSOLE_H
#define PAKLIST_CONSOLE_H

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace paklist {

// Writes `parts` as one line to `stream`, at once, so that it reaches the
// console before what follows, even where the report goes to the same place,
// and a line of up to a few KiB in one piece; nothing is allocated for it but
// on a Windows console. There a line goes as UTF-16, the parts taken as UTF-8,
// the program's code page, so that a name in any script shows as it is, and
// each line feed as CR LF. Console writes are not checked: a console that has
// gone must not cost the report, and whether the line arrived changes
// nothing.
void write_console_line(std::FILE* stream, std::initializer_list<std::string_view> parts);

}  // namespace paklist

#endif  // PAKLIST_CONSOLE_H
