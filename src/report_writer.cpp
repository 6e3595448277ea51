#include "report_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace paklist {
namespace {

constexpr unsigned char kLineMark = 0xE3;  // ends a line of QWK message text
constexpr unsigned char kCtrlZ = 0x1A;     // shown as a blank in message text

// Output is handed to the text file once this much has gathered, in writes
// that end on a page boundary of the file: a write that ends inside a page
// makes the next one start there, and a file system pays for such pages
// twice.
constexpr std::size_t kFlushSize = std::size_t{1} << 16;
constexpr std::size_t kPageSize = 4096;
// Text is laid out in pieces of at most this many bytes.
constexpr std::size_t kTextPiece = 1024;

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
// The buffer holds what gathers before a flush and then one more piece.
constexpr std::size_t kMaxReserve =
    std::max({kMaxHeaderSection, kMaxRenderedTextBlock, kTextPiece* kStoredLineEnd.size()});
constexpr std::size_t kBufferSize = kFlushSize + kMaxReserve;
static_assert(kPageSize <= kFlushSize, "a flush reaches a page boundary");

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
  const void* nul = std::memchr(field.data(), 0, field.size());
  return nul == nullptr ? field
                        : field.first(static_cast<std::size_t>(
                              static_cast<const unsigned char*>(nul) - field.data()));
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

// The byte as message text shows it, before its line ends are stored: a line
// mark is a line feed and a 0x1A a blank; every other byte is itself.
unsigned char shown_in_text(unsigned char byte) {
  return byte == kLineMark ? '\n' : byte == kCtrlZ ? ' ' : byte;
}

// 1 for a byte that takes more than shown_in_text(): a NUL, which is dropped,
// and, where a line end takes two bytes, a line feed or a line mark.
unsigned char takes_more_than_mapping(unsigned char byte) {
  const auto is = [byte](unsigned char value) { return static_cast<unsigned char>(byte == value); };
  if (kLineFeedStoredAsIs) return is(0);
  return is(0) | is('\n') | is(kLineMark);
}

bool is_all_nul(const QwkBlock& block) {
  unsigned char any = 0;
  for (unsigned char byte : block) any |= byte;
  return any == 0;
}

// Whether any of the eight bytes of `word` is zero. Adding 0x7F to each
// byte's low seven bits carries into its top bit unless they are all zero;
// with the byte's own top bit ORed in, only a zero byte is left without it.
bool has_zero_byte(std::uint64_t word) {
  constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7F;
  return ~(((word & kLowBits) + kLowBits) | word | kLowBits) != 0;
}

// Stores the shown bytes `shown` at `out` byte by byte, with no branch that
// the bytes decide: each NUL is dropped and each line feed stored as a line
// end. `out` must have room for two bytes per byte.
unsigned char* store_each(std::span<const unsigned char> shown, unsigned char* out) {
  for (const unsigned char byte : shown) {
    const bool line_end = !kLineFeedStoredAsIs && byte == '\n';
    out[0] = line_end ? '\r' : byte;
    if (!kLineFeedStoredAsIs) out[1] = '\n';
    out += static_cast<std::size_t>(byte != 0) + static_cast<std::size_t>(line_end);
  }
  return out;
}

// Stores a block's shown bytes at `out` as the text file keeps them: without
// their NULs, each line feed stored as a line end. Eight at a time: eight
// bytes with neither NUL nor, where a line end takes two bytes, a line feed
// are copied whole, which most are, as NULs come in runs (padding) and line
// ends are few. `out` must have room for each byte to be a line end.
unsigned char* store_shown(std::span<const unsigned char, kBlockSize> shown, unsigned char* out) {
  constexpr std::size_t kGroup = sizeof(std::uint64_t);
  constexpr std::uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0A;
  static_assert(kBlockSize % kGroup == 0, "a block is whole groups");
  for (std::size_t at = 0; at < kBlockSize; at += kGroup) {
    std::uint64_t group = 0;
    std::memcpy(&group, shown.data() + at, kGroup);
    if (group == 0) continue;  // padding
    if (has_zero_byte(group) || (!kLineFeedStoredAsIs && has_zero_byte(group ^ kLineFeeds))) {
      out = store_each(shown.subspan(at, kGroup), out);
    } else {
      std::memcpy(out, &group, kGroup);
      out += kGroup;
    }
  }
  return out;
}

}  // namespace

std::size_t render_text_block(const QwkBlock& block,
                              std::span<unsigned char, kMaxRenderedTextBlock> out) {
  // A block of NUL bytes writes nothing. Its first byte tells cheaply whether
  // to look, and an OR of all 128 finds it.
  if (block[0] == 0 && is_all_nul(block)) return 0;

  // One pass that the compiler vectorizes maps every byte and counts those
  // that take more than mapping: NULs, which are dropped, and line feeds
  // where a line end takes two bytes. Most blocks have none, and are done.
  unsigned char special = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    out[i] = shown_in_text(block[i]);
    special |= takes_more_than_mapping(block[i]);
  }
  if (special == 0) return kBlockSize;

  std::array<unsigned char, kBlockSize> shown;
  std::copy_n(out.begin(), kBlockSize, shown.begin());
  return static_cast<std::size_t>(store_shown(shown, out.data()) - out.data());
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

void ReportWriter::flush_whole_pages() {
  // What would end inside a page of the file stays for the next write.
  const std::size_t kept = static_cast<std::size_t>((text_.position() + buffered_) % kPageSize);
  text_.write(std::span<const unsigned char>(buffer_.get(), buffered_ - kept));
  std::memmove(buffer_.get(), buffer_.get() + buffered_ - kept, kept);
  buffered_ = kept;
}

void ReportWriter::put(std::string_view text) {
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kTextPiece);
    commit(store(piece, reserve(piece.size() * kStoredLineEnd.size()).data()));
    text.remove_prefix(piece.size());
  }
}

std::span<unsigned char> ReportWriter::reserve(std::size_t size) {
  if (size > kMaxReserve) std::abort();
  // Less than a flush is kept after one, so the room always fits.
  if (buffered_ >= kFlushSize) flush_whole_pages();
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
