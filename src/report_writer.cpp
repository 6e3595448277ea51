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
// its full width.
constexpr std::size_t kMaxHeaderSection = [] {
  std::size_t bytes = kHeavyRule.size() + kLightRule.size() + kEmptyLine.size() + kDateWidth +
                      kTimeWidth + 3 * kNameWidth + kConferenceDigits;
  for (const HeaderLine& line :
       {kDateLine, kTimeLine, kToLine, kFromLine, kSubjectLine, kConferenceLine}) {
    bytes += line.label.size() + line.tail.size();
  }
  return bytes;
}();
// The buffer holds what gathers before a flush and then one more piece.
constexpr std::size_t kMaxReserve =
    std::max({kMaxHeaderSection, kMaxRenderedTextBlock, kTextPiece});
constexpr std::size_t kBufferSize = kFlushSize + kMaxReserve;
// Where a line end takes more than a line feed, a second buffer holds the
// stored form of a whole buffer and what the last write left of it.
constexpr bool kLineFeedStoredAsIs = kStoredLineEnd == "\n";
constexpr std::size_t kStoredBufferSize =
    kLineFeedStoredAsIs ? 0 : kPageSize + kBufferSize * kStoredLineEnd.size();
static_assert(kPageSize <= kFlushSize, "a flush reaches a page boundary");

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

unsigned char* copy(std::span<const unsigned char> bytes, unsigned char* out) {
  return std::copy(bytes.begin(), bytes.end(), out);
}

unsigned char* copy(std::string_view text, unsigned char* out) { return copy(as_bytes(text), out); }

// The bytes of a field that "%.Ns" takes: those before its first NUL.
std::span<const unsigned char> up_to_nul(std::span<const unsigned char> field) {
  const void* nul = std::memchr(field.data(), 0, field.size());
  return nul == nullptr ? field
                        : field.first(static_cast<std::size_t>(
                              static_cast<const unsigned char*>(nul) - field.data()));
}

// "%N.Ns": the field up to its first NUL, filled out to its width with
// blanks on the left.
unsigned char* copy_right_aligned(std::span<const unsigned char> field, unsigned char* out) {
  const auto shown = up_to_nul(field);
  out = std::fill_n(out, field.size() - shown.size(), ' ');
  return copy(shown, out);
}

// "%-N.Ns": the same, filled out on the right.
unsigned char* copy_left_aligned(std::span<const unsigned char> field, unsigned char* out) {
  const auto shown = up_to_nul(field);
  out = copy(shown, out);
  return std::fill_n(out, field.size() - shown.size(), ' ');
}

// The byte as message text shows it: a line mark is a line feed and a 0x1A
// a blank; every other byte is itself.
unsigned char shown_in_text(unsigned char byte) {
  return byte == kLineMark ? '\n' : byte == kCtrlZ ? ' ' : byte;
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

// Copies the bytes of `shown` that are not NUL to `out`, with no branch that
// the bytes decide.
unsigned char* copy_but_nuls(std::span<const unsigned char> shown, unsigned char* out) {
  for (const unsigned char byte : shown) {
    *out = byte;
    out += static_cast<std::size_t>(byte != 0);
  }
  return out;
}

// Copies a block's shown bytes to `out` without their NULs, eight at a time:
// eight without a NUL are copied whole and eight NULs skipped, which is most
// of them, as NULs come in runs (padding).
unsigned char* copy_shown(std::span<const unsigned char, kBlockSize> shown, unsigned char* out) {
  constexpr std::size_t kGroup = sizeof(std::uint64_t);
  static_assert(kBlockSize % kGroup == 0, "a block is whole groups");
  for (std::size_t at = 0; at < kBlockSize; at += kGroup) {
    std::uint64_t group = 0;
    std::memcpy(&group, shown.data() + at, kGroup);
    if (group == 0) continue;
    if (has_zero_byte(group)) {
      out = copy_but_nuls(shown.subspan(at, kGroup), out);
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

  // One pass that the compiler vectorizes maps every byte and notes whether
  // a NUL, which is dropped, was there. Most blocks have none, and are done.
  unsigned char nul = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    out[i] = shown_in_text(block[i]);
    nul |= static_cast<unsigned char>(block[i] == 0);
  }
  if (nul == 0) return kBlockSize;

  std::array<unsigned char, kBlockSize> shown;
  std::copy_n(out.begin(), kBlockSize, shown.begin());
  return static_cast<std::size_t>(copy_shown(shown, out.data()) - out.data());
}

ReportWriter::ReportWriter(TextFile& text)
    : text_(text),
      buffer_(std::make_unique<unsigned char[]>(kBufferSize)),
      stored_(kLineFeedStoredAsIs ? nullptr
                                  : std::make_unique<unsigned char[]>(kStoredBufferSize)) {}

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
  out = copy(kHeavyRule, out);
  out = copy(kDateLine.label, out);
  out = copy_right_aligned(header.date, out);
  out = copy(kDateLine.tail, out);
  out = copy(kTimeLine.label, out);
  out = copy_right_aligned(header.time, out);
  out = copy(kTimeLine.tail, out);
  out = copy(kToLine.label, out);
  out = copy_left_aligned(header.to, out);
  out = copy(kToLine.tail, out);
  out = copy(kFromLine.label, out);
  out = copy_left_aligned(header.from, out);
  out = copy(kFromLine.tail, out);
  out = copy(kSubjectLine.label, out);
  out = copy_left_aligned(header.subject, out);
  out = copy(kSubjectLine.tail, out);
  out = copy(kConferenceLine.label, out);
  out = copy(conference_digits, out);
  out = copy(kConferenceLine.tail, out);
  out = copy(kLightRule, out);
  out = copy(kEmptyLine, out);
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
  text_.write(take_stored());
  buffered_ = 0;
  stored_kept_ = 0;
}

void ReportWriter::flush_whole_pages() {
  // What would end inside a page of the file stays for the next write, at
  // the start of the buffer it is in.
  const std::span<unsigned char> stored = take_stored();
  const std::size_t kept = static_cast<std::size_t>((text_.position() + stored.size()) % kPageSize);
  text_.write(stored.first(stored.size() - kept));
  std::memmove(stored.data(), stored.data() + stored.size() - kept, kept);
  (kLineFeedStoredAsIs ? buffered_ : stored_kept_) = kept;
}

std::span<unsigned char> ReportWriter::take_stored() {
  if (kLineFeedStoredAsIs) return {buffer_.get(), buffered_};
  const unsigned char* end =
      store_line_ends({buffer_.get(), buffered_}, stored_.get() + stored_kept_);
  buffered_ = 0;
  return {stored_.get(), static_cast<std::size_t>(end - stored_.get())};
}

void ReportWriter::put(std::string_view text) {
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kTextPiece);
    commit(copy(piece, reserve(piece.size()).data()));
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
