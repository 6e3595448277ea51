// The text report: everything paklist appends to the text file.
//
// A report reads: a banner naming the reply file; for each message a framed
// header section, the message's text one line per line and, after its last
// text block, an empty line; finally a heavy rule. ReportWriter writes these
// pieces as the run driver asks for them.

#ifndef PAKLIST_REPORT_WRITER_H
#define PAKLIST_REPORT_WRITER_H

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "block_walker.h"

namespace paklist {

// How the text file keeps its bytes. On POSIX hosts a line feed is stored as
// itself and nothing else changes. In DOS text mode (the build option
// PAKLIST_DOS_TEXT, on for Windows builds) a line feed is stored as CR LF, and
// a text file opened for appending first loses a 0x1A end-of-file mark at its
// very end.
#ifndef PAKLIST_DOS_TEXT
#define PAKLIST_DOS_TEXT 0
#endif
inline constexpr bool kDosText = PAKLIST_DOS_TEXT != 0;
inline constexpr std::string_view kStoredLineEnd = kDosText ? "\r\n" : "\n";

// Opens the text file `name` for appending, creating it if missing, as the
// text mode above has it. Returns null when it cannot be opened.
std::FILE* open_text_file(const char* name);

// The most bytes that one rendered text block can take: every byte a line end.
inline constexpr std::size_t kMaxRenderedTextBlock = kBlockSize * kStoredLineEnd.size();

// Renders `block` as message text into `out` and returns how many bytes of
// `out` it used. Each 0xE3 line mark becomes a line end, each 0x1A a blank,
// each NUL is dropped, and every other byte stays as it is. A line that runs
// to the end of the block stays open, to be continued by the next block.
std::size_t render_text_block(const QwkBlock& block,
                              std::span<unsigned char, kMaxRenderedTextBlock> out);

// Writes the report to one text stream. Output is gathered in the writer's
// own buffer and handed to the stream in large writes, when the buffer fills
// and on flush(): call flush() before closing the stream, or the end of the
// report is lost. Writes are not checked here: a failed write leaves the
// stream's error indicator set, for the caller to check before it reports
// success.
class ReportWriter {
 public:
  // Binds the writer to `text`, which must stay open while the writer is used.
  explicit ReportWriter(std::FILE* text);

  // Writes the banner naming the reply file, once for the packet header block.
  void write_banner(std::string_view reply_name);

  // Writes the framed header section of a message header block.
  void write_header_section(const QwkBlock& block);

  // Writes the text of a message text block.
  void write_text_block(const QwkBlock& block);

  // Closes a message after its last text block.
  void write_message_end();

  // Closes the report, once after the walk if any block was read.
  void write_closing_rule();

  // Hands everything written so far to the stream.
  void flush();

 private:
  // Stores `bytes` as the text file keeps them.
  void put(std::span<const unsigned char> bytes);
  void put(std::string_view text);
  // Returns room for `size` more stored bytes, flushing first if need be.
  unsigned char* reserve(std::size_t size);

  std::FILE* text_;
  std::vector<unsigned char> buffer_;
  std::size_t buffered_ = 0;
};

}  // namespace paklist

#endif  // PAKLIST_REPORT_WRITER_H
