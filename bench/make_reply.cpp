// Writes a reply packet's message file of about the given size (a last
// message may take it a little further), of one of the
// kinds that the benchmarks time. The same kind and size give the same bytes.
//
//   make_reply KIND KIBIBYTES FILE
//
//   prose       messages of 1 to 40 lines of prose in a few conferences, each
//               line 40 to 80 bytes and ended by the 0xE3 line mark, each
//               message's last block padded with blanks
//   nul-padded  the same, but every line padded with NUL bytes to 80 bytes
//               before its line mark, and each last block padded with NULs,
//               as some readers write them
//   nul-blocks  one message header with a blank Block count, so that every
//               later block is text, then zeroed blocks
//
// A packet header comes first in each.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kPaddedLine = 80;

// A small, fixed pseudo-random sequence (xorshift64), the same everywhere.
class Sequence {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t below(std::size_t limit) { return static_cast<std::size_t>(next() % limit); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
};

const std::array<const char*, 24> kWords = {
    "the",    "packet", "reader", "board", "mail",   "offline", "message", "reply",
    "upload", "file",   "area",   "sysop", "night",  "modem",   "call",    "again",
    "thanks", "for",    "and",    "with",  "quoted", "echo",    "net",     "node"};
const std::array<const char*, 4> kNames = {"SYSOP", "ALL", "ANNA LINDQVIST", "REN\x82 FOURNIER"};

void put(std::string& block, std::size_t offset, const std::string& text) {
  block.replace(offset, text.size(), text);
}

std::string pad(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string message_header(unsigned number, unsigned conference, const std::string& to,
                           const std::string& block_count) {
  std::string header(kBlockSize, ' ');
  put(header, 1, pad(std::to_string(conference), 7));
  put(header, 8, "12-20-26");
  put(header, 16, "21:04");
  put(header, 21, pad(to, 25));
  put(header, 46, pad("ANNA LINDQVIST", 25));
  put(header, 71, pad("Message " + std::to_string(number), 25));
  put(header, 116, pad(block_count, 6));
  header[122] = '\xE1';
  header[123] = static_cast<char>(conference & 0xFF);
  header[124] = static_cast<char>(conference >> 8);
  return header;
}

// One message of prose: its header block and its text blocks.
std::string prose_message(Sequence& random, unsigned number, bool nul_padded) {
  std::string text;
  for (std::size_t lines = 1 + random.below(40); lines > 0; --lines) {
    const std::size_t length = 40 + random.below(41);
    std::string line;
    while (line.size() < length) {
      line += kWords[random.below(kWords.size())];
      line += ' ';
    }
    line.resize(length);
    if (nul_padded) line.resize(kPaddedLine, '\0');
    text += line + '\xE3';
  }
  const std::size_t text_blocks = (text.size() + kBlockSize - 1) / kBlockSize;
  text.resize(text_blocks * kBlockSize, nul_padded ? '\0' : ' ');
  const unsigned conference = static_cast<unsigned>(random.below(4)) * 100;
  return message_header(number, conference, kNames[random.below(kNames.size())],
                        std::to_string(text_blocks + 1)) +
         text;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string kind = argc == 4 ? argv[1] : "";
  if (kind != "prose" && kind != "nul-padded" && kind != "nul-blocks") {
    std::fputs("usage: make_reply prose|nul-padded|nul-blocks KIBIBYTES FILE\n", stderr);
    return 2;
  }
  const std::size_t target = std::strtoull(argv[2], nullptr, 10) << 10;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }

  Sequence random;
  std::string packet = pad("HOMEBBS", kBlockSize);
  if (kind == "nul-blocks") packet += message_header(1, 0, "SYSOP", "");
  std::size_t written = 0;
  // A write that fails (a full disk) ends the program at once.
  const auto write_out = [&] {
    if (std::fwrite(packet.data(), 1, packet.size(), out) != packet.size()) {
      std::perror(argv[3]);
      std::exit(1);
    }
    written += packet.size();
    packet.clear();
  };
  for (unsigned number = 1; written + packet.size() < target; ++number) {
    if (kind == "nul-blocks") {
      packet.append(std::min<std::size_t>(target - written - packet.size(), 1u << 20), '\0');
    } else {
      packet += prose_message(random, number, kind == "nul-padded");
    }
    if (packet.size() >= (1u << 20)) write_out();
  }
  write_out();
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
