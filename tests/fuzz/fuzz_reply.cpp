// libFuzzer target: arbitrary bytes as a reply file, converted as a run does.
// Bytes whose first block is a packet header are a message file; others that
// start as a ZIP archive, or end as one, are unpacked as a packed packet;
// bytes that are none of these are refused where they show a sign of one.
//
// Besides the sanitizers' checks, every report is compared byte for byte with
// a second, deliberately plain rendering written straight from the report's
// formats with the C library's own "%8.8s", "%-25.25s", "%*.*s" and "%u"
// conversions, one segment at a time. What the bytes are is told a second
// time too, plainly, from the bytes in memory: a ZIP archive, a sign of one
// that cannot be read, another archiver's archive, or a message file. A
// message file must convert in full. A packed one may be refused, as damaged
// or as holding no message file; if it passes its check, it must convert in
// full too, and what it converts must be the data of one of its entries, as a
// plain second reading of the archive in memory unpacks it, in one call of
// zlib. Bytes that show a sign of a ZIP archive must be refused so, unless
// they are one; those of another archiver with the line that names it, and a
// packed one whose message file paklist does not unpack with the line that
// names an entry's method. Any difference aborts.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_walker.h"
#include "reply_file.h"
#include "report_writer.h"
#include "run.h"
#include "test_support.h"
#include "zip_directory.h"
#include "zip_records.h"

namespace {

using paklist::testing::kHeavyRule;
using paklist::testing::kLightRule;
using paklist::testing::little_endian;

constexpr const char* kReplyName = "R.MSG";
constexpr const char* kTextName = "T.txt";

template <typename... Args>
void append_formatted(std::string& out, const char* format, Args... args) {
  char buffer[256];
  const int size = std::snprintf(buffer, sizeof buffer, format, args...);
  if (size < 0 || static_cast<std::size_t>(size) >= sizeof buffer) std::abort();
  out.append(buffer, static_cast<std::size_t>(size));
}

// A header field copied out and terminated, for the "%s" conversions.
std::string terminated(const unsigned char* block, std::size_t offset, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(block) + offset, width);
}

std::string expected_report(const std::uint8_t* data, std::size_t size) {
  std::string out;
  std::int64_t blocks_read = 0;
  std::int64_t text_blocks_left = 0;
  for (std::size_t at = 0; size - at >= 128; at += 128) {
    unsigned char block[128];
    std::memcpy(block, data + at, 128);
    if (++blocks_read == 1) {
      append_formatted(out, "##### Appending QWK reply packet %s #####\n", kReplyName);
    } else if (text_blocks_left == 0) {
      int count = 0;
      for (int i = 116; i < 122; ++i) {
        if (block[i] != ' ') count = count * 10 + (block[i] - 48);
      }
      text_blocks_left = count - 1;
      out += kHeavyRule + "\n";
      append_formatted(out, "Date:       %8.8s (US Fmt) \n", terminated(block, 8, 8).c_str());
      append_formatted(out, "Time:       %5.5s \n", terminated(block, 16, 5).c_str());
      append_formatted(out, "To:         %-25.25s \n", terminated(block, 21, 25).c_str());
      append_formatted(out, "From:       %-25.25s \n", terminated(block, 46, 25).c_str());
      append_formatted(out, "Subject:    %-25.25s \n", terminated(block, 71, 25).c_str());
      append_formatted(out, "Conference: %u \n", block[123] + 256u * block[124]);
      out += kLightRule + "\n\n";
    } else {
      for (unsigned char& byte : block) {
        if (byte == 0x1A) byte = ' ';
      }
      for (int p = 0; p < 128;) {
        int n = 0;
        while (p + n < 128 && block[p + n] != 0xE3 && block[p + n] != 0) ++n;
        append_formatted(out, "%*.*s", n, n, reinterpret_cast<const char*>(block) + p);
        if (p + n < 128 && block[p + n] == 0xE3) out += "\n";
        p += n + 1;
      }
      if (--text_blocks_left == 0) out += "\n";
    }
  }
  if (blocks_read > 0) out += kHeavyRule + "\n";
  return paklist::testing::stored(out);
}

