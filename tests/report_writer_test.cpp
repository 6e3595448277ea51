#include "report_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"

namespace paklist {
namespace {

using testing::block_of;
using testing::header_section;
using testing::kHeavyRule;
using testing::kLightRule;
using testing::message_header;
using testing::put;
using testing::stored;

// What `write` has a writer write to a text file of its own, flushed.
std::string written_by(const std::function<void(ReportWriter&)>& write) {
  testing::TemporaryTextFile text;
  ReportWriter writer(text.file());
  write(writer);
  writer.flush();
  return text.close().value_or("(the text file did not close cleanly)");
}

struct TextCase {
  std::string name;
  QwkBlock block;
  std::string expected;  // with line feeds, each stored as the text file keeps it
};

TEST(RenderTextBlock, MapsLineMarksCtrlZAndNuls) {
  const std::string blanks116(116, ' ');
  const std::vector<TextCase> cases = {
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
      // In DOS text mode a CR LF of the text is stored CR CR LF.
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
  for (const TextCase& c : cases) {
    std::array<unsigned char, kTextBlockRoom> out;
    const std::size_t size = render_text_block(c.block, out);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)),
              stored(c.expected))
        << c.name;
  }
}

struct WriteCase {
  std::string name;
  std::function<void(ReportWriter&)> write;
  std::string expected;  // with line feeds, each stored as the text file keeps it
};

TEST(ReportWriter, WritesEachPieceOfTheReport) {
  const std::array blocks = {block_of("first half ", '\0'), block_of("second half\xE3", '\0')};
  const QwkBlock last = block_of("last", '\0');
  QwkBlock nul_ended = message_header("     1", 0);
  put(nul_ended, 8, std::string("12\0", 3));     // Date: two bytes taken, padded on the left
  put(nul_ended, 16, std::string("\0", 1));      // Time: nothing taken
  put(nul_ended, 21, std::string("AB\0CD", 5));  // To: third byte NUL
  put(nul_ended, 46, std::string(25, 'F'));      // From: full width, followed by Subject
  put(nul_ended, 71, std::string(25, '\xE3'));   // Subject: line marks are not text here
  nul_ended[125] = 0x1A;                         // uninterpreted bytes stay so
  QwkBlock unusual = message_header("     1", 65535);
  put(unusual, 21, "\x1A\x80\xFF\r\nX");

  const std::vector<WriteCase> cases = {
      {"banner names the reply file as given",
       [](ReportWriter& writer) { writer.write_banner("dir/R\xE9PLY.MSG"); },
       "##### Appending QWK reply packet dir/R\xE9PLY.MSG #####\n"},
      {"text continues across blocks and calls, and the message end closes it",
       [&](ReportWriter& writer) {
         writer.write_text_blocks(blocks);
         writer.write_text_blocks(std::span(&last, 1));
         writer.write_message_end();
       },
       "first half second half\nlast\n"},
      {"closing rule is the heavy rule", [](ReportWriter& writer) { writer.write_closing_rule(); },
       kHeavyRule + "\n"},
      {"header section shows each field at its width",
       [](ReportWriter& writer) { writer.write_header_section(message_header("     1", 300)); },
       header_section(300)},
      {"header fields stop at a NUL and never run into the next field",
       [&](ReportWriter& writer) { writer.write_header_section(nul_ended); },
       kHeavyRule + "\n" +
           "Date:             12 (US Fmt) \n"
           "Time:             \n"
           "To:         AB                        \n"
           "From:       " +
           std::string(25, 'F') + " \n" + "Subject:    " + std::string(25, '\xE3') + " \n" +
           "Conference: 0 \n" + kLightRule + "\n\n"},
      // A line feed of a field is stored as a line end, so in DOS text mode a
      // CR LF as CR CR LF.
      {"header bytes pass unchanged but line feeds",
       [&](ReportWriter& writer) { writer.write_header_section(unusual); },
       kHeavyRule + "\n" +
           "Date:       12-20-26 (US Fmt) \n"
           "Time:       21:04 \n"
           "To:         \x1A\x80\xFF\r\nX" +
           std::string(19, ' ') + " \n" +
           "From:       ANNA LINDQVIST            \n"
           "Subject:    Hello                     \n"
           "Conference: 65535 \n" +
           kLightRule + "\n\n"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(written_by(c.write), stored(c.expected)) << c.name;
}

}  // namespace
}  // namespace paklist
