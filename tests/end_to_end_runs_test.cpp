// Runs and failures as a user sees them: the usage, each refusal and its
// line, the text file appended to or created, names of every kind, reply
// files too short to hold a message, and the slips (two packets, swapped
// arguments) that must never damage a packet.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"

namespace paklist::end_to_end {
namespace {

// In the work folder: R.MSG, the reply file; T.txt, a text file that already
// holds kEarlier. `prepare` may change the folder before the run. Afterwards
// R.MSG must be unchanged. T.txt must be unchanged too unless `appended` is
// given; if it is, the run opened T.txt, which must hold what it held once
// opened, followed by `appended`.
struct RunCase {
  std::string name;
  std::vector<std::string> args;
  std::function<void(const fs::path& work)> prepare = {};
  int status = 0;
  std::string out = {};
  std::string err = {};
  std::optional<std::string> appended = {};
  // A text file other than T.txt, that `prepare` made or the run creates:
  // afterwards a regular file holding `other_text_file_bytes`.
  std::string other_text_file = {};
  std::string other_text_file_bytes = {};
  std::string absent = {};                  // a file the run must not create
  std::vector<std::string> unchanged = {};  // files `prepare` made that the run must not change
  // Wine passes a Windows program only names that are valid in the locale.
  bool runs_under_wine = true;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

std::string banner_only(const std::string& reply_name) {
  return stored("##### Appending QWK reply packet " + reply_name + " #####\n" + kHeavyRule + "\n");
}

// A `prepare` that copies packets into the work folder: each file `from` as
// the name given with it.
std::function<void(const fs::path&)> copy_packets(
    std::vector<std::pair<fs::path, std::string>> copies) {
  return [copies = std::move(copies)](const fs::path& work) {
    for (const auto& [from, as] : copies) fs::copy_file(from, work / as);
  };
}

std::vector<RunCase> run_cases() {
  const std::string dir_name(200, 'd');
  const std::string long_reply = dir_name + "/" + std::string(99, 'r');
  const std::string long_text = dir_name + "/" + std::string(99, 't');
  const auto reply_of_size = [](std::size_t size) {
    return [size](const fs::path& work) {
      write_file(work / "R.MSG", small_packet().substr(0, size));
    };
  };
  const auto make_folder = [](const fs::path& work) { fs::create_directory(work / "folder"); };

  return {
      {.name = "no arguments", .args = {}, .status = 1, .err = kUsage},
      {.name = "one argument", .args = {"R.MSG"}, .status = 1, .err = kUsage},
      {.name = "equal names",
       .args = {"R.MSG", "R.MSG"},
       .status = 1,
       .err = "Error: File names are the same.\n"},
      {.name = "missing reply file",
       .args = {"NONE.MSG", "new.txt"},
       .status = 1,
       .err = "Error: Could not open input file NONE.MSG\n",
       .absent = "new.txt"},
      {.name = "reply file is a folder",
       .args = {"folder", "new.txt"},
       .prepare = make_folder,
       .status = 1,
       .err = "Error: Could not open input file folder\n",
       .absent = "new.txt"},
      {.name = "text file is a folder",
       .args = {"R.MSG", "folder"},
       .prepare = make_folder,
       .status = 1,
       .err = "Error: Could not open output file folder\n"},
      {.name = "text file's folder is missing",
       .args = {"R.MSG", "nowhere/T.txt"},
       .status = 1,
       .err = "Error: Could not open output file nowhere/T.txt\n"},
      {.name = "full disk",
       .args = {"R.MSG", "/dev/full"},
       .status = 1,
       .out = progress("R.MSG", "/dev/full"),
       .err = "Error: Could not close output file /dev/full\n"},
      {.name = "same file as ./name",
       .args = {"R.MSG", "./R.MSG"},
       .status = 1,
       .err = "Error: Could not open output file ./R.MSG\n"},
      {.name = "same file through a symbolic link",
       .args = {"R.MSG", "S.MSG"},
       .prepare = [](const fs::path& work) { fs::create_symlink("R.MSG", work / "S.MSG"); },
       .status = 1,
       .err = "Error: Could not open output file S.MSG\n"},
      {.name = "same file through a hard link",
       .args = {"R.MSG", "H.MSG"},
       .prepare =
           [](const fs::path& work) { fs::create_hard_link(work / "R.MSG", work / "H.MSG"); },
       .status = 1,
       .err = "Error: Could not open output file H.MSG\n"},
      {.name = "appends to the text file",
       .args = {"R.MSG", "T.txt"},
       .status = 0,
       .out = progress("R.MSG", "T.txt"),
       .appended = small_report("R.MSG")},
      {.name = "third argument is ignored",
       .args = {"R.MSG", "T.txt", "T.txt"},
       .status = 0,
       .out = progress("R.MSG", "T.txt"),
       .appended = small_report("R.MSG")},
      {.name = "creates the text file",
       .args = {"R.MSG", "new.txt"},
       .status = 0,
       .out = progress("R.MSG", "new.txt"),
       .other_text_file = "new.txt",
       .other_text_file_bytes = small_report("R.MSG")},
      // Standard output is a file here: the progress line would go into the report.
      {.name = "report to standard output that is a file",
       .args = {"R.MSG", "/dev/stdout"},
       .status = 1,
       .err = "Error: Output file /dev/stdout is standard output\n",
       .runs_under_wine = false},
      {.name = "names of 300 bytes",
       .args = {long_reply, long_text},
       .prepare =
           [dir_name, long_reply](const fs::path& work) {
             fs::create_directory(work / dir_name);
             write_file(work / long_reply, small_packet());
           },
       .status = 0,
       .out = progress(long_reply, long_text),
       .other_text_file = long_text,
       .other_text_file_bytes = small_report(long_reply)},
      {.name = "names with 8-bit bytes",
       .args = {"R\x80\xFF.MSG", "T\xE9.txt"},
       .prepare = [](const fs::path& work) { write_file(work / "R\x80\xFF.MSG", small_packet()); },
       .status = 0,
       .out = progress("R\x80\xFF.MSG", "T\xE9.txt"),
       .other_text_file = "T\xE9.txt",
       .other_text_file_bytes = small_report("R\x80\xFF.MSG"),
       .runs_under_wine = false},
      // UTF-8 names: bytes to a POSIX build; to the Windows build its own code page.
      {.name = "Cyrillic names",
       .args = {"отчёт.msg", "журнал.txt"},
       .prepare = [](const fs::path& work) { write_file(work / "отчёт.msg", small_packet()); },
       .status = 0,
       .out = progress("отчёт.msg", "журнал.txt"),
       .other_text_file = "журнал.txt",
       .other_text_file_bytes = small_report("отчёт.msg")},
      {.name = "Greek and CJK names",
       .args = {"αναφορά.msg", "日誌.txt"},
       .prepare = [](const fs::path& work) { write_file(work / "αναφορά.msg", small_packet()); },
       .status = 0,
       .out = progress("αναφορά.msg", "日誌.txt"),
       .other_text_file = "日誌.txt",
       .other_text_file_bytes = small_report("αναφορά.msg")},
      {.name = "reply file of 0 bytes",
       .args = {"R.MSG", "T.txt"},
       .prepare = reply_of_size(0),
       .status = 0,
       .appended = ""},
      {.name = "reply file of 127 bytes",
       .args = {"R.MSG", "T.txt"},
       .prepare = reply_of_size(127),
       .status = 0,
       .appended = ""},
      {.name = "reply file of 128 bytes",
       .args = {"R.MSG", "T.txt"},
       .prepare = reply_of_size(128),
       .status = 0,
       .out = progress("R.MSG", "T.txt"),
       .appended = banner_only("R.MSG")},
      {.name = "reply file of 129 bytes",
       .args = {"R.MSG", "T.txt"},
       .prepare = reply_of_size(129),
       .status = 0,
       .out = progress("R.MSG", "T.txt"),
       .appended = banner_only("R.MSG")},
      {.name = "empty reply file still creates the text file",
       .args = {"R.MSG", "new.txt"},
       .prepare = reply_of_size(0),
       .status = 0,
       .other_text_file = "new.txt"},
      // A slip of the user's never damages a packet: it is refused as the text file.
      {.name = "two packets and a name, as a glob gives them",
       .args = {"A.REP", "B.REP", "log"},
       .prepare =
           copy_packets({{kExamples / "HOMEBBS.REP", "A.REP"}, {kPackets / "STORED.REP", "B.REP"}}),
       .status = 1,
       .err = "Error: Output file B.REP is a QWK packet, not a text file\n",
       .absent = "log",
       .unchanged = {"A.REP", "B.REP"}},
      {.name = "swapped arguments: a message file as the text file",
       .args = {"T.txt", "R.MSG"},
       .prepare =
           [](const fs::path& work) {
             // Its last byte is one that DOS text mode would cut.
             std::string reply = small_packet();
             reply.back() = '\x1A';
             write_file(work / "R.MSG", reply);
           },
       .status = 1,
       .err = "Error: Output file R.MSG is a QWK packet, not a text file\n"},
      {.name = "swapped arguments: a packed packet as the text file",
       .args = {"T.txt", "R.REP"},
       .prepare = copy_packets({{kExamples / "HOMEBBS.REP", "R.REP"}}),
       .status = 1,
       .err = "Error: Output file R.REP is a QWK packet, not a text file\n",
       .unchanged = {"R.REP"}},
      {.name = "a download packet as the text file",
       .args = {"R.MSG", "HOMEBBS.QWK"},
       .prepare = copy_packets({{kPackets / "DOWNLOAD.QWK", "HOMEBBS.QWK"}}),
       .status = 1,
       .err = "Error: Output file HOMEBBS.QWK is a QWK packet, not a text file\n",
       .unchanged = {"HOMEBBS.QWK"}},
      {.name = "an empty ZIP archive as the text file",
       .args = {"R.MSG", "E.REP"},
       .prepare = copy_packets({{kPackets / "EMPTY.REP", "E.REP"}}),
       .status = 1,
       .err = "Error: Output file E.REP is a QWK packet, not a text file\n",
       .unchanged = {"E.REP"}},
      {.name = "a text file whose first line is longer than a block",
       .args = {"R.MSG", "L.txt"},
       .prepare =
           [](const fs::path& work) {
             write_file(work / "L.txt", "NOTES " + std::string(200, 'x') + "\n");
           },
       .status = 0,
       .out = progress("R.MSG", "L.txt"),
       .other_text_file = "L.txt",
       .other_text_file_bytes =
           "NOTES " + std::string(200, 'x') + "\n" + small_report("R.MSG", LineEnds::Lf)},
      {.name = "a text file whose first block is one word of 9 bytes and blanks",
       .args = {"R.MSG", "L.txt"},
       .prepare =
           [](const fs::path& work) {
             write_file(work / "L.txt", as_string(block_of("HOMEBBSXX")));
           },
       .status = 0,
       .out = progress("R.MSG", "L.txt"),
       .other_text_file = "L.txt",
       .other_text_file_bytes = as_string(block_of("HOMEBBSXX")) + small_report("R.MSG")},
      {.name = "a text file of earlier reports",
       .args = {"R.MSG", "L.txt"},
       .prepare = [](const fs::path& work) { write_file(work / "L.txt", small_report("X.MSG")); },
       .status = 0,
       .out = progress("R.MSG", "L.txt"),
       .other_text_file = "L.txt",
       .other_text_file_bytes = small_report("X.MSG") + small_report("R.MSG")},
  };
}

using RunCaseTest = EndToEndTable<RunCase>;

TEST_P(RunCaseTest, RunsAndFailsAsAUserSeesIt) {
  const RunCase& c = GetParam();
  if (testing_windows_build() && !c.runs_under_wine) {
    GTEST_SKIP() << "wine passes a Windows program only names that are valid in the locale";
  }
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);
  if (c.prepare) c.prepare(work_);
  const std::string reply_before = read_file(work_ / "R.MSG");
  std::vector<std::string> unchanged_before;
  for (const std::string& name : c.unchanged) unchanged_before.push_back(read_file(work_ / name));

