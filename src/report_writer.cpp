#include "report_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace paklist {
namespace {

constexpr unsigned char kLineMark = 0xE3;  // ends a line of QWK message text

// Output is handed to the text file once this much has gathered, in writes
// that end on a page boundary of the file: a write that ends inside a page
// makes the next one start there, and a file system pays for such pages
// twice.
constexpr std::size_t kFlushSize = std::size_t{1} << 18;
constexpr std::size_t kPageSize = 4096;
// Text is laid out in pieces of at most this many bytes.
constexpr std::size_t kTextPiece = 1024;

// Every line of the report ends in the line end the text file stores; the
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
                      (kDateWidth + kTimeWidth + 3 * kNameWidth) * kStoredLineEnd.size() +
                      kConferenceDigits + 9 * kStoredLineEnd.size();
  for (const HeaderLine& line :
       {kDateLine, kTimeLine, kToLine, kFromLine, kSubjectLine, kConferenceLine}) {
    bytes += line.label.size() + line.tail.size();
  }
  return bytes;
}();
// The buffer holds what gathers before a flush and then one more piece.
constexpr std::size_t kMaxReserve =
    std::max({kMaxHeaderSection, kTextBlockRoom, kTextPiece* kStoredLineEnd.size()});
constexpr std::size_t kBufferSize = kFlushSize + kMaxReserve;
static_assert(kPageSize <= kFlushSize, "a flush reaches a page boundary");

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

unsigned char* copy(std::span<const unsigned char> bytes, unsigned char* out) {
  return std::copy(bytes.begin(), bytes.end(), out);
}

unsigned char* copy(std::string_view text, unsigned char* out) { return copy(as_bytes(text), out); }

unsigned char* end_line(unsigned char* out) { return copy(kStoredLineEnd, out); }

