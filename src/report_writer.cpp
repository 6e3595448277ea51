#include "report_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace paklist {
namespace {

constexpr unsigned char kLineMark = 0xE3;  // ends a line of QWK message text
constexpr unsigned char kCtrlZ = 0x1A;     // shown as a blank in message text

// Output is handed to the text file in writes of this size.
constexpr std::size_t kBufferSize = std::size_t{1} << 16;

constexpr std::string_view kHeavyRule =
    "=====================================================================\n";
constexpr std::string_view kLightRule =
    "---------------------------------------------------------------------\n";

// A line of the header section: a label, a field, and what follows it.
struct HeaderLine {
  std::string_view label;
  std::string_view tail;
};
constexpr HeaderLine kDateLine = {"Date:       ", " (US Fmt) \n"};
constexpr HeaderLine kTimeLine = {"Time:       ", " \n"};
constexpr HeaderLine kToLine = {"To:         ", " \n"};
constexpr HeaderLine kFromLine = {"From:       ", " \n"};
constexpr HeaderLine kSubjectLine = {"Subject:    ", " \n"};
constexpr HeaderLine kConferenceLine = {"Conference: ", " \n"};
constexpr std::string_view kEmptyLine = "\n";
constexpr std::size_t kConferenceDigits = std::numeric_limits<std::uint16_t>::digits10 + 1;

// The most bytes a header section can take: every literal and every field at
// its full width, with each byte a line end.
constexpr std::size_t kMaxHeaderSection = [] {
  std::size_t bytes = kHeavyRule.size() + kLightRule.size() + kEmptyLine.size() + kDateWidth +
                      kTimeWidth + 3 * kNameWidth + kConferenceDigits;
  for (const HeaderLine& line :
       {kDateLine, kTimeLine, kToLine, kFromLine, kSubjectLine, kConferenceLine}) {
    bytes += line.label.size() + line.tail.size();
  }
  return bytes * kStoredLineEnd.size();
}();
static_assert(kMaxHeaderSection <= kBufferSize && kMaxRenderedTextBlock <= kBufferSize,
              "every piece fits the buffer whole");

// Every line end of the report passes through the two store() functions,
// which keep bytes as the text file stores them.
constexpr bool kLineFeedStoredAsIs = kStoredLineEnd == "\n";

// Stores `byte` at `out` and returns the position after it.
unsigned char* store(unsigned char byte, unsigned char* out) {
  if (byte == '\n') return std::copy(kStoredLineEnd.begin(), kStoredLineEnd.end(), out);
  *out = byte;
  return out + 1;
}

// Stores `bytes` at `out`, which must have room for each of them to be a line
// end, and returns the position after them.
unsigned char* store(std::span<const unsigned char> bytes, unsigned char* out) {
  if (kLineFeedStoredAsIs) return std::copy(bytes.begin(), bytes.end(), out);
  for (unsigned char byte : bytes) out = store(byte, out);
  return out;
}

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

unsigned char* store(std::string_view text, unsigned char* out) {
  return store(as_bytes(text), out);
}

// The bytes of a field that "%.Ns" takes: those before its first NUL.
std::span<const unsigned char> up_to_nul(std::span<const unsigned char> field) {
  const auto nul = std::find(field.begin(), field.end(), 0);
  return field.first(static_cast<std::size_t>(nul - field.begin()));
}

// "%N.Ns": the field up to its first NUL, filled out to its width with
// blanks on the left.
unsigned char* store_right_aligned(std::span<const unsigned char> field, unsigned char* out) {
  const auto shown = up_to_nul(field);
  out = std::fill_n(out, field.size() - shown.size(), ' ');
  return store(shown, out);
}

// "%-N.Ns": the same, filled out on the right.
unsigned char* store_left_aligned(std::span<const unsigned char> field, unsigned char* out) {
  const auto shown = up_to_nul(field);
  out = store(shown, out);
  return std::fill_n(out, field.size() - shown.size(), ' ');
}

}  // namespace

