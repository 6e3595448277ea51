// The ZIP reader, ZipDirectory and ZipEntryReader, on archives built here
// and on every packed packet of the shared table; and ReplyFile, which tells
// a message file from a packed packet and reads its blocks through them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "packed_cases.h"
#include "reply_file.h"
#include "test_support.h"
#include "zip_directory.h"
#include "zip_entry_reader.h"

namespace paklist {
namespace {

using testing::PackedCase;
using testing::read_file;
using testing::Refused;
using testing::temporary_stream;
using testing::zip_of;

// The data of the one member of `zip`, read `piece` bytes at a time, twice
// (the second time after a rewind); the reader must neither fail nor hand out
// fewer bytes than asked but at the end.
std::string read_member(const std::string& zip, std::size_t piece) {
  const testing::Stream file = temporary_stream(zip);
  ZipDirectory directory;
  ZipEntry entry;
  ZipEntryReader reader;
  const int descriptor = fileno(file.get());
  if (!directory.open(descriptor, zip.size()) || !directory.next(entry) ||
      !reader.open(descriptor, zip.size(), entry)) {
    return "(cannot open)";
  }
  std::string first_pass;
  std::vector<unsigned char> buffer(piece);
  for (int pass = 0; pass < 2; ++pass) {
    std::string data;
    for (std::size_t got; (got = reader.read(buffer)) > 0;) {
      data.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
      if (got < piece) break;
    }
    if (reader.failed()) return "(failed in pass " + std::to_string(pass + 1) + ")";
    if (reader.read(buffer) != 0) return "(more after the end)";
    if (pass == 0) {
      first_pass = data;
      reader.rewind();
    } else if (data != first_pass) {
      return "(the passes differ)";
    }
  }
  return first_pass;
}

// A member's data, made when its test runs, as some are large.
struct Body {
  std::string name;
  std::string (*data)();
};
void PrintTo(const Body& body, std::ostream* out) { *out << body.name; }

struct Packing {
  std::string name;
  int level;
  int strategy;
};
void PrintTo(const Packing& packing, std::ostream* out) { *out << packing.name; }

std::string prose() {
  std::string text;
  for (unsigned i = 0; text.size() < 300000; ++i) {
    text += "Line " + std::to_string(i * 7919 % 1000) + " of the reply, and some words\xE3";
  }
  return text;
}

std::vector<testing::Named<std::size_t>> pieces() {
  std::vector<testing::Named<std::size_t>> rows;
  for (const std::size_t piece :
       std::initializer_list<std::size_t>{1, 2, 3, 127, 128, 4096, 65536, 262144}) {
    rows.push_back(
        {"in pieces of " + std::to_string(piece) + (piece == 1 ? " byte" : " bytes"), piece});
  }
  return rows;
}

class ZipEntryReaderTest
    : public ::testing::TestWithParam<std::tuple<Body, Packing, testing::Named<std::size_t>>> {};

// Pieces of every size end the reader's output anywhere in the deflate
// stream, in the middle of a match among others, and anywhere in the reads
// of the compressed data.
TEST_P(ZipEntryReaderTest, HandsOutTheMemberWhateverThePieces) {
  const auto& [body, packing, piece] = GetParam();
  const std::string data = body.data();
  const std::string zip = zip_of("R.MSG", data, packing.level, packing.strategy);
  EXPECT_EQ(read_member(zip, piece.value), data);
}

INSTANTIATE_TEST_SUITE_P(
    ZipArchive, ZipEntryReaderTest,
    ::testing::Combine(
        ::testing::Values(Body{"an empty member", [] { return std::string(); }},
                          Body{"a block whose last match crosses 128 bytes",
                               [] { return std::string("HOMEBBSxxxx") + std::string(245, ' '); }},
                          Body{"prose of more than a read", prose}),
        ::testing::Values(Packing{"stored", 0, Z_DEFAULT_STRATEGY},
                          Packing{"deflated fast", 1, Z_DEFAULT_STRATEGY},
                          Packing{"deflated best", 9, Z_DEFAULT_STRATEGY},
                          Packing{"fixed codes", 9, Z_FIXED},
                          Packing{"matches of one byte back", 9, Z_RLE}),
        ::testing::ValuesIn(pieces())),
    testing::ByName());

struct Reading {
  Refused refused = Refused::Nothing;
  ZipFailure failure = ZipFailure::None;  // of the call that refused it
  std::string data = {};                  // of the member, if it was read to its end
};

// Reads the archive `zip` as a packed packet is read: its end records, its
// whole directory, and then, if `member` is given, the last entry of that
// name, as readers take it, to its end.
Reading read_archive(const std::string& zip, const std::optional<std::string>& member) {
  const testing::Stream file = temporary_stream(zip);
  const int descriptor = fileno(file.get());
  ZipDirectory directory;
  if (!directory.open(descriptor, zip.size())) return {Refused::EndRecord, directory.failure()};
  std::optional<ZipEntry> chosen;
  for (ZipEntry entry; directory.next(entry);) {
    if (entry.name == member) chosen = entry;
  }
  if (directory.failed()) return {Refused::Directory, directory.failure()};
  if (!member) return {};
  if (!chosen) return {Refused::NoSuchMember};
  ZipEntryReader reader;
  if (!reader.open(descriptor, zip.size(), *chosen)) return {Refused::Entry, reader.failure()};
  Reading reading;
  std::vector<unsigned char> piece(4096);
  for (std::size_t got; (got = reader.read(piece)) > 0;) {
    reading.data.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
  if (reader.failed()) return {Refused::Data, reader.failure()};
  return reading;
}

class PackedCaseReading : public ::testing::TestWithParam<testing::PackedRow> {};

// Each packed packet is refused by the call of the reader that must refuse
// it, as damaged, or read whole.
TEST_P(PackedCaseReading, EachDamageIsRefusedByItsOwnCheck) {
  const PackedCase& c = *GetParam().packet;
  const std::string messages = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.MSG");
  const Reading reading = read_archive(c.bytes(), c.member);
  EXPECT_EQ(reading.refused, c.refused);
  if (c.refused == Refused::Nothing && c.member) {
    EXPECT_EQ(reading.data, messages);
  }
  // None of these files fails a read; a message file in a method the
  // reader does not unpack is refused for that alone.
  const bool refused = c.refused != Refused::Nothing && c.refused != Refused::NoSuchMember;
  const ZipFailure failure =
      c.run == testing::RunEnds::PackedWith ? ZipFailure::OtherMethod : ZipFailure::Damaged;
  EXPECT_EQ(reading.failure, refused ? failure : ZipFailure::None);
}

INSTANTIATE_TEST_SUITE_P(ZipArchive, PackedCaseReading, ::testing::ValuesIn(testing::packed_rows()),
                         testing::ByName());

class ZipEntryReaderCutShortTest : public ::testing::TestWithParam<testing::Named<int>> {};

// A file that ends before what its check found in it has changed since:
// it is damaged, not a read that failed.
TEST_P(ZipEntryReaderCutShortTest, AFileCutShortAfterItsCheckIsDamaged) {
  const std::string zip = zip_of("R.MSG", std::string(100000, 'x'), GetParam().value);
  const testing::Stream file = temporary_stream(zip);
  const int descriptor = fileno(file.get());
  ZipDirectory directory;
  ZipEntry entry;
  ZipEntryReader reader;
  ASSERT_TRUE(directory.open(descriptor, zip.size()));
  ASSERT_TRUE(directory.next(entry));
  ASSERT_TRUE(reader.open(descriptor, zip.size(), entry));
  ASSERT_EQ(ftruncate(descriptor, 40), 0);

  std::vector<unsigned char> piece(4096);
  while (reader.read(piece) != 0) {
  }
  EXPECT_EQ(reader.failure(), ZipFailure::Damaged);
}

INSTANTIATE_TEST_SUITE_P(ZipArchive, ZipEntryReaderCutShortTest,
                         ::testing::Values(testing::Named<int>{"a stored member", 0},
                                           testing::Named<int>{"a deflated member", 9}),
                         testing::ByName());

// The whole blocks that `reply` hands out.
std::string blocks_of(ReplyFile& reply) {
  std::string out;
  std::vector<QwkBlock> blocks(3);
  for (std::size_t got; (got = reply.read(blocks)) > 0;) {
    for (std::size_t i = 0; i < got; ++i) out += testing::as_string(blocks[i]);
  }
  return out;
}

// An end record of `entries` entries in a directory of `size` bytes at 0.
std::string end_record(unsigned entries, std::uint32_t size) {
  std::string end(testing::kEnd);
  testing::append_little_endian(end, 0, 4);
  testing::append_little_endian(end, entries, 2);
  testing::append_little_endian(end, entries, 2);
  testing::append_little_endian(end, size, 4);
  testing::append_little_endian(end, 0, 4);
  testing::append_little_endian(end, 0, 2);
  return end;
}

struct ReplyCase {
  std::string name;
  std::string bytes;
  ReplyStatus status;
  bool packed;  // if so, holding examples/HOMEBBS.MSG
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

std::vector<ReplyCase> reply_cases() {
  const std::string messages = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.MSG");
  const std::string deflated = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.REP");
  const std::string directory = deflated.substr(deflated.find(testing::kCentral));
  std::string locator(testing::kLocator);
  locator += std::string(16, '\0');
  return {
      {"a message file", messages, ReplyStatus::Opened, false},
      {"a message file of less than a block", messages.substr(0, 100), ReplyStatus::Opened, false},
      {"nothing at all", "", ReplyStatus::Opened, false},
      {"then an end record of no entries", messages + end_record(0, 0), ReplyStatus::Opened, false},
      {"then an end record whose directory holds no central header", messages + end_record(1, 46),
       ReplyStatus::Opened, false},
      {"then an end record whose directory would start before the file",
       messages + end_record(1, 5000), ReplyStatus::Opened, false},
      {"then an end signature too near the end to hold a record",
       messages + end_record(0, 0).substr(0, 21), ReplyStatus::Opened, false},
      {"then a ZIP64 locator and an end record, with no ZIP64 end record",
       messages + locator + end_record(1, 46), ReplyStatus::Opened, false},
      {"64 zero bytes, then an archive", std::string(64, '\0') + deflated, ReplyStatus::Opened,
       true},
      // A packet header makes a message file, whatever its last bytes hold.
      {"then an archive's directory and end record", messages + directory, ReplyStatus::Opened,
       false},
      {"then a ZIP archive of a door file", messages + zip_of("DOOR.ID", "door settings"),
       ReplyStatus::Opened, false},
      {"then the packed packet of it", messages + deflated, ReplyStatus::Opened, false},
  };
}

class ReplyFileTest : public ::testing::TestWithParam<ReplyCase> {};

// A file that does not begin as a ZIP archive is one only if its last bytes
// describe a directory of at least one entry, where the directory ends, and
// its first block is no packet header.
TEST_P(ReplyFileTest, IsAMessageFileUnlessItsLastBytesDescribeADirectory) {
  const ReplyCase& c = GetParam();
  ReplyFile reply;
  ASSERT_EQ(reply.open(testing::temporary_descriptor(c.bytes), "R.REP"), c.status);
  if (c.status != ReplyStatus::Opened) return;
  EXPECT_EQ(reply.packed(), c.packed);
  const std::string read = blocks_of(reply);
  EXPECT_FALSE(reply.failed());
  const std::string messages = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.MSG");
  EXPECT_EQ(read, c.packed ? messages : c.bytes.substr(0, c.bytes.size() / 128 * 128));
  EXPECT_TRUE(reply.close());
}

INSTANTIATE_TEST_SUITE_P(ZipArchive, ReplyFileTest, ::testing::ValuesIn(reply_cases()),
                         testing::ByName());

// A pipe, which is read once, is a ZIP archive only by its first bytes: an
// archive after 64 zero bytes is a message file, read once.
TEST(ReplyFile, FromAPipeAnArchiveAfterOtherBytesIsAMessageFile) {
  const std::string deflated = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.REP");
  const std::string prefixed = std::string(64, '\0') + deflated;
  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(pipe(pipe_ends.data()), 0);
  ASSERT_EQ(write(pipe_ends[1], prefixed.data(), prefixed.size()),
            static_cast<ssize_t>(prefixed.size()));
  close(pipe_ends[1]);
  ReplyFile reply;
  ASSERT_EQ(reply.open(pipe_ends[0], "R.REP"), ReplyStatus::Opened);
  EXPECT_FALSE(reply.packed());
  EXPECT_EQ(blocks_of(reply), prefixed.substr(0, prefixed.size() / 128 * 128));
  EXPECT_TRUE(reply.close());
}

}  // namespace
}  // namespace paklist
