#include "text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_records.h"

namespace paklist {
namespace {

// Bytes that the system takes only in part are counted as it takes them,
// and after a failed write nothing more is written, so the file ends in an
// exact prefix: a pipe that nobody reads takes what it holds, then refuses.
TEST(TextFile, CountsWhatTheSystemAcceptsAndWritesNothingAfterAFailure) {
  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(pipe2(pipe_ends.data(), O_NONBLOCK), 0);
  std::string given;
  for (char letter = 'a'; given.size() < 1000000; letter = letter == 'z' ? 'a' : letter + 1) {
    given += std::string(1000, letter);
  }
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  };
  TextFile text(pipe_ends[1]);
  for (std::size_t at = 0; at < given.size(); at += 1000) text.write(bytes(given.substr(at, 1000)));
  const auto drain = [&] {
    std::string received;
    std::array<char, 4096> piece;
    for (ssize_t got; (got = read(pipe_ends[0], piece.data(), piece.size())) > 0;) {
      received.append(piece.data(), static_cast<std::size_t>(got));
    }
    return received;
  };
  const std::string received = drain();
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size(), given.size());
  EXPECT_EQ(received, given.substr(0, received.size()));
  EXPECT_EQ(text.position(), received.size());
  // With room again, still nothing more.
  text.write(bytes(given));
  EXPECT_EQ(drain(), "");
  EXPECT_FALSE(text.close());
  close(pipe_ends[0]);
}

struct KindCase {
  std::string name;
  std::string bytes;
  bool refused;
};
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

std::string block(const std::string& start, char fill = ' ') {
  return testing::as_string(testing::block_of(start, fill));
}

class TextFileTest : public ::testing::TestWithParam<KindCase> {};

// A file is refused as the text file if its first bytes are a packet's: a
// ZIP archive, or a first block of 1 to 8 printable ASCII bytes padded with
// blanks or NULs. Anything else is text, however odd.
TEST_P(TextFileTest, OnlyAPacketsFirstBytesAreRefused) {
  const KindCase& c = GetParam();
  const testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path path = folder.path() / "T.txt";
  testing::write_file(path, c.bytes);
  TextFile text;
  const TextFileStatus status = text.open(path.c_str(), -1);
  EXPECT_EQ(status == TextFileStatus::IsPacket, c.refused);
  if (status == TextFileStatus::Opened) {
    EXPECT_TRUE(text.close());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileTest,
    ::testing::Values(KindCase{"a BBS ID of 8 bytes and blanks", block("HOMEBBSX"), true},
                      KindCase{"a BBS ID of 1 byte and NULs", block("H", '\0'), true},
                      KindCase{"a BBS ID of 9 bytes and blanks", block("HOMEBBSXX"), false},
                      KindCase{"blanks only", block(""), false},
                      KindCase{"a word that ends at a byte of 127",
                               block("HOME\x7F"
                                     "BBS"),
                               false},
                      KindCase{"a word and blanks, shorter than a block", "HOMEBBS  ", false},
                      KindCase{"a ZIP archive's first bytes",
                               std::string(zip_signature::kLocalHeader), true}),
    testing::ByName());

}  // namespace
}  // namespace paklist
