// Files that are no reply packet, end to end. A reply file packed by another
// archiver, or showing a sign of a ZIP archive that cannot be read, is
// refused with its line, the text file byte for byte as it was; a message
// file whose packet header looks like a signature, or whose last bytes are an
// archive's, or whose first block is odd, still converts, and so does a file
// under one block as it always has.
// A text file that is an archive or a program is refused untouched, and DOS
// text that begins with 0x1A is text. From a pipe only the first bytes tell.

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "packed_cases.h"

namespace paklist::end_to_end {
namespace {

// The archives of tests/archives/: examples/HOMEBBS.MSG packed by other
// archivers than ZIP (make_archives.sh there says how).
const fs::path kArchives = PAKLIST_ARCHIVES;
std::string archive(const std::string& name) { return read_file(kArchives / name); }

const std::string kReplyName = "HOMEBBS.REP";

std::string damaged() { return "Error: Reply packet " + kReplyName + " is damaged\n"; }
std::string packed_with(const std::string& archiver) {
  return "Error: Reply packet " + kReplyName + " is packed with " + archiver +
         "; unpack its message file (BBSID.MSG) and give paklist that\n";
}

std::string example_messages() { return read_file(kExamples / "HOMEBBS.MSG"); }

// The headers of archivers that no Debian tool writes, each with
// examples/HOMEBBS.MSG after it, as a packet they stored it in begins.
std::string rar4_packet() {
  // The marker block, then a main archive header of 13 bytes.
  return std::string("Rar!\x1A\x07\x00\xCF\x90\x73\x00\x00\x0D\x00", 14) + std::string(6, '\0') +
         example_messages();
}
std::string rar5_packet() { return std::string("Rar!\x1A\x07\x01\x00", 8) + example_messages(); }
std::string zoo_packet() {
  // Its text, its tag at 20, the offset of its first entry and that offset's
  // negation, and the version that made it.
  std::string zoo = "ZOO 2.10 Archive.\x1A" + std::string(2, '\0');
  zoo += "\xDC\xA7\xC4\xFD";
  testing::append_little_endian(zoo, 34, 4);
  testing::append_little_endian(zoo, 0x100000000 - 34, 4);
  return zoo + "\x02" + std::string(1, '\0') + example_messages();
}

// cpio's binary format as a big-endian machine writes it: the header's 13
// fields of HOMEBBS-bin.cpio, written on a little-endian one, each with its
// two bytes swapped.
std::string big_endian_cpio() {
  std::string cpio = archive("HOMEBBS-bin.cpio");
  for (std::size_t at = 0; at < 26; at += 2) std::swap(cpio[at], cpio[at + 1]);
  return cpio;
}

// A packet packed by another archiver, and the archiver as messages name it.
struct OtherArchive {
  std::string name;
  std::function<std::string()> bytes;
  std::string archiver;
};

std::vector<OtherArchive> other_archives() {
  const auto fixture = [](const std::string& name) { return [name] { return archive(name); }; };
  return {
      {"7-Zip", fixture("HOMEBBS.7z"), "7-Zip"},
      {"RAR 4", rar4_packet, "RAR"},
      {"RAR 5", rar5_packet, "RAR"},
      {"ARJ", fixture("HOMEBBS.arj"), "ARJ"},
      {"LHA", fixture("HOMEBBS.lzh"), "LHA"},
      {"ARC", fixture("HOMEBBS.arc"), "ARC"},
      {"ZOO, its tag 20 bytes in", zoo_packet, "ZOO"},
      {"CAB", fixture("HOMEBBS.cab"), "CAB"},
      {"gzip", fixture("HOMEBBS.MSG.gz"), "gzip"},
      {"tar.gz", fixture("HOMEBBS.tar.gz"), "gzip"},
      {"bzip2", fixture("HOMEBBS.MSG.bz2"), "bzip2"},
      {"xz", fixture("HOMEBBS.MSG.xz"), "xz"},
      {"zstd", fixture("HOMEBBS.MSG.zst"), "zstd"},
      {"GNU tar, its mark past the first block", fixture("HOMEBBS.tar"), "tar"},
      {"POSIX tar", fixture("HOMEBBS-ustar.tar"), "tar"},
      {"v7 tar, told by its checksum", fixture("HOMEBBS-v7.tar"), "tar"},
      {"cpio's tar, told by its checksum", fixture("HOMEBBS-cpio.tar"), "tar"},
      {"compress", fixture("HOMEBBS.MSG.Z"), "compress"},
      {"lzip", fixture("HOMEBBS.MSG.lz"), "lzip"},
      {"lz4", fixture("HOMEBBS.MSG.lz4"), "lz4"},
      {"lz4's legacy format", fixture("HOMEBBS-legacy.MSG.lz4"), "lz4"},
      {"lzop", fixture("HOMEBBS.MSG.lzo"), "lzop"},
      {"ar", fixture("HOMEBBS.a"), "ar"},
      {"cpio, newc", fixture("HOMEBBS-newc.cpio"), "cpio"},
      {"cpio, crc", fixture("HOMEBBS-crc.cpio"), "cpio"},
      {"cpio, odc", fixture("HOMEBBS-odc.cpio"), "cpio"},
      {"cpio, binary, little-endian", fixture("HOMEBBS-bin.cpio"), "cpio"},
      {"cpio, binary, big-endian", big_endian_cpio, "cpio"},
  };
}

// The start of a program, as a self-extracting packet begins: a DOS and
// Windows program's header, or an ELF one's.
std::string dos_program_header() {
  std::string header(64, '\0');
  header.replace(0, 6, "MZ\x90\x00\x03\x00", 6);  // 144 bytes in the last of 3 pages
  header[8] = 4;                                  // a header of 4 paragraphs
  return header;
}
std::string elf_program_header() {
  std::string header(64, '\0');
  header.replace(0, 7, "\x7F\x45LF\x02\x01\x01", 7);
  return header;
}

// A reply file of `first` as its first block, then three messages.
std::string after_first_block(const QwkBlock& first) {
  return as_string(first) + numbered_packet(3).substr(128);
}

// A reply file whose first block is no packet header, then one message
// whose text, all blanks, holds an end record's signature so many bytes
// from the file's end; and its report.
constexpr std::size_t kTextBlocks = 520;
std::string with_end_signature_from_the_end(std::size_t from_end) {
  std::string reply = as_string(block_of("HOMEBBS reply")) + as_string(message_header("   521")) +
                      std::string(kTextBlocks * kBlockSize, ' ');
  reply.replace(reply.size() - from_end, 4, zip_signature::kEndRecord);
  return reply;
}
// A message file of one message whose text holds `archive`, padded with
// blanks to whole blocks: as in a message file that an archive was appended
// to, its last bytes describe the archive's directory. And its report, the
// text shown as a report shows it: NULs dropped, 0x1A a blank, 0xE3 a line's end.
std::string holding_in_its_text(const std::string& archive) {
  const std::string text =
      archive + std::string((kBlockSize - archive.size() % kBlockSize) % kBlockSize, ' ');
  const std::string count = std::to_string(text.size() / kBlockSize + 1);
  return as_string(block_of("HOMEBBS")) +
         as_string(message_header(std::string(6 - count.size(), ' ') + count)) + text;
}
std::string report_holding(const std::string& archive) {
  std::string shown;
  for (const char byte : holding_in_its_text(archive).substr(2 * kBlockSize)) {
    if (byte == '\0') continue;
    shown += byte == '\x1A' ? ' ' : byte == '\xE3' ? '\n' : byte;
  }
  return stored("##### Appending QWK reply packet " + kReplyName + " #####\n" + header_section(0) +
                shown + "\n" + kHeavyRule + "\n");
}

std::string report_of_one_message(const std::string& reply) {
  return stored("##### Appending QWK reply packet " + kReplyName + " #####\n" + header_section(0) +
                reply.substr(2 * kBlockSize) + "\n" + kHeavyRule + "\n");
}

// In the work folder: HOMEBBS.REP, the reply file, and T.txt, a text file
// that holds kEarlier. A run refused (`err` not empty) prints that line
// alone, with status 1, and leaves T.txt as it was; one that converts
// prints the progress line if it appends anything, and T.txt gains
// `appended`. The reply file is never changed.
struct ReplyKindCase {
  std::string name;
  std::function<std::string()> bytes;
  std::string err = {};
  std::string appended = {};
};

void PrintTo(const ReplyKindCase& c, std::ostream* out) { *out << c.name; }

std::vector<ReplyKindCase> reply_kind_cases() {
  const auto with_rest = [](std::string_view signature) {
    return [signature] { return std::string(signature) + example_messages(); };
  };
  const auto deflated = [] { return read_file(kExamples / "HOMEBBS.REP"); };
  const auto first_half = [](const std::string& bytes) {
    return bytes.substr(0, bytes.size() / 2);
  };
  const std::string three_messages = numbered_report(kReplyName, 3);
  std::vector<ReplyKindCase> cases;
  for (const OtherArchive& other : other_archives()) {
    cases.push_back({.name = other.name, .bytes = other.bytes, .err = packed_with(other.archiver)});
  }
  const std::vector<ReplyKindCase> more = {
      // A sign of a ZIP archive that cannot be read: a record's signature
      // first, a program's start, an end record's signature among the last
      // bytes.
      {.name = "a central directory header first",
       .bytes = with_rest(zip_signature::kCentralHeader),
       .err = damaged()},
      {.name = "a digital signature first",
       .bytes = with_rest(zip_signature::kDigitalSignature),
       .err = damaged()},
      {.name = "a ZIP64 end record first",
       .bytes = with_rest(zip_signature::kZip64EndRecord),
       .err = damaged()},
      {.name = "a ZIP64 locator first",
       .bytes = with_rest(zip_signature::kZip64Locator),
       .err = damaged()},
      {.name = "an archive extra data record first",
       .bytes = with_rest(zip_signature::kArchiveExtraData),
       .err = damaged()},
      {.name = "a split archive's first segment, cut short",
       .bytes = [=] { return first_half(testing::packet("SPLIT.REP")); },
       .err = damaged()},
      {.name = "a spanned archive's mark, then an archive cut short",
       .bytes =
           [=] { return std::string(zip_signature::kSpanningMarker) + first_half(deflated()); },
       .err = damaged()},
      {.name = "a DOS or Windows self-extracting packet, cut short",
       .bytes = [=] { return dos_program_header() + first_half(deflated()); },
       .err = damaged()},
      {.name = "an ELF self-extracting packet, cut short",
       .bytes = [=] { return elf_program_header() + first_half(deflated()); },
       .err = damaged()},
      {.name = "a self-extracting packet whose end record no longer describes its directory",
       .bytes =
           [] {
             std::string sfx = testing::packet("SFX.REP");
             const std::size_t size_field = testing::last(sfx, testing::kEnd) + 12;
             testing::put_little_endian(sfx, size_field,
                                        testing::little_endian(sfx, size_field, 4) + 1, 4);
             return sfx;
           },
       .err = damaged()},
      {.name = "an end record's signature 65,558 bytes from the end",
       .bytes = [] { return with_end_signature_from_the_end(65558); },
       .err = damaged()},
      // An end record that reads, of an archive of nothing: a packet without
      // a message file.
      {.name = "a self-extracting stub, then an empty archive",
       .bytes =
           [] {
             const std::string sfx = testing::packet("SFX.REP");
             return sfx.substr(0, sfx.find(testing::kLocal)) + testing::packet("EMPTY.REP");
           },
       .err = "Error: No message file in reply packet " + kReplyName + "\n"},
      // Both signs: the ZIP archive's decides.
      {.name = "a 7-Zip archive, then an end record that does not read",
       .bytes =
           [] {
             return archive("HOMEBBS.7z") + std::string(zip_signature::kEndRecord) +
                    std::string(18, '\xFF');
           },
       .err = damaged()},

      // A packet header makes a message file, whatever it looks like.
      {.name = "a packet header of MZBBS",
       .bytes = [] { return after_first_block(block_of("MZBBS")); },
       .appended = three_messages},
      {.name = "a packet header of MZ padded with NULs, as a program begins",
       .bytes = [] { return after_first_block(block_of("MZ", '\0')); },
       .appended = three_messages},
      {.name = "a packet header of PK",
       .bytes = [] { return after_first_block(block_of("PK")); },
       .appended = three_messages},
      {.name = "a packet header of PK00",
       .bytes = [] { return after_first_block(block_of("PK00")); },
       .appended = three_messages},
      {.name = "a packet header that holds LHA's method and level",
       .bytes = [] { return after_first_block(block_of("AB-lh5-", '\0')); },
       .appended = three_messages},
      {.name = "a packet header, then an end record's signature in the last bytes",
       .bytes =
           [] {
             return numbered_packet(3) + std::string(zip_signature::kEndRecord) +
                    std::string(18, '\xFF');
           },
       .appended = three_messages},

      // Whatever its last bytes hold: an archive's directory, of a door file
      // or of the packet itself, appended to the message file.
      {.name = "a packet header, then a door file's ZIP archive at the end",
       .bytes = [] { return holding_in_its_text(testing::zip_of("DOOR.ID", "door settings")); },
       .appended = report_holding(testing::zip_of("DOOR.ID", "door settings"))},
      {.name = "a packet header, then the packed packet at the end",
       .bytes = [] { return holding_in_its_text(read_file(kExamples / "HOMEBBS.REP")); },
       .appended = report_holding(read_file(kExamples / "HOMEBBS.REP"))},

      // A first block that is neither a header nor a sign converts as ever.
      {.name = "a first block of a BBS ID of 9 bytes",
       .bytes = [] { return after_first_block(block_of("HOMEBBSXX")); },
       .appended = three_messages},
      {.name = "a first block that begins with 0x1A",
       .bytes = [] { return after_first_block(block_of("\x1AHOMEBBS")); },
       .appended = three_messages},
      {.name = "a first block that begins MZ, as a word may",
       .bytes = [] { return after_first_block(block_of("MZ-80 reply")); },
       .appended = three_messages},
      {.name = "a first block that begins PK00, as a word may",
       .bytes = [] { return after_first_block(block_of("PK0001 reply")); },
       .appended = three_messages},
      {.name = "a first block that begins 070701, as a number may",
       .bytes = [] { return after_first_block(block_of("070701 reply")); },
       .appended = three_messages},
      {.name = "a first block that begins LZIP, as a word may",
       .bytes = [] { return after_first_block(block_of("LZIP reply")); },
       .appended = three_messages},
      {.name = "an end record's signature 65,559 bytes from the end",
       .bytes = [] { return with_end_signature_from_the_end(65559); },
       .appended = report_of_one_message(with_end_signature_from_the_end(65559))},

      // Under one block, nothing to convert, whatever it begins with.
      {.name = "a 7-Zip signature under one block",
       .bytes = [] { return archive("HOMEBBS.7z").substr(0, 127); }},
      {.name = "a central directory header under one block",
       .bytes = [] { return std::string(zip_signature::kCentralHeader) + std::string(100, ' '); }},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

using ReplyKindTest = EndToEndTable<ReplyKindCase>;

TEST_P(ReplyKindTest, OnlyAReplyPacketConverts) {
  const ReplyKindCase& c = GetParam();
  const std::string bytes = c.bytes();
  write_file(work_ / kReplyName, bytes);
  write_file(work_ / "T.txt", kEarlier);

  const Outcome outcome = run({kReplyName, "T.txt"});

  if (c.err.empty()) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.appended.empty() ? "" : console(progress(kReplyName, "T.txt")));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + c.appended);
  } else {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, console(c.err));
    EXPECT_EQ(read_file(work_ / "T.txt"), kEarlier);
  }
  EXPECT_EQ(read_file(work_ / kReplyName), bytes);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ReplyKindTest, ::testing::ValuesIn(reply_kind_cases()),
                         ByName());

