// The packed packets that the tests read, each with what must become of it:
// end to end, as a run converts or refuses it, and at the ZIP reader's own
// calls, which one refuses it, so that a packet refused by another check than
// its own fails.

#ifndef PAKLIST_PACKED_CASES_H
#define PAKLIST_PACKED_CASES_H

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace paklist::testing {

// Which call of the ZIP reader refuses an archive, as a packed packet is
// read: ZipDirectory::open() (the end records), ZipDirectory::next() (the
// directory), ZipEntryReader::open() (the entry) or ZipEntryReader::read()
// (its data).
enum class Refused { Nothing, EndRecord, Directory, Entry, Data, NoSuchMember };

inline std::ostream& operator<<(std::ostream& out, Refused refused) {
  constexpr const char* kNames[] = {"nothing",   "the end records", "the directory",
                                    "the entry", "the data",        "(no such member)"};
  return out << kNames[static_cast<int>(refused)];
}

struct PackedCase {
  std::string name;
  std::string bytes;
  // The entry that the packet's name chooses, read by the reader's test;
  // empty if it chooses none. Unless refused, it is examples/HOMEBBS.MSG.
  std::string member;
  Refused refused;
  // The name of the packet as a run is given it; empty if it is not run. A
  // run converts it if nothing refuses its member, and refuses it with "No
  // message file" if it chooses none, else with "Could not read input file".
  std::string given_as = "HOMEBBS.REP";
  // Wine passes a Windows program only names that are valid in the locale.
  bool runs_under_wine = true;
};

inline std::string packet(const std::string& name) {
  return read_file(std::filesystem::path(PAKLIST_PACKETS) / name);
}

// Where the last record with this signature starts.
inline std::size_t last(const std::string& zip, std::string_view signature) {
  return zip.rfind(signature);
}
inline const std::string_view kEnd("PK\x05\x06", 4);
inline const std::string_view kLocator("PK\x06\x07", 4);
inline const std::string_view kZip64End("PK\x06\x06", 4);
inline const std::string_view kCentral("PK\x01\x02", 4);

// An archive of the one member `name`, deflated into a stream that holds
// all of `data` but has no final block: zlib takes all of it, and still
// waits for more.
inline std::string unfinished_stream_zip(const std::string& name, const std::string& data) {
  const std::optional<std::string> stream = deflated(data, 9, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH);
  if (!stream) return {};
  const std::string& packed = *stream;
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
inline std::string zip64_of(std::string zip) {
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

// Where the data of the archive's first member starts, after its local header.
inline std::size_t first_member_data(const std::string& zip) {
  return 30 + little_endian(zip, 26, 2) + little_endian(zip, 28, 2);
}

// Every packet the tests convert or refuse, and more that differ from them in
// one field, for a check that no packet tells apart.
inline std::vector<PackedCase> packed_cases() {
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
  return {
      // As in the end-to-end table.
      {"deflated, with a door file", deflated, kMsg, Refused::Nothing},
      {"under its own name in other letters", deflated, kMsg, Refused::Nothing, "homebbs.rep"},
      {"under an unrelated name", deflated, kMsg, Refused::Nothing, "upload.zip"},
      {"stored, in a folder", stored, kStoredMsg, Refused::Nothing},
      {"two message files, one named after the packet", packet("TWO.REP"), kMsg, Refused::Nothing},
      {"two message files, neither named after the packet", packet("TWO.REP"), "", Refused::Nothing,
       "TWO.REP"},
      {"a download packet", packet("DOWNLOAD.QWK"), "", Refused::Nothing},
      {"truncated", deflated.substr(0, deflated.size() / 2), kMsg, Refused::EndRecord},
      {"central directory cut short", deflated.substr(0, deflated.size() - 10), kMsg,
       Refused::EndRecord},
      {"signature only", deflated.substr(0, 4), kMsg, Refused::EndRecord},
      {"corrupt compressed data",
       changed(deflated,
               [](std::string& zip) {
                 zip[first_member_data(zip) + 40] ^= 0x55;
                 zip[first_member_data(zip) + 41] ^= 0x55;
               }),
       kMsg, Refused::Data},
      {"CRC does not match",
       changed(stored, [](std::string& zip) { zip[first_member_data(zip) + 300] ^= 1; }),
       kStoredMsg, Refused::Data},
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
       Refused::Nothing,
       "\xC3\x84"
       "BBS.REP"},
      {"8-bit name, matched as bytes", packet("CP437NAME.REP"),
       "\x8E"
       "BBS.MSG",
       Refused::Nothing,
       "\x8E"
       "BBS.REP",
       false},
      {"8-bit name, not converted to UTF-8", packet("CP437NAME.REP"), "", Refused::Nothing,
       "\xC3\x84"
       "BBS.REP"},
      {"a folder and a link", packet("LINKS.REP"), "REPLY/UPLOAD.MSG", Refused::Nothing},
      {"a damaged door file", packet("BADDOOR.REP"), kMsg, Refused::Nothing},
      // The reader's own test of an entry that the packet's name never chooses.
      {"the damaged door file itself", packet("BADDOOR.REP"), "TODOOR.EXT", Refused::Data, ""},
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
      // Run, it would be no ZIP archive by its first bytes, and a message file.
      {"a local header without its signature",
       changed(stored, [](std::string& zip) { zip[3] = 5; }), kStoredMsg, Refused::Entry, ""},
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
}

}  // namespace paklist::testing

#endif  // PAKLIST_PACKED_CASES_H
