#include "block_walker.h"

namespace paklist {
namespace {

// Offsets and widths of the message header fields.
constexpr std::size_t kDateOffset = 8, kDateWidth = 8;
constexpr std::size_t kTimeOffset = 16, kTimeWidth = 5;
constexpr std::size_t kToOffset = 21, kFromOffset = 46, kSubjectOffset = 71, kNameWidth = 25;
constexpr std::size_t kBlockCountOffset = 116, kBlockCountWidth = 6;
constexpr std::size_t kConferenceOffset = 123;

std::span<const unsigned char> field(const QwkBlock& block, std::size_t offset, std::size_t width) {
  return std::span<const unsigned char>(block).subspan(offset, width);
}

}  // namespace

QwkMessageHeader read_message_header(const QwkBlock& block) {
  return QwkMessageHeader{
      .date = field(block, kDateOffset, kDateWidth),
      .time = field(block, kTimeOffset, kTimeWidth),
      .to = field(block, kToOffset, kNameWidth),
      .from = field(block, kFromOffset, kNameWidth),
      .subject = field(block, kSubjectOffset, kNameWidth),
      .conference = static_cast<std::uint16_t>(block[kConferenceOffset] |
                                               (block[kConferenceOffset + 1] << 8)),
  };
}

std::int32_t parse_block_count(const QwkBlock& block) {
  // Six positions of at most 255 - '0' each stay far inside 32 bits.
  std::int32_t value = 0;
  for (unsigned char byte : field(block, kBlockCountOffset, kBlockCountWidth)) {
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