std::size_t render_text_block(const QwkBlock& block,
                              std::span<unsigned char, kMaxRenderedTextBlock> out) {
  const auto shown = [](unsigned char byte) -> unsigned char {
    return byte == kLineMark ? '\n' : byte == kCtrlZ ? ' ' : byte;
  };
  // Most blocks hold no NUL, and where a line feed is stored as itself they
  // then map byte for byte: one pass that the compiler can vectorize, which
  // also notes whether a NUL was there.
  unsigned char nul_seen = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    out[i] = shown(block[i]);
    nul_seen |= static_cast<unsigned char>(block[i] == 0);
  }
  if (kLineFeedStoredAsIs && nul_seen == 0) return kBlockSize;

  unsigned char* end = out.data();
  for (unsigned char byte : block) {
    if (byte != 0) end = store(shown(byte), end);
  }
  return static_cast<std::size_t>(end - out.data());
}

ReportWriter::ReportWriter(TextFile& text)
    : text_(text), buffer_(std::make_unique<unsigned char[]>(kBufferSize)) {}

void ReportWriter::write_banner(std::string_view reply_name) {
  put("##### Appending QWK reply packet ");
  put(reply_name);
  put(" #####\n");
}

void ReportWriter::write_header_section(const QwkBlock& block) {
  const QwkMessageHeader header = read_message_header(block);
  std::array<char, kConferenceDigits> conference{};
  const auto digits =
      std::to_chars(conference.data(), conference.data() + conference.size(), header.conference);
  const std::string_view conference_digits(
      conference.data(), static_cast<std::size_t>(digits.ptr - conference.data()));

  unsigned char* out = reserve(kMaxHeaderSection).data();
  out = store(kHeavyRule, out);
  out = store(kDateLine.label, out);
  out = store_right_aligned(header.date, out);
  out = store(kDateLine.tail, out);
  out = store(kTimeLine.label, out);
  out = store_right_aligned(header.time, out);
  out = store(kTimeLine.tail, out);
  out = store(kToLine.label, out);
  out = store_left_aligned(header.to, out);
  out = store(kToLine.tail, out);
  out = store(kFromLine.label, out);
  out = store_left_aligned(header.from, out);
  out = store(kFromLine.tail, out);
  out = store(kSubjectLine.label, out);
  out = store_left_aligned(header.subject, out);
  out = store(kSubjectLine.tail, out);
  out = store(kConferenceLine.label, out);
  out = store(conference_digits, out);
  out = store(kConferenceLine.tail, out);
  out = store(kLightRule, out);
  out = store(kEmptyLine, out);
  commit(out);
}

void ReportWriter::write_text_block(const QwkBlock& block) {
  const std::span<unsigned char> room = reserve(kMaxRenderedTextBlock);
  const std::size_t used = render_text_block(block, room.first<kMaxRenderedTextBlock>());
  commit(room.data() + used);
}

void ReportWriter::write_message_end() { put("\n"); }

void ReportWriter::write_closing_rule() { put(kHeavyRule); }

void ReportWriter::flush() {
  text_.write(std::span<const unsigned char>(buffer_.get(), buffered_));
  buffered_ = 0;
}

void ReportWriter::put(std::string_view text) {
  // In pieces that fit the buffer even if every byte is a line end.
  constexpr std::size_t kPiece = kBufferSize / kStoredLineEnd.size();
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kPiece);
    commit(store(piece, reserve(piece.size() * kStoredLineEnd.size()).data()));
    text.remove_prefix(piece.size());
  }
}

std::span<unsigned char> ReportWriter::reserve(std::size_t size) {
  if (buffered_ + size > kBufferSize) flush();
  reserved_ = std::span<unsigned char>(buffer_.get() + buffered_, size);
  return reserved_;
}

void ReportWriter::commit(const unsigned char* end) {
  // Past the room, bytes have been written over what follows it.
  if (end < reserved_.data() || end > reserved_.data() + reserved_.size()) std::abort();
  buffered_ += static_cast<std::size_t>(end - reserved_.data());
  reserved_ = {};
}

}  // namespace paklist