// Whether `bytes` are a ZIP archive, told as plainly as can be: they begin
// with a local header or an end record, or the last end record in their last
// 65,558 bytes (the last signature with 22 bytes from it to the end)
// describes a directory that, ending where that record (or the ZIP64 end
// record 56 bytes before its locator) begins, begins with a central
// directory header.
bool is_archive(std::string_view bytes) {
  const std::string_view local = paklist::zip_signature::kLocalHeader;
  const std::string_view end = paklist::zip_signature::kEndRecord;
  const std::string_view locator = paklist::zip_signature::kZip64Locator;
  const std::string_view zip64_end = paklist::zip_signature::kZip64EndRecord;
  const std::string_view central = paklist::zip_signature::kCentralHeader;
  if (bytes.substr(0, 4) == local || bytes.substr(0, 4) == end) return true;
  if (bytes.size() < 22) return false;
  const std::size_t window = std::min<std::size_t>(bytes.size(), 65558);
  const std::size_t found = bytes.substr(bytes.size() - window, window - 18).rfind(end);
  if (found == std::string_view::npos) return false;
  std::size_t at = bytes.size() - window + found;
  std::uint64_t size = little_endian(bytes, at + 12, 4);
  if (at >= 20 && bytes.substr(at - 20, 4) == locator) {
    if (at < 76 || bytes.substr(at - 76, 4) != zip64_end) return false;
    at -= 76;
    size = little_endian(bytes, at + 40, 8);
  }
  return size >= 4 && size <= at && bytes.substr(at - size, 4) == central;
}

bool starts(std::string_view bytes, std::size_t at, std::string_view mark) {
  return bytes.size() >= at + mark.size() && bytes.substr(at, mark.size()) == mark;
}

// Whether the first block of `bytes` is a packet header: 1 to 8 bytes from
// '!' to '~', then only blanks and NULs.
bool is_packet_header(std::string_view bytes) {
  if (bytes.size() < 128) return false;
  std::size_t id = 0;
  while (id < 128 && bytes[id] > ' ' && bytes[id] < 0x7F) ++id;
  if (id == 0 || id > 8) return false;
  for (std::size_t at = id; at < 128; ++at) {
    if (bytes[at] != ' ' && bytes[at] != '\0') return false;
  }
  return true;
}

// Whether `bytes` begin with a ZIP record's signature, or the spanning mark
// and a record's, or as a program: "MZ" and a last page of less than 512
// bytes, or an ELF program.
bool begins_with_zip_sign(std::string_view bytes) {
  for (const char* record : {"PK\1\2", "PK\3\4", "PK\5\5", "PK\5\6", "PK\6\6", "PK\6\7", "PK\6\10",
                             "PK\7\10", "PK00PK"}) {
    if (starts(bytes, 0, record)) return true;
  }
  return (starts(bytes, 0, "MZ") && bytes.size() >= 4 &&
          static_cast<unsigned char>(bytes[3]) < 2) ||
         starts(bytes, 0, "\177ELF");
}

