// The blocks of a reply packet's message file, and which of them is which.
//
// The message file is a plain sequence of 128-byte blocks with no directory
// and no trailer. The first block is the packet header. After it each message
// is one header block followed by the text blocks that its header announces.
// BlockWalker tells the kinds apart in file order, a run at a time: a header
// block alone, or the text blocks of one message that it is given in a row.
//
// Nothing in a block is ever rejected: every byte value in every position is
// read by the same rules, and nothing is read past a field or a block.

#ifndef PAKLIST_BLOCK_WALKER_H
#define PAKLIST_BLOCK_WALKER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace paklist {

inline constexpr std::size_t kBlockSize = 128;

// One block exactly as read from the file: raw bytes, never terminated.
using QwkBlock = std::array<unsigned char, kBlockSize>;

enum class BlockKind {
  PacketHeaderBlock,   // the first block of the file; its bytes are never examined
  MessageHeaderBlock,  // arrives when no text block of the current message is due
  MessageTextBlock,    // arrives while text blocks of the current message are due
};

// Blocks in a row of one kind: a packet header or a message header alone, or
// text blocks of one message.
struct BlockRun {
  BlockKind kind;
  std::size_t blocks;  // at least one
  // True only for text blocks of which the last is the last of its message.
  bool ends_message;
};

inline constexpr std::size_t kDateWidth = 8;  // month first
inline constexpr std::size_t kTimeWidth = 5;
inline constexpr std::size_t kNameWidth = 25;  // To, From and Subject, blank-padded

// The fields that the report shows from a message header block. Each field
// views the bytes of the block it was read from, so it stays valid as long as
// that block is unchanged. The fields are not terminated: they are exactly
// as wide as their types say.
struct QwkMessageHeader {
  std::span<const unsigned char, kDateWidth> date;
  std::span<const unsigned char, kTimeWidth> time;
  std::span<const unsigned char, kNameWidth> to;
  std::span<const unsigned char, kNameWidth> from;
  std::span<const unsigned char, kNameWidth> subject;
  std::uint16_t conference;  // little-endian at offsets 123-124
};

// Returns the fields of `block`, read as a message header.
QwkMessageHeader read_message_header(const QwkBlock& block);

// Returns the value of the six-byte Block count field (offsets 116-121): the
// number of blocks of the message, its header included. Blanks are skipped
// wherever they stand; every other byte b counts as the digit b - '0', so a
// byte below '0' subtracts and the result may be 0 or negative.
std::int32_t parse_block_count(const QwkBlock& block);

// Classifies the blocks of one message file. It keeps two counters and no
// other history, so each block must be passed once, in file order; what one
// call does not take goes first in the next.
class BlockWalker {
 public:
  // Classifies the first of `blocks`, which must not be empty, and for a
  // text block takes with it the text blocks of the same message that follow
  // it in `blocks`. Returns their kind, how many were taken, and whether the
  // last of them ends its message; the blocks after those are left for the
  // next call. A header whose Block count is 0 or less makes every later
  // block a text block, none of them the last.
  BlockRun classify(std::span<const QwkBlock> blocks);

  // Returns how many blocks have been classified so far.
  std::int64_t blocks_classified() const { return blocks_classified_; }

 private:
  std::int64_t blocks_classified_ = 0;
  // Text blocks of the current message still to come; negative after a
  // Block count of 0 or less, and from then on it only decreases.
  std::int64_t text_blocks_left_ = 0;
};

}  // namespace paklist

#endif  // PAKLIST_BLOCK_WALKER_H
