#include "block_walker.h"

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

BlockClassification BlockWalker::classify(const QwkBlock& block) {
  ++blocks_read_;
  if (blocks_read_ == 1) return {BlockKind::PacketHeaderBlock, false};
  if (text_blocks_left_ == 0) {
    text_blocks_left_ = std::int64_t{parse_block_count(block)} - 1;
    return {BlockKind::MessageHeaderBlock, false};
  }
  --text_blocks_left_;
  return {BlockKind::MessageTextBlock, text_blocks_left_ == 0};
}

}  // namespace paklist
