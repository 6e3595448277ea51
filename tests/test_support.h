// Helpers shared by the tests: blocks built from strings, files as strings,
// and expected report text written with plain "\n" line ends.

#ifndef PAKLIST_TEST_SUPPORT_H
#define PAKLIST_TEST_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "block_walker.h"
#include "report_writer.h"
#include "text_file.h"

namespace paklist::testing {

// A block that starts with `bytes` and is filled up with `fill`.
inline QwkBlock block_of(std::string_view bytes, char fill = ' ') {
  QwkBlock block;
  block.fill(static_cast<unsigned char>(fill));
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  return block;
}

// Writes `bytes` into `block` at `offset`.
inline void put(QwkBlock& block, std::size_t offset, std::string_view bytes) {
  std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

inline std::string as_string(const QwkBlock& block) {
  return std::string(block.begin(), block.end());
}

// A message header block with the given Block count field and conference.
inline QwkBlock message_header(std::string_view block_count = "     1", unsigned conference = 0) {
  QwkBlock block = block_of("");
  put(block, 8, "12-20-26");
  put(block, 16, "21:04");
  put(block, 21, "SYSOP");
  put(block, 46, "ANNA LINDQVIST");
  put(block, 71, "Hello");
  put(block, 116, block_count);
  block[123] = static_cast<unsigned char>(conference & 0xFF);
  block[124] = static_cast<unsigned char>(conference >> 8);
  return block;
}

// Report text as the text file stores it: each "\n" in `text` becomes the
// stored line end of this build.
inline std::string stored(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out.append(kStoredLineEnd);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything written to a stream, read back from the start.
inline std::string contents(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string out;
  for (int c; (c = std::fgetc(stream)) != EOF;) out.push_back(static_cast<char>(c));
  return out;
}

inline const std::string kHeavyRule(69, '=');
inline const std::string kLightRule(69, '-');

// The header section that message_header(count, conference) renders to, with
// "\n" line ends.
inline std::string header_section(unsigned conference) {
  return kHeavyRule + "\n" +
         "Date:       12-20-26 (US Fmt) \n"
         "Time:       21:04 \n"
         "To:         SYSOP                     \n"
         "From:       ANNA LINDQVIST            \n"
         "Subject:    Hello                     \n"
         "Conference: " +
         std::to_string(conference) + " \n" + kLightRule + "\n\n";
}

// A text file kept in memory, whose bytes can be read once it is closed.
class MemoryTextFile {
 public:
  MemoryTextFile() : file_(open_memstream(&data_, &size_)) {}
  MemoryTextFile(const MemoryTextFile&) = delete;
  MemoryTextFile& operator=(const MemoryTextFile&) = delete;
  ~MemoryTextFile() {
    if (file_.is_open()) (void)file_.close();
    std::free(data_);
  }

  TextFile& file() { return file_; }

  // Closes the text file and returns what it holds, or nothing if the close
  // reported a failure.
  std::optional<std::string> close() {
    if (!file_.close()) return std::nullopt;
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  TextFile file_;
};

// A temporary file as a stream, holding `bytes` and positioned at its start.
using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
inline Stream temporary_stream(std::string_view bytes = {}) {
  Stream stream(std::tmpfile(), &std::fclose);
  if (stream) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
    std::rewind(stream.get());
  }
  return stream;
}

}  // namespace paklist::testing

#endif  // PAKLIST_TEST_SUPPORT_H
