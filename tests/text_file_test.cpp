#include "text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace paklist {
namespace {

// A text stream whose write number `failing` fails, once; every other write
// arrives whole.
struct FlakyText {
  int failing;
  int writes = 0;
  std::string received;

  static ssize_t write(void* cookie, const char* bytes, std::size_t size) {
    auto& text = *static_cast<FlakyText*>(cookie);
    if (++text.writes == text.failing) {
      errno = ENOSPC;
      return 0;  // how a cookie stream's write says it failed
    }
    text.received.append(bytes, size);
    return static_cast<ssize_t>(size);
  }
};

// A disk that is full for a moment must not leave a hole: after the first
// failed write nothing more is written, so the file ends in an exact prefix.
TEST(TextFile, AfterAFailedWriteNothingMoreIsWritten) {
  std::vector<std::string> pieces;
  for (char letter = 'a'; letter < 'i'; ++letter) pieces.emplace_back(1000, letter);
  for (const int failing : {1, 2, 5, 8}) {
    SCOPED_TRACE(::testing::Message() << "write " << failing << " fails");
    FlakyText flaky{.failing = failing, .received = {}};
    const cookie_io_functions_t functions = {
        .read = nullptr, .write = &FlakyText::write, .seek = nullptr, .close = nullptr};
    std::FILE* stream = fopencookie(&flaky, "w", functions);
    ASSERT_NE(stream, nullptr);
    // Unbuffered, as TextFile::open keeps the files it opens.
    ASSERT_EQ(std::setvbuf(stream, nullptr, _IONBF, 0), 0);
    TextFile text(stream);

    for (const std::string& piece : pieces) {
      text.write({reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
    }

    EXPECT_FALSE(text.close());
    std::string prefix;
    for (int i = 0; i < failing - 1; ++i) prefix += pieces[static_cast<std::size_t>(i)];
    EXPECT_EQ(flaky.received, prefix);
  }
}

// A file is refused as the text file if its first bytes are a packet's: a
// ZIP archive, or a first block of 1 to 8 printable ASCII bytes padded with
// blanks or NULs. Anything else is text, however odd.
TEST(TextFile, OnlyAPacketsFirstBytesAreRefused) {
  struct Case {
    std::string name;
    std::string bytes;
    bool refused;
  };
  const auto block = [](const std::string& start, char fill = ' ') {
    return testing::as_string(testing::block_of(start, fill));
  };
  const std::vector<Case> cases = {
      {"a BBS ID of 8 bytes and blanks", block("HOMEBBSX"), true},
      {"a BBS ID of 1 byte and NULs", block("H", '\0'), true},
      {"a BBS ID of 9 bytes and blanks", block("HOMEBBSXX"), false},
      {"blanks only", block(""), false},
      {"a word that ends at a byte of 127",
       block("HOME\x7F"
             "BBS"),
       false},
      {"a word and blanks, shorter than a block", "HOMEBBS  ", false},
      {"a ZIP archive's first bytes", std::string("PK\x03\x04", 4), true},
  };
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "paklist-text-test";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(path, c.bytes);
    TextFile text;
    const TextFileStatus status = text.open(path.c_str(), -1);
    EXPECT_EQ(status == TextFileStatus::IsPacket, c.refused);
    if (status == TextFileStatus::Opened) {
      EXPECT_TRUE(text.close());
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace paklist