  const Outcome outcome = run(c.args);

  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, console(c.out));
  EXPECT_EQ(outcome.err, console(c.err));
  EXPECT_EQ(read_file(work_ / "R.MSG"), reply_before);
  EXPECT_EQ(read_file(work_ / "T.txt"), c.appended ? kEarlierOnceOpened + *c.appended : kEarlier);
  if (!c.other_text_file.empty()) {
    EXPECT_TRUE(fs::is_regular_file(work_ / c.other_text_file));
    EXPECT_EQ(read_file(work_ / c.other_text_file), c.other_text_file_bytes);
  }
  if (!c.absent.empty()) {
    EXPECT_FALSE(fs::exists(work_ / c.absent));
  }
  for (std::size_t i = 0; i < c.unchanged.size(); ++i) {
    EXPECT_EQ(read_file(work_ / c.unchanged[i]), unchanged_before[i]) << c.unchanged[i];
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RunCaseTest, ::testing::ValuesIn(run_cases()), ByName());

// examples/HOMEBBS.MSG converts to examples/HOMEBBS.txt, its report as the
// README gives it, after what the text file held.
TEST_F(EndToEndTest, ConvertsTheExamplePacket) {
  fs::copy_file(kExamples / "HOMEBBS.MSG", work_ / "HOMEBBS.MSG");
  write_file(work_ / "HOMEBBS.txt", kEarlier);

  const Outcome outcome = run({"HOMEBBS.MSG", "HOMEBBS.txt"});

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, console(progress("HOMEBBS.MSG", "HOMEBBS.txt")));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(work_ / "HOMEBBS.txt"),
            kEarlierOnceOpened + stored(read_file(kExamples / "HOMEBBS.txt")));
}

// Started with no console at all, a run must not put its progress line in the
// text file, which would otherwise be opened as descriptor 1.
TEST_F(EndToEndTest, ClosedConsoleDescriptorsNeverReachTheTextFile) {
  if (testing_windows_build()) GTEST_SKIP() << "wine opens a console of its own";
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);

  const Outcome outcome = run({"R.MSG", "T.txt"}, {.console = Console::AllClosed});

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + small_report("R.MSG"));
}

}  // namespace
}  // namespace paklist::end_to_end
