// The text report: the layout of everything paklist appends to the text file.
//
// A report reads: a banner naming the reply file; for each message a framed
// header section, then the message's text one line per line, the last line
// ended by the message end; finally a heavy rule. ReportWriter lays these
// pieces out as the run driver asks for them, with line ends in the form the
// text file stores them.

#ifndef PAKLIST_REPORT_WRITER_H
#define PAKLIST_REPORT_WRITER_H

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "block_walker.h"
#include "text_file.h"

namespace paklist {

// The most bytes that one rendered text block can take.
inline constexpr std::size_t kMaxRenderedTextBlock = kBlockSize;

// Renders `block` as message text into `out` and returns how many bytes of
// `out` it used. Each 0xE3 line mark becomes a line feed, each 0x1A a blank,
// each NUL is dropped, and every other byte stays as it is. A line that runs
// to the end of the block stays open, to be continued by the next block.
std::size_t render_text_block(const QwkBlock& block,
                              std::span<unsigned char, kMaxRenderedTextBlock> out);

// Writes the report to one text file. The report is laid out with line feeds
// in the writer's own buffer, and handed to the text file with its line ends
// in the form the file stores them, in large writes that end on the file's
// page boundaries, and the rest on flush(): call flush() before closing the
// text file, or the end of the report is lost. A failed write is the text
// file's to report, when it is closed.
class ReportWriter {
 public:
  // Binds the writer to `text`, which must stay open while the writer is used.
  explicit ReportWriter(TextFile& text);

  // Writes the banner naming the reply file, once for the packet header block.
  void write_banner(std::string_view reply_name);

  // Writes the framed header section of a message header block.
  void write_header_section(const QwkBlock& block);

  // Writes the text of a message text block.
  void write_text_block(const QwkBlock& block);

  // Ends the last line of a message, after its last text block.
  void write_message_end();

  // Closes the report, once after the walk if any block was read.
  void write_closing_rule();

  // Hands everything written so far to the text file.
  void flush();

 private:
  // Lays out `text` as it is.
  void put(std::string_view text);

  // Room for at most `size` bytes at the end of the buffer, `size` being no
  // more than the largest piece of the report; hands the text file what has
  // gathered first, if it is enough. The room is valid until the next call of
  // commit(), which must come before any other call that writes.
  std::span<unsigned char> reserve(std::size_t size);
  // Keeps the bytes of the last reserved room up to `end`, which must lie
  // within it; the program stops at once if it does not, as the room has
  // then been overrun.
  void commit(const unsigned char* end);
  // Hands the text file everything gathered up to the last page boundary of
  // the file within it, and keeps the rest.
  void flush_whole_pages();
  // Returns everything gathered, in the form the text file stores it, and
  // empties the buffer of laid-out text: the bytes themselves where a line
  // feed is stored as itself, else their stored form after what the last
  // write kept. The bytes are valid until the next call that writes.
  std::span<unsigned char> take_stored();

  TextFile& text_;
  std::unique_ptr<unsigned char[]> buffer_;  // the report laid out, line feeds as they are
  std::size_t buffered_ = 0;
  std::span<unsigned char> reserved_;
  std::unique_ptr<unsigned char[]> stored_;  // only where a line end is more than a line feed
  std::size_t stored_kept_ = 0;
};

}  // namespace paklist

#endif  // PAKLIST_REPORT_WRITER_H
