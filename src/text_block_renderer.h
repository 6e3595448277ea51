// Message text as the report shows it: a 128-byte text block rendered into
// the lines it holds, each line end as the text file keeps it.
//
// Rendering is the report's inner loop, so it is written for the compiler:
// each step is one pass over a block that the compiler vectorizes, and the
// renderer is a template on the line ends, kept in this header so that the
// report's writer inlines it (bench/README.md has the figures). The plain
// rules it follows are in render_text_block()'s comment.

#ifndef PAKLIST_TEXT_BLOCK_RENDERER_H
#define PAKLIST_TEXT_BLOCK_RENDERER_H

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <span>

#include "block_walker.h"
#include "line_ends.h"

namespace paklist {

inline constexpr unsigned char kLineMark = 0xE3;  // ends a line of QWK message text

// The room that rendering one text block needs: every byte a line end, and a
// block more that rendering may write over and leave.
inline constexpr std::size_t kTextBlockRoom = (kLongestLineEnd + 1) * kBlockSize;

// Renders `block` as message text into `out` and returns how many bytes of
// `out` it used; the bytes of `out` after those are left undefined. Each 0xE3
// line mark becomes a line end, each 0x1A a blank, each NUL is dropped, and
// every other byte stays as it is; line ends, and line feeds the text holds
// itself, are stored as `Ends`. A line that runs to the end of the block
// stays open, to be continued by the next block.
template <LineEnds Ends>
std::size_t render_text_block(const QwkBlock& block, std::span<unsigned char, kTextBlockRoom> out);

// The same, with the line ends chosen when it runs.
std::size_t render_text_block(LineEnds ends, const QwkBlock& block,
                              std::span<unsigned char, kTextBlockRoom> out);

// What follows is the renderer's own.
namespace text_block {

// The byte as message text shows it: a line mark is a line feed and a 0x1A
// a blank; every other byte is itself. Written as masks, a loop of it
// vectorizes into a compare, an AND and an XOR per kind per sixteen bytes.
// The plain ternary vectorizes too, into about twice the instructions, and
// renders prose markedly slower (bench/README.md has the figures).
inline unsigned char shown_in_text(unsigned char byte) {
  const auto mark = static_cast<unsigned char>(-static_cast<int>(byte == kLineMark));
  const auto ctrl_z = static_cast<unsigned char>(-static_cast<int>(byte == kCtrlZ));
  return static_cast<unsigned char>(byte ^ (mark & (kLineMark ^ '\n')) ^ (ctrl_z & (kCtrlZ ^ ' ')));
}

inline bool is_all_nul(const QwkBlock& block) {
  unsigned char any = 0;
  for (unsigned char byte : block) any |= byte;
  return any == 0;
}

inline bool holds_nul(const QwkBlock& block) {
  unsigned char nul = 0;
  for (unsigned char byte : block) nul |= static_cast<unsigned char>(byte == 0);
  return nul != 0;
}

// Maps every byte of `block` as message text shows it, in one pass that the
// compiler vectorizes.
inline void map_text(const QwkBlock& block, std::span<unsigned char, kBlockSize> out) {
  for (std::size_t i = 0; i < kBlockSize; ++i) out[i] = shown_in_text(block[i]);
}

// The offsets 0 to 127 as bytes, for find_all() to load sixteen at a time
// beside the bytes it compares. Taken from the loop's index instead, they
// cost more than the rest of the loop where the compiler keeps it: GCC at -O2
// (as distributions build packages) then packs them each turn from eight
// 64-bit counters, and NUL-padded text is written markedly slower
// (bench/README.md has the figures). At -O3 both forms unroll into the same
// code.
inline constexpr std::array<unsigned char, kBlockSize> kOffsets = [] {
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
inline unsigned char* copy_but_nuls(std::span<const unsigned char> shown, unsigned char* out) {
  for (const unsigned char byte : shown) {
    *out = byte;
    out += static_cast<std::size_t>(byte != 0);
  }
  return out;
}

inline constexpr std::size_t kQuarter = kBlockSize / 4;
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
inline unsigned char* copy_shown(const ShownBlock& shown, unsigned char* out) {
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
// Only CR LF line ends are stored so.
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

}  // namespace text_block

template <LineEnds Ends>
std::size_t render_text_block(const QwkBlock& block, std::span<unsigned char, kTextBlockRoom> out) {
  using namespace text_block;
  // A block of NUL bytes writes nothing. Its first byte tells cheaply whether
  // to look, and an OR of all 128 finds it.
  if (block[0] == 0 && is_all_nul(block)) return 0;

  // A block without NULs, as most are, is mapped straight into `out`. (The
  // copy of the block tells the compiler that `out` cannot change it.)
  const QwkBlock bytes = block;
  if (!holds_nul(bytes)) {
    map_text(bytes, out.first<kBlockSize>());
    if constexpr (Ends == LineEnds::Lf) {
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
  map_text(bytes, std::span(shown).template first<kBlockSize>());
  if constexpr (Ends == LineEnds::Lf) {
    return static_cast<std::size_t>(copy_shown(shown, out.data()) - out.data());
  } else {
    const Found line_feeds =
        find_all<kBlockSize>(std::span(shown).template first<kBlockSize>(), '\n');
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

}  // namespace paklist

#endif  // PAKLIST_TEXT_BLOCK_RENDERER_H
