#include "text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace paklist
