#include "report_writer.h"

#include <algorithm>
#include <charconv>

namespace paklist {
namespace {

constexpr unsigned char kLineMark = 0xE3;  // ends a line of QWK message text
constexpr unsigned char kCtrlZ = 0x1A;     // shown as a blank in message text

constexpr std::string_view kHeavyRule =
    "=====================================================================\n";
constexpr std::string_view kLightRule =
    "---------------------------------------------------------------------\n";

// Stores one byte of the report at `out` as the text file keeps it, and
// returns the position after it. Every line end of the report passes here.
unsigned char* store(unsigned char byte, unsigned char* out) {
  if (byte == '\n') return std::copy(kStoredLineEnd.begin(), kStoredLineEnd.end(), out);
  *out = byte;
  return out + 1;
}

// Gathers the bytes of one call and hands them to the stream in as few writes
// as its buffer allows; the last write happens when the sink goes away.
class TextSink {
 public:
  explicit TextSink(std::FILE* stream) : stream_(stream) {}
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  ~TextSink() { flush(); }

  void put(unsigned char byte) {
    if (size_ + kStoredLineEnd.size() > buffer_.size()) flush();
    size_ = static_cast<std::size_t>(store(byte, buffer_.data() + size_) - buffer_.data());
  }
  void put(std::span<const unsigned char> bytes) {
    for (unsigned char byte : bytes) put(byte);
  }
  void put(std::string_view text) {
    for (char c : text) put(static_cast<unsigned char>(c));
  }
  void put_blanks(std::size_t count) {
    for (; count > 0; --count) put(' ');
  }

 private:
  void flush() {
    // A failed write shows in the stream's error indicator.
    if (size_ > 0) (void)std::fwrite(buffer_.data(), 1, size_, stream_);
    size_ = 0;
  }

  std::FILE* stream_;
  std::array<unsigned char, 512> buffer_{};
  std::size_t size_ = 0;
};

// The bytes of a field that "%.Ns" takes: those before its first NUL.
std::span<const unsigned char> up_to_nul(std::span<const unsigned char> field) {
  const auto nul = std::find(field.begin(), field.end(), 0);
  return field.first(static_cast<std::size_t>(nul - field.begin()));
}

// A field as "%N.Ns" shows it, N being the field's width: blanks on the left.
void put_right_aligned(TextSink& out, std::span<const unsigned char> field) {
  const auto shown = up_to_nul(field);
  out.put_blanks(field.size() - shown.size());
  out.put(shown);
}

// A field as "%-N.Ns" shows it: blanks on the right.
void put_left_aligned(TextSink& out, std::span<const unsigned char> field) {
  const auto shown = up_to_nul(field);
  out.put(shown);
  out.put_blanks(field.size() - shown.size());
}

}  // namespace

std::size_t render_text_block(const QwkBlock& block,
                              std::span<unsigned char, kMaxRenderedTextBlock> out) {
  unsigned char* end = out.data();
  for (unsigned char byte : block) {
    const unsigned char shown = byte == kLineMark ? '\n' : byte == kCtrlZ ? ' ' : byte;
    if (shown != 0) end = store(shown, end);
  }
  return static_cast<std::size_t>(end - out.data());
}

void ReportWriter::write_banner(std::string_view reply_name) {
  TextSink out(text_);
  out.put("##### Appending QWK reply packet ");
  out.put(reply_name);
  out.put(" #####\n");
}

void ReportWriter::write_header_section(const QwkBlock& block) {
  const QwkMessageHeader header = read_message_header(block);
  std::array<char, 5> conference{};  // 65535 at the most
  const auto digits =
      std::to_chars(conference.data(), conference.data() + conference.size(), header.conference);

  TextSink out(text_);
  out.put(kHeavyRule);
  out.put("Date:       ");
  put_right_aligned(out, header.date);
  out.put(" (US Fmt) \n");
  out.put("Time:       ");
  put_right_aligned(out, header.time);
  out.put(" \n");
  out.put("To:         ");
  put_left_aligned(out, header.to);
  out.put(" \n");
  out.put("From:       ");
  put_left_aligned(out, header.from);
  out.put(" \n");
  out.put("Subject:    ");
  put_left_aligned(out, header.subject);
  out.put(" \n");
  out.put("Conference: ");
  out.put(std::string_view(conference.data(),
                           static_cast<std::size_t>(digits.ptr - conference.data())));
  out.put(" \n");
  out.put(kLightRule);
  out.put("\n");
}

void ReportWriter::write_text_block(const QwkBlock& block) {
  std::array<unsigned char, kMaxRenderedTextBlock> rendered;
  const std::size_t size = render_text_block(block, rendered);
  (void)std::fwrite(rendered.data(), 1, size, text_);
}

void ReportWriter::write_message_end() {
  TextSink out(text_);
  out.put("\n");
}

void ReportWriter::write_closing_rule() {
  TextSink out(text_);
  out.put(kHeavyRule);
}

}  // namespace paklist
