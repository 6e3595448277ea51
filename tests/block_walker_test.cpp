/*
 * Checks how QWK blocks are decoded and classified, from the count field of a single block up to
 * whole files fed in pieces. The first two suites call stateless parsers on one block and compare
 * numbers and field positions. The third builds a file of blocks, passes it batch by batch to one
 * walker and joins the reported runs into a string with a letter per block. Because that string
 * must be the same for each batch size, it shows whether the walker carries an unfinished message
 * from one call to the next.
 */
#include "block_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace paklist {
namespace {

using testing::block_of;
using testing::message_header;
using testing::put;

struct BlockCountCase {
  std::string name;
  std::string field;  // the six bytes at offsets 116-121
  std::int32_t value;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; a failing row is then shown by its name.
void PrintTo(const BlockCountCase& c, std::ostream* out) { *out << c.name; }

class ParseBlockCount : public ::testing::TestWithParam<BlockCountCase> {};

TEST_P(ParseBlockCount, ReadsDigitsSkippingBlanksAndCountsAnyOtherByte) {
  const BlockCountCase& c = GetParam();
  QwkBlock block = block_of("", 'X');
  put(block, 116, c.field);
  EXPECT_EQ(parse_block_count(block), c.value) << "field \"" << c.field << "\"";
}

// Each byte that is not a blank adds its distance from '0' after the total is multiplied by ten:
// "12a" gives 12 * 10 + 49 = 169. Six NULs give -48 * 111111 = -5333328. A byte of 0xFF must count
// as 255, not -1, so six give 207 * 111111 = 22999977.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBlockCount,
    ::testing::Values(BlockCountCase{"3 after blanks", "     3", 3},
                      BlockCountCase{"3 before blanks", "3     ", 3},
                      BlockCountCase{"3 between blanks", "  3   ", 3},
                      BlockCountCase{"3 after zeros", "000003", 3},
                      BlockCountCase{"1 after blanks", "     1", 1},
                      BlockCountCase{"digits with blanks between them", "1 2 3 ", 123},
                      BlockCountCase{"six nines", "999999", 999999},
                      BlockCountCase{"blanks only", "      ", 0},
                      // 'a' - '0' = 49
                      BlockCountCase{"a letter counted as its distance from 0", "12a   ", 169},
                      // each NUL adds -48
                      BlockCountCase{"NULs counted below 0", std::string(6, '\0'), -5333328},
                      BlockCountCase{"bytes of 0xFF", std::string(6, '\xFF'), 22999977}),
    testing::ByName());

struct HeaderCase {
  std::string name;
  QwkBlock block;
  std::uint16_t conference;
};
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

// A message header block whose Conference field holds `low`, then `high`.
QwkBlock with_conference_bytes(unsigned char low, unsigned char high) {
  QwkBlock block = message_header();
  // Written byte by byte, so that the expected order does not rest on how message_header() stores
  // a number.
  block[123] = low;
  block[124] = high;
  return block;
}

// A block each of whose bytes holds its offset.
QwkBlock offsets() {
  QwkBlock block = block_of("");
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i);
  return block;
}

class ReadMessageHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReadMessageHeader, ViewsEachFieldAtItsOffsetAndReadsTheConferenceLowByteFirst) {
  const HeaderCase& c = GetParam();
  const QwkMessageHeader header = read_message_header(c.block);
  // The fields' widths are their types'; where they start is read here.
  struct FieldAt {
    const char* name;
    const unsigned char* start;
    std::ptrdiff_t offset;
  };
  // The header's views must point into c.block itself: a view of a copy would make this pointer
  // subtraction meaningless.
  for (const FieldAt& field :
       {FieldAt{"Date", header.date.data(), 8}, FieldAt{"Time", header.time.data(), 16},
        FieldAt{"To", header.to.data(), 21}, FieldAt{"From", header.from.data(), 46},
        FieldAt{"Subject", header.subject.data(), 71}}) {
    EXPECT_EQ(field.start - c.block.data(), field.offset) << field.name;
  }
  EXPECT_EQ(header.conference, c.conference);
}

