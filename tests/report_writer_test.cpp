#include "report_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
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

// What `write` has a writer write to a text file of its own that keeps
// `ends`, flushed.
std::string written_by(const std::function<void(ReportWriter&)>& write, LineEnds ends) {
  testing::TemporaryTextFile text(ends);
  ReportWriter writer(text.file());
  write(writer);
  writer.flush();
  return text.close().value_or("(the text file did not close cleanly)");
}

struct WriteCase {
  std::string name;
  std::function<void(ReportWriter&)> write;
  std::string expected;  // with line feeds, each stored as the text file keeps it
};
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

std::vector<WriteCase> write_cases() {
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

  return {
      {"banner names the reply file as given",
       [](ReportWriter& writer) { writer.write_banner("dir/R\xE9PLY.MSG"); },
       "##### Appending QWK reply packet dir/R\xE9PLY.MSG #####\n"},
      {"text continues across blocks and calls, and the message end closes it",
       [blocks, last](ReportWriter& writer) {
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
       [nul_ended](ReportWriter& writer) { writer.write_header_section(nul_ended); },
       kHeavyRule + "\n" +
           "Date:             12 (US Fmt) \n"
           "Time:             \n"
           "To:         AB                        \n"
           "From:       " +
           std::string(25, 'F') + " \n" + "Subject:    " + std::string(25, '\xE3') + " \n" +
           "Conference: 0 \n" + kLightRule + "\n\n"},
      // A line feed of a field is stored as a line end, so where lines end in
      // CR LF a CR LF as CR CR LF.
      {"header bytes pass unchanged but line feeds",
       [unusual](ReportWriter& writer) { writer.write_header_section(unusual); },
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
}

class ReportWriterTest : public ::testing::TestWithParam<std::tuple<WriteCase, LineEnds>> {};

TEST_P(ReportWriterTest, WritesEachPieceOfTheReport) {
  const auto& [c, ends] = GetParam();
  EXPECT_EQ(written_by(c.write, ends), stored(c.expected, ends));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportWriterTest,
                         ::testing::Combine(::testing::ValuesIn(write_cases()),
                                            ::testing::Values(LineEnds::Lf, LineEnds::CrLf)),
                         testing::ByName());

}  // namespace
}  // namespace paklist
