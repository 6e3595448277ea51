/*
 * Checks the reading of message header fields and the sorting of a file's blocks into packet
 * header, message headers and message text. Tables of cases drive the three tests: the first two
 * give single blocks to parse_block_count and read_message_header, and the last walks whole files
 * with a BlockWalker. The walker keeps its place between calls, so the last test feeds it the same
 * blocks in pieces of differing size and expects the same string of kinds each time.
 */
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
  // A byte that is not a blank shifts the value by ten and adds the byte less '0', so "12a" gives
  // (1 * 10 + 2) * 10 + 49 = 169. Bytes count as unsigned: 0xFF adds 255 - 48 = 207, and six of
  // them make 207 * 111111 = 22999977.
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

struct HeaderCase {
  std::string name;
  QwkBlock block;
  std::uint16_t conference;
};

// A message header block whose Conference field holds `low`, then `high`.
QwkBlock with_conference_bytes(unsigned char low, unsigned char high) {
  QwkBlock block = message_header();
  block[123] = low;
  block[124] = high;
  return block;
}

TEST(ReadMessageHeader, ViewsEachFieldAtItsOffsetAndReadsTheConferenceLowByteFirst) {
  QwkBlock offsets = block_of("");
  // Each byte holds its own index, so the Conference bytes at 123 and 124 read as 123 + 256 * 124
  // = 31867; the other byte order would give 31612.
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<unsigned char>(i);
  const std::vector<HeaderCase> cases = {
      {"each byte its offset", offsets, 123 + 256 * 124},
      {"the test header, conference 300", message_header("     1", 300), 300},
      {"0x2C then 0x01", with_conference_bytes(0x2C, 0x01), 300},
      {"the largest", with_conference_bytes(0xFF, 0xFF), 65535},
  };
  for (const HeaderCase& c : cases) {
    const QwkMessageHeader header = read_message_header(c.block);
    // The fields' widths are their types'; where they start is read here.
    struct FieldAt {
      const char* name;
      const unsigned char* start;
      std::ptrdiff_t offset;
    };
    for (const FieldAt& field :
         {FieldAt{"Date", header.date.data(), 8}, FieldAt{"Time", header.time.data(), 16},
          FieldAt{"To", header.to.data(), 21}, FieldAt{"From", header.from.data(), 46},
          FieldAt{"Subject", header.subject.data(), 71}}) {
      // The subtraction has meaning only because the fields point into c.block itself rather than
      // into a copy.
      EXPECT_EQ(field.start - c.block.data(), field.offset) << c.name << ", " << field.name;
    }
    EXPECT_EQ(header.conference, c.conference) << c.name;
  }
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
  // A count includes the header's own block, so 9 promises eight text blocks; the file ends after
  // two, and neither becomes L.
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
      // Text blocks are built as message headers too, so only their position can tell the walker
      // what they are.
      file.push_back(message_header(count.empty() ? "      " : count));
    }
    for (std::size_t batch = 1; batch <= file.size(); ++batch) {
      const std::string name = c.name + ", batches of " + std::to_string(batch);
      // A fresh walker for each batch size, as the text still due carries over from one classify
      // call to the next.
      BlockWalker walker;
      std::string kinds;
      for (std::size_t at = 0; at < file.size(); at += batch) {
        std::span<const QwkBlock> rest =
            std::span(file).subspan(at, std::min(batch, file.size() - at));
        while (!rest.empty()) {
          const BlockRun got = walker.classify(rest);
          // A run of no blocks would loop here forever, and one longer than `rest` would put the
          // subspan below out of range.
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
              // A run of three blocks adds "TTL" if it ends the message, else "TTT", so the string
              // is the same however the text was split.
              kinds += std::string(got.blocks - 1, 'T') + (got.ends_message ? 'L' : 'T');
              break;
          }
          rest = rest.subspan(got.blocks);
        }
      }
      EXPECT_EQ(kinds, c.expected) << name;
      EXPECT_EQ(walker.blocks_classified(), static_cast<std::int64_t>(file.size())) << name;
    }
  }
}

}  // namespace
}  // namespace paklist