// A refused reply file creates no text file.
TEST_F(EndToEndTest, AReplyPacketPackedByAnotherArchiverCreatesNoTextFile) {
  write_file(work_ / kReplyName, archive("HOMEBBS.7z"));

  const Outcome outcome = run({kReplyName, "new.txt"});

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, console(packed_with("7-Zip")));
  EXPECT_FALSE(fs::exists(work_ / "new.txt"));
}

// The text file, `text_name` in the work folder, holds `bytes` before a run
// of small_packet() as R.MSG. A file refused (`err` not empty) is left as it
// was; text gains the report and holds `after`.
struct TextKindCase {
  std::string name;
  std::function<std::string()> bytes;
  std::string err = {};
  std::string after = {};
  std::string text_name = "HOMEBBS.REP";
};

void PrintTo(const TextKindCase& c, std::ostream* out) { *out << c.name; }

std::string output_packed_with(const std::string& archiver) {
  return "Error: Output file HOMEBBS.REP is packed with " + archiver + ", not a text file\n";
}
const std::string kOutputIsPacket =
    "Error: Output file HOMEBBS.REP is a QWK packet, not a text file\n";
const std::string kOutputIsProgram =
    "Error: Output file HOMEBBS.REP is a program, not a text file\n";

std::vector<TextKindCase> text_kind_cases() {
  const auto fixed = [](const std::string& bytes) { return [bytes] { return bytes; }; };
  const std::string report = small_report("R.MSG", LineEnds::Lf);
  const std::string dos_report = small_report("R.MSG", LineEnds::CrLf);
  std::vector<TextKindCase> cases;
  for (const OtherArchive& other : other_archives()) {
    cases.push_back(
        {.name = other.name, .bytes = other.bytes, .err = output_packed_with(other.archiver)});
  }
  const std::vector<TextKindCase> more = {
      {.name = "a split ZIP archive",
       .bytes = [] { return testing::packet("SPLIT.REP"); },
       .err = kOutputIsPacket},
      {.name = "a ZIP archive's central directory",
       .bytes =
           [] {
             const std::string zip = read_file(kExamples / "HOMEBBS.REP");
             return zip.substr(zip.find(testing::kCentral));
           },
       .err = kOutputIsPacket},
      {.name = "a DOS or Windows program",
       .bytes = [] { return dos_program_header() + std::string(400, '\0'); },
       .err = kOutputIsProgram},
      {.name = "an ELF program",
       .bytes = [] { return elf_program_header() + std::string(400, '\0'); },
       .err = kOutputIsProgram},

      // Text, whatever its first bytes look like.
      {.name = "DOS text that is a lone 0x1A",
       .bytes = fixed("\x1A"),
       .after = dos_report,
       .text_name = "log.txt"},
      // A method byte after it, and a name, but no NUL to end the name.
      {.name = "DOS text that begins with 0x1A",
       .bytes = fixed("\x1A\x08NOTES.TXT is here\r\n"),
       .after = "\x1A\x08NOTES.TXT is here\r\n" + dos_report,
       .text_name = "log.txt"},
      {.name = "text that begins MZ",
       .bytes = fixed("MZ-80 notes\n"),
       .after = "MZ-80 notes\n" + report,
       .text_name = "log.txt"},
      {.name = "text that begins PK00",
       .bytes = fixed("PK0001 sent\n"),
       .after = "PK0001 sent\n" + report,
       .text_name = "log.txt"},
      {.name = "text that begins BZh9",
       .bytes = fixed("BZh9 was here\n"),
       .after = "BZh9 was here\n" + report,
       .text_name = "log.txt"},
      {.name = "text that begins !<arch>",
       .bytes = fixed("!<arch>\nis how ar begins\n"),
       .after = "!<arch>\nis how ar begins\n" + report,
       .text_name = "log.txt"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

using TextKindTest = EndToEndTable<TextKindCase>;

TEST_P(TextKindTest, OnlyATextFileIsAppendedTo) {
  const TextKindCase& c = GetParam();
  const std::string bytes = c.bytes();
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / c.text_name, bytes);

  const Outcome outcome = run({"R.MSG", c.text_name});

  if (c.err.empty()) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, console(progress("R.MSG", c.text_name)));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(work_ / c.text_name), c.after);
  } else {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, console(c.err));
    EXPECT_EQ(read_file(work_ / c.text_name), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TextKindTest, ::testing::ValuesIn(text_kind_cases()), ByName());