// The archiver other than ZIP whose signature begins `bytes`, or nothing.
std::string_view other_archiver(std::string_view bytes) {
  using namespace std::string_view_literals;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (starts(bytes, 0, "7z\xBC\xAF\x27\x1C")) return "7-Zip";
  if (starts(bytes, 0, "Rar!\x1A\x07\x00"sv) || starts(bytes, 0, "Rar!\x1A\x07\x01\x00"sv)) {
    return "RAR";
  }
  if (starts(bytes, 0, "\x60\xEA") && bytes.size() >= 4 && little_endian(bytes, 2, 2) >= 1 &&
      little_endian(bytes, 2, 2) <= 2600) {
    return "ARJ";
  }
  if (bytes.size() >= 21 && starts(bytes, 2, "-l") && (bytes[4] == 'h' || bytes[4] == 'z') &&
      bytes[6] == '-' && byte(20) <= 3) {
    return "LHA";
  }
  if (bytes.size() >= 15 && byte(0) == 0x1A && byte(1) >= 1 && byte(1) <= 11) {
    const std::string_view field = bytes.substr(2, 13);
    const std::size_t name = field.find('\0');
    if (name != std::string_view::npos && name > 0 &&
        std::all_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(name),
                    [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7F; })) {
      return "ARC";
    }
  }
  if (starts(bytes, 20, "\xDC\xA7\xC4\xFD")) return "ZOO";
  if (starts(bytes, 0, "MSCF\0\0\0\0"sv)) return "CAB";
  if (starts(bytes, 0, "\x1F\x8B\x08")) return "gzip";
  if (starts(bytes, 0, "BZh") && bytes.size() >= 4 && bytes[3] >= '1' && bytes[3] <= '9' &&
      (starts(bytes, 4, "1AY&SY") || starts(bytes, 4, "\x17\x72\x45\x38\x50\x90"))) {
    return "bzip2";
  }
  if (starts(bytes, 0, "\xFD\x37zXZ\0"sv)) return "xz";
  if (starts(bytes, 0, "\x28\xB5\x2F\xFD")) return "zstd";
  if (starts(bytes, 0, "\x1F\x9D") && bytes.size() >= 3 && (byte(2) & 31) >= 9 &&
      (byte(2) & 31) <= 16) {
    return "compress";
  }
  if (starts(bytes, 0, "LZIP\x01")) return "lzip";
  if (starts(bytes, 0, "\x04\x22\x4D\x18") || starts(bytes, 0, "\x02\x21\x4C\x18")) return "lz4";
  if (starts(bytes, 0, "\x89LZO\0\r\n\x1A\n"sv)) return "lzop";
  if (starts(bytes, 0, "!<arch>\n") && starts(bytes, 66, "`\n")) return "ar";
  const auto all_in = [&](std::size_t from, std::size_t to, std::string_view digits) {
    return bytes.size() >= to &&
           bytes.substr(from, to - from).find_first_not_of(digits) == std::string_view::npos;
  };
  if ((starts(bytes, 0, "070701") || starts(bytes, 0, "070702")) &&
      all_in(6, 110, "0123456789ABCDEFabcdef")) {
    return "cpio";
  }
  if (starts(bytes, 0, "070707") && all_in(6, 76, "01234567")) return "cpio";
  if (bytes.size() >= 26 && (starts(bytes, 0, "\xC7\x71") || starts(bytes, 0, "\x71\xC7"))) {
    const std::size_t name =
        starts(bytes, 0, "\xC7\x71") ? byte(20) + 256u * byte(21) : byte(21) + 256u * byte(20);
    // Its name's NUL among the first 512 bytes, as far as a reply file is looked at.
    if (name >= 1 && 26 + name <= std::min<std::size_t>(bytes.size(), 512) &&
        bytes[26 + name - 1] == '\0') {
      return "cpio";
    }
  }
  if (starts(bytes, 257, "ustar\0\x30\x30"sv) || starts(bytes, 257, "ustar  \0"sv)) return "tar";
  // Else a tar header by its checksum: octal digits after blanks, then a NUL,
  // a blank or the field's end, the sum of the bytes with the field as blanks.
  if (bytes.size() >= 512) {
    std::size_t at = 148;
    while (at < 156 && bytes[at] == ' ') ++at;
    std::int64_t stated = 0;
    const std::size_t digits = at;
    for (; at < 156 && bytes[at] >= '0' && bytes[at] <= '7'; ++at)
      stated = stated * 8 + bytes[at] - '0';
    if (at > digits && (at == 156 || bytes[at] == '\0' || bytes[at] == ' ')) {
      std::int64_t sum = 0, signed_sum = 0;
      for (std::size_t i = 0; i < 512; ++i) {
        const bool in_field = i >= 148 && i < 156;
        sum += in_field ? ' ' : byte(i);
        signed_sum += in_field ? ' ' : static_cast<signed char>(bytes[i]);
      }
      if (stated == sum || stated == signed_sum) return "tar";
    }
  }
  return {};
}

// Whether an entry of the directory of the archive `bytes` is packed in
// another method than stored or deflate and named so, as a message file that
// may be refused for its method alone.
bool holds_other_method(std::string_view bytes, std::string_view name) {
  paklist::testing::Stream stream = paklist::testing::temporary_stream(bytes);
  paklist::ZipDirectory directory;
  if (!stream || !directory.open(fileno(stream.get()), bytes.size())) return false;
  for (paklist::ZipEntry entry; directory.next(entry);) {
    if (entry.method != 0 && entry.method != 8 &&
        paklist::zip::other_method_name(entry.method) == name) {
      return true;
    }
  }
  return false;
}