// The bytes differ in most rows so that a swapped order shows: 0x2C then 0x01 is 44 + 256 = 300,
// but would read as 11265 the other way round.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadMessageHeader,
    ::testing::Values(HeaderCase{"each byte its offset", offsets(), 123 + 256 * 124},
                      HeaderCase{"the test header, conference 300", message_header("     1", 300),
                                 300},
                      HeaderCase{"0x2C then 0x01", with_conference_bytes(0x2C, 0x01), 300},
                      HeaderCase{"the largest", with_conference_bytes(0xFF, 0xFF), 65535}),
    testing::ByName());

// A file of blocks, each given by its Block count field (text blocks ignore
// it), walked in batches of `batch` blocks, as the blocks of a file are read:
// a message's text may run on into the next batch.
struct WalkCase {
  std::string name;
  std::vector<std::string> block_counts;
  std::string expected;  // P packet header, H message header, T text block, L last text block
  // Set by walk_cases(); a row left at 0 would never advance the test's outer loop.
  std::size_t batch = 0;
};
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

// Each file, in batches of every size up to its own.
std::vector<WalkCase> walk_cases() {
  // A count includes its own header, so 3 announces two text blocks, "TL". With 9, eight are due
  // but two arrive, so no L appears. Zero or a negative count never reaches a last block, and the
  // rest of the file stays text.
  const std::vector<WalkCase> files = {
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
  std::vector<WalkCase> rows;
  for (const WalkCase& file : files) {
    for (std::size_t batch = 1; batch <= file.block_counts.size(); ++batch) {
      WalkCase row = file;
      row.name += ", batches of " + std::to_string(batch);
      row.batch = batch;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

class BlockWalkerTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(BlockWalkerTest, ClassifiesBlocksInFileOrderWhateverTheBatches) {
  const WalkCase& c = GetParam();
  std::vector<QwkBlock> file;
  for (const std::string& count : c.block_counts) {
    // Text blocks are built as message headers too, so nothing but the walker's state tells them
    // apart.
    file.push_back(message_header(count.empty() ? "      " : count));
  }
  // One walker serves the whole file, as its state must outlast each batch.
  BlockWalker walker;
  std::string kinds;
  for (std::size_t at = 0; at < file.size(); at += c.batch) {
    std::span<const QwkBlock> rest =
        std::span(file).subspan(at, std::min(c.batch, file.size() - at));
    while (!rest.empty()) {
      const BlockRun got = walker.classify(rest);
      // An empty run would keep this loop from ending, and one longer than the batch would make
      // the subspan below undefined, so both stop the test.
      ASSERT_GE(got.blocks, 1u);
      ASSERT_LE(got.blocks, rest.size());
      EXPECT_TRUE(got.blocks == 1 || got.kind == BlockKind::MessageTextBlock);
      EXPECT_TRUE(!got.ends_message || got.kind == BlockKind::MessageTextBlock);
      switch (got.kind) {
        case BlockKind::PacketHeaderBlock:
          kinds += 'P';
          break;
        case BlockKind::MessageHeaderBlock:
          kinds += 'H';
          break;
        case BlockKind::MessageTextBlock:
          // A run of two gives "TL" if it ends the message, otherwise "TT", so splitting text into
          // different runs leaves the string unchanged.
          kinds += std::string(got.blocks - 1, 'T') + (got.ends_message ? 'L' : 'T');
          break;
      }
      rest = rest.subspan(got.blocks);
    }
  }
  EXPECT_EQ(kinds, c.expected);
  EXPECT_EQ(walker.blocks_classified(), static_cast<std::int64_t>(file.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockWalkerTest, ::testing::ValuesIn(walk_cases()),
                         testing::ByName());

}  // namespace
}  // namespace paklist
