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
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"
#include "zip_records.h"

namespace paklist::testing {

// Which call of the ZIP reader refuses an archive, as a packed packet is
// read: ZipDirectory::open() (the end records), ZipDirectory::next() (the
// directory), ZipEntryReader::open() (the entry) or ZipEntryReader::read()
// (its data); or that the entry to read is not in the directory.
enum class Refused { Nothing, EndRecord, Directory, Entry, Data, NoSuchMember };

// Streams a Refused as words, so that a failed comparison in a test reads "the directory" and not
// a bare number.
inline std::ostream& operator<<(std::ostream& out, Refused refused) {
  // The order must follow the enumerators of Refused, as the value is the index: Refused::Data is
  // 4 and picks "the data". An enumerator added or moved needs its name added or moved at the same
  // place.
  constexpr const char* kNames[] = {"nothing",   "the end records", "the directory",
                                    "the entry", "the data",        "(no such member)"};
  return out << kNames[static_cast<int>(refused)];
}

// How a run given the packet ends.
enum class RunEnds {
  // The run must exit well and also print the right report, so choosing a decoy instead of the
  // message file fails a case that ends this way.
  Converts,       // status 0, and the report of examples/HOMEBBS.MSG
  NoMessageFile,  // "No message file in reply packet"
  Damaged,        // "Reply packet ... is damaged"
  // "Reply packet ... is packed with METHOD; ...", the message file packed
  // in a method paklist does not unpack, `method` in PackedCase
  PackedWith,
  NotRun,  // only the reader's own test reads it
};

// The `member` of a case whose reader's test reads no entry, only the
// directory.
inline constexpr std::nullopt_t kNoEntryChosen = std::nullopt;

// One row of the table. packed_cases() fills it with designated initializers, which C++ accepts
// only in the order of declaration, so moving a field here means moving it in each case that sets
// it. The fields with defaults come last and are set only where a case differs.
struct PackedCase {
  std::string name;
  // Makes the archive's bytes when a test asks for them: the table is made
  // in every test process, and some of its archives are megabytes.
  std::function<std::string()> bytes;
  // The entry that the reader's test reads, by the name readers give it:
  // unless it is refused, it holds examples/HOMEBBS.MSG.
  std::optional<std::string> member;
  // What the reader's own test expects. It is held apart from `run` because the two can differ:
  // two Unicode Path fields on one entry are refused by no reader call, yet the run ends Damaged.
  Refused refused;
  // What the end-to-end test expects of the same bytes. An entry refused with Refused::Entry ends
  // a run as Damaged or as PackedWith, depending on why it was refused.
  RunEnds run;
  // The name of the packet as a run is given it.
  std::string given_as = "HOMEBBS.REP";
  // The method that a run ending PackedWith names.
  std::string method = {};
  // Wine passes a Windows program only names that are valid in the locale.
  bool runs_under_wine = true;
};

// Reads a prepared packet by its file name from the folder that the build passes in as
// PAKLIST_PACKETS.
inline std::string packet(const std::string& name) {
  return read_file(std::filesystem::path(PAKLIST_PACKETS) / name);
}

// Where the last record with this signature starts.
inline std::size_t last(const std::string& zip, std::string_view signature) {
  // Searching from the back passes over earlier copies, such as those of an archive placed in
  // front. Without a match the result is npos, and callers add field offsets to it unchecked, so
  // `zip` must hold the signature.
  return zip.rfind(signature);
}
// Short names for the signatures that open each ZIP record. The field offsets below count from the
// signature's first byte: the directory's offset is at 16 in the record that kEnd begins.
inline constexpr std::string_view kLocal = zip_signature::kLocalHeader;
inline constexpr std::string_view kEnd = zip_signature::kEndRecord;
inline constexpr std::string_view kLocator = zip_signature::kZip64Locator;
inline constexpr std::string_view kZip64End = zip_signature::kZip64EndRecord;
inline constexpr std::string_view kCentral = zip_signature::kCentralHeader;

// An archive of the one member `name`, deflated into a stream that holds
// all of `data` but has no final block: zlib takes all of it, and still
// waits for more.
inline std::string unfinished_stream_zip(const std::string& name, const std::string& data) {
  // Z_SYNC_FLUSH puts out all pending data and ends on a byte boundary with an empty stored block,
  // but unlike Z_FINISH it marks no block as the final one.
  const std::optional<std::string> stream = deflated(data, 9, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH);
  // If zlib fails, the result is an empty string, which holds no ZIP record at all.
  if (!stream) return {};
  const std::string& packed = *stream;
  // A stored archive of it, its data replaced and the fields that follow.
  std::string zip = zip_of(name, data);
  // A local header has 30 fixed bytes, then the name, then the data, as long as no extra field
  // lies between. For HOMEBBS.MSG, of 11 bytes, the data starts at 41.
  zip.replace(30 + name.size(), data.size(), packed);
  // Looked up after the replacement, since the packed data has another length and has moved the
  // directory. Searching from the back keeps a chance match in the packed bytes from being taken
  // for the header.
  const std::size_t central = zip.rfind(kCentral);
  for (const std::size_t header : {std::size_t{0}, central}) {
    // From the method on, both headers have the same layout, so one set of distances serves both.
    // The compressed size is 10 bytes after the method: at 8 + 10 = 18 in the local header and at
    // 10 + 10 = 20 in the central one.
    const std::size_t fields = header == 0 ? 8 : 10;  // the method, in each header
    // Method 8 is deflate. The CRC-32 and the unpacked size are left alone, as they describe the
    // unpacked data, so the only thing wrong with the archive is its unended stream.
    put_little_endian(zip, header + fields, 8, 2);
    put_little_endian(zip, header + fields + 10, packed.size(), 4);  // the compressed size
  }
  // The end record's directory offset is at 16. It must follow the directory to its new place,
  // while the directory's size has not changed.
  put_little_endian(zip, last(zip, kEnd) + 16, central, 4);
  return zip;
}

// `zip`, an archive without ZIP64 records, with a ZIP64 end record and its
// locator that say what its end record says.
inline std::string zip64_of(std::string zip) {
  // Taken before anything is inserted, this is also where the ZIP64 end record will start, and so
  // the offset that the locator states below.
  const std::size_t end = last(zip, kEnd);
  std::string records;
  records += kZip64End;
  // The record's size does not count its signature and this field: 56 bytes in all, less 4 and 8,
  // leave 44.
  testing::append_little_endian(records, 44, 8);
  testing::append_little_endian(records, 45, 2);  // made by
  testing::append_little_endian(records, 45, 2);  // the version needed
  testing::append_little_endian(records, 0, 4);   // this disk
  testing::append_little_endian(records, 0, 4);   // the directory's disk
  // The counts, size and offset are copied from the narrow fields of the end record and only
  // widened. A count that wrapped there stays wrapped: 70,000 entries, kept as 70,000 - 65,536 =
  // 4,464, are counted as 4,464 here too.
  testing::append_little_endian(records, little_endian(zip, end + 8, 2), 8);
  testing::append_little_endian(records, little_endian(zip, end + 10, 2), 8);
  testing::append_little_endian(records, little_endian(zip, end + 12, 4), 8);
  testing::append_little_endian(records, little_endian(zip, end + 16, 4), 8);
  records += kLocator;
  testing::append_little_endian(records, 0, 4);  // the ZIP64 end record's disk
  // The ZIP64 end record is inserted where the end record was, so its offset is the old place of
  // the end record.
  testing::append_little_endian(records, end, 8);
  testing::append_little_endian(records, 1, 4);  // disks
  // This gives the order that the format needs: directory, ZIP64 end record, locator, end record.
  // The directory lies before the insertion, so its stated offset stays true.
  zip.insert(end, records);
  return zip;
}

// Where the data of the archive's first member starts, after its local header.
inline std::size_t first_member_data(const std::string& zip) {
  // The sizes of the name and the extra fields are at 26 and 28 of the local header. The archive
  // must begin with that header, at offset 0. The sizes are read from the local header, not the
  // central one, because the two can hold extra fields of different lengths.
  return 30 + little_endian(zip, 26, 2) + little_endian(zip, 28, 2);
}

// A member of stored_zip(), with the extra fields `extra` in its central
// header, and the general purpose flags of each header; its local header has
// no extra fields.
struct StoredMember {
  // Written into both headers as raw bytes, with its length taken from the string, so it can hold
  // a NUL or bytes that are not UTF-8.
  std::string name;
  std::string data;
  // Complete fields with their ids and sizes, copied as they are. Nothing checks them, so a case
  // can pass a field that runs too far, or bytes too few to be a field.
  std::string extra = {};
  // The two headers have their own flags so that a case can make them disagree: 0x800, which marks
  // a name as UTF-8, can be set in one of them alone.
  std::uint16_t central_flags = 0;
  std::uint16_t local_flags = 0;
};

// A stored archive of `members`, in this order, made on a Unix host.
inline std::string stored_zip(const std::vector<StoredMember>& members) {
  // Both parts grow together in the loop: the size of `locals` before a member is added is the
  // offset of that member's local header, and its size at the end is the offset of the directory.
  std::string locals, directory;
  for (const StoredMember& member : members) {
    // The fields from the method to the name's size, in both headers.
    std::string fields;
    append_little_endian(fields, 0, 2);  // stored
    append_little_endian(fields, 0, 4);  // the time and date
    // The CRC-32 of the unpacked data, which for a stored member are the very bytes in the
    // archive. A `crc32` started at 0 over no bytes gives 0, right for an empty member.
    append_little_endian(fields,
                         crc32(0, reinterpret_cast<const Bytef*>(member.data.data()),
                               static_cast<uInt>(member.data.size())),
                         4);
    // The compressed size, then the unpacked size. They are equal because the data is stored.
    append_little_endian(fields, member.data.size(), 4);
    append_little_endian(fields, member.data.size(), 4);
    append_little_endian(fields, member.name.size(), 2);
    // The version needed and the flags, then those fields.
    const auto from_version = [&](std::uint16_t flags) {
      // The flags lie between the version and the fields that both headers share, so this is
      // called once for each header with the flags of that header.
      std::string version_on;
      append_little_endian(version_on, 10, 2);
      append_little_endian(version_on, flags, 2);
      return version_on + fields;
    };
    directory += kCentral;
    // The high byte names the host system, 3 for Unix, and the low byte the format version, 20 for
    // 2.0. The host matters: it makes the upper half of the external attributes below a Unix file
    // mode.
    append_little_endian(directory, 3 << 8 | 20, 2);  // made by: Unix
    directory += from_version(member.central_flags);
    append_little_endian(directory, member.extra.size(), 2);
    append_little_endian(directory, 0, 2);               // the comment's size
    append_little_endian(directory, 0, 2);               // the first disk
    append_little_endian(directory, 0, 2);               // the internal attributes
    // The Unix mode fills the upper 16 bits. The `u` is needed: 0100644 is 33,188, which shifted
    // by 16 is 2,175,008,768, more than a signed 32-bit int can hold.
    append_little_endian(directory, 0100644u << 16, 4);  // a regular file
    // The offset of this member's local header, so it must be written before `locals` grows by
    // this member. It is 0 for the first member; after DOOR.ID holding "door settings" it is 30 +
    // 7 + 13 = 50.
    append_little_endian(directory, locals.size(), 4);
    // The format wants the name, the extra fields and the comment in this order after the 46 fixed
    // bytes. The comment is empty.
    directory += member.name + member.extra;
    // The same shared fields as in the directory, so that both headers agree on method, CRC-32 and
    // sizes unless a case changes one afterwards.
    locals += std::string(kLocal) + from_version(member.local_flags);
    append_little_endian(locals, 0, 2);  // no extra fields
    locals += member.name + member.data;
  }
  // The end record follows the directory with no gap, which makes the directory's size, its offset
  // and the end record's place agree.
  std::string zip = locals + directory + std::string(kEnd);
  // Two fields of two bytes in one: the number of this disk and that of the disk where the
  // directory starts, both 0.
  append_little_endian(zip, 0, 4);  // disks
  // The entries on this disk, then those in the whole archive. They are equal in an archive on one
  // disk.
  append_little_endian(zip, members.size(), 2);
  append_little_endian(zip, members.size(), 2);
  append_little_endian(zip, directory.size(), 4);
  // The directory's offset, as the local headers and their data are all that comes before it.
  append_little_endian(zip, locals.size(), 4);
  // The comment's size, 0, in the archive's last two bytes.
  append_little_endian(zip, 0, 2);
  return zip;
}

// A Unicode Path extra field that names an entry stored as `stored`
// `name`: of `version`, with the CRC-32 of `crc_of`, by default the stored
// name.
inline std::string unicode_path(const std::string& stored, const std::string& name,
                                unsigned version = 1,
                                const std::optional<std::string>& crc_of = std::nullopt) {
  // With `crc_of` a case can give the field the CRC-32 of some other name, and the field then does
  // not belong to the entry that carries it.
  const std::string& named = crc_of ? *crc_of : stored;
  std::string field;
  // The id of the Info-ZIP Unicode Path field, which in little-endian order is the bytes "up".
  append_little_endian(field, 0x7075, 2);
  // The field's size counts what follows it: one byte of version, four of CRC-32 and the name. For
  // HOMEBBS.MSG it is 5 + 11 = 16.
  append_little_endian(field, 5 + name.size(), 2);
  append_little_endian(field, version, 1);
  // The CRC-32 of the stored name ties the field to it: when a program renames the entry without
  // touching the field, the two no longer match and the field is out of date.
  append_little_endian(
      field,
      crc32(0, reinterpret_cast<const Bytef*>(named.data()), static_cast<uInt>(named.size())), 4);
  return field + name;
}

// Where the first ZIP64 extra field of two values in `zip` starts: in the
// first local header that has one, in an archive that zip -fz made.
inline std::size_t zip64_local_extra(const std::string& zip) {
  // The id 0x0001 and the size 0x0010, for two values of 8 bytes, in little-endian order. The
  // length 4 must be given, since a plain literal would end at its first zero byte. The result is
  // npos when no such field exists, and callers add to it.
  return zip.find(std::string_view("\x01\x00\x10\x00", 4));
}

// Every packet the tests convert or refuse, and more that differ from them in
// one field, for a check that no packet tells apart.
inline std::vector<PackedCase> packed_cases() {
  // The archive that many cases start from. Inside this function the name hides the function
  // deflated() that unfinished_stream_zip() calls.
  const std::string deflated = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.REP");
  const std::string stored = packet("STORED.REP");
  const std::string zip64 = packet("ZIP64.REP");
  // Takes `bytes` by value, so each case changes a copy and the archives shared by the cases stay
  // whole. It calls `change` before it returns, so a lambda passed to it may capture by reference.
  const auto changed = [](std::string bytes, const std::function<void(std::string&)>& change) {
    change(bytes);
    return bytes;
  };
  const std::string kMsg = "HOMEBBS.MSG";
  // The entry's name in STORED.REP: in a folder, and in lower case.
  const std::string kStoredMsg = "REPLY/homebbs.msg";
  const std::string messages = read_file(std::filesystem::path(PAKLIST_EXAMPLES) / "HOMEBBS.MSG");
  // Another message file, where choosing it instead of the packet's shows.
  const std::string decoy = as_string(block_of("HOMEBBS")) + as_string(block_of("Not this one"));
  const std::string sfx = packet("SFX.REP");
  // The bytes of the self-extracting packet before its first local header. Put in front of an
  // archive whose offsets are left alone, they make each of its offsets too small by the length of
  // the stub.
  const std::string stub = sfx.substr(0, sfx.find(kLocal));
  // An entry named after the packet only by its Unicode Path field, beside
  // another message file.
  const auto unicode_named = [=](const std::string& field) {
    // The outcome tells whether the field was used. If it is, the second entry takes the name it
    // gives, which can be the packet's own. If it is ignored, two message files remain with
    // neither named after the packet, and the run finds none to read.
    return stored_zip({{"OTHER.MSG", decoy}, {"HOMEBB~1.MSG", messages, field}});
  };
  // The message file beside a decoy: X.MSG, the only .MSG, unless the
  // Unicode Path `fields` of DECOY.TXT name it after the packet.
  const auto beside_a_decoy = [=](const std::string& fields) {
    // A run that wrongly used the field would choose the decoy by its name and print another
    // report, so a case expecting Converts fails.
    return stored_zip({{"X.MSG", messages}, {"DECOY.TXT", decoy, fields}});
  };
  // The message file after a door file whose central header holds `extra`,
  // and gives its sizes at their largest if `largest`.
  const auto after_door = [=](const std::string& extra, bool largest) {
    // The door file comes first, so the reader must get through its central header before it
    // reaches that of the message file.
    std::string zip = stored_zip({{"DOOR.ID", "door settings", extra}, {kMsg, messages}});
    if (largest) {
      // The first central header is that of DOOR.ID, the first member. Its local header keeps the
      // true sizes.
      const std::size_t central = zip.find(kCentral);
      // 0xFFFFFFFF in a size means that the true value is in the ZIP64 extra field. The compressed
      // size is at 20 and the unpacked size at 24, so the field must then supply both.
      put_little_endian(zip, central + 20, 0xFFFFFFFF, 4);
      put_little_endian(zip, central + 24, 0xFFFFFFFF, 4);
    }
    return zip;
  };
  // examples/HOMEBBS.REP with its message file's method, in both headers,
  // `method`.
  const auto with_method = [=](std::uint16_t method) {
    return changed(deflated, [=](std::string& zip) {
      // The message file is the first member, so its local header is at 0 and the first central
      // header is its own. Both must change, or the entry would be refused because its headers
      // disagree and not because of its method. The data stays deflated.
      put_little_endian(zip, 8, method, 2);
      put_little_endian(zip, zip.find(kCentral) + 10, method, 2);
    });
  };
  // `zip`, which has no comment, with the comment `comment`.
  const auto with_comment = [](std::string zip, const std::string& comment) {
    // Without a comment, the last two bytes of the archive are the comment's size. This must be
    // set before the comment is added, while those bytes are still last.
    put_little_endian(zip, zip.size() - 2, comment.size(), 2);
    return zip + comment;
  };
  // A stub that holds an end record of the 16 bytes `fields`, whose comment
  // runs over the archive after it and `more` bytes past it.
  const auto stub_ending = [=](const std::string& fields, std::size_t more) {
    // The signature, the 16 bytes of `fields` and the comment's size below make a whole end record
    // of 22 bytes.
    std::string zip = stub + std::string(kEnd) + fields;
    // With `more` 0 the comment ends exactly at the end of the file; with 10 it claims 10 bytes
    // beyond it. The field has two bytes, so the archive must be short enough for its size to fit.
    append_little_endian(zip, deflated.size() + more, 2);
    return zip + deflated;
  };
  // Where the locator of ZIP64.REP says its ZIP64 end record is.
  const std::size_t zip64_end_stated = little_endian(zip64, last(zip64, kLocator) + 8, 8);
  // The directory's bytes between these two archives, for one that holds
  // the other's end record in its comment, or stops just short of it.
  const auto commented = [=](std::size_t more) {
    // The length of everything in the second archive before its end record. A comment of that
    // length reaches exactly up to the record; one byte more takes in the first byte of its
    // signature.
    const std::size_t end = last(deflated, kEnd);
    std::string first = zip_of("OTHER.MSG", decoy);
    // The first archive has no comment yet, so its last two bytes are the comment's size. What it
    // claims as its comment is the second archive, added below.
    put_little_endian(first, first.size() - 2, end + more, 2);
    return first + deflated;
  };
  using enum Refused;
  using enum RunEnds;
  // Each `bytes` captures by copy, because tests call it after this function has returned, when a
  // reference to a local would no longer be valid. Creating a case costs no more than these
  // copies, since its archive is built only when it is asked for.
  std::vector<PackedCase> cases = {
      // As in the end-to-end table.
      {.name = "deflated, with a door file",
       .bytes = [=] { return deflated; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "under its own name in other letters",
       .bytes = [=] { return deflated; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts,
       .given_as = "homebbs.rep"},
      {.name = "under an unrelated name",
       .bytes = [=] { return deflated; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts,
       .given_as = "upload.zip"},
      {.name = "stored, in a folder",
       .bytes = [=] { return stored; },
       .member = kStoredMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "two message files, one named after the packet",
       .bytes = [=] { return packet("TWO.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "two message files, neither named after the packet",
       .bytes = [=] { return packet("TWO.REP"); },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile,
       .given_as = "TWO.REP"},
      {.name = "a download packet",
       .bytes = [=] { return packet("DOWNLOAD.QWK"); },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile},
      {.name = "truncated",
       .bytes = [=] { return deflated.substr(0, deflated.size() / 2); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "central directory cut short",
       .bytes = [=] { return deflated.substr(0, deflated.size() - 10); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "signature only",
       .bytes = [=] { return deflated.substr(0, 4); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "corrupt compressed data",
       .bytes =
           [=] {
             // Two bytes inside the deflate stream are changed while both headers stay as they
             // were, so the entry opens and the fault shows only as its data is read.
             return changed(deflated, [](std::string& zip) {
               // An XOR with a value other than 0 changes the byte whatever it held, so the case
               // does not depend on the packed bytes.
               zip[first_member_data(zip) + 40] ^= 0x55;
               zip[first_member_data(zip) + 41] ^= 0x55;
             });
           },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "CRC does not match",
       .bytes =
           [=] {
             // One bit of stored data is flipped. With no compressed stream that could fail to
             // decode and the length unchanged, only the CRC-32 can show it.
             return changed(stored,
                            [](std::string& zip) { zip[first_member_data(zip) + 300] ^= 1; });
           },
       .member = kStoredMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "encrypted",
       .bytes = [=] { return packet("LOCKED.REP"); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "ZIP64 end record",
       .bytes = [=] { return zip64; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "ZIP64 sizes, offset and counts",
       .bytes = [=] { return packet("ZIP64ALL.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "data descriptor",
       .bytes = [=] { return packet("DESCRIPTOR.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "comment of 60,000 bytes",
       .bytes = [=] { return packet("COMMENT60K.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "comment of 65,535 bytes",
       .bytes = [=] { return packet("COMMENT64K.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "comment cut short",
       .bytes =
           [=] {
             // The end record still claims the full comment, which now runs 1,000 bytes past the
             // end of the file. It is accepted, unlike an end record that is itself cut.
             return packet("COMMENT60K.REP").substr(0, packet("COMMENT60K.REP").size() - 1000);
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "UTF-8-flagged name",
       .bytes = [=] { return packet("UTF8NAME.REP"); },
       .member = "\xC3\x84"
                 "BBS.MSG",
       .refused = Nothing,
       .run = Converts,
       .given_as = "\xC3\x84"
                   "BBS.REP"},
      {.name = "8-bit name, matched as bytes",
       .bytes = [=] { return packet("CP437NAME.REP"); },
       .member = "\x8E"
                 "BBS.MSG",
       .refused = Nothing,
       .run = Converts,
       .given_as = "\x8E"
                   "BBS.REP",
       .runs_under_wine = false},
      {.name = "8-bit name, not converted to UTF-8",
       .bytes = [=] { return packet("CP437NAME.REP"); },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile,
       .given_as = "\xC3\x84"
                   "BBS.REP"},
      {.name = "a folder and a link",
       .bytes = [=] { return packet("LINKS.REP"); },
       .member = "REPLY/UPLOAD.MSG",
       .refused = Nothing,
       .run = Converts},
      {.name = "a damaged door file",
       .bytes = [=] { return packet("BADDOOR.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      // The reader's own test of an entry that the packet's name never chooses.
      {.name = "the damaged door file itself",
       .bytes = [=] { return packet("BADDOOR.REP"); },
       .member = "TODOOR.EXT",
       .refused = Data,
       .run = NotRun},
      {.name = "a backslash",
       .bytes = [=] { return packet("BACKSLASH.REP"); },
       .member = "REPLY\\HOMEBBS.MSG",
       .refused = Nothing,
       .run = Converts},
      {.name = "two named after the packet",
       .bytes = [=] { return packet("TWONAMED.REP"); },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile},
      {.name = "folders told by their attributes",
       .bytes = [=] { return packet("FOLDERS.REP"); },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile},
      {.name = "no members",
       .bytes = [=] { return packet("EMPTY.REP"); },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile},
      {.name = "sizes 0 in both headers",
       .bytes = [=] { return packet("ZEROSIZE.REP"); },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "a flipped byte",
       .bytes = [=] { return packet("CRCBAD.REP"); },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      // Its local header gives the true size.
      {.name = "size larger than the data",
       .bytes = [=] { return packet("SIZEBAD.REP"); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "size larger than the data, in both headers",
       .bytes =
           [=] {
             // Adding one block of 128 bytes brings the local header's unpacked size up to the one
             // in the directory. The headers now agree, so the entry opens, and the refusal moves
             // from the entry to its data.
             return changed(packet("SIZEBAD.REP"), [](std::string& zip) {
               put_little_endian(zip, 22, little_endian(zip, 22, 4) + 128, 4);
             });
           },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "deflate stream cut short",
       .bytes = [=] { return packet("SHORTDEFL.REP"); },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "bytes after the deflate stream",
       .bytes = [=] { return packet("TRAILING.REP"); },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "reserved deflate block type",
       .bytes = [=] { return packet("BADDEFL.REP"); },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "bzip2",
       .bytes = [=] { return packet("BZIP2.REP"); },
       .member = kMsg,
       .refused = Entry,
       .run = PackedWith,
       .method = "bzip2"},
      {.name = "local header not where the directory says",
       .bytes = [=] { return packet("BADOFFSET.REP"); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "local header of another name",
       .bytes = [=] { return packet("LOCALNAME.REP"); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "directory past the end",
       .bytes = [=] { return packet("CDPASTEND.REP"); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "cut in the member's data",
       .bytes = [=] { return packet("TRUNCATED.REP"); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "ZIP64 sizes without their extra field",
       .bytes = [=] { return packet("NOZIP64EXTRA.REP"); },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a ZIP64 extra field too short for both sizes",
       .bytes = [=] { return packet("SHORT64.REP"); },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a door file whose sizes cannot be read",
       .bytes = [=] { return packet("MAXDOOR.REP"); },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a door file whose ZIP64 extra field holds one of its two sizes",
       .bytes =
           [=] {
             // A well-formed ZIP64 field with one value of 8 bytes, where two sizes at their
             // largest need 16.
             std::string extra;
             append_little_endian(extra, 0x0001, 2);
             append_little_endian(extra, 8, 2);
             // The true length of "door settings", so the one size that is there is correct and
             // the field fails only by lacking the other.
             append_little_endian(extra, 13, 8);
             return after_door(extra, true);
           },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a door file's extra field running past the extra fields' end",
       .bytes =
           [=] {
             // The field's id is 0x5455 and its size 0x0014, so it claims 20 bytes, but only 5
             // follow. The length 9 is given because the literal holds zero bytes. The door's
             // sizes are left true, so the broken field is the only fault.
             return after_door(std::string("\x55\x54\x14\x00\x01\x00\x00\x00\x00", 9), false);
           },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "three bytes after a door file's extra fields, too few for a field",
       .bytes = [=] { return after_door(std::string("\x01\x00\x00", 3), false); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "more entries counted than held",
       .bytes = [=] { return packet("MANYENTRIES.REP"); },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "fewer entries counted than held",
       .bytes = [=] { return packet("COUNTLOW.REP"); },
       .member = kNoEntryChosen,
       .refused = Directory,
       .run = Damaged},
      {.name = "70,000 entries, counted wrapped",
       .bytes = [=] { return packet("WRAPPED.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "two directories",
       .bytes = [=] { return packet("TWODIRS.REP"); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "spanning 2 disks",
       .bytes = [=] { return packet("SPANNED.REP"); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      // Readers take either end record.
      {.name = "a fake end record in the comment",
       .bytes = [=] { return packet("FAKEEND.REP"); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      // A method that paklist does not unpack, in an archive otherwise sound,
      // is no damage: a reader that unpacks it reads the message file.
      {.name = "bzip2, its local header saying deflate",
       .bytes = [=] { return changed(packet("BZIP2.REP"), [](std::string& zip) { zip[8] = 8; }); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "bzip2, encrypted",
       .bytes =
           [=] {
             // Bit 0 of the flags means encrypted. It is set in both headers, at 6 in the local
             // one and 8 in the central one, so they agree. The run then ends Damaged and no
             // longer names the method, as it does for the same packet unencrypted.
             return changed(packet("BZIP2.REP"), [](std::string& zip) {
               zip[6] |= 1;
               zip[zip.find(kCentral) + 8] |= 1;
             });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "bzip2, its data running past the file's end",
       .bytes =
           [=] {
             // A compressed size as large as the whole file cannot fit after the local header.
             // Both headers get it, so that they do not disagree, and the bounds alone decide: the
             // run calls the packet damaged instead of naming bzip2.
             return changed(packet("BZIP2.REP"), [](std::string& zip) {
               const std::size_t central = zip.find(kCentral);
               put_little_endian(zip, 18, zip.size(), 4);
               put_little_endian(zip, central + 20, zip.size(), 4);
             });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "bzip2, in a directory that counts more entries than it holds",
       .bytes =
           [=] {
             // Both counts go up by one, so they still agree with each other and only the
             // directory itself shows that an entry is lacking. That damage comes before the
             // method the message file is packed with.
             return changed(packet("BZIP2.REP"), [](std::string& zip) {
               const std::size_t end = last(zip, kEnd);
               put_little_endian(zip, end + 8, little_endian(zip, end + 8, 2) + 1, 2);
               put_little_endian(zip, end + 10, little_endian(zip, end + 10, 2) + 1, 2);
             });
           },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a door file packed with bzip2",
       .bytes =
           [=] {
             // Method 12 is bzip2. The door file's data stays plain text and is no bzip2 stream,
             // which does not matter, since choosing and reading the message file never unpacks
             // the door file.
             return changed(stored_zip({{"DOOR.ID", "door settings"}, {kMsg, messages}}),
                            [](std::string& zip) {
                              put_little_endian(zip, 8, 12, 2);
                              put_little_endian(zip, zip.find(kCentral) + 10, 12, 2);
                            });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a method that names none, 200",
       .bytes = [=] { return with_method(200); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      // One field changed, for a check that no packet above tells apart.
      {.name = "an end record naming disk 1",
       .bytes =
           [=] {
             // The end record's own disk becomes 1 while its directory stays on disk 0. This case
             // and the next two try the pair of disk numbers: 1 with 0 is refused, 0 with 1 and 1
             // with 1 are accepted.
             return changed(stored, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 4, 1, 2);
             });
           },
       .member = kStoredMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "an end record whose directory is on disk 1",
       .bytes =
           [=] {
             // The number at 6 is the disk of the directory. Changed alone, it does not stop the
             // packet from converting.
             return changed(stored, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 6, 1, 2);
             });
           },
       .member = kStoredMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "an end record naming disk 1, as its directory's",
       .bytes =
           [=] {
             // Both numbers are 1, so the archive claims to lie whole on that disk, and it
             // converts.
             return changed(stored, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 4, 1, 2);
               put_little_endian(zip, last(zip, kEnd) + 6, 1, 2);
             });
           },
       .member = kStoredMsg,
       .refused = Nothing,
       .run = Converts},
      // Placed where it ends, it would start one byte into its entry. Its
      // offset holds the entry, one byte longer than such a directory: no
      // second directory, and the one where it ends does not read.
      {.name = "a directory one byte shorter than its entry",
       .bytes =
           [=] {
             // The size shrinks by one and the offset stays, so the two lead to places one byte
             // apart.
             return changed(stored, [](std::string& zip) {
               const std::size_t end = last(zip, kEnd);
               put_little_endian(zip, end + 12, little_endian(zip, end + 12, 4) - 1, 4);
             });
           },
       .member = kStoredMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "an entry whose comment runs past the directory's end",
       .bytes =
           [=] {
             // The comment's size is at 32 in the central header. It claims one byte, but the
             // directory has none left after the name and extra fields.
             return changed(stored, [](std::string& zip) {
               put_little_endian(zip, zip.find(kCentral) + 32, 1, 2);
             });
           },
       .member = kStoredMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a central entry without its signature",
       .bytes =
           [=] {
             // The last byte of the signature changes from 2 to 3. The end record still leads to
             // this place, so the refusal comes from reading the directory.
             return changed(stored, [](std::string& zip) { zip[zip.find(kCentral) + 3] = 3; });
           },
       .member = kStoredMsg,
       .refused = Directory,
       .run = Damaged},
      // The last signature is the end record: of no entries, the archive
      // before it data before the archive.
      {.name = "an end signature in bytes after the archive, its comment running past the end",
       .bytes = [=] { return stored + std::string(kEnd) + std::string(16, '\0') + "\xFF\xFF"; },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile},
      {.name = "stored, the unpacked size one block more than the data",
       .bytes =
           [=] {
             // The unpacked size in the directory, at 24, grows by 128 while the compressed size
             // stays. For stored data the two must be equal, so the entry can be refused before
             // any data is read.
             return changed(stored, [](std::string& zip) {
               const std::size_t central = zip.find(kCentral);
               put_little_endian(zip, central + 24, little_endian(zip, central + 24, 4) + 128, 4);
             });
           },
       .member = kStoredMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "encrypted by the local header alone",
       .bytes =
           [=] {
             // LOCKED.REP marks its entry as encrypted in both headers. Clearing bit 0 in the
             // central flags leaves the mark in the local header alone, and the entry must still
             // be refused.
             return changed(packet("LOCKED.REP"),
                            [](std::string& zip) { zip[zip.find(kCentral) + 8] &= ~1; });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "only the unpacked size at its largest, with no ZIP64 extra",
       .bytes =
           [=] {
             // Gives the directory the true compressed size, taken from 18 in the local header.
             // One size is then left at 0xFFFFFFFF, which shows that either size alone calls for
             // the ZIP64 field.
             return changed(packet("NOZIP64EXTRA.REP"), [](std::string& zip) {
               put_little_endian(zip, zip.find(kCentral) + 20, little_endian(zip, 18, 4),
                                 4);  // the local header's
             });
           },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a ZIP64 extra field running past the extra fields' end",
       .bytes =
           [=] {
             // Makes the field claim 16 bytes, room for both sizes, where the extra fields hold
             // fewer.
             return changed(packet("SHORT64.REP"), [](std::string& zip) {
               const std::size_t central = zip.find(kCentral);
               // After the 46 fixed bytes and the name come the extra fields, and the first one's
               // size is 2 bytes into it. For HOMEBBS.MSG that is 46 + 11 + 2 = 59 from the start
               // of the header.
               put_little_endian(zip, central + 46 + little_endian(zip, central + 28, 2) + 2, 16,
                                 2);
             });
           },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "encrypted by the central header alone",
       .bytes =
           [=] { return changed(packet("LOCKED.REP"), [](std::string& zip) { zip[6] &= ~1; }); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      // It does not begin as a ZIP archive, but its last bytes describe a
      // directory: so it is one, and damaged.
      {.name = "a local header without its signature",
       .bytes = [=] { return changed(stored, [](std::string& zip) { zip[3] = 5; }); },
       .member = kStoredMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "a deflate stream with no final block, all its input used",
       .bytes = [=] { return unfinished_stream_zip("HOMEBBS.MSG", messages); },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "a deflate stream one byte longer than the directory says, the CRC-32 of the rest",
       .bytes =
           [=] {
             // The headers describe the message file without its last byte, while the stream holds
             // all of it. A reader that stopped at the stated size would find a matching CRC-32,
             // so only noticing that the stream goes on refuses the entry.
             return changed(zip_of(kMsg, messages, 9), [&](std::string& zip) {
               // The CRC-32 of all but the last byte, matching the shortened size set below.
               const auto crc = crc32(0, reinterpret_cast<const Bytef*>(messages.data()),
                                      static_cast<uInt>(messages.size() - 1));
               // In both headers.
               for (const std::size_t crc_at : {std::size_t{14}, zip.find(kCentral) + 16}) {
                 // The CRC-32 is at 14 in the local header and at 16 in the central one. In both,
                 // the unpacked size is 8 bytes further on, at 22 and 24.
                 put_little_endian(zip, crc_at, crc, 4);
                 put_little_endian(zip, crc_at + 8, messages.size() - 1, 4);
               }
             });
           },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "a ZIP64 end record counting 4,464 of 70,000 entries",
       .bytes = [=] { return zip64_of(packet("WRAPPED.REP")); },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      // Its end record keeps the count wrapped to 16 bits, as writers leave it.
      {.name = "a ZIP64 end record counting all 70,000 entries, its end record 4,464",
       .bytes =
           [=] {
             // Only the ZIP64 record gets the true count. The end record keeps 70,000 - 65,536 =
             // 4,464, and the two are taken to agree.
             return changed(zip64_of(packet("WRAPPED.REP")), [](std::string& zip) {
               const std::size_t end = last(zip, kZip64End);
               // The entries on this disk, at 24, and in all, at 32. Both are 8 bytes wide and do
               // not wrap.
               put_little_endian(zip, end + 24, 70000, 8);
               put_little_endian(zip, end + 32, 70000, 8);
             });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a ZIP64 locator naming disk 1",
       .bytes =
           [=] {
             // The number at 4 in the locator is the disk that holds the ZIP64 end record.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kLocator) + 4, 1, 4);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 locator counting 0 disks",
       .bytes =
           [=] {
             // The number at 16 in the locator is the count of disks. A count of 0 is accepted,
             // while the disk number in the case before is not.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kLocator) + 16, 0, 4);
             });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a ZIP64 end record without its signature",
       .bytes =
           [=] {
             // The signature PK 6 6 becomes PK 6 7, which is that of a locator. The real locator
             // follows it, so the end record still has one directly before it, but its offset now
             // leads to no ZIP64 end record.
             return changed(zip64, [](std::string& zip) { zip[last(zip, kZip64End) + 3] = 7; });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 end record that does not end at its locator",
       .bytes =
           [=] {
             // Four zero bytes separate the record from its locator. The locator's offset still
             // leads to the record, so the gap is the only fault.
             return changed(zip64,
                            [](std::string& zip) { zip.insert(last(zip, kLocator), 4, '\0'); });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 end record naming disk 1",
       .bytes =
           [=] {
             // The disk at 16 in the ZIP64 end record is 1, while the end record still names disk
             // 0.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kZip64End) + 16, 1, 4);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 end record naming disk 1, as its directory's and its end record",
       .bytes =
           [=] {
             // Both records now name disk 1 for themselves and for the directory, so they agree. A
             // plain end record with both numbers at 1 converts, but with a ZIP64 end record the
             // archive is refused.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kZip64End) + 16, 1, 4);
               put_little_endian(zip, last(zip, kZip64End) + 20, 1, 4);
               put_little_endian(zip, last(zip, kEnd) + 4, 1, 2);
               put_little_endian(zip, last(zip, kEnd) + 6, 1, 2);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 end record whose directory is on disk 1",
       .bytes =
           [=] {
             // The directory's disk, at 20 in the ZIP64 end record, is 1, while the end record
             // still says 0. The next case makes the end record say 1 too, and it converts.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kZip64End) + 20, 1, 4);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 end record whose directory is on disk 1, as its end record says",
       .bytes =
           [=] {
             // Both records name disk 1 for the directory and disk 0 for themselves, so they
             // agree, and the packet converts.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kZip64End) + 20, 1, 4);
               put_little_endian(zip, last(zip, kEnd) + 6, 1, 2);
             });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a ZIP64 end record counting 65,536 entries more than held",
       .bytes =
           [=] {
             // 65,536 more leaves the low 16 bits of both counts as they were. A check that
             // compared only 16 bits would pass it, so this shows that the full ZIP64 count is
             // held against the entries.
             return changed(packet("ZIP64ALL.REP"), [](std::string& zip) {
               const std::size_t end = last(zip, kZip64End);
               put_little_endian(zip, end + 24, little_endian(zip, end + 24, 8) + 65536, 8);
               put_little_endian(zip, end + 32, little_endian(zip, end + 32, 8) + 65536, 8);
             });
           },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      // The ZIP64 end record of ZIP64.REP counts 1 entry on disk 0, 69
      // bytes of directory at 669; its end record's offset is at its largest.
      {.name = "an end record that agrees with its ZIP64 end record",
       .bytes =
           [=] {
             // Replaces the largest value, which only points to the ZIP64 end record, with the
             // true offset 669. An end record may repeat what the ZIP64 end record says.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 16, 669, 4);
             });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "an end record whose disk disagrees",
       .bytes =
           [=] {
             // The end record's own disk is 1 against 0 in the ZIP64 end record. In this and the
             // next five cases one field differs at a time, so each refusal has one cause.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 4, 1, 2);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "an end record whose directory's disk disagrees",
       .bytes =
           [=] {
             // The directory's disk is 1 here against 0 in the ZIP64 end record. Of the six fields
             // tried one by one, this is the one whose disagreement is let pass.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 6, 1, 2);
             });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "an end record whose count on this disk disagrees",
       .bytes =
           [=] {
             // The count on this disk is 2 against 1. The total, at 10, still agrees.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 8, 2, 2);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "an end record whose count disagrees",
       .bytes =
           [=] {
             // The total count is 2 against 1, while the count on this disk still agrees.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 10, 2, 2);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "an end record whose directory's size disagrees",
       .bytes =
           [=] {
             // One byte less than the 69 that the ZIP64 end record gives.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 12, 68, 4);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "an end record whose directory's offset disagrees",
       .bytes =
           [=] {
             // One byte before the 669 that the ZIP64 end record gives. Being other than the
             // largest value, it counts as a statement of its own and must agree.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kEnd) + 16, 668, 4);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},

      // A file is a ZIP archive if it begins as one, or if its last bytes
      // describe a directory: then it is read by every rule.
      {.name = "64 zero bytes before the archive",
       .bytes = [=] { return std::string(64, '\0') + deflated; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a self-extracting packet, its offsets moved by zip -A",
       .bytes = [=] { return sfx; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a self-extracting packet, its offsets not moved",
       .bytes = [=] { return stub + deflated; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a split archive of one segment (zip -s)",
       .bytes = [=] { return packet("SPLIT.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "appended to an archive of another message file",
       .bytes = [=] { return zip_of(kMsg, decoy) + deflated; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "data before an archive whose CRC-32 does not match",
       .bytes = [=] { return stub + packet("CRCBAD.REP"); },
       .member = kMsg,
       .refused = Data,
       .run = Damaged},
      {.name = "data before an archive with no message file",
       .bytes = [=] { return stub + packet("DOWNLOAD.QWK"); },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile},
      // A run reads it as the message file its packet header begins.
      {.name = "a message file, then the directory and end record of an archive",
       .bytes = [=] { return messages + deflated.substr(deflated.find(kCentral)); },
       .member = kMsg,
       .refused = Entry,
       .run = NotRun},

      // The end record is the last signature in the file's last 65,558 bytes.
      {.name = "64 KiB of zero bytes after the end record",
       .bytes = [=] { return deflated + std::string(65536, '\0'); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "64 KiB and one zero byte after the end record",
       .bytes = [=] { return deflated + std::string(65537, '\0'); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "an end signature too near the file's end to hold a record",
       .bytes = [=] { return deflated + std::string(kEnd) + std::string(17, '\0'); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "an archive whose comment ends where the next archive's end record begins",
       .bytes = [=] { return commented(0); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "an archive whose comment holds the next archive's end record's first byte",
       .bytes = [=] { return commented(1); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      // A signature with no whole record after it is none; one whose record
      // leads to no directory is none in a stub, but refuses the archive
      // when it is the last.
      {.name = "a comment ending in an end-record signature, as zip -z writes one",
       .bytes =
           [=] {
             // Only two bytes follow the signature, where an end record needs 18 more. So it is
             // passed over, and the archive's true end record before it is used.
             return with_comment(deflated,
                                 "Packed for HOMEBBS; a ZIP archive ends in PK\x05\x06\r\n");
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a comment holding an end-record signature and a record's length of text",
       .bytes =
           [=] {
             // More than 18 bytes follow this signature, so text can fill a whole end record. As
             // the last signature in the file it is taken for the real one, and what it says leads
             // to no directory.
             return with_comment(
                 deflated, "Packed for HOMEBBS: PK\x05\x06 begins the end of a ZIP archive.\r\n");
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a stub holding an end-record signature whose comment covers the archive",
       .bytes = [=] { return stub_ending(std::string(16, ' '), 10); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a stub holding an empty archive whose comment covers the archive",
       .bytes = [=] { return stub_ending(std::string(16, '\0'), 0); },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},

      // The directory ends where the end record, or the ZIP64 end record,
      // begins; bytes before it that its offset does not count are data
      // before the archive.
      {.name = "a directory that would start before the file",
       .bytes =
           [=] {
             // The directory ends at offset `end`, so with a size of end + 1 it would have to
             // start at -1. Subtracted without a check in an unsigned type, that would wrap to a
             // huge offset.
             return changed(stored, [](std::string& zip) {
               const std::size_t end = last(zip, kEnd);
               put_little_endian(zip, end + 12, end + 1, 4);
             });
           },
       .member = kStoredMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a directory's offset one byte past where it starts",
       .bytes =
           [=] {
             // Placed by its end, the directory starts one byte before the offset stated for it.
             // Data before the archive can only move it to a later place, so no such data explains
             // the difference.
             return changed(stored, [](std::string& zip) {
               const std::size_t end = last(zip, kEnd);
               put_little_endian(zip, end + 16, little_endian(zip, end + 16, 4) + 1, 4);
             });
           },
       .member = kStoredMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "16 bytes between the directory and the end record",
       .bytes =
           [=] {
             // The size and offset stay true of the directory, but it no longer ends where the end
             // record begins. Counted back from there, it would start 16 bytes into itself.
             return changed(stored,
                            [](std::string& zip) { zip.insert(last(zip, kEnd), 16, '\0'); });
           },
       .member = kStoredMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a second directory between the directory and the end record",
       .bytes =
           [=] {
             // The end record's offset leads to the first directory, and its size counted back
             // from the end record leads to the second. Both read well, with different names, so
             // readers could disagree about what the archive holds.
             return changed(stored, [&](std::string& zip) {
               const std::size_t end = last(zip, kEnd);
               const std::size_t directory = zip.find(kCentral);
               // A copy whose entry's name is the decoy's.
               std::string second = zip.substr(directory, end - directory);
               // The name starts after the 46 fixed bytes. The two dots bring the new name to the
               // 17 bytes of the old one, so the length in the header and the directory's size
               // stay true.
               second.replace(46, kStoredMsg.size(), "REPLY/decoy.msg..");
               zip.insert(end, second);
             });
           },
       .member = kStoredMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "an end record that points to a directory inside a stored entry",
       .bytes =
           [=] {
             // Builds an archive only to take out its directory, which describes the decoy under
             // the message file's name.
             const std::string other = stored_zip({{kMsg, decoy}});
             const std::size_t at = other.find(kCentral);
             const std::string inner = other.substr(at, last(other, kEnd) - at);
             // The directory of the decoy becomes the plain data of DIR.BIN, so it lies inside the
             // archive without being its directory.
             std::string zip = stored_zip({{kMsg, messages}, {"DIR.BIN", inner}});
             const std::size_t end = last(zip, kEnd);
             // The count, size and offset in the end record are all changed to describe the inner
             // directory. They fit each other, but that directory does not end where the end
             // record begins.
             put_little_endian(zip, end + 8, 1, 2);
             put_little_endian(zip, end + 10, 1, 2);
             put_little_endian(zip, end + 12, inner.size(), 4);
             put_little_endian(zip, end + 16, zip.find(inner), 4);
             return zip;
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "64 zero bytes before a ZIP64 archive",
       .bytes = [=] { return std::string(64, '\0') + zip64; },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a stub holding a central header signature where the directory's offset points",
       .bytes =
           [=] {
             // The directory's offset as the end record states it. With data put in front it is no
             // longer true, and points into that data.
             const std::size_t stated = little_endian(deflated, last(deflated, kEnd) + 16, 4);
             // Zeros up to that offset and 46 bytes more, the fixed length of a central header.
             // The signature then has a whole header's room after it, but no directory that the
             // end record describes.
             std::string before(stated + 46, '\0');
             before.replace(stated, 4, kCentral);
             return before + deflated;
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      // Its entry leads readers that take the offsets as they are to a decoy.
      {.name = "a second directory before the archive, where the directory's offset points",
       .bytes =
           [=] {
             // The decoy is padded with spaces to the length of the message file, so both archives
             // have the same layout and the stated offset falls exactly on the lookalike's
             // directory. The decoy must not be longer than the message file, since the
             // subtraction is unsigned.
             const std::string lookalike =
                 stored_zip({{kMsg, decoy + std::string(messages.size() - decoy.size(), ' ')}});
             // The lookalike is cut before its end record, which leaves its directory complete.
             // The real archive follows with its offsets not moved.
             return lookalike.substr(0, last(lookalike, kEnd)) + stored_zip({{kMsg, messages}});
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "data before a ZIP64 archive holding a decoy's ZIP64 end record where the locator "
               "points",
       .bytes =
           [=] {
             // Built once without padding, only to learn where its ZIP64 end record falls.
             const std::string unpadded = zip64_of(stored_zip({{kMsg, decoy}}));
             // Each byte added to the stored data moves the records after it by one, so this many
             // spaces put the ZIP64 end record exactly at the offset that the locator of ZIP64.REP
             // states. The unpadded archive must not already reach beyond it.
             const std::string padding(zip64_end_stated - last(unpadded, kZip64End), ' ');
             // The locator's offset, taken as it is, leads to the decoy's ZIP64 end record. Read
             // from the end of the file, the real one lies directly before its locator.
             return zip64_of(stored_zip({{kMsg, decoy + padding}})) + zip64;
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "data before a ZIP64 archive holding its ZIP64 end record where the locator points",
       .bytes =
           [=] {
             // The 56 bytes are a copy of the ZIP64 end record itself, placed at the stated
             // offset. Even though both candidates say the same, having two is refused.
             return std::string(zip64_end_stated, '\0') + zip64.substr(last(zip64, kZip64End), 56) +
                    zip64;
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 locator whose offset is one byte before the ZIP64 end record",
       .bytes =
           [=] {
             // The record then lies one byte later than stated, as if one byte of data came before
             // the archive, while the directory's offset says that none does.
             return changed(zip64, [](std::string& zip) {
               const std::size_t locator = last(zip, kLocator);
               put_little_endian(zip, locator + 8, little_endian(zip, locator + 8, 8) - 1, 8);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 end record whose size counts extensible data",
       .bytes =
           [=] {
             // A size of 48 claims 4 bytes beyond the usual 44, but the locator begins right after
             // the 56 bytes of the record, so the claim runs into it.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kZip64End) + 4, 48, 8);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 end record with 4 bytes of extensible data",
       .bytes =
           [=] {
             // Here the 4 claimed bytes are really there, so record and locator fit together. It
             // is refused all the same: extensible data is not accepted even when it is well
             // formed.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, last(zip, kZip64End) + 4, 48, 8);
               zip.insert(last(zip, kLocator), 4, '\0');
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},
      {.name = "a ZIP64 end record that holds another in its extensible data",
       .bytes =
           [=] {
             // The locator's offset leads to the outer record, while the 56 bytes directly before
             // the locator are the copy. So a reader that goes by the offset and one that goes by
             // the place take different records.
             return changed(zip64, [](std::string& zip) {
               const std::size_t zip64_end = last(zip, kZip64End);
               const std::string record = zip.substr(zip64_end, 56);
               // The usual 44 bytes and the 56 of the copy make 100, so the outer record's size is
               // right.
               put_little_endian(zip, zip64_end + 4, 44 + 56, 8);
               zip.insert(zip64_end + 56, record);
             });
           },
       .member = kMsg,
       .refused = EndRecord,
       .run = Damaged},

      // The local header agrees with the directory.
      {.name = "a local header saying stored, the directory deflated",
       .bytes =
           [=] {
             // Method 0 in the local header, at 8, against 8 in the directory. A reader that went
             // by the local header would take the packed bytes for the message file.
             return changed(deflated, [](std::string& zip) { put_little_endian(zip, 8, 0, 2); });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "a local header whose CRC-32 is not the directory's",
       .bytes = [=] { return changed(deflated, [](std::string& zip) { zip[14] ^= 1; }); },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "a local header whose compressed size is not the directory's",
       .bytes =
           [=] {
             // The compressed size at 18 is one more than the directory's. With no data descriptor
             // the local values are final and must agree.
             return changed(deflated, [](std::string& zip) {
               put_little_endian(zip, 18, little_endian(zip, 18, 4) + 1, 4);
             });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "a local header whose ZIP64 extra field is gone",
       .bytes =
           [=] {
             // Changing the id hides the field without moving a byte, so the offsets stay true.
             // The local header then has no ZIP64 field to supply its sizes.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, zip64_local_extra(zip), 0x9999, 2);
             });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "a local ZIP64 extra field holding one size",
       .bytes =
           [=] {
             // The size at 2 in the field drops from 16 to 8, so the field ends after the unpacked
             // size. The bytes of the compressed size now lie where another field would begin.
             return changed(zip64, [](std::string& zip) {
               put_little_endian(zip, zip64_local_extra(zip) + 2, 8, 2);
             });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "a local ZIP64 extra field whose compressed size is not the directory's",
       .bytes =
           [=] {
             // After the id and size, 2 bytes each, comes the unpacked size of 8 bytes, so the
             // compressed size is at 12.
             return changed(zip64, [](std::string& zip) {
               const std::size_t compressed = zip64_local_extra(zip) + 12;
               put_little_endian(zip, compressed, little_endian(zip, compressed, 8) + 1, 8);
             });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "a data descriptor, ZIP64 sizes of 0 in the local header (zipfile, streaming)",
       .bytes = [=] { return packet("STREAM64.REP"); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a data descriptor, the local header's CRC-32 given too",
       .bytes =
           [=] {
             // Bit 3 of the flags says that the CRC-32 and sizes follow the data in a descriptor.
             // Here the local header gives the directory's CRC-32 as well, and that is accepted.
             return changed(packet("DESCRIPTOR.REP"), [](std::string& zip) {
               put_little_endian(zip, 14, little_endian(zip, zip.find(kCentral) + 16, 4), 4);
             });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a data descriptor, the local header's CRC-32 another",
       .bytes =
           [=] {
             // A wrong CRC-32 in the local header is let pass, because with a data descriptor the
             // values before the data are not the final ones. The two cases after this do the same
             // to the sizes.
             return changed(packet("DESCRIPTOR.REP"),
                            [](std::string& zip) { put_little_endian(zip, 14, 1, 4); });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a data descriptor, the local header's compressed size another",
       .bytes =
           [=] {
             // The compressed size alone, at 18, is set to 1. The directory's size is the one to
             // go by.
             return changed(packet("DESCRIPTOR.REP"),
                            [](std::string& zip) { put_little_endian(zip, 18, 1, 4); });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a data descriptor, the local header's unpacked size another",
       .bytes =
           [=] {
             // The unpacked size alone, at 22, is changed by one, so it differs from the
             // directory's whatever it held.
             return changed(packet("DESCRIPTOR.REP"), [](std::string& zip) {
               put_little_endian(zip, 22, little_endian(zip, 22, 4) + 1, 4);
             });
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "a data descriptor by the local header alone, its CRC-32 another",
       .bytes =
           [=] {
             // Clearing bit 3 at 8 in the central flags leaves the descriptor announced by the
             // local header alone. That is not enough to excuse the wrong CRC-32, so the entry is
             // refused.
             return changed(packet("DESCRIPTOR.REP"), [](std::string& zip) {
               put_little_endian(zip, 14, 1, 4);
               zip[zip.find(kCentral) + 8] &= ~8;
             });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "a data descriptor by the central header alone",
       .bytes =
           [=] {
             // The reverse: clearing bit 3 at 6 in the local flags makes the local header's own
             // values final while the directory announces a descriptor, and the headers no longer
             // agree.
             return changed(packet("DESCRIPTOR.REP"), [](std::string& zip) { zip[6] &= ~8; });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},

      // Names as readers take them.
      {.name = "a name that ends in a NUL",
       .bytes =
           [=] {
             // Adding a char keeps the NUL, so both headers store a name of 12 bytes. The reader
             // gives the name up to the NUL, which is the packet's own.
             return stored_zip({{kMsg + '\0', messages}});
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "the packet's name, and it again followed by a NUL and more",
       .bytes =
           [=] {
             // The second name is HOMEBBS.MSG, a NUL and X. Cut at the NUL it equals the first, so
             // two entries are named after the packet and neither is chosen, though their data is
             // the same.
             return stored_zip({{kMsg, messages}, {kMsg + '\0' + "X", messages}});
           },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile},
      {.name = "a name with a NUL, the local header's without it",
       .bytes =
           [=] {
             // Only the central header gets the NUL. Both names read as HOMEBBS.MSG once cut, but
             // as stored they differ, and the comparison of the two headers refuses the entry.
             return changed(stored_zip({{kMsg, messages}}), [](std::string& zip) {
               const std::size_t central = zip.find(kCentral);
               // The 46 fixed bytes and the 11 of HOMEBBS.MSG end where the NUL goes. The name's
               // size in the next step must grow with it, from 11 to 12.
               zip.insert(central + 46 + 11, 1, '\0');
               put_little_endian(zip, central + 28, 12, 2);
               // Found after the insertion, which moved the end record by one. The directory's
               // size grows by that byte too, so that the directory still ends where the end
               // record begins.
               const std::size_t end = last(zip, kEnd);
               put_little_endian(zip, end + 12, little_endian(zip, end + 12, 4) + 1, 4);
             });
           },
       .member = kMsg,
       .refused = Entry,
       .run = Damaged},
      {.name = "named after the packet by a Unicode Path field",
       .bytes = [=] { return unicode_named(unicode_path("HOMEBB~1.MSG", kMsg)); },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      // Some readers cut the name at the NUL, some ignore the field.
      {.name = "a Unicode Path field with a NUL in its name",
       .bytes = [=] { return unicode_named(unicode_path("HOMEBB~1.MSG", kMsg + '\0' + ".TXT")); },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a Unicode Path field whose CRC-32 is another name's",
       .bytes = [=] { return unicode_named(unicode_path("HOMEBB~1.MSG", kMsg, 1, kMsg)); },
       .member = "HOMEBB~1.MSG",
       .refused = Nothing,
       .run = NoMessageFile},
      {.name = "a Unicode Path field of version 2",
       .bytes = [=] { return unicode_named(unicode_path("HOMEBB~1.MSG", kMsg, 2)); },
       .member = "HOMEBB~1.MSG",
       .refused = Nothing,
       .run = NoMessageFile},
      {.name = "an empty Unicode Path field",
       .bytes = [=] { return unicode_named(unicode_path("HOMEBB~1.MSG", "")); },
       .member = "HOMEBB~1.MSG",
       .refused = Nothing,
       .run = NoMessageFile},
      // Readers ignore a name that is not UTF-8.
      {.name = "a Unicode Path field naming a decoy after the packet, not UTF-8",
       .bytes = [=] { return beside_a_decoy(unicode_path("DECOY.TXT", "\xFF/" + kMsg)); },
       .member = "X.MSG",
       .refused = Nothing,
       .run = Converts},
      // Some readers take the first field, some a later one, some neither.
      {.name = "two Unicode Path fields, the first naming a decoy after the packet",
       .bytes =
           [=] {
             // One reader would call the second entry HOMEBBS.MSG, another DECOY.TXT, and they
             // would then choose different message files. No single call of the ZIP reader fails
             // on this; the run refuses when it has to choose.
             return beside_a_decoy(unicode_path("DECOY.TXT", kMsg) +
                                   unicode_path("DECOY.TXT", "DECOY.TXT"));
           },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = Damaged},
      {.name = "two Unicode Path fields, the second naming the message file after the packet",
       .bytes =
           [=] {
             // Here the later field gives the packet's name and the first gives a name that is no
             // message file. The choice again depends on which field counts, so the run ends
             // Damaged.
             return unicode_named(unicode_path("HOMEBB~1.MSG", "OTHER.TXT") +
                                  unicode_path("HOMEBB~1.MSG", kMsg));
           },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = Damaged},
      {.name = "two Unicode Path fields of a door file",
       .bytes =
           [=] {
             // The same kind of doubt, but about a file that is no message file under any of its
             // names. The choice stays clear, so the packet converts.
             return stored_zip(
                 {{"DOOR.ID", "door settings",
                   unicode_path("DOOR.ID", "DOOR.ID") + unicode_path("DOOR.ID", "door.id")},
                  {kMsg, messages}});
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "two Unicode Path fields of another message file, beside the packet's own",
       .bytes =
           [=] {
             // A.MSG may or may not be a message file, depending on the field. That changes
             // nothing, because an entry already bears the packet's name and is chosen before the
             // others.
             return stored_zip({{kMsg, messages},
                                {"A.MSG", decoy,
                                 unicode_path("A.MSG", "B.MSG") + unicode_path("A.MSG", "C.TXT")}});
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},
      {.name = "two named after the packet, and two Unicode Path fields naming a third so",
       .bytes =
           [=] {
             // Two entries already bear the packet's name, so none can be chosen whatever the
             // third is called. The run therefore reports no message file and not damage.
             return stored_zip(
                 {{"A/" + kMsg, messages},
                  {"B/" + kMsg, messages},
                  {"C.TXT", decoy, unicode_path("C.TXT", kMsg) + unicode_path("C.TXT", "C.TXT")}});
           },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = NoMessageFile},
      // Some readers take the field's folder, some the stored name's file.
      {.name = "a Unicode Path field making a folder of the message file",
       .bytes =
           [=] {
             // The name in the field ends in a slash, which makes the entry a folder, while the
             // stored name is that of a file. It is the message file itself that is in doubt, so
             // the run ends Damaged.
             return stored_zip({{kMsg, messages, unicode_path(kMsg, kMsg + "/")}});
           },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = Damaged},
      {.name = "a Unicode Path field making a folder of a second message file",
       .bytes =
           [=] {
             // If DECOY.MSG is a folder, X.MSG is the only message file; if it is a file, there
             // are two and neither is named after the packet. The choice hangs on the doubt, so
             // the run refuses.
             return stored_zip({{"X.MSG", messages},
                                {"DECOY.MSG", decoy, unicode_path("DECOY.MSG", "DECOY.MSG/")}});
           },
       .member = kNoEntryChosen,
       .refused = Nothing,
       .run = Damaged},
      {.name = "a Unicode Path field making a folder of a door file",
       .bytes =
           [=] {
             // The entry is no message file either as a file or as a folder, so the doubt about it
             // does not touch the choice.
             return stored_zip({{"DOOR", "", unicode_path("DOOR", "DOOR/")}, {kMsg, messages}});
           },
       .member = kMsg,
       .refused = Nothing,
       .run = Converts},

      // A name flagged as UTF-8 must be UTF-8, in the directory for every
      // entry, and in the local header of the one read.
      {.name = "a door file's name flagged as UTF-8, not UTF-8",
       .bytes =
           [=] {
             // Bit 11 of the flags, 0x800, says that the name is UTF-8, and the byte FF never
             // occurs in UTF-8. The directory is refused even though the door file is never read.
             // The designated initializers leave `extra` empty.
             return stored_zip({{.name = "DOOR\xFF.ID",
                                 .data = "door settings",
                                 .central_flags = 0x800,
                                 .local_flags = 0x800},
                                {kMsg, messages}});
           },
       .member = kMsg,
       .refused = Directory,
       .run = Damaged},
      {.name = "a name flagged as UTF-8 in its local header alone, not UTF-8",
       .bytes =
           [=] {
             // The directory does not flag the name, so any bytes will do there and the entry is
             // found. Its local header calls the same bytes UTF-8, which is noticed only when the
             // entry is opened.
             return stored_zip({{.name = "R\xFF/" + kMsg, .data = messages, .local_flags = 0x800}});
           },
       .member = "R\xFF/" + kMsg,
       .refused = Entry,
       .run = Damaged},
  };
  // Names flagged as UTF-8 in both headers, in a folder of that name: the
  // forms at each edge of UTF-8, and those just past them.
  struct Utf8Form {
    // Completes the case's name, after "a name flagged as UTF-8 holding".
    std::string what;
    std::string bytes;
    // Whether `bytes` is well-formed UTF-8. It decides both expectations: the packet converts, or
    // its directory is refused.
    bool utf8;
  };
  // The ill-formed ones lie just beyond a limit. C1 BF would decode to 7F, which needs one byte;
  // E0 9F BF to 7FF, which needs two; F0 8F BF BF to FFFF, which needs three; F4 90 80 80 to
  // 110000, one past the last character. In E2 82 28 the last byte is outside 80 to BF, where
  // continuing bytes lie.
  const std::vector<Utf8Form> forms = {
      {"a byte that begins no character", "\xFF", false},
      {"a two-byte form of a one-byte character", "\xC1\xBF", false},
      {"U+0080", "\xC2\x80", true},
      {"a three-byte form of a two-byte character", "\xE0\x9F\xBF", false},
      {"U+0800", "\xE0\xA0\x80", true},
      {"U+D7FF, the last before the surrogates", "\xED\x9F\xBF", true},
      {"a surrogate", "\xED\xA0\x80", false},
      {"U+E000, the first after the surrogates", "\xEE\x80\x80", true},
      {"a four-byte form of a three-byte character", "\xF0\x8F\xBF\xBF", false},
      {"U+10000", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"a character past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a character whose last byte does not continue it", "\xE2\x82\x28", false},
  };
  for (const Utf8Form& form : forms) {
    // The bytes go into the folder, so the file's own name stays HOMEBBS.MSG and still matches the
    // packet. A failure can then come only from the check of the UTF-8.
    const std::string name = "R" + form.bytes + "/" + kMsg;
    cases.push_back({.name = "a name flagged as UTF-8 holding " + form.what,
                     .bytes =
                         [=] {
                           // `name` is a local of this pass of the loop, so the lambda needs its
                           // own copy.
                           return stored_zip({{.name = name,
                                               .data = messages,
                                               .central_flags = 0x800,
                                               .local_flags = 0x800}});
                         },
                     .member = name,
                     .refused = form.utf8 ? Nothing : Directory,
                     .run = form.utf8 ? Converts : Damaged});
  }
  // The message file packed in each of ZIP's other methods, in both headers.
  struct Method {
    // The method as ZIP numbers it, written into both headers by with_method().
    std::uint16_t number;
    // The name by which the run's message calls the method.
    std::string name;
  };
  // Methods 0 and 8 are missing here because the reader unpacks them, and 12, bzip2, because it
  // has a packet of its own above.
  for (const Method& method : std::vector<Method>{{1, "Shrink"},
                                                  {6, "Implode"},
                                                  {9, "Deflate64"},
                                                  {14, "LZMA"},
                                                  {93, "zstd"},
                                                  {95, "xz"},
                                                  {98, "PPMd"}}) {
    // The data is still the deflate stream of the original packet, which is enough, since the
    // entry is refused for its method before its data is read. The capture copies what `method`
    // refers to, so it outlives the temporary vector.
    cases.push_back(
        {.name = "packed with " + method.name + ", method " + std::to_string(method.number),
         .bytes = [=] { return with_method(method.number); },
         .member = kMsg,
         .refused = Entry,
         .run = PackedWith,
         .method = method.name});
  }
  // A name that ends before its last character does.
  cases.push_back({.name = "a name flagged as UTF-8 ending in a character cut short",
                   .bytes =
                       [=] {
                         // E2 begins a character of three bytes, and the name ends after the
                         // second. The check must stop at the name's end and not take the next
                         // byte of the record for the third.
                         return stored_zip({{.name = kMsg + "\xE2\x82",
                                             .data = messages,
                                             .central_flags = 0x800,
                                             .local_flags = 0x800}});
                       },
                   .member = kMsg + "\xE2\x82",
                   .refused = Directory,
                   .run = Damaged});
  return cases;
}

// A case of packed_cases() as a row of a table, named after it, and shared
// by the copies of its row that gtest keeps, as packets can be large.
struct PackedRow {
  // A copy of the case's name, so that a row can be printed without reaching into the case.
  std::string name;
  // Copying a row copies only the pointer. The case is const because all the copies share it.
  std::shared_ptr<const PackedCase> packet;
};

// gtest finds this by the namespace of PackedRow and prints the name, where it would otherwise
// print the raw bytes of the object.
inline void PrintTo(const PackedRow& row, std::ostream* out) { *out << row.name; }

// Every case of packed_cases() as a row.
inline std::vector<PackedRow> packed_rows() {
  std::vector<PackedRow> rows;
  // The loop keeps the temporary vector alive until it ends, and takes its cases by non-const
  // reference so that they can be moved from.
  for (PackedCase& packet : packed_cases()) {
    // Copied before the case is moved into its shared pointer, since a name taken from `packet`
    // afterwards would no longer be certain.
    std::string name = packet.name;
    rows.push_back({std::move(name), std::make_shared<const PackedCase>(std::move(packet))});
  }
  return rows;
}

}  // namespace paklist::testing

#endif  // PAKLIST_PACKED_CASES_H