// The data of every entry of the archive `bytes` that unpacks whole, read
// from memory: its local header where the directory says, and its data
// inflated in one call and checked against the directory's CRC and sizes.
// Entries that claim more than `limit` bytes are left out, and `left_out`
// set.
std::vector<std::string> clean_entries(std::string_view bytes, std::size_t limit, bool& left_out) {
  std::vector<std::string> entries;
  paklist::testing::Stream stream = paklist::testing::temporary_stream(bytes);
  paklist::ZipDirectory directory;
  if (!stream || !directory.open(fileno(stream.get()), bytes.size())) return entries;
  for (paklist::ZipEntry entry; directory.next(entry);) {
    if (entry.damaged) continue;
    if (entry.unpacked_size > limit) {
      left_out = true;
      continue;
    }
    const std::uint64_t at = entry.local_header_offset;
    if ((entry.flags & 1) != 0 || at > bytes.size() || bytes.size() - at < 30) continue;
    const std::uint64_t data_at =
        at + 30 + little_endian(bytes, at + 26, 2) + little_endian(bytes, at + 28, 2);
    if (data_at > bytes.size() || bytes.size() - data_at < entry.compressed_size) continue;
    const std::string_view data = bytes.substr(data_at, entry.compressed_size);
    std::string out;
    if (entry.method == 0) {
      out = data;
    } else if (entry.method == 8) {
      out.resize(entry.unpacked_size + 1);
      z_stream inflater{};
      if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) std::abort();
      inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      inflater.avail_in = static_cast<uInt>(data.size());
      inflater.next_out = reinterpret_cast<Bytef*>(out.data());
      inflater.avail_out = static_cast<uInt>(out.size());
      const int result = inflate(&inflater, Z_FINISH);
      const bool whole = result == Z_STREAM_END && inflater.avail_in == 0;
      out.resize(inflater.total_out);
      (void)inflateEnd(&inflater);
      if (!whole) continue;
    } else {
      continue;
    }
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    if (out.size() == entry.unpacked_size && crc == entry.crc) entries.push_back(std::move(out));
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  paklist::ReplyFile reply;
  const paklist::ReplyStatus status =
      reply.open(paklist::testing::temporary_descriptor(bytes), kReplyName);
  // Bytes whose first block is a packet header are a message file. A packed
  // packet may be refused as damaged or as holding no message file, or for a
  // method of its message file's, and bytes whose first block is no packet
  // header and that show a sign of a ZIP archive must be refused so: at their
  // start, or an end record's signature in their last 65,558 bytes. Another
  // archiver's are refused as its own. A file under one block is an archive
  // only if it begins as one.
  const bool packed = !is_packet_header(bytes) && is_archive(bytes);
  const bool signs_count = size >= 128 && !is_packet_header(bytes);
  const std::size_t window = std::min<std::size_t>(size, 65558);
  const bool zip_signed =
      starts(bytes, 0, paklist::zip_signature::kLocalHeader) ||
      starts(bytes, 0, paklist::zip_signature::kEndRecord) ||
      (signs_count && (begins_with_zip_sign(bytes) ||
                       bytes.substr(size - window).find(paklist::zip_signature::kEndRecord) !=
                           std::string_view::npos));
  const std::string_view archiver = signs_count ? other_archiver(bytes) : std::string_view();
  if ((packed || zip_signed) &&
      (status == paklist::ReplyStatus::Damaged || status == paklist::ReplyStatus::NoMessageFile)) {
    return 0;
  }
  if (packed && status == paklist::ReplyStatus::PackedByOtherArchiver &&
      holds_other_method(bytes, reply.archiver())) {
    return 0;
  }
  if (zip_signed && !packed) std::abort();
  if (!packed && !archiver.empty()) {
    if (status != paklist::ReplyStatus::PackedByOtherArchiver || reply.archiver() != archiver) {
      std::abort();
    }
    return 0;
  }
  // Every other input is a plain message file, converted in full.
  if (status != paklist::ReplyStatus::Opened || reply.packed() != packed) std::abort();

  char* console = nullptr;
  std::size_t console_size = 0;
  std::FILE* console_stream = open_memstream(&console, &console_size);
  if (console_stream == nullptr) std::abort();
  paklist::testing::TemporaryTextFile text;

  paklist::ReportWriter writer(text.file());
  std::vector<paklist::QwkBlock> batch(paklist::kBlocksPerRead);
  const paklist::WalkEnd end =
      paklist::convert_reply(reply, writer, batch, console_stream, kReplyName, kTextName);
  const std::optional<std::string> report = text.close();
  if (std::fclose(console_stream) != 0 || !reply.close()) std::abort();

  const std::string console_line(console, console_size);
  std::free(console);
  if (end != paklist::WalkEnd::EndOfFile || !report) std::abort();
  const auto converts_as = [&](std::string_view message_file) {
    const std::string progress = message_file.size() >= 128
                                     ? std::string("Appending QWK reply packet R.MSG to T.txt\n")
                                     : std::string();
    return console_line == progress &&
           *report == expected_report(reinterpret_cast<const std::uint8_t*>(message_file.data()),
                                      message_file.size());
  };
  if (!packed) {
    if (!converts_as(bytes)) std::abort();
    return 0;
  }
  bool left_out = false;
  for (const std::string& entry : clean_entries(bytes, std::size_t{1} << 24, left_out)) {
    if (converts_as(entry)) return 0;
  }
  if (!left_out) std::abort();
  return 0;
}
