#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace paklist {
namespace {

using testing::as_string;
using testing::block_of;
using testing::contents;
using testing::kHeavyRule;
using testing::kLightRule;
using testing::message_header;
using testing::stored;

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

Stream temporary_stream(const std::string& bytes) {
  Stream stream(std::tmpfile(), &std::fclose);
  std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
  std::rewind(stream.get());
  return stream;
}

// Packets of one message after another, each a header and one text block,
// sized around the many blocks that are read at a time, with or without a
// short piece at the end. Reports of many messages also fill the writer's
// buffer many times over.
TEST(ConvertReply, ReadsEveryWholeBlockWhateverTheFileSize) {
  const std::string message =
      as_string(message_header("     2", 1)) + as_string(block_of("Hi\xE3"));
  const std::string section = kHeavyRule + "\n" +
                              "Date:       12-20-26 (US Fmt) \n"
                              "Time:       21:04 \n"
                              "To:         SYSOP                     \n"
                              "From:       ANNA LINDQVIST            \n"
                              "Subject:    Hello                     \n"
                              "Conference: 1 \n" +
                              kLightRule + "\n\n" + "Hi\n" + std::string(125, ' ') + "\n";
  struct Case {
    std::size_t messages;
    std::size_t tail;
  };
  const std::vector<Case> cases = {{0, 0},   {255, 0},  {255, 127}, {256, 0},
                                   {256, 1}, {511, 64}, {1000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.messages << " messages, " << c.tail << " more bytes");
    std::string packet = as_string(block_of("HOMEBBS"));
    std::string expected = "##### Appending QWK reply packet R.MSG #####\n";
    for (std::size_t i = 0; i < c.messages; ++i) {
      packet += message;
      expected += section;
    }
    packet += std::string(c.tail, 'x');
    expected += kHeavyRule + "\n";

    Stream reply = temporary_stream(packet);
    Stream text(std::tmpfile(), &std::fclose);
    Stream console(std::tmpfile(), &std::fclose);
    ReportWriter writer(text.get());

    EXPECT_EQ(convert_reply(reply.get(), writer, console.get(), "R.MSG", "T.txt"),
              WalkEnd::EndOfFile);
    EXPECT_EQ(contents(text.get()), stored(expected));
    EXPECT_EQ(contents(console.get()), "Appending QWK reply packet R.MSG to T.txt\n");
  }
}

TEST(ConvertReply, ABannerLongerThanTheWritersBufferArrivesWhole) {
  const std::string name(200000, 'n');
  Stream reply = temporary_stream(as_string(block_of("HOMEBBS")));
  Stream text(std::tmpfile(), &std::fclose);
  Stream console(std::tmpfile(), &std::fclose);
  ReportWriter writer(text.get());

  convert_reply(reply.get(), writer, console.get(), name, "T.txt");

  EXPECT_EQ(contents(text.get()),
            stored("##### Appending QWK reply packet " + name + " #####\n" + kHeavyRule + "\n"));
}

}  // namespace
}  // namespace paklist
