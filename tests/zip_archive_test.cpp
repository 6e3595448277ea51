#include "zip_archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "packed_cases.h"
#include "test_support.h"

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

// Pieces of every size end the reader's output anywhere in the deflate
// stream, in the middle of a match among others, and anywhere in the reads
// of the compressed data.
TEST(ZipEntryReader, HandsOutTheMemberWhateverThePieces) {
  std::string prose;
  for (unsigned i = 0; prose.size() < 300000; ++i) {
    prose += "Line " + std::to_string(i * 7919 % 1000) + " of the reply, and some words\xE3";
  }
  struct Body {
    std::string name;
    std::string data;
  };
  const std::vector<Body> bodies = {
      {"empty", ""},
      {"a block whose last match crosses 128 bytes",
       std::string("HOMEBBSxxxx") + std::string(245, ' ')},
      {"prose of more than a read", prose},
  };
  struct Packing {
    std::string name;
    int level;
    int strategy;
  };
  const std::vector<Packing> packings = {{"stored", 0, Z_DEFAULT_STRATEGY},
                                         {"deflated fast", 1, Z_DEFAULT_STRATEGY},
                                         {"deflated best", 9, Z_DEFAULT_STRATEGY},
                                         {"fixed codes", 9, Z_FIXED},
                                         {"matches of one byte back", 9, Z_RLE}};
  for (const Body& body : bodies) {
    for (const Packing& packing : packings) {
      const std::string zip = zip_of("R.MSG", body.data, packing.level, packing.strategy);
      for (const std::size_t piece : {1, 2, 3, 127, 128, 4096, 65536, 262144}) {
        SCOPED_TRACE(::testing::Message()
                     << body.name << ", " << packing.name << ", pieces of " << piece);
        EXPECT_EQ(read_member(zip, piece), body.data);
      }
    }
  }
}

struct Reading {
  Refused refused = Refused::Nothing;
  std::string data = {};  // of the member, if it was read to its end
};

// Reads the archive `zip` as a packed packet is read: its end records, its
// whole directory, and then, if `member` is given, the last entry of that
// exact name to its end.
Reading read_archive(const std::string& zip, std::string_view member) {
  const testing::Stream file = temporary_stream(zip);
  const int descriptor = fileno(file.get());
  ZipDirectory directory;
  if (!directory.open(descriptor, zip.size())) return {Refused::EndRecord};
  std::optional<ZipEntry> chosen;
  for (ZipEntry entry; directory.next(entry);) {
    if (entry.name == member) chosen = entry;
  }
  if (directory.failed()) return {Refused::Directory};
  if (member.empty()) return {};
  if (!chosen) return {Refused::NoSuchMember};
  ZipEntryReader reader;
  if (!reader.open(descriptor, zip.size(), *chosen)) return {Refused::Entry};
  Reading reading;
  std::vector<unsigned char> piece(4096);
  for (std::size_t got; (got = reader.read(piece)) > 0;) {
    reading.data.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
  if (reader.failed()) return {Refused::Data};
  return reading;
}

// Each packed packet is refused by the call of the reader that must refuse
// it, or read whole.
TEST(ZipArchive, EachDamageIsRefusedByItsOwnCheck) {
  const std::string messages = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.MSG");
  for (const PackedCase& c : testing::packed_cases()) {
    SCOPED_TRACE(c.name);
    const Reading reading = read_archive(c.bytes, c.member);
    EXPECT_EQ(reading.refused, c.refused);
    if (c.refused == Refused::Nothing && !c.member.empty()) {
      EXPECT_EQ(reading.data, messages);
    }
  }
}

}  // namespace
}  // namespace paklist
