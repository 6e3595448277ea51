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

#include "test_support.h"

namespace paklist {
namespace {

using testing::little_endian;
using testing::put_little_endian;
using testing::read_file;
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

// Which call of the ZIP reader refuses an archive, as a packed packet is
// read: ZipDirectory::open() (the end records), ZipDirectory::next() (the
// directory), ZipEntryReader::open() (the entry) or ZipEntryReader::read()
// (its data).
enum class Refused { Nothing, EndRecord, Directory, Entry, Data, NoSuchMember };

std::ostream& operator<<(std::ostream& out, Refused refused) {
  constexpr const char* kNames[] = {"nothing",   "the end records", "the directory",
                                    "the entry", "the data",        "(no such member)"};
  return out << kNames[static_cast<int>(refused)];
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

std::string packet(const std::string& name) {
  return read_file(std::filesystem::path(PAKLIST_PACKETS) / name);
}

// Where the last record with this signature starts.
std::size_t last(const std::string& zip, std::string_view signature) {
  return zip.rfind(signature);
}
const std::string_view kEnd("PK\x05\x06", 4);
const std::string_view kLocator("PK\x06\x07", 4);
const std::string_view kZip64End("PK\x06\x06", 4);
const std::string_view kCentral("PK\x01\x02", 4);

// An archive of the one member `name`, deflated into a stream that holds
// all of `data` but has no final block: zlib takes all of it, and still
// waits for more.
std::string unfinished_stream_zip(const std::string& name, const std::string& data) {
  z_stream deflater{};
  if (deflateInit2(&deflater, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string packed(deflateBound(&deflater, static_cast<uLong>(data.size())) + 16, '\0');
  deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  deflater.avail_in = static_cast<uInt>(data.size());
  deflater.next_out = reinterpret_cast<Bytef*>(packed.data());
  deflater.avail_out = static_cast<uInt>(packed.size());
  const int result = deflate(&deflater, Z_SYNC_FLUSH);
  packed.resize(deflater.total_out);
  (void)deflateEnd(&deflater);
  if (result != Z_OK) return {};
  // A stored archive of it, its data replaced and the fields that follow.
  std::string zip = zip_of(name, data);
  zip.replace(30 + name.size(), data.size(), packed);
  const std::size_t central = zip.rfind(kCentral);
  for (const std::size_t header : {std::size_t{0}, central}) {
    const std::size_t fields = header == 0 ? 8 : 10;  // the method, in each header
    put_little_endian(zip, header + fields, 8, 2);
    put_little_endian(zip, header + fields + 10, packed.size(), 4);  // the compressed size
  }
  put_little_endian(zip, last(zip, kEnd) + 16, central, 4);
  return zip;
}

// `zip`, an archive without ZIP64 records, with a ZIP64 end record and its
// locator that say what its end record says.
std::string zip64_of(std::string zip) {
  const std::size_t end = last(zip, kEnd);
  std::string records;
  testing::append_little_endian(records, 0x06064b50, 4);
  testing::append_little_endian(records, 44, 8);
  testing::append_little_endian(records, 45, 2);  // made by
  testing::append_little_endian(records, 45, 2);  // the version needed
  testing::append_little_endian(records, 0, 4);   // this disk
  testing::append_little_endian(records, 0, 4);   // the directory's disk
  testing::append_little_endian(records, little_endian(zip, end + 8, 2), 8);
  testing::append_little_endian(records, little_endian(zip, end + 10, 2), 8);
  testing::append_little_endian(records, little_endian(zip, end + 12, 4), 8);
  testing::append_little_endian(records, little_endian(zip, end + 16, 4), 8);
  testing::append_little_endian(records, 0x07064b50, 4);
  testing::append_little_endian(records, 0, 4);  // the ZIP64 end record's disk
  testing::append_little_endian(records, end, 8);
  testing::append_little_endian(records, 1, 4);  // disks
  zip.insert(end, records);
  return zip;
}

// Every packet the end-to-end tests convert or refuse, and more that differ
// from them in one field, each with the call that must refuse it: a packet
// refused by another check than its own fails. Where a member is named and
// nothing refuses it, it must be examples/HOMEBBS.MSG.
TEST(ZipArchive, EachDamageIsRefusedByItsOwnCheck) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string member;  // the entry the packet's name chooses; empty if none
    Refused refused;
  };
  const std::string deflated = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.REP");
  const std::string stored = packet("STORED.REP");
  const std::string zip64 = packet("ZIP64.REP");
  const auto changed = [](std::string bytes, const std::function<void(std::string&)>& change) {
    change(bytes);
    return bytes;
  };
  const std::string kMsg = "HOMEBBS.MSG";
  const std::string kStoredMsg = "REPLY/homebbs.msg";
  const std::string messages = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.MSG");
  const std::vector<Case> cases = {
      // As in the end-to-end table.
      {"deflated, with a door file", deflated, kMsg, Refused::Nothing},
      {"stored, in a folder", stored, kStoredMsg, Refused::Nothing},
      {"two message files", packet("TWO.REP"), kMsg, Refused::Nothing},
      {"a download packet", packet("DOWNLOAD.QWK"), "", Refused::Nothing},
      {"truncated", deflated.substr(0, deflated.size() / 2), kMsg, Refused::EndRecord},
      {"central directory cut short", deflated.substr(0, deflated.size() - 10), kMsg,
       Refused::EndRecord},
      {"signature only", deflated.substr(0, 4), kMsg, Refused::EndRecord},
      {"corrupt compressed data",
       changed(deflated,
               [](std::string& zip) {
                 const std::size_t data =
                     30 + little_endian(zip, 26, 2) + little_endian(zip, 28, 2);
                 zip[data + 40] ^= 0x55;
                 zip[data + 41] ^= 0x55;
               }),
       kMsg, Refused::Data},
      {"encrypted", packet("LOCKED.REP"), kMsg, Refused::Entry},
      {"ZIP64 end record", zip64, kMsg, Refused::Nothing},
      {"ZIP64 sizes, offset and counts", packet("ZIP64ALL.REP"), kMsg, Refused::Nothing},
      {"data descriptor", packet("DESCRIPTOR.REP"), kMsg, Refused::Nothing},
      {"comment of 60,000 bytes", packet("COMMENT60K.REP"), kMsg, Refused::Nothing},
      {"comment of 65,535 bytes", packet("COMMENT64K.REP"), kMsg, Refused::Nothing},
      {"comment cut short",
       packet("COMMENT60K.REP").substr(0, packet("COMMENT60K.REP").size() - 1000), kMsg,
       Refused::Nothing},
      {"UTF-8-flagged name", packet("UTF8NAME.REP"),
       "\xC3\x84"
       "BBS.MSG",
       Refused::Nothing},
      {"8-bit name", packet("CP437NAME.REP"),
       "\x8E"
       "BBS.MSG",
       Refused::Nothing},
      {"a folder and a link", packet("LINKS.REP"), "REPLY/UPLOAD.MSG", Refused::Nothing},
      {"a damaged door file", packet("BADDOOR.REP"), kMsg, Refused::Nothing},
      {"the damaged door file itself", packet("BADDOOR.REP"), "TODOOR.EXT", Refused::Data},
      {"a backslash", packet("BACKSLASH.REP"), "REPLY\\HOMEBBS.MSG", Refused::Nothing},
      {"two named after the packet", packet("TWONAMED.REP"), "", Refused::Nothing},
      {"folders told by their attributes", packet("FOLDERS.REP"), "", Refused::Nothing},
      {"no members", packet("EMPTY.REP"), "", Refused::Nothing},
      {"sizes 0 in both headers", packet("ZEROSIZE.REP"), kMsg, Refused::Data},
      {"a flipped byte", packet("CRCBAD.REP"), kMsg, Refused::Data},
      {"size larger than the data", packet("SIZEBAD.REP"), kMsg, Refused::Data},
      {"deflate stream cut short", packet("SHORTDEFL.REP"), kMsg, Refused::Data},
      {"bytes after the deflate stream", packet("TRAILING.REP"), kMsg, Refused::Data},
      {"reserved deflate block type", packet("BADDEFL.REP"), kMsg, Refused::Data},
      {"bzip2", packet("BZIP2.REP"), kMsg, Refused::Entry},
      {"local header not where the directory says", packet("BADOFFSET.REP"), kMsg, Refused::Entry},
      {"local header of another name", packet("LOCALNAME.REP"), kMsg, Refused::Entry},
      {"directory past the end", packet("CDPASTEND.REP"), kMsg, Refused::EndRecord},
      {"cut in the member's data", packet("TRUNCATED.REP"), kMsg, Refused::Entry},
      {"ZIP64 sizes without their extra field", packet("NOZIP64EXTRA.REP"), kMsg, Refused::Entry},
      {"a ZIP64 extra field too short for both sizes", packet("SHORT64.REP"), kMsg, Refused::Entry},
      {"a door file whose sizes cannot be read", packet("MAXDOOR.REP"), kMsg, Refused::Nothing},
      {"more entries counted than held", packet("MANYENTRIES.REP"), kMsg, Refused::Directory},
      {"fewer entries counted than held", packet("COUNTLOW.REP"), "", Refused::Directory},
      {"70,000 entries, counted wrapped", packet("WRAPPED.REP"), kMsg, Refused::Nothing},
      {"two directories", packet("TWODIRS.REP"), kMsg, Refused::EndRecord},
      {"spanning 2 disks", packet("SPANNED.REP"), kMsg, Refused::EndRecord},
      {"a fake end record in the comment", packet("FAKEEND.REP"), kMsg, Refused::Nothing},
      {"a method paklist cannot read (implode)",
       changed(deflated,
               [](std::string& zip) {
                 put_little_endian(zip, 8, 6, 2);
                 put_little_endian(zip, zip.find(kCentral) + 10, 6, 2);
               }),
       kMsg, Refused::Entry},
      // One field changed, for a check that no packet above tells apart.
      {"an end record naming disk 1",
       changed(stored, [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 4, 1, 2); }),
       kStoredMsg, Refused::EndRecord},
      {"an end record whose directory is on disk 1",
       changed(stored, [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 6, 1, 2); }),
       kStoredMsg, Refused::EndRecord},
      {"a directory one byte shorter than its entry",
       changed(stored,
               [](std::string& zip) {
                 const std::size_t end = last(zip, kEnd);
                 put_little_endian(zip, end + 12, little_endian(zip, end + 12, 4) - 1, 4);
               }),
       kStoredMsg, Refused::Directory},
      {"a central entry without its signature",
       changed(stored, [](std::string& zip) { zip[zip.find(kCentral) + 3] = 3; }), kStoredMsg,
       Refused::Directory},
      {"an end signature in bytes after the archive, its comment running past the end",
       stored + std::string(kEnd) + std::string(16, '\0') + "\xFF\xFF", kStoredMsg,
       Refused::Nothing},
      {"stored, the unpacked size one block more than the data",
       changed(stored,
               [](std::string& zip) {
                 const std::size_t central = zip.find(kCentral);
                 put_little_endian(zip, central + 24, little_endian(zip, central + 24, 4) + 128, 4);
               }),
       kStoredMsg, Refused::Entry},
      {"encrypted by the local header alone",
       changed(packet("LOCKED.REP"), [](std::string& zip) { zip[zip.find(kCentral) + 8] &= ~1; }),
       kMsg, Refused::Entry},
      {"only the unpacked size at its largest, with no ZIP64 extra",
       changed(packet("NOZIP64EXTRA.REP"),
               [](std::string& zip) {
                 put_little_endian(zip, zip.find(kCentral) + 20, little_endian(zip, 18, 4),
                                   4);  // the local header's
               }),
       kMsg, Refused::Entry},
      {"a ZIP64 extra field running past the extra fields' end",
       changed(packet("SHORT64.REP"),
               [](std::string& zip) {
                 const std::size_t central = zip.find(kCentral);
                 put_little_endian(zip, central + 46 + little_endian(zip, central + 28, 2) + 2, 16,
                                   2);
               }),
       kMsg, Refused::Entry},
      {"encrypted by the central header alone",
       changed(packet("LOCKED.REP"), [](std::string& zip) { zip[6] &= ~1; }), kMsg, Refused::Entry},
      {"a local header without its signature",
       changed(stored, [](std::string& zip) { zip[3] = 5; }), kStoredMsg, Refused::Entry},
      {"a deflate stream with no final block, all its input used",
       unfinished_stream_zip("HOMEBBS.MSG", messages), kMsg, Refused::Data},
      {"a deflate stream one byte longer than the directory says, the CRC-32 of the rest",
       changed(zip_of(kMsg, messages, 9),
               [&](std::string& zip) {
                 const std::size_t central = zip.find(kCentral);
                 put_little_endian(zip, central + 24, messages.size() - 1, 4);
                 put_little_endian(zip, central + 16,
                                   crc32(0, reinterpret_cast<const Bytef*>(messages.data()),
                                         static_cast<uInt>(messages.size() - 1)),
                                   4);
               }),
       kMsg, Refused::Data},
      {"a ZIP64 end record counting 4,464 of 70,000 entries", zip64_of(packet("WRAPPED.REP")), kMsg,
       Refused::Directory},
      {"a ZIP64 locator naming disk 1",
       changed(zip64,
               [](std::string& zip) { put_little_endian(zip, last(zip, kLocator) + 4, 1, 4); }),
       kMsg, Refused::EndRecord},
      {"a ZIP64 locator counting 0 disks",
       changed(zip64,
               [](std::string& zip) { put_little_endian(zip, last(zip, kLocator) + 16, 0, 4); }),
       kMsg, Refused::Nothing},
      {"a ZIP64 end record without its signature",
       changed(zip64, [](std::string& zip) { zip[last(zip, kZip64End) + 3] = 7; }), kMsg,
       Refused::EndRecord},
      {"a ZIP64 end record that does not end at its locator",
       changed(zip64, [](std::string& zip) { zip.insert(last(zip, kLocator), 4, '\0'); }), kMsg,
       Refused::EndRecord},
      {"a ZIP64 end record naming disk 1",
       changed(zip64,
               [](std::string& zip) { put_little_endian(zip, last(zip, kZip64End) + 16, 1, 4); }),
       kMsg, Refused::EndRecord},
      {"a ZIP64 end record whose directory is on disk 1",
       changed(zip64,
               [](std::string& zip) { put_little_endian(zip, last(zip, kZip64End) + 20, 1, 4); }),
       kMsg, Refused::EndRecord},
      {"a ZIP64 end record counting 65,536 entries more than held",
       changed(packet("ZIP64ALL.REP"),
               [](std::string& zip) {
                 const std::size_t end = last(zip, kZip64End);
                 put_little_endian(zip, end + 24, little_endian(zip, end + 24, 8) + 65536, 8);
                 put_little_endian(zip, end + 32, little_endian(zip, end + 32, 8) + 65536, 8);
               }),
       kMsg, Refused::Directory},
      // The ZIP64 end record of ZIP64.REP counts 1 entry on disk 0, 69
      // bytes of directory at 669; its end record's offset is at its largest.
      {"an end record that agrees with its ZIP64 end record",
       changed(zip64,
               [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 16, 669, 4); }),
       kMsg, Refused::Nothing},
      {"an end record whose disk disagrees",
       changed(zip64, [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 4, 1, 2); }),
       kMsg, Refused::EndRecord},
      {"an end record whose directory's disk disagrees",
       changed(zip64, [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 6, 1, 2); }),
       kMsg, Refused::EndRecord},
      {"an end record whose count on this disk disagrees",
       changed(zip64, [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 8, 2, 2); }),
       kMsg, Refused::EndRecord},
      {"an end record whose count disagrees",
       changed(zip64, [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 10, 2, 2); }),
       kMsg, Refused::EndRecord},
      {"an end record whose directory's size disagrees",
       changed(zip64,
               [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 12, 68, 4); }),
       kMsg, Refused::EndRecord},
      {"an end record whose directory's offset disagrees",
       changed(zip64,
               [](std::string& zip) { put_little_endian(zip, last(zip, kEnd) + 16, 668, 4); }),
       kMsg, Refused::EndRecord},
  };

  for (const Case& c : cases) {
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
