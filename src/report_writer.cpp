#include "report_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "text_block_renderer.h"

namespace paklist {
namespace {

// Output is handed to the text file once this much has gathered, in writes
// that end on a page boundary of the file: a write that ends inside a page
// makes the next one start there, and a file system pays for such pages
// twice.
constexpr std::size_t kFlushSize = std::size_t{1} << 18;
constexpr std::size_t kPageSize = 4096;
// Text is laid out in pieces of at most this many bytes.
constexpr std::size_t kTextPiece = 1024;

// Every line of the report ends in the line end the text file keeps; the
// literals here leave it off.
constexpr std::string_view kHeavyRule =
    "=====================================================================";
constexpr std::string_view kLightRule =
    "---------------------------------------------------------------------";

// A line of the header section: a label, a field, and what follows it.
struct HeaderLine {
  std::string_view label;
  std::string_view tail;
};
constexpr HeaderLine kDateLine = {"Date:       ", " (US Fmt) "};
constexpr HeaderLine kTimeLine = {"Time:       ", " "};
constexpr HeaderLine kToLine = {"To:         ", " "};
constexpr HeaderLine kFromLine = {"From:       ", " "};
constexpr HeaderLine kSubjectLine = {"Subject:    ", " "};
constexpr HeaderLine kConferenceLine = {"Conference: ", " "};
constexpr std::size_t kConferenceDigits = std::numeric_limits<std::uint16_t>::digits10 + 1;

// The most bytes a header section can take: every literal and every field at
// its full width, each byte of a field a line end, and the line ends of its
// nine lines (the rules, the six header lines and an empty line).
constexpr std::size_t kMaxHeaderSection = [] {
  std::size_t bytes = kHeavyRule.size() + kLightRule.size() +
                      (kDateWidth + kTimeWidth + 3 * kNameWidth) * kLongestLineEnd +
                      kConferenceDigits + 9 * kLongestLineEnd;
  for (const HeaderLine& line :
       {kDateLine, kTimeLine, kToLine, kFromLine, kSubjectLine, kConferenceLine}) {
    bytes += line.label.size() + line.tail.size();
  }
  return bytes;
}();
// The buffer holds what gathers before a flush and then one more piece.
constexpr std::size_t kMaxReserve =
    std::max({kMaxHeaderSection, kTextBlockRoom, kTextPiece* kLongestLineEnd});
constexpr std::size_t kBufferSize = kFlushSize + kMaxReserve;
static_assert(kPageSize <= kFlushSize, "a flush reaches a page boundary");

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

unsigned char* copy(std::span<const unsigned char> bytes, unsigned char* out) {
  return std::copy(bytes.begin(), bytes.end(), out);
}

unsigned char* copy(std::string_view text, unsigned char* out) { return copy(as_bytes(text), out); }

template <LineEnds Ends>
unsigned char* end_line(unsigned char* out) {
  return copy(line_end(Ends), out);
}

// Stores `text` at `out` as the text file keeps it, each line feed as the
// line end and every other byte as it is, and returns the position after it.
// `out` must have room for each byte to be a line end.
template <LineEnds Ends>
unsigned char* store_line_ends(std::span<const unsigned char> text, unsigned char* out) {
  if constexpr (Ends == LineEnds::Lf) {
    return copy(text, out);
  } else {
    // Line feeds are few: the runs between them are copied whole.
    const unsigned char* from = text.data();
    const unsigned char* const end = from + text.size();
    while (from != end) {
      const void* found = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
      const unsigned char* line_feed =
          found != nullptr ? static_cast<const unsigned char*>(found) : end;
      out = std::copy(from, line_feed, out);
      if (line_feed == end) break;
      out = end_line<Ends>(out);
      from = line_feed + 1;
    }
    return out;
  }
}

// The bytes of a field that "%.Ns" takes: those before its first NUL.
std::span<const unsigned char> up_to_nul(std::span<const unsigned char> field) {
  const void* nul = std::memchr(field.data(), 0, field.size());
  return nul == nullptr ? field
                        : field.first(static_cast<std::size_t>(
                              static_cast<const unsigned char*>(nul) - field.data()));
}

// Whether a field shows as its bytes, as nearly every field does: it holds
// no NUL, and no line feed that is stored as more than itself.
template <LineEnds Ends, std::size_t Width>
bool shows_as_is(std::span<const unsigned char, Width> field) {
  unsigned char special = 0;
  for (const unsigned char byte : field) {
    special |= static_cast<unsigned char>(byte == 0);
    if constexpr (Ends == LineEnds::CrLf) special |= static_cast<unsigned char>(byte == '\n');
  }
  return special == 0;
}

// How a header line fills its field out to its width: "%N.Ns" puts the
// blanks on the left, "%-N.Ns" on the right.
enum class Align { Right, Left };

// A line of the header section: its label, its field as the bytes before the
// field's first NUL filled out to its width with blanks, and its tail. A
// field that shows as its bytes is copied at its fixed width, which the
// compiler does without a call.
template <LineEnds Ends, Align Alignment, std::size_t Width>
unsigned char* field_line(const HeaderLine& line, std::span<const unsigned char, Width> field,
                          unsigned char* out) {
  out = copy(line.label, out);
  if (shows_as_is<Ends>(field)) {
    std::memcpy(out, field.data(), Width);
    out += Width;
  } else {
    const auto shown = up_to_nul(field);
    const std::size_t blanks = Width - shown.size();
    if constexpr (Alignment == Align::Right) out = std::fill_n(out, blanks, ' ');
    out = store_line_ends<Ends>(shown, out);
    if constexpr (Alignment == Align::Left) out = std::fill_n(out, blanks, ' ');
  }
  return end_line<Ends>(copy(line.tail, out));
}

}  // namespace

ReportWriter::ReportWriter(TextFile& text) : text_(text), buffer_(new unsigned char[kBufferSize]) {}

template <std::size_t N>
std::span<unsigned char, N> ReportWriter::reserve() {
  static_assert(N <= kMaxReserve, "no more than the buffer keeps room for");
  // Less than a flush is kept after one, so the room always fits.
  if (buffered_ >= kFlushSize) flush_whole_pages();
#ifndef NDEBUG
  reserved_ = N;
#endif
  return std::span<unsigned char, N>(buffer_.get() + buffered_, N);
}

void ReportWriter::commit(const unsigned char* end) {
  const unsigned char* const room = buffer_.get() + buffered_;
  assert(reserved_ != 0 && "the last call was reserve()");
  assert(end >= room && static_cast<std::size_t>(end - room) <= reserved_ && "end is in the room");
#ifndef NDEBUG
  reserved_ = 0;
#endif
  buffered_ += static_cast<std::size_t>(end - room);
}

void ReportWriter::write_banner(std::string_view reply_name) {
  put("##### Appending QWK reply packet ");
  put(reply_name);
  put(" #####\n");
}

template <LineEnds Ends>
void ReportWriter::header_section(const QwkBlock& block) {
  const QwkMessageHeader header = read_message_header(block);
  std::array<char, kConferenceDigits> conference{};
  const auto digits =
      std::to_chars(conference.data(), conference.data() + conference.size(), header.conference);
  const std::string_view conference_digits(
      conference.data(), static_cast<std::size_t>(digits.ptr - conference.data()));

  unsigned char* out = reserve<kMaxHeaderSection>().data();
  out = end_line<Ends>(copy(kHeavyRule, out));
  out = field_line<Ends, Align::Right>(kDateLine, header.date, out);
  out = field_line<Ends, Align::Right>(kTimeLine, header.time, out);
  out = field_line<Ends, Align::Left>(kToLine, header.to, out);
  out = field_line<Ends, Align::Left>(kFromLine, header.from, out);
  out = field_line<Ends, Align::Left>(kSubjectLine, header.subject, out);
  out = copy(kConferenceLine.label, out);
  out = copy(conference_digits, out);
  out = end_line<Ends>(copy(kConferenceLine.tail, out));
  out = end_line<Ends>(copy(kLightRule, out));
  out = end_line<Ends>(out);
  commit(out);
}

void ReportWriter::write_header_section(const QwkBlock& block) {
  if (text_.line_ends() == LineEnds::CrLf) {
    header_section<LineEnds::CrLf>(block);
  } else {
    header_section<LineEnds::Lf>(block);
  }
}

template <LineEnds Ends>
void ReportWriter::text_blocks(std::span<const QwkBlock> blocks) {
  for (const QwkBlock& block : blocks) {
    const std::span<unsigned char, kTextBlockRoom> room = reserve<kTextBlockRoom>();
    commit(room.data() + render_text_block<Ends>(block, room));
  }
}

void ReportWriter::write_text_blocks(std::span<const QwkBlock> blocks) {
  if (text_.line_ends() == LineEnds::CrLf) {
    text_blocks<LineEnds::CrLf>(blocks);
  } else {
    text_blocks<LineEnds::Lf>(blocks);
  }
}

void ReportWriter::write_message_end() {
  unsigned char* out = reserve<kLongestLineEnd>().data();
  commit(copy(line_end(text_.line_ends()), out));
}

void ReportWriter::write_closing_rule() {
  unsigned char* out = reserve<kHeavyRule.size() + kLongestLineEnd>().data();
  commit(copy(line_end(text_.line_ends()), copy(kHeavyRule, out)));
}

void ReportWriter::flush() {
  text_.write({buffer_.get(), buffered_});
  buffered_ = 0;
#ifndef NDEBUG
  reserved_ = 0;  // the room is gone with what it was to follow
#endif
}

void ReportWriter::flush_whole_pages() {
  // What would end inside a page of the file stays for the next write, at
  // the start of the buffer.
  const std::size_t kept = static_cast<std::size_t>((text_.position() + buffered_) % kPageSize);
  text_.write({buffer_.get(), buffered_ - kept});
  std::memmove(buffer_.get(), buffer_.get() + buffered_ - kept, kept);
  buffered_ = kept;
}

void ReportWriter::put(std::string_view text) {
  const bool crlf = text_.line_ends() == LineEnds::CrLf;
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kTextPiece);
    // Room for every byte of the longest piece to be a line end.
    unsigned char* out = reserve<kTextPiece * kLongestLineEnd>().data();
    commit(crlf ? store_line_ends<LineEnds::CrLf>(as_bytes(piece), out)
                : store_line_ends<LineEnds::Lf>(as_bytes(piece), out));
    text.remove_prefix(piece.size());
  }
}

}  // namespace paklist
