// Line ends and the end-of-file mark: a text file keeps its own style of
// line ends whichever build appends to it, and its final 0x1A, the mark that
// ends DOS text, is cut as the file is opened only if nothing came after it.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace paklist::end_to_end {
namespace {

// A text file, how it is once opened, and the line ends of a report appended
// to it: if none are given, the build's own.
struct LineEndsCase {
  std::string name;
  std::string before;
  std::string once_opened;
  std::optional<LineEnds> ends;
  bool with_report = false;  // the reply file is small_packet(), else empty
};

void PrintTo(const LineEndsCase& c, std::ostream* out) { *out << c.name; }

// Each text file, once with a report appended and once with none.
std::vector<LineEndsCase> line_ends_cases() {
  const std::optional<LineEnds> kOwn;  // what a file without a line end gets
  const std::string long_line(70000, 'x');
  const std::vector<LineEndsCase> files = {
      {"an end-of-file mark", "old\x1A", "old", LineEnds::CrLf},
      {"an end-of-file mark after line feeds", "a\nb\n\x1A", "a\nb\n", LineEnds::CrLf},
      {"two end-of-file marks, one cut", "old\x1A\x1A", "old\x1A", LineEnds::CrLf},
      {"an end-of-file mark alone", "\x1A", "", LineEnds::CrLf},
      {"CR LF last", "a\nb\r\n", "a\nb\r\n", LineEnds::CrLf},
      {"CR LF, then a last line open", "a\r\nb", "a\r\nb", LineEnds::CrLf},
      {"a line feed last", "a\r\nb\n", "a\r\nb\n", LineEnds::Lf},
      {"a line feed after an end-of-file mark", "old\x1A\n", "old\x1A\n", LineEnds::Lf},
      {"a line feed first, and nothing else", "\nold", "\nold", LineEnds::Lf},
      {"CR LF across the pieces it is read in", "\r\n" + std::string(4095, 'x'),
       "\r\n" + std::string(4095, 'x'), LineEnds::CrLf},
      // Read back from its end in pieces of 4 KiB, the last but one ending in the 0x1A.
      {"an end-of-file mark that ends a piece it is read in, not the file",
       "old\x1A" + std::string(4096, 'x'), "old\x1A" + std::string(4096, 'x'), kOwn},
      {"no line end", "old", "old", kOwn},
      {"empty", "", "", kOwn},
      {"a line end further back than is looked", "a\r\n" + long_line, "a\r\n" + long_line, kOwn},
  };
  std::vector<LineEndsCase> cases;
  for (const LineEndsCase& file : files) {
    for (const bool with_report : {false, true}) {
      LineEndsCase c = file;
      c.name += with_report ? ", with a report" : ", no report";
      c.with_report = with_report;
      cases.push_back(c);
    }
  }
  return cases;
}

using LineEndsCaseTest = EndToEndTable<LineEndsCase>;

// A text file keeps its own line ends, whichever build appends to it: CR LF
// where it ends in the 0x1A of DOS text (cut on opening, even if nothing is
// appended) or its last line end is CR LF; a line feed where that is a bare
// line feed; the build's own where it has none. Every build appends the same
// bytes to the same file.
TEST_P(LineEndsCaseTest, ATextFileKeepsItsOwnLineEnds) {
  const LineEndsCase& c = GetParam();
  write_file(work_ / "R.MSG", c.with_report ? small_packet() : "");
  write_file(work_ / "T.txt", c.before);

  const Outcome outcome = run({"R.MSG", "T.txt"});

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(
      read_file(work_ / "T.txt"),
      c.once_opened + (c.with_report ? small_report("R.MSG", c.ends.value_or(kOwnLineEnds)) : ""));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, LineEndsCaseTest, ::testing::ValuesIn(line_ends_cases()),
                         ByName());

// A device as the text file is only written to: a run into /dev/null, which
// has no end to look at for its line ends nor a mark to cut, converts
// without a word.
TEST_F(EndToEndTest, ADeviceAsTheTextFileIsLeftAlone) {
  write_file(work_ / "R.MSG", small_packet());

  const Outcome outcome = run({"R.MSG", "/dev/null"});

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

// The final 0x1A of a text file is cut on opening only if the file is still
// as it was looked at: bytes that another program appends without the lock
// in between are kept, and the 0x1A before them too.
TEST_F(EndToEndTest, TheEndOfFileMarkIsCutOnlyIfNothingWasAppendedSinceItWasSeen) {
  if (!can_fail_calls()) GTEST_SKIP() << "bytes are appended through LD_PRELOAD (glibc)";
  const std::string before = "an earlier report\x1A";
  const fs::path log = dir_ / "calls";
  const auto setting = [&](const std::string& fault) {
    Setting with_bytes = with_fault_shim(fault, log);
    with_bytes.environment.push_back("PAKLIST_FAULT_BYTES=another program's line\n");
    return with_bytes;
  };
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", before);
  (void)run({"R.MSG", "T.txt"}, setting("none:0"));
  // The file's last byte is read just before the cut is looked at again.
  const std::vector<std::string> calls = calls_in(log);
  const int looked = count_of(calls, "pread", first_of(calls, "ftruncate"));
  write_file(work_ / "T.txt", before);
  fs::remove(log);

  const Outcome outcome =
      run({"R.MSG", "T.txt"}, setting("pread:" + std::to_string(looked) + ":APPEND"));

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(work_ / "T.txt"),
            before + "another program's line\n" + small_report("R.MSG", LineEnds::CrLf));
}

}  // namespace
}  // namespace paklist::end_to_end