// The slip of the arguments given the wrong way round: the log as the reply
// file, which converts as an odd message file would, and a 7-Zip packet as
// the text file, which is refused before anything is appended to it.
TEST_F(EndToEndTest, ASwappedSlipNeverDamagesAPacketOfAnotherArchiver) {
  const std::string log = kEarlierOnceOpened + small_report("X.MSG");
  write_file(work_ / "sent.txt", log);
  write_file(work_ / kReplyName, archive("HOMEBBS.7z"));

  const Outcome outcome = run({"sent.txt", kReplyName});

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, console(output_packed_with("7-Zip")));
  EXPECT_EQ(read_file(work_ / kReplyName), archive("HOMEBBS.7z"));
  EXPECT_EQ(read_file(work_ / "sent.txt"), log);
}

// A reply file from a pipe, which is read once: the signatures among its
// first bytes decide, one past the first block too. Its rows are as those of
// reply_kind_cases().
std::vector<ReplyKindCase> piped_cases() {
  const std::string must_be_a_file =
      "Error: Packed reply packet " + kReplyName + " must be a regular file\n";
  return {
      {.name = "7-Zip", .bytes = [] { return archive("HOMEBBS.7z"); }, .err = packed_with("7-Zip")},
      {.name = "tar, its mark past the first block",
       .bytes = [] { return archive("HOMEBBS.tar"); },
       .err = packed_with("tar")},
      {.name = "v7 tar, its checksum over four blocks",
       .bytes = [] { return archive("HOMEBBS-v7.tar"); },
       .err = packed_with("tar")},
      {.name = "a central directory header first",
       .bytes = [] { return std::string(zip_signature::kCentralHeader) + example_messages(); },
       .err = must_be_a_file},
      {.name = "a self-extracting packet",
       .bytes = [] { return dos_program_header() + read_file(kExamples / "HOMEBBS.REP"); },
       .err = must_be_a_file},
      // Read ahead to look for a signature, its blocks still convert.
      {.name = "a first block that is no packet header",
       .bytes = [] { return after_first_block(block_of("HOMEBBS reply")); },
       .appended = numbered_report(kReplyName, 3)},
  };
}

using PipedKindTest = EndToEndTable<ReplyKindCase>;

TEST_P(PipedKindTest, FromAPipeTheFirstBytesTell) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows programs do not open FIFOs";
  const ReplyKindCase& c = GetParam();
  const fs::path fifo = work_ / kReplyName;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  write_file(work_ / "T.txt", kEarlier);

  const pid_t run = start({kReplyName, "T.txt"});
  // A refused run may stop reading before all is written.
  const auto ignored = std::signal(SIGPIPE, SIG_IGN);
  {
    std::ofstream writer(fifo, std::ios::binary);
    writer << c.bytes();
  }
  std::signal(SIGPIPE, ignored);
  const Outcome outcome = finish(run);

  EXPECT_EQ(outcome.status, c.err.empty() ? 0 : 1);
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(read_file(work_ / "T.txt"), c.err.empty() ? kEarlierOnceOpened + c.appended : kEarlier);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PipedKindTest, ::testing::ValuesIn(piped_cases()), ByName());

}  // namespace
}  // namespace paklist::end_to_end
