// The text report: the layout of everything paklist appends to the text file.
//
// A report reads: a banner naming the reply file; for each message a framed
// header section, then the message's text one line per line, the last line
// ended by the message end; finally a heavy rule. ReportWriter lays these
// pieces out as the run driver asks for them, each line end, and each line
// feed that message text or a header field holds itself, as the text file
// keeps its line ends (TextFile::line_ends()).

#ifndef PAKLIST_REPORT_WRITER_H
#define PAKLIST_REPORT_WRITER_H

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "block_walker.h"
#include "text_file.h"

namespace paklist {

// Writes the report to one text file. The report is laid out in the writer's
// own buffer and handed to the text file in large writes that end on the
// file's page boundaries, and the rest on flush(): call flush() before closing
// the text file, or the end of the report is lost. A failed write is the text
// file's to report, when it is closed.
class ReportWriter {
 public:
  // Binds the writer to `text`, which must stay open while the writer is used.
  explicit ReportWriter(TextFile& text);

  // Writes the banner naming the reply file, once for the packet header block.
  void write_banner(std::string_view reply_name);

  // Writes the framed header section of a message header block.
  void write_header_section(const QwkBlock& block);

  // Writes the text of message text blocks, in their order.
  void write_text_blocks(std::span<const QwkBlock> blocks);

  // Ends the last line of a message, after its last text block.
  void write_message_end();

  // Closes the report, once after the walk if any block was read.
  void write_closing_rule();

  // Hands everything written so far to the text file.
  void flush();

 private:
  // Lays out `text` as it is, its line feeds stored as the text file keeps
  // them.
  void put(std::string_view text);
  template <LineEnds Ends>
  void header_section(const QwkBlock& block);
  template <LineEnds Ends>
  void text_blocks(std::span<const QwkBlock> blocks);

  // The room for the next piece of the report: exactly N bytes at the end of
  // the buffer, after handing the text file what has gathered, if it is
  // enough. N must be no more than the largest piece of the report, as the
  // compiler checks. The room stays valid until commit().
  template <std::size_t N>
  std::span<unsigned char, N> reserve();
  // Keeps the bytes of the room last reserved that lie before `end`; the rest
  // of the room is left, for the next piece to write over.
  // Preconditions, asserted where asserts are live:
  // * The last call of a member of this writer must have been reserve().
  // * `end` must lie within the room that it returned, or be the room's end.
  void commit(const unsigned char* end);
  // Hands the text file everything gathered up to the last page boundary of
  // the file within it, and keeps the rest.
  void flush_whole_pages();

  TextFile& text_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t buffered_ = 0;
  // The size of the room last reserved, until commit() or flush(): what
  // commit() checks its preconditions by where asserts are live. Kept in
  // every build, unused where they are not, so that the writer's layout does
  // not depend on NDEBUG.
  [[maybe_unused]] std::size_t reserved_ = 0;
};

}  // namespace paklist

#endif  // PAKLIST_REPORT_WRITER_H