// Stores `text` at `out` in the form the text file keeps it, each line feed
// as the stored line end and every other byte as it is, and returns the
// position after it. `out` must have room for each byte to be a line end.
unsigned char* store_line_ends(std::span<const unsigned char> text, unsigned char* out) {
  if constexpr (!kDosText) {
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
      out = copy(kStoredLineEnd, out);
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
template <std::size_t Width>
bool shows_as_is(std::span<const unsigned char, Width> field) {
  unsigned char special = 0;
  for (const unsigned char byte : field) {
    special |= static_cast<unsigned char>(byte == 0);
    if constexpr (kDosText) special |= static_cast<unsigned char>(byte == '\n');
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
template <Align Alignment, std::size_t Width>
unsigned char* field_line(const HeaderLine& line, std::span<const unsigned char, Width> field,
                          unsigned char* out) {
  out = copy(line.label, out);
  if (shows_as_is(field)) {
    std::memcpy(out, field.data(), Width);
    out += Width;
  } else {
    const auto shown = up_to_nul(field);
    const std::size_t blanks = Width - shown.size();
    if constexpr (Alignment == Align::Right) out = std::fill_n(out, blanks, ' ');
    out = store_line_ends(shown, out);
    if constexpr (Alignment == Align::Left) out = std::fill_n(out, blanks, ' ');
  }
  return end_line(copy(line.tail, out));
}

// The byte as message text shows it: a line mark is a line feed and a 0x1A
// a blank; every other byte is itself. Written as masks, a loop of it
// vectorizes into a compare, an AND and an XOR per kind per sixteen bytes.
// The plain ternary vectorizes too, into about twice the instructions, and
// renders prose markedly slower (bench/README.md has the figures).
unsigned char shown_in_text(unsigned char byte) {
  const auto mark = static_cast<unsigned char>(-static_cast<int>(byte == kLineMark));
  const auto ctrl_z = static_cast<unsigned char>(-static_cast<int>(byte == kCtrlZ));
  return static_cast<unsigned char>(byte ^ (mark & (kLineMark ^ '\n')) ^ (ctrl_z & (kCtrlZ ^ ' ')));
}

bool is_all_nul(const QwkBlock& block) {
  unsigned char any = 0;
  for (unsigned char byte : block) any |= byte;
  return any == 0;
}

bool holds_nul(const QwkBlock& block) {
  unsigned char nul = 0;
  for (unsigned char byte : block) nul |= static_cast<unsigned char>(byte == 0);
  return nul != 0;
}

// Maps every byte of `block` as message text shows it, in one pass that the
// compiler vectorizes.
void map_text(const QwkBlock& block, std::span<unsigned char, kBlockSize> out) {
  for (std::size_t i = 0; i < kBlockSize; ++i) out[i] = shown_in_text(block[i]);
}

// The offsets 0 to 127 as bytes, for find_all() to load sixteen at a time
// beside the bytes it compares. Taken from the loop's index instead, they
// cost more than the rest of the loop where the compiler keeps it: GCC at -O2
// (as distributions build packages) then packs them each turn from eight
// 64-bit counters, and NUL-padded text is written markedly slower
// (bench/README.md has the figures). At -O3 both forms unroll into the same
// code.
constexpr std::array<unsigned char, kBlockSize> kOffsets = [] {
  std::array<unsigned char, kBlockSize> offsets{};
  for (std::size_t i = 0; i < kBlockSize; ++i) offsets[i] = static_cast<unsigned char>(i);
  return offsets;
}();

// Where the bytes of one value lie in a stretch of a block: how many there
// are, the offset of the first and one past the last. Where there are none,
// `first` is the stretch's length and `end` 0, as copy_shown() relies on.
struct Found {
  unsigned char count;
  unsigned char first;
  unsigned char end;
};

// One pass that the compiler vectorizes: the count, the first and the end
// are kept in bytes and found by masks, without a branch.
template <std::size_t Length>
Found find_all(std::span<const unsigned char, Length> bytes, unsigned char value) {
  static_assert(Length <= kBlockSize, "offsets fit in a byte");
  Found found{0, Length, 0};
  for (std::size_t i = 0; i < Length; ++i) {
    const auto hit = static_cast<unsigned char>(-static_cast<int>(bytes[i] == value));  // all ones
    found.count = static_cast<unsigned char>(found.count - hit);
    found.first = std::min(found.first, static_cast<unsigned char>(kOffsets[i] | ~hit));
    found.end = std::max(found.end, static_cast<unsigned char>((kOffsets[i] + 1) & hit));
  }
  return found;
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

constexpr std::size_t kQuarter = kBlockSize / 4;
// A block's shown bytes, and a quarter more that is never read into a result.
using ShownBlock = std::array<unsigned char, kBlockSize + kQuarter>;

// Copies a block's shown bytes to `out`, which must have room for a quarter
// more than the block, without their NULs, a quarter at a time. NULs come in
// runs (padding), so a quarter mostly holds one run or none. A quarter with
// one run has the bytes before it and the bytes after it copied as two
// stretches of a quarter's length, which the compiler does without a loop,
// the rest of each written over or left. A quarter with no NUL takes the same
// path, as one empty run at its end. A quarter with more runs goes byte by
// byte.
//
// None and one run are kept one case on purpose: NUL-padded lines hold the
// two at random, and a branch between them is mispredicted and costs more
// than it saves. One such block rendered over and over hides that, as the
// processor learns that block's branches: judge a change here by many
// different blocks or a whole run (bench/README.md has the figures).
unsigned char* copy_shown(const ShownBlock& shown, unsigned char* out) {
  for (std::size_t at = 0; at < kBlockSize; at += kQuarter) {
    const std::span<const unsigned char, kQuarter> quarter(shown.data() + at, kQuarter);
    const Found nuls = find_all(quarter, 0);
    // With no NUL, first is kQuarter and end 0: the run is the empty one at
    // the quarter's end.
    const std::size_t run_start = nuls.first;
    const std::size_t run_end = std::max(nuls.end, nuls.first);
    if (nuls.count != run_end - run_start) {
      out = copy_but_nuls(quarter, out);
      continue;
    }
    std::memcpy(out, quarter.data(), kQuarter);
    out += run_start;
    std::memcpy(out, quarter.data() + run_end, kQuarter);
    out += kQuarter - run_end;
  }
  return out;
}

// A block's bytes as copies are made from it: a copy of a whole block's
// length may start anywhere in the first half.
using CopySource = std::array<unsigned char, 2 * kBlockSize>;

// Stores the `line_feeds` among the `size` bytes at the start of `shown`, a
// mapped block without NULs, into `out`, which already holds those bytes, and
// returns the size they take there. Each line feed is stored as CR LF by
// copying the rest of the block one byte further on and writing the CR before
// it. The copies are of a whole block's length, which the compiler does
// without a loop; what they write past the end is left. Only line feeds whose
// place `line_feeds` does not tell are looked for: all of them where
// `places_known` is false, else those between the first and the last.
//
// Only DOS text mode stores line feeds so. As a template on the room's size
// it is compiled, and that size checked, only in the builds that call it.
template <std::size_t Room>
std::size_t store_found_line_ends(std::span<unsigned char, Room> out, const CopySource& shown,
                                  std::size_t size, const Found& line_feeds, bool places_known) {
  // The n-th line feed is at n or later and the block is copied from it n
  // bytes on, so the copies stay within three blocks.
  static_assert(Room >= 3 * kBlockSize, "room for the copies");
  std::size_t at = 0;
  for (std::size_t stored = 0; stored < line_feeds.count; ++stored) {
    if (places_known && stored == 0) {
      at = line_feeds.first;
    } else if (places_known && stored + 1 == line_feeds.count) {
      at = line_feeds.end - 1u;
    } else {
      const std::size_t from = stored == 0 ? 0 : at + 1;
      const void* next = std::memchr(shown.data() + from, '\n', size - from);
      // `line_feeds` counted this one among the `size` bytes.
      assert(next != nullptr);
      at = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - shown.data());
    }
    std::memcpy(out.data() + at + stored + 1, shown.data() + at, kBlockSize);
    out[at + stored] = '\r';
  }
  return size + line_feeds.count;
}

}  // namespace

std::size_t render_text_block(const QwkBlock& block, std::span<unsigned char, kTextBlockRoom> out) {
  // A block of NUL bytes writes nothing. Its first byte tells cheaply whether
  // to look, and an OR of all 128 finds it.
  if (block[0] == 0 && is_all_nul(block)) return 0;

  // A block without NULs, as most are, is mapped straight into `out`. (The
  // copy of the block tells the compiler that `out` cannot change it.)
  const QwkBlock bytes = block;
  if (!holds_nul(bytes)) {
    map_text(bytes, out.first<kBlockSize>());
    if constexpr (!kDosText) {
      return kBlockSize;
    } else {
      // Where a line feed is stored as more than itself, a second pass finds
      // the line feeds.
      const Found line_feeds = find_all<kBlockSize>(out.first<kBlockSize>(), '\n');
      if (line_feeds.count == 0) return kBlockSize;
      CopySource shown;
      std::memcpy(shown.data(), out.data(), kBlockSize);
      return store_found_line_ends(out, shown, kBlockSize, line_feeds, true);
    }
  }

  // A block with NULs is mapped into a copy of its own, from which they are
  // dropped, and then its line feeds are stored.
  static_assert(kTextBlockRoom >= kBlockSize + kQuarter, "room for copy_shown");
  ShownBlock shown;
  map_text(bytes, std::span(shown).first<kBlockSize>());
  if constexpr (!kDosText) {
    return static_cast<std::size_t>(copy_shown(shown, out.data()) - out.data());
  } else {
    const Found line_feeds = find_all<kBlockSize>(std::span(shown).first<kBlockSize>(), '\n');
    if (line_feeds.count == 0) {
      return static_cast<std::size_t>(copy_shown(shown, out.data()) - out.data());
    }
    // Dropping NULs moves the line feeds, but leaves their count.
    static_assert(sizeof(CopySource) >= sizeof(ShownBlock), "room for copy_shown");
    CopySource kept;
    const auto kept_size = static_cast<std::size_t>(copy_shown(shown, kept.data()) - kept.data());
    std::memcpy(out.data(), kept.data(), kBlockSize);
    return store_found_line_ends(out, kept, kept_size, line_feeds, false);
  }
}

ReportWriter::ReportWriter(TextFile& text)
    : text_(text), buffer_(std::make_unique_for_overwrite<unsigned char[]>(kBufferSize)) {}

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

void ReportWriter::write_header_section(const QwkBlock& block) {
  const QwkMessageHeader header = read_message_header(block);
  std::array<char, kConferenceDigits> conference{};
  const auto digits =
      std::to_chars(conference.data(), conference.data() + conference.size(), header.conference);
  const std::string_view conference_digits(
      conference.data(), static_cast<std::size_t>(digits.ptr - conference.data()));

  unsigned char* out = reserve<kMaxHeaderSection>().data();
  out = end_line(copy(kHeavyRule, out));
  out = field_line<Align::Right>(kDateLine, header.date, out);
  out = field_line<Align::Right>(kTimeLine, header.time, out);
  out = field_line<Align::Left>(kToLine, header.to, out);
  out = field_line<Align::Left>(kFromLine, header.from, out);
  out = field_line<Align::Left>(kSubjectLine, header.subject, out);
  out = copy(kConferenceLine.label, out);
  out = copy(conference_digits, out);
  out = end_line(copy(kConferenceLine.tail, out));
  out = end_line(copy(kLightRule, out));
  out = end_line(out);
  commit(out);
}

void ReportWriter::write_text_blocks(std::span<const QwkBlock> blocks) {
  for (const QwkBlock& block : blocks) {
    const std::span<unsigned char, kTextBlockRoom> room = reserve<kTextBlockRoom>();
    commit(room.data() + render_text_block(block, room));
  }
}

void ReportWriter::write_message_end() {
  commit(end_line(reserve<kStoredLineEnd.size()>().data()));
}

void ReportWriter::write_closing_rule() {
  unsigned char* out = reserve<kHeavyRule.size() + kStoredLineEnd.size()>().data();
  commit(end_line(copy(kHeavyRule, out)));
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
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kTextPiece);
    // Room for every byte of the longest piece to be a line end.
    unsigned char* out = reserve<kTextPiece * kStoredLineEnd.size()>().data();
    commit(store_line_ends(as_bytes(piece), out));
    text.remove_prefix(piece.size());
  }
}

}  // namespace paklist
