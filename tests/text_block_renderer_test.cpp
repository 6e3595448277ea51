#include "text_block_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace paklist {
namespace {

using testing::block_of;
using testing::stored;

std::string rendered(LineEnds ends, const QwkBlock& block) {
  std::array<unsigned char, kTextBlockRoom> out;
  const std::size_t size = render_text_block(ends, block, out);
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

struct TextCase {
  std::string name;
  QwkBlock block;
  std::string expected;  // with line feeds, each stored as the text file keeps it
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

std::vector<TextCase> text_cases() {
  const std::string blanks116(116, ' ');
  return {
      {"two lines then blanks", block_of("HELLO\xE3WORLD\xE3"), "HELLO\nWORLD\n" + blanks116},
      {"two marks give an empty line", block_of("A\xE3\xE3Z", '\0'), "A\n\nZ"},
      {"mark as last byte ends the line", block_of(std::string(127, 'x') + "\xE3"),
       std::string(127, 'x') + "\n"},
      {"no mark leaves the line open", block_of("open", '\0'), "open"},
      {"NUL is dropped, line goes on", block_of(std::string("AB\0CD", 5), '\0'), "ABCD"},
      {"all NULs write nothing", block_of("", '\0'), ""},
      {"a block that starts with NULs", block_of(std::string(127, '\0') + "x", '\0'), "x"},
      {"lines padded with NULs",
       block_of(
           "first" + std::string(75, '\0') + "\xE3" + "second" + std::string(20, '\0') + "\xE3\x1A",
           '\0'),
       "first\nsecond\n "},
      {"Ctrl-Z becomes a blank",
       block_of("a\x1A"
                "b",
                '\0'),
       "a b"},
      {"other bytes pass unchanged", block_of("\x80\xFF\xE2\xE4\r\x01", '\0'),
       "\x80\xFF\xE2\xE4\r\x01"},
      {"every byte a mark", block_of("", '\xE3'), std::string(128, '\n')},
      {"three lines, no NUL", block_of("one\xE3two\xE3three\xE3", 'x'),
       "one\ntwo\nthree\n" + std::string(114, 'x')},
      {"a line feed of the text itself, no NUL", block_of("a\nb\xE3", 'x'),
       "a\nb\n" + std::string(124, 'x')},
      // Where lines end in CR LF, a CR LF of the text is stored CR CR LF.
      {"a CR LF of the text itself, with NULs", block_of("a\r\nb", '\0'), "a\r\nb"},
      {"one NUL, three quarters without",
       block_of(std::string(32, 'a') + std::string(32, 'b') + std::string(32, 'c') +
                std::string("dd\0", 3) + std::string(29, 'd')),
       std::string(32, 'a') + std::string(32, 'b') + std::string(32, 'c') + std::string(31, 'd')},
      {"NUL runs in every quarter, one with two",
       block_of(std::string(30, 'a') + std::string(4, '\0') + "b\xE3" + std::string(60, '\0') +
                "c" + std::string(3, '\0') + "d" + std::string(26, '\0') + "e"),
       std::string(30, 'a') + "b\ncde"},
  };
}

class RenderTextBlock : public ::testing::TestWithParam<std::tuple<TextCase, LineEnds>> {};

TEST_P(RenderTextBlock, MapsLineMarksCtrlZAndNuls) {
  const auto& [c, ends] = GetParam();
  EXPECT_EQ(rendered(ends, c.block), stored(c.expected, ends));
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderTextBlock,
                         ::testing::Combine(::testing::ValuesIn(text_cases()),
                                            ::testing::Values(LineEnds::Lf, LineEnds::CrLf)),
                         testing::ByName());

// The rules of a text block, plainly: every 0x1A a blank; the block cut at
// each line mark and NUL into segments, each written as it is, a line mark
// ending its line and a NUL nothing; every line feed stored as `ends`.
std::string plainly_rendered(LineEnds ends, QwkBlock block) {
  for (unsigned char& byte : block) {
    if (byte == 0x1A) byte = ' ';
  }
  std::string out;
  for (std::size_t p = 0; p < block.size();) {
    std::size_t n = 0;
    while (p + n < block.size() && block[p + n] != 0xE3 && block[p + n] != 0) ++n;
    out.append(reinterpret_cast<const char*>(block.data()) + p, n);
    if (p + n < block.size() && block[p + n] == 0xE3) out += '\n';
    p += n + 1;
  }
  return stored(out, ends);
}

// Blocks made to reach every path of the renderer: runs of NULs of every
// length anywhere, line marks, line feeds and CRs of the text, 0x1A, and
// bytes of every value between them; a block of each kind in many
// different places, with a fixed seed, so that a failure can be run again.
std::vector<QwkBlock> generated_blocks() {
  std::mt19937 random(20261225);
  const auto below = [&](unsigned limit) { return static_cast<unsigned>(random() % limit); };
  std::vector<QwkBlock> blocks;
  for (int i = 0; i < 20000; ++i) {
    QwkBlock block;
    for (unsigned char& byte : block) byte = static_cast<unsigned char>(' ' + below(95));
    // Some blocks of every value, others of a few that matter.
    for (unsigned runs = below(6); runs-- > 0;) {
      const unsigned start = below(128), length = 1 + below(i % 3 == 0 ? 128 : 12);
      const std::array<unsigned char, 6> special = {0, 0, 0xE3, '\n', '\r', 0x1A};
      const unsigned char value =
          i % 5 == 0 ? static_cast<unsigned char>(below(256)) : special[below(special.size())];
      for (unsigned at = start; at < std::min(128u, start + length); ++at) block[at] = value;
    }
    blocks.push_back(block);
  }
  return blocks;
}

class RenderTextBlockAgainstThePlainRules : public ::testing::TestWithParam<LineEnds> {};

TEST_P(RenderTextBlockAgainstThePlainRules, OnGeneratedBlocks) {
  const LineEnds ends = GetParam();
  int differing = 0;
  for (const QwkBlock& block : generated_blocks()) {
    if (rendered(ends, block) == plainly_rendered(ends, block)) continue;
    ADD_FAILURE() << "a block renders differently: "
                  << ::testing::PrintToString(testing::as_string(block));
    if (++differing == 5) break;
  }
}

INSTANTIATE_TEST_SUITE_P(BothLineEnds, RenderTextBlockAgainstThePlainRules,
                         ::testing::Values(LineEnds::Lf, LineEnds::CrLf), testing::ByName());

}  // namespace
}  // namespace paklist
