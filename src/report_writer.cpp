#include "report_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace paklist {
namespace {

constexpr unsigned char kLineMark = 0xE3;  // ends a line of QWK message text
constexpr unsigned char kCtrlZ = 0x1A;     // shown as a blank in message text

// Output is handed to the stream in writes of this size.
constexpr std::size_t kBufferSize = std::size_t{1} << 16;

constexpr std::string_view kHeavyRule =
    "=====================================================================\n";
constexpr std::string_view kLightRule =
    "---------------------------------------------------------------------\n";

// Every line end of the report passes through the two store() functions,
// which keep bytes as the text file stores them.
constexpr bool kLineFeedStoredAsIs = kStoredLineEnd == "\n";

// Stores `byte` at `out` and returns the position after it.
unsigned char* store(unsigned char byte, unsigned char* out) {
  if (byte == '\n') return std::copy(kStoredLineEnd.begin(), kStoredLineEnd.end(), out);
  *out = byte;
  return out + 1;
}

// Stores `bytes` at `out`, which must have room for each of them to be a line
// end, and returns the position after them.
unsigned char* store(std::span<const unsigned char> bytes, unsigned char* out) {
  if (kLineFeedStoredAsIs) return std::copy(bytes.begin(), bytes.end(), out);
  for (unsigned char byte : bytes) out = store(byte, out);
  return out;
}

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The bytes of a field that "%.Ns" takes: those before its first NUL.
std::span<const unsigned char> up_to_nul(std::span<const unsigned char> field) {
  const auto nul = std::find(field.begin(), field.end(), 0);
  return field.first(static_cast<std::size_t>(nul - field.begin()));
}

// An existing regular file loses a last 0x1A byte; devices and pipes are
// left alone. Returns false only if the byte was there and stays.
bool drop_end_of_file_mark(std::FILE* file, const char* name) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(name, error)) return true;
  const std::uintmax_t size = std::filesystem::file_size(name, error);
  if (error || size == 0 || std::fseek(file, -1, SEEK_END) != 0) return true;
  if (std::fgetc(file) == kCtrlZ) std::filesystem::resize_file(name, size - 1, error);
  // Reading and writing one stream must be parted by a seek.
  (void)std::fseek(file, 0, SEEK_END);
  return !error;
}

}  // namespace

std::FILE* open_text_file(const char* name) {
  if (!kDosText) return std::fopen(name, "ab");
  std::FILE* file = std::fopen(name, "a+b");
  if (file != nullptr && !drop_end_of_file_mark(file, name)) {
    (void)std::fclose(file);
    return nullptr;
  }
  return file;
}

std::size_t render_text_block(const QwkBlock& block,
                              std::span<unsigned char, kMaxRenderedTextBlock> out) {
  const auto shown = [](unsigned char byte) -> unsigned char {
    return byte == kLineMark ? '\n' : byte == kCtrlZ ? ' ' : byte;
  };
  // Most blocks hold no NUL, and where a line feed is stored as itself they
  // then map byte for byte: one pass that the compiler can vectorize, which
  // also notes whether a NUL was there.
  unsigned char nul_seen = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    out[i] = shown(block[i]);
    nul_seen |= static_cast<unsigned char>(block[i] == 0);
  }
  if (kLineFeedStoredAsIs && nul_seen == 0) return kBlockSize;

  unsigned char* end = out.data();
  for (unsigned char byte : block) {
    if (byte != 0) end = store(shown(byte), end);
  }
  return static_cast<std::size_t>(end - out.data());
}

ReportWriter::ReportWriter(std::FILE* text) : text_(text), buffer_(kBufferSize) {}

void ReportWriter::write_banner(std::string_view reply_name) {
  put("##### Appending QWK reply packet ");
  put(reply_name);
  put(" #####\n");
}

void ReportWriter::write_header_section(const QwkBlock& block) {
  const QwkMessageHeader header = read_message_header(block);
  std::array<char, 5> conference{};  // 65535 at the most
  const auto digits =
      std::to_chars(conference.data(), conference.data() + conference.size(), header.conference);

  // Every field is shown at its full width, so a section always takes the
  // same room but for the conference digits: 327 bytes at the most before
  // line feeds are stored, each of which may take two. Room is made once,
  // with some to spare.
  constexpr std::size_t kSectionBytes = 512;
  unsigned char* const start = reserve(kSectionBytes * kStoredLineEnd.size());
  unsigned char* out = start;
  const auto text = [&out](std::string_view literal) { out = store(as_bytes(literal), out); };
  // "%N.Ns" takes a field up to its first NUL and fills it out to its width
  // with blanks on the left; "%-N.Ns" fills on the right.
  const auto right_aligned = [&out](std::span<const unsigned char> field) {
    const auto shown = up_to_nul(field);
    out = std::fill_n(out, field.size() - shown.size(), ' ');
    out = store(shown, out);
  };
  const auto left_aligned = [&out](std::span<const unsigned char> field) {
    const auto shown = up_to_nul(field);
    out = store(shown, out);
    out = std::fill_n(out, field.size() - shown.size(), ' ');
  };

  text(kHeavyRule);
  text("Date:       ");
  right_aligned(header.date);
  text(" (US Fmt) \n");
  text("Time:       ");
  right_aligned(header.time);
  text(" \n");
  text("To:         ");
  left_aligned(header.to);
  text(" \n");
  text("From:       ");
  left_aligned(header.from);
  text(" \n");
  text("Subject:    ");
  left_aligned(header.subject);
  text(" \n");
  text("Conference: ");
  text(std::string_view(conference.data(),
                        static_cast<std::size_t>(digits.ptr - conference.data())));
  text(" \n");
  text(kLightRule);
  text("\n");
  buffered_ += static_cast<std::size_t>(out - start);
}

void ReportWriter::write_text_block(const QwkBlock& block) {
  unsigned char* room = reserve(kMaxRenderedTextBlock);
  buffered_ += render_text_block(
      block, std::span<unsigned char, kMaxRenderedTextBlock>(room, kMaxRenderedTextBlock));
}

void ReportWriter::write_message_end() { put("\n"); }

void ReportWriter::write_closing_rule() { put(kHeavyRule); }

void ReportWriter::flush() {
  // A failed write shows in the stream's error indicator.
  if (buffered_ > 0) (void)std::fwrite(buffer_.data(), 1, buffered_, text_);
  buffered_ = 0;
}

void ReportWriter::put(std::span<const unsigned char> bytes) {
  // In pieces that fit the buffer even if every byte is a line end.
  constexpr std::size_t kPiece = kBufferSize / kStoredLineEnd.size();
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), kPiece));
    unsigned char* room = reserve(piece.size() * kStoredLineEnd.size());
    buffered_ += static_cast<std::size_t>(store(piece, room) - room);
    bytes = bytes.subspan(piece.size());
  }
}

void ReportWriter::put(std::string_view text) { put(as_bytes(text)); }

unsigned char* ReportWriter::reserve(std::size_t size) {
  if (buffered_ + size > buffer_.size()) flush();
  return buffer_.data() + buffered_;
}

}  // namespace paklist
