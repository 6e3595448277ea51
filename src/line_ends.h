// How the lines of a text file end: with a line feed, as POSIX hosts keep
// text, or with CR LF, as DOS and Windows do; and the mark that DOS text may
// end in. A text file keeps its own line ends: TextFile tells which from the
// file's end, and a report appended to it ends its lines so, whichever build
// appends.

#ifndef PAKLIST_LINE_ENDS_H
#define PAKLIST_LINE_ENDS_H

#include <cstddef>
#include <string_view>

namespace paklist {

enum class LineEnds { Lf, CrLf };

// DOS text mode: the build option PAKLIST_DOS_TEXT, on for Windows builds,
// gives a text file that has no line end yet (a new one, among others) CR LF
// line ends, as DOS and Windows programs keep text; other builds give it line
// feeds.
#ifndef PAKLIST_DOS_TEXT
#define PAKLIST_DOS_TEXT 0
#endif
inline constexpr bool kDosText = PAKLIST_DOS_TEXT != 0;
inline constexpr LineEnds kOwnLineEnds = kDosText ? LineEnds::CrLf : LineEnds::Lf;

// The bytes that end a line.
constexpr std::string_view line_end(LineEnds ends) {
  return ends == LineEnds::CrLf ? std::string_view("\r\n") : std::string_view("\n");
}
inline constexpr std::size_t kLongestLineEnd = 2;

// Ctrl-Z, the end-of-file mark of DOS text: in message text it shows as a
// blank, and a DOS text file may end in one.
inline constexpr unsigned char kCtrlZ = 0x1A;

}  // namespace paklist

#endif  // PAKLIST_LINE_ENDS_H
