#include "host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"

namespace paklist {

// How a test names an answer of read_fully_at().
void PrintTo(ReadAt answer, std::ostream* out) {
  *out << (answer == ReadAt::Read ? "Read" : answer == ReadAt::FileEnded ? "FileEnded" : "Failed");
}

namespace {

// A read of the file "0123456789" at a place.
struct PositionedRead {
  std::string name;
  int open_flags;  // how the file is open
  std::uint64_t offset;
  std::size_t size;
  ReadAt answer;
  std::string arrived;  // the bytes it says arrived
};

void PrintTo(const PositionedRead& row, std::ostream* out) { *out << row.name; }

std::vector<PositionedRead> positioned_reads() {
  const std::uint64_t beyond_any_file = std::numeric_limits<std::uint64_t>::max() - 1;
  return {
      {"bytes within the file", O_RDONLY, 2, 5, ReadAt::Read, "23456"},
      {"the file's last bytes", O_RDONLY, 7, 3, ReadAt::Read, "789"},
      {"no bytes", O_RDONLY, 3, 0, ReadAt::Read, ""},
      {"bytes the file ends among", O_RDONLY, 7, 5, ReadAt::FileEnded, "789"},
      {"bytes past the file's end", O_RDONLY, 12, 4, ReadAt::FileEnded, ""},
      {"bytes past the largest offset a file can have", O_RDONLY, beyond_any_file, 4,
       ReadAt::FileEnded, ""},
      {"a file open for writing only", O_WRONLY, 0, 4, ReadAt::Failed, ""},
  };
}

using ReadFullyAtTest = ::testing::TestWithParam<PositionedRead>;

// A read at a place answers whether every byte arrived, the file ended
// first or a read failed, and the bytes that arrived are exactly the file's
// bytes there, none after a failure; the descriptor's position stays.
TEST_P(ReadFullyAtTest, SaysWhetherTheBytesAllArrived) {
  const PositionedRead& row = GetParam();
  const testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path path = folder.path() / "R.MSG";
  testing::write_file(path, "0123456789");
  const int descriptor = ::open(path.c_str(), row.open_flags);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::lseek(descriptor, 4, SEEK_SET), 4);
  std::vector<unsigned char> bytes(row.size, '?');

  const ReadAtResult read = read_fully_at(descriptor, row.offset, bytes);

  EXPECT_EQ(read.answer, row.answer);
  EXPECT_EQ(read.arrived.data(), bytes.data());
  EXPECT_EQ(std::string(read.arrived.begin(), read.arrived.end()), row.arrived);
  EXPECT_EQ(::lseek(descriptor, 0, SEEK_CUR), 4);
  ::close(descriptor);
}

INSTANTIATE_TEST_SUITE_P(HostFile, ReadFullyAtTest, ::testing::ValuesIn(positioned_reads()),
                         testing::ByName());

}  // namespace
}  // namespace paklist
