// What the unit and end-to-end tests share:
// - the one rule that names every table's rows: ByName(), which a table is
//   instantiated with, the words of each row or part of one (words_of(),
//   Named) and test_name(), which makes a test's name of them;
// - blocks built from strings, message headers, and the report text they
//   render to, written with plain "\n" line ends and stored() as a text file
//   keeps it;
// - files as strings (read_file(), write_file(), contents() of a stream);
// - places for a test's files: a TemporaryFolder of its own, a
//   TemporaryTextFile to write and read back, a temporary stream and
//   descriptor holding given bytes;
// - ZIP archives built in the test: numbers as ZIP keeps them, raw deflate
//   streams (deflated()) and an archive of one member (zip_of()).

#ifndef PAKLIST_TEST_SUPPORT_H
#define PAKLIST_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include "block_walker.h"
#include "line_ends.h"
#include "report_writer.h"
#include "text_file.h"
#include "zip_records.h"

namespace paklist {

// How a test names a style of line ends.
inline void PrintTo(LineEnds ends, std::ostream* out) {
  *out << (ends == LineEnds::CrLf ? "CR LF" : "LF");
}

}  // namespace paklist

namespace paklist::testing {

// A row's `name` as the name of its test, which gtest allows only letters,
// digits and underscores: each run of other bytes becomes one underscore,
// none at either end, and an apostrophe goes ("text file's folder" gives
// text_files_folder). gtest refuses a table two of whose rows get one name.
inline std::string test_name(std::string_view name) {
  std::string out;
  bool parted = false;
  for (const char c : name) {
    if (c == '\'') continue;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      if (parted && !out.empty()) out += '_';
      out += c;
      parted = false;
    } else {
      parted = true;
    }
  }
  return out;
}

// A plain value as one part of a table's rows, such as a read size, with
// the words that name it.
template <typename Value>
struct Named {
  std::string name;
  Value value;
};

template <typename Value>
void PrintTo(const Named<Value>& part, std::ostream* out) {
  *out << part.name;
}

// The words that name a row, or a part of one: its `name`; for a part that
// is a string, such as the name of a call, the string; for a style of line
// ends, the style.
template <typename Row>
std::string_view words_of(const Row& row) {
  return row.name;
}
inline std::string_view words_of(const std::string& words) { return words; }
inline std::string_view words_of(LineEnds ends) {
  return ends == LineEnds::CrLf ? "CR LF line ends" : "LF line ends";
}

// Names the test of each row of a table by the row's words; a row of several
// parts, as ::testing::Combine makes them, by each part's words in turn.
struct ByName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return test_name(words_of(row.param));
  }
  template <typename... Parts>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Parts...>>& row) const {
    std::string words;
    std::apply(
        [&words](const Parts&... part) {
          ((words += words.empty() ? "" : ", ", words += words_of(part)), ...);
        },
        row.param);
    return test_name(words);
  }
};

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

// Report text as a text file of `ends` stores it: each "\n" in `text`
// becomes that line end; by default, the one a new text file gets.
inline std::string stored(std::string_view text, LineEnds ends = kOwnLineEnds) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out.append(line_end(ends));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The bytes of the file `path`, read in large pieces; empty if it cannot be
// read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  std::array<char, 1 << 16> piece;
  while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
    bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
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

// A folder of its own for a test's files, made empty in the temporary folder
// and removed with everything in it when the test ends, so that tests and
// whole suites can run side by side.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "paklist-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  // The folder; empty if it could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A text file on a temporary file of its own, neither locked nor guarded,
// whose bytes can be read once it is closed.
class TemporaryTextFile {
 public:
  explicit TemporaryTextFile(LineEnds ends = kOwnLineEnds) : file_(make_file(reader_), ends) {}
  TemporaryTextFile(const TemporaryTextFile&) = delete;
  TemporaryTextFile& operator=(const TemporaryTextFile&) = delete;
  ~TemporaryTextFile() {
    if (reader_ >= 0) ::close(reader_);
  }

  TextFile& file() { return file_; }

