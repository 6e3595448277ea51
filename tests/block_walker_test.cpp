#include "block_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"

namespace paklist {
namespace {

using testing::block_of;
using testing::message_header;
using testing::put;

struct BlockCountCase {
  std::string field;  // the six bytes at offsets 116-121
  std::int32_t value;
};

TEST(ParseBlockCount, ReadsDigitsSkippingBlanksAndCountsAnyOtherByte) {
  const std::vector<BlockCountCase> cases = {
      {"     3", 3},
      {"3     ", 3},
      {"  3   ", 3},
      {"000003", 3},
      {"     1", 1},
      {"1 2 3 ", 123},
      {"999999", 999999},
      {"      ", 0},
      {"12a   ", 169},                   // 'a' - '0' = 49
      {std::string(6, '\0'), -5333328},  // each NUL adds -48
      {std::string(6, '\xFF'), 22999977},
  };
  for (const BlockCountCase& c : cases) {
    QwkBlock block = block_of("", 'X');
    put(block, 116, c.field);
    EXPECT_EQ(parse_block_count(block), c.value) << "field \"" << c.field << "\"";
  }
}

TEST(ReadMessageHeader, ViewsEachFieldAtItsOffsetAndWidth) {
  QwkBlock block = block_of("");
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i);
  const QwkMessageHeader header = read_message_header(block);

  struct FieldCase {
    const char* name;
    std::span<const unsigned char> field;
    std::ptrdiff_t offset;
    std::size_t width;
  };
  const std::vector<FieldCase> cases = {
      {"Date", header.date, 8, 8},   {"Time", header.time, 16, 5},        {"To", header.to, 21, 25},
      {"From", header.from, 46, 25}, {"Subject", header.subject, 71, 25},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(c.field.data() - block.data(), c.offset) << c.name;
    EXPECT_EQ(c.field.size(), c.width) << c.name;
  }
  EXPECT_EQ(header.conference, 123 + 256 * 124);
}

TEST(ReadMessageHeader, ConferenceIsLittleEndian) {
  EXPECT_EQ(read_message_header(message_header("     1", 300)).conference, 300);
  QwkBlock block = message_header();
  block[123] = 0x2C;
  block[124] = 0x01;
  EXPECT_EQ(read_message_header(block).conference, 300);
  block[123] = 0xFF;
  block[124] = 0xFF;
  EXPECT_EQ(read_message_header(block).conference, 65535);
}

// A block is given by its Block count field; text blocks ignore it.
struct WalkCase {
  std::string name;
  std::vector<std::string> block_counts;
  std::string expected;  // P packet header, H message header, T text block, L last text block
};

// Each case is walked in batches of every size, as the blocks of a file are
// read: a message's text may run on into the next batch.
TEST(BlockWalker, ClassifiesBlocksInFileOrderWhateverTheBatches) {
  const std::vector<WalkCase> cases = {
      {"packet header only", {"     3"}, "P"},
      {"first block is never a message", {"     1", "     1"}, "PH"},
      {"count 3 announces two text blocks", {"", "     3", "", "", "     2", ""}, "PHTLHL"},
      {"count 1 has no text", {"", "     1", "     1", "     2", ""}, "PHHHL"},
      {"text cut off by the end of the file", {"", "     9", "", ""}, "PHTT"},
      {"text blocks are not parsed", {"", "     3", "     1", "     1", "     1"}, "PHTLH"},
      {"count 0 makes all later blocks text", {"", "000000", "     1", "     3", ""}, "PHTTT"},
      {"all blanks parses to 0", {"", "      ", "     1", "     1"}, "PHTT"},
      {"negative count", {"", std::string(6, '\0'), "     1", "     1"}, "PHTT"},
  };
  for (const WalkCase& c : cases) {
    std::vector<QwkBlock> file;
    for (const std::string& count : c.block_counts) {
      file.push_back(message_header(count.empty() ? "      " : count));
    }
    for (std::size_t batch = 1; batch <= file.size(); ++batch) {
      const std::string name = c.name + ", batches of " + std::to_string(batch);
      BlockWalker walker;
      std::string kinds;
      for (std::size_t at = 0; at < file.size(); at += batch) {
        std::span<const QwkBlock> rest =
            std::span(file).subspan(at, std::min(batch, file.size() - at));
        while (!rest.empty()) {
          const BlockRun got = walker.classify(rest);
          ASSERT_GE(got.blocks, 1u) << name;
          ASSERT_LE(got.blocks, rest.size()) << name;
          EXPECT_TRUE(got.blocks == 1 || got.kind == BlockKind::MessageTextBlock) << name;
          EXPECT_TRUE(!got.ends_message || got.kind == BlockKind::MessageTextBlock) << name;
          switch (got.kind) {
            case BlockKind::PacketHeaderBlock:
              kinds += 'P';
              break;
            case BlockKind::MessageHeaderBlock:
              kinds += 'H';
              break;
            case BlockKind::MessageTextBlock:
              kinds += std::string(got.blocks - 1, 'T') + (got.ends_message ? 'L' : 'T');
              break;
          }
          rest = rest.subspan(got.blocks);
        }
      }
      EXPECT_EQ(kinds, c.expected) << name;
      EXPECT_EQ(walker.blocks_read(), static_cast<std::int64_t>(file.size())) << name;
    }
  }
}

}  // namespace
}  // namespace paklist
