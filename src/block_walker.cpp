#include "block_walker.h"

#include <algorithm>
#include <cassert>

namespace paklist {
namespace {

// Offsets of the message header fields.
constexpr std::size_t kDateOffset = 8;
constexpr std::size_t kTimeOffset = 16;
constexpr std::size_t kToOffset = 21;
constexpr std::size_t kFromOffset = 46;
constexpr std::size_t kSubjectOffset = 71;
constexpr std::size_t kBlockCountOffset = 116, kBlockCountWidth = 6;
constexpr std::size_t kConferenceOffset = 123;

// A field of a block, which cannot reach past the block's end: a fixed-size
// subspan is checked when it is compiled.
template <std::size_t kOffset, std::size_t kWidth>
std::span<const unsigned char, kWidth> field(const QwkBlock& block) {
  return std::span<const unsigned char, kBlockSize>(block).subspan<kOffset, kWidth>();
}

}  // namespace

QwkMessageHeader read_message_header(const QwkBlock& block) {
  return QwkMessageHeader{
      .date = field<kDateOffset, kDateWidth>(block),
      .time = field<kTimeOffset, kTimeWidth>(block),
      .to = field<kToOffset, kNameWidth>(block),
      .from = field<kFromOffset, kNameWidth>(block),
      .subject = field<kSubjectOffset, kNameWidth>(block),
      .conference = static_cast<std::uint16_t>(block[kConferenceOffset] |
                                               (block[kConferenceOffset + 1] << 8)),
  };
}

std::int32_t parse_block_count(const QwkBlock& block) {
  // Six positions of at most 255 - '0' each stay far inside 32 bits.
  std::int32_t value = 0;
  for (unsigned char byte : field<kBlockCountOffset, kBlockCountWidth>(block)) {
    if (byte != ' ') value = value * 10 + (byte - '0');
  }
  return value;
}

BlockRun BlockWalker::classify(std::span<const QwkBlock> blocks) {
  assert(!blocks.empty());
  ++blocks_classified_;
  if (blocks_classified_ == 1) return {BlockKind::PacketHeaderBlock, 1, false};
  if (text_blocks_left_ == 0) {
    text_blocks_left_ = std::int64_t{parse_block_count(blocks.front())} - 1;
    return {BlockKind::MessageHeaderBlock, 1, false};
  }
  // As many of the text blocks still due as `blocks` holds; after a Block
  // count of 0 or less, all of them.
  std::size_t taken = blocks.size();
  if (text_blocks_left_ > 0 && static_cast<std::uint64_t>(text_blocks_left_) < taken) {
    taken = static_cast<std::size_t>(text_blocks_left_);
  }
  blocks_classified_ += static_cast<std::int64_t>(taken) - 1;
  text_blocks_left_ -= static_cast<std::int64_t>(taken);
  return {BlockKind::MessageTextBlock, taken, text_blocks_left_ == 0};
}

}  // namespace paklist
