#include "report_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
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

// A writer bound to a temporary stream, and what it has written so far.
class ReportWriterTest : public ::testing::Test {
 protected:
  std::string written() {
    writer_.flush();
    return text_.close().value_or("(the text file did not close cleanly)");
  }

  testing::MemoryTextFile text_;
  ReportWriter writer_{text_.file()};
};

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

TEST_F(ReportWriterTest, LineFeedInTextIsStoredAsALineEnd) {
  // In DOS text mode a CR LF in message text is stored CR CR LF.
  const QwkBlock block = block_of("a\r\nb", '\0');
  writer_.write_text_blocks(std::span(&block, 1));
  EXPECT_EQ(written(), "a\r" + stored("\n") + "b");
}

TEST_F(ReportWriterTest, TextContinuesAcrossBlocksAndMessageEndCloses) {
  const std::array blocks = {block_of("first half ", '\0'), block_of("second half\xE3", '\0')};
  writer_.write_text_blocks(blocks);
  const QwkBlock last = block_of("last", '\0');
  writer_.write_text_blocks(std::span(&last, 1));
  writer_.write_message_end();
  EXPECT_EQ(written(), stored("first half second half\nlast\n"));
}

TEST_F(ReportWriterTest, BannerNamesTheReplyFileAsGiven) {
  writer_.write_banner("dir/R\xE9PLY.MSG");
  EXPECT_EQ(written(), stored("##### Appending QWK reply packet dir/R\xE9PLY.MSG #####\n"));
}

TEST_F(ReportWriterTest, ClosingRuleIsTheHeavyRule) {
  writer_.write_closing_rule();
  EXPECT_EQ(written(), stored(kHeavyRule + "\n"));
}

TEST_F(ReportWriterTest, HeaderSectionShowsEachFieldAtItsWidth) {
  writer_.write_header_section(message_header("     1", 300));
  EXPECT_EQ(written(), stored(header_section(300)));
}

TEST_F(ReportWriterTest, HeaderFieldsStopAtNulAndNeverRunIntoTheNextField) {
  QwkBlock block = message_header("     1", 0);
  put(block, 8, std::string("12\0", 3));     // Date: two bytes taken, padded on the left
  put(block, 16, std::string("\0", 1));      // Time: nothing taken
  put(block, 21, std::string("AB\0CD", 5));  // To: third byte NUL
  put(block, 46, std::string(25, 'F'));      // From: full width, followed by Subject
  put(block, 71, std::string(25, '\xE3'));   // Subject: line marks are not text here
  block[125] = 0x1A;                         // uninterpreted bytes stay so
  writer_.write_header_section(block);
  EXPECT_EQ(written(),
            stored(kHeavyRule + "\n" +
                   "Date:             12 (US Fmt) \n"
                   "Time:             \n"
                   "To:         AB                        \n"
                   "From:       " +
                   std::string(25, 'F') + " \n" + "Subject:    " + std::string(25, '\xE3') + " \n" +
                   "Conference: 0 \n" + kLightRule + "\n\n"));
}

TEST_F(ReportWriterTest, HeaderBytesPassUnchangedButLineFeeds) {
  QwkBlock block = message_header("     1", 65535);
  put(block, 21, "\x1A\x80\xFF\r\nX");
  writer_.write_header_section(block);
  const std::string text = written();
  EXPECT_NE(text.find("To:         \x1A\x80\xFF\r" + stored("\n") + "X" + std::string(19, ' ') +
                      " " + stored("\n")),
            std::string::npos);
  EXPECT_NE(text.find(stored("Conference: 65535 \n")), std::string::npos);
}

}  // namespace
}  // namespace paklist
