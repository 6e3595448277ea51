#include "run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support.h"

namespace paklist {
namespace {

using testing::as_string;
using testing::block_of;
using testing::contents;
using testing::header_section;
using testing::kHeavyRule;
using testing::message_header;
using testing::stored;
using testing::Stream;
using testing::temporary_descriptor;
using testing::temporary_stream;

struct Conversion {
  WalkEnd end;
  std::optional<std::string> report;  // the text file's bytes, if it closed cleanly
  std::string console;
};

// Converts the reply file open as `descriptor`, which it takes over, as a
// run does, into a text file in memory, reading `batch_size` blocks at a time.
Conversion convert(int descriptor, std::string_view reply_name = "R.MSG",
                   std::size_t batch_size = kBlocksPerRead) {
  ReplyFile reply;
  EXPECT_EQ(reply.open(descriptor, reply_name), ReplyStatus::Opened);
  testing::TemporaryTextFile text;
  Stream console = temporary_stream();
  ReportWriter writer(text.file());
  std::vector<QwkBlock> batch(batch_size);
  const WalkEnd end = convert_reply(reply, writer, batch, console.get(), reply_name, "T.txt");
  return {end, text.close(), contents(console.get())};
}

// A packet of the table below.
struct PacketCase {
  std::string name;
  std::size_t messages;
  bool header_only_message;  // one more block
  std::size_t tail;
  std::size_t long_message_text_blocks = 0;  // a last message of one line in this many
};
void PrintTo(const PacketCase& c, std::ostream* out) { *out << c.name; }

class ConvertReplyTest
    : public ::testing::TestWithParam<std::tuple<PacketCase, testing::Named<std::size_t>>> {};

// Packets of one message after another, each a header and one text block,
// sized around the many blocks that are read at a time (kBlocksPerRead, and
// the 512 of earlier builds): with a message of its header alone to make the
// whole file a multiple of them, and with or
// without a short piece at the end; and packets with a message whose text
// runs over several reads. Each is read a few blocks at a time too, so that
// runs of text blocks end at a read's end anywhere. Reports of many messages
// also fill the writer's buffer many times over.
static_assert(kBlocksPerRead == 2048,
              "the rows of 2047 to 2049 and of 4096 blocks lie at a read's edge");

TEST_P(ConvertReplyTest, ReadsEveryWholeBlockWhateverTheFileSizeAndTheReads) {
  const auto& [c, batch_size] = GetParam();
  const std::string message =
      as_string(message_header("     2", 1)) + as_string(block_of("Hi\xE3"));
  const std::string section = header_section(1) + "Hi\n" + std::string(125, ' ') + "\n";
  std::string packet = as_string(block_of("HOMEBBS"));
  std::string expected = "##### Appending QWK reply packet R.MSG #####\n";
  for (std::size_t i = 0; i < c.messages; ++i) {
    packet += message;
    expected += section;
  }
  if (c.header_only_message) {
    packet += as_string(message_header("     1", 1));
    expected += header_section(1);
  }
  if (c.long_message_text_blocks > 0) {
    packet += as_string(message_header(std::to_string(c.long_message_text_blocks + 1), 1));
    expected += header_section(1);
    for (std::size_t i = 0; i < c.long_message_text_blocks; ++i) {
      packet += as_string(block_of("x", 'y'));
      expected += 'x';
      expected.append(127, 'y');
    }
    expected += "\n";
  }
  packet += std::string(c.tail, 'x');
  expected += kHeavyRule + "\n";

  const Conversion conversion = convert(temporary_descriptor(packet), "R.MSG", batch_size.value);

  EXPECT_EQ(conversion.end, WalkEnd::EndOfFile);
  EXPECT_EQ(conversion.report, stored(expected));
  EXPECT_EQ(conversion.console, "Appending QWK reply packet R.MSG to T.txt\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertReplyTest,
    ::testing::Combine(
        ::testing::Values(
            PacketCase{"a packet header alone", 0, false, 0},
            PacketCase{"511 blocks", 255, false, 0},
            PacketCase{"511 blocks and 127 bytes more", 255, false, 127},
            PacketCase{"512 blocks, the last a message header alone", 255, true, 0},
            PacketCase{"513 blocks", 256, false, 0},
            PacketCase{"513 blocks and 1 byte more", 256, false, 1},
            PacketCase{"1023 blocks and 64 bytes more", 511, false, 64},
            PacketCase{"1024 blocks, the last a message header alone", 511, true, 0},
            PacketCase{"2001 blocks", 1000, false, 0},
            PacketCase{"2047 blocks and 127 bytes more", 1023, false, 127},
            PacketCase{"2048 blocks, the last a message header alone", 1023, true, 0},
            PacketCase{"2049 blocks", 1024, false, 0},
            PacketCase{"4096 blocks, the last a message header alone", 2047, true, 0},
            PacketCase{"a message of two text blocks", 0, false, 0, 2},
            PacketCase{"a message whose text runs over more than three reads, and 5 bytes more", 1,
                       false, 5, 3 * kBlocksPerRead + 7}),
        ::testing::Values(testing::Named<std::size_t>{"read 1 block at a time", 1},
                          testing::Named<std::size_t>{"read 2 blocks at a time", 2},
                          testing::Named<std::size_t>{"read 3 blocks at a time", 3},
                          testing::Named<std::size_t>{"read as many blocks at a time as a run",
                                                      kBlocksPerRead})),
    testing::ByName());

TEST(ConvertReply, ABannerLongerThanTheWritersBufferArrivesWhole) {
  const std::string name(200000, 'n');
  EXPECT_EQ(convert(temporary_descriptor(as_string(block_of("HOMEBBS"))), name).report,
            stored("##### Appending QWK reply packet " + name + " #####\n" + kHeavyRule + "\n"));
}

// A descriptor whose reads hand out `bytes` and then fail: /proc/self/mem,
// at a copy of them in this process's memory, followed by a page of an
// empty file, whose bytes cannot be read: a read there fails with EIO.
class FailingReply {
 public:
  explicit FailingReply(const std::string& bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t data_size = (bytes.size() + page - 1) / page * page;
    size_ = data_size + page;
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    memory_ = static_cast<char*>(mapped);
    const int empty = temporary_descriptor();
    const bool guarded = empty >= 0 && mmap(memory_ + data_size, page, PROT_READ,
                                            MAP_SHARED | MAP_FIXED, empty, 0) != MAP_FAILED;
    if (empty >= 0) close(empty);
    if (!guarded) return;
    char* start = memory_ + data_size - bytes.size();
    bytes.copy(start, bytes.size());
    descriptor_ = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (descriptor_ >= 0 &&
        lseek(descriptor_, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)), SEEK_SET) <
            0) {
      close(descriptor_);
      descriptor_ = -1;
    }
  }
  FailingReply(const FailingReply&) = delete;
  FailingReply& operator=(const FailingReply&) = delete;
  ~FailingReply() {
    if (memory_ != nullptr) munmap(memory_, size_);
  }

  // The descriptor, to be taken over, or -1 if it could not be made.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  char* memory_ = nullptr;
  std::size_t size_ = 0;
  int descriptor_ = -1;
};

TEST(ConvertReply, AReadErrorEndsTheWalkAndKeepsWhatWasWritten) {
  std::string packet = as_string(block_of("HOMEBBS"));
  for (int i = 0; i < 1000; ++i) packet += as_string(message_header("     1", 1));
  FailingReply failing(packet.substr(0, 128 * 700));
  const int reply = failing.release();
  ASSERT_GE(reply, 0);
  const Conversion conversion = convert(reply);
  EXPECT_EQ(conversion.end, WalkEnd::ReadError);

  // The blocks read before the error are all in the report; no closing rule.
  const std::string report = conversion.report.value_or("");
  const std::string heavy_rule = stored(kHeavyRule + "\n");
  std::size_t sections = 0;
  for (std::size_t at = report.find(heavy_rule); at != std::string::npos;
       at = report.find(heavy_rule, at + 1)) {
    ++sections;
  }
  EXPECT_EQ(sections, 699u);
  EXPECT_EQ(report.substr(report.size() - 2 * line_end(kOwnLineEnds).size()), stored("\n\n"));
}

}  // namespace
}  // namespace paklist