  // Closes the text file and returns what it holds, or nothing if the close
  // reported a failure.
  std::optional<std::string> close() {
    if (!file_.close()) return std::nullopt;
    std::string bytes;
    std::array<char, 65536> piece;
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(reader_, piece.data(), piece.size(), at);
      if (got < 0) return std::nullopt;
      if (got == 0) return bytes;
      bytes.append(piece.data(), static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  // A descriptor for the text file to write, and one in `reader` to read it.
  static int make_file(int& reader) {
    std::string name = (std::filesystem::temp_directory_path() / "paklist-text-XXXXXX").string();
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) return -1;
    ::unlink(name.c_str());
    reader = ::dup(descriptor);
    return descriptor;
  }

  int reader_ = -1;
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

// A temporary file holding `bytes`, open for reading and writing as a
// descriptor at its start, which the caller closes; -1 if it cannot be made.
inline int temporary_descriptor(std::string_view bytes = {}) {
  const Stream stream = temporary_stream(bytes);
  if (!stream) return -1;
  const int descriptor = dup(fileno(stream.get()));
  if (descriptor >= 0 && lseek(descriptor, 0, SEEK_SET) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

// Numbers of `width` bytes, least significant first, as ZIP archives keep
// them: added at the end of `bytes`, written over its bytes at `at`, and
// read from there.
inline void append_little_endian(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void put_little_endian(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}
inline std::uint64_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// `data` as a raw deflate stream at `level` with `strategy`, deflated in one
// call with `flush`: Z_FINISH for a whole stream, Z_SYNC_FLUSH for one that
// has no final block. Nothing if zlib fails.
inline std::optional<std::string> deflated(const std::string& data, int level,
                                           int strategy = Z_DEFAULT_STRATEGY,
                                           int flush = Z_FINISH) {
  z_stream deflater{};
  if (deflateInit2(&deflater, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) return {};
  std::string packed(deflateBound(&deflater, static_cast<uLong>(data.size())) + 16, '\0');
  deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  deflater.avail_in = static_cast<uInt>(data.size());
  deflater.next_out = reinterpret_cast<Bytef*>(packed.data());
  deflater.avail_out = static_cast<uInt>(packed.size());
  const int result = deflate(&deflater, flush);
  packed.resize(deflater.total_out);
  (void)deflateEnd(&deflater);
  if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) return {};
  return packed;
}

// A ZIP archive that holds `data` as its one member `name`: stored if
// `level` is 0, else deflated at that level with `strategy`.
inline std::string zip_of(const std::string& name, const std::string& data, int level = 0,
                          int strategy = Z_DEFAULT_STRATEGY) {
  std::string packed = data;
  if (level > 0) {
    const std::optional<std::string> stream = deflated(data, level, strategy);
    if (!stream) return {};
    packed = *stream;
  }
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  std::string zip(zip_signature::kLocalHeader);
  append_little_endian(zip, 20, 2);                 // the version needed
  append_little_endian(zip, 0, 2);                  // the flags
  append_little_endian(zip, level > 0 ? 8 : 0, 2);  // the method
  append_little_endian(zip, 0, 4);                  // the time and date
  append_little_endian(zip, crc, 4);
  append_little_endian(zip, packed.size(), 4);
  append_little_endian(zip, data.size(), 4);
  append_little_endian(zip, name.size(), 2);
  append_little_endian(zip, 0, 2);
  zip += name + packed;
  const std::size_t directory = zip.size();
  zip += zip_signature::kCentralHeader;
  append_little_endian(zip, 20, 2);  // made by
  zip += zip.substr(4, 26);
  append_little_endian(zip, 0, 2);  // the comment size
  append_little_endian(zip, 0, 2);  // the first disk
  append_little_endian(zip, 0, 2);  // the internal attributes
  append_little_endian(zip, 0, 4);  // the external attributes
  append_little_endian(zip, 0, 4);  // the local header's offset
  zip += name;
  const std::size_t directory_size = zip.size() - directory;
  zip += zip_signature::kEndRecord;
  append_little_endian(zip, 0, 4);  // disks
  append_little_endian(zip, 1, 2);
  append_little_endian(zip, 1, 2);
  append_little_endian(zip, directory_size, 4);
  append_little_endian(zip, directory, 4);
  append_little_endian(zip, 0, 2);
  return zip;
}

}  // namespace paklist::testing

#endif  // PAKLIST_TEST_SUPPORT_H
