// Failed calls of the system, as a failing disk or file system fails them,
// through the fault shim: any call a run makes, failed in turn; a failed read
// of the reply file; the calls whose failure has an outcome of its own; and
// the order in which a kept report reaches the disk.

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "end_to_end.h"
#include "packed_cases.h"

namespace paklist::end_to_end {
namespace {

// A run whose calls of one kind are failed, each in turn. Its reply file and
// report are made by the test that runs it, as they can be large.
struct Scenario {
  std::string name;
  std::vector<std::string> args;
  std::string reply;  // its name in the work folder
  std::function<std::string()> reply_bytes;
  std::function<std::string()> report;     // empty where the run must fail
  std::optional<std::string> text = {};    // what the text file holds before, if it is there
  std::vector<std::string> not_made = {};  // the kinds of call it never makes
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Every kind of call that the fault shim can fail and that a run makes
// where its text file has no new name to flush: syncfs, for a folder that
// may not be read, is failed by DiskFlushTest.
const std::vector<std::string> kCallKinds = {
    "fstat", "stat",  "read",  "pread",     "flock", "fcntl",     "dup",     "ftruncate",
    "open",  "close", "write", "fdatasync", "fsync", "getrlimit", "realpath"};

std::vector<Scenario> scenarios() {
  const auto fixed = [](std::string bytes) { return [bytes] { return bytes; }; };
  const auto packed = [] { return testing::zip_of("R.MSG", numbered_packet(2000)); };
  const auto packed_report = [] { return numbered_report("R.REP", 2000, LineEnds::CrLf); };
  const auto marked_report = fixed(small_report("R.MSG", LineEnds::CrLf));
  // A text file that is there and not empty has no folder to find and
  // flush; one that does not end in a 0x1A has none to cut, nor a limit of
  // its size to ask for.
  const std::vector<std::string> no_folder = {"fsync", "realpath"};
  // Refused before it is locked: nothing is cut, written, checked or flushed.
  const std::vector<std::string> unlocked = {
      "flock", "fcntl", "dup", "ftruncate", "write", "fdatasync", "fsync", "getrlimit", "realpath"};
  std::vector<std::string> unopened = unlocked;
  unopened.push_back("stat");
  return {
      // Every text file here that is there ends in a 0x1A, which the run cuts
      // as it opens it, and which a failed run must write again.
      {"a message file",
       {"R.MSG", "T.txt"},
       "R.MSG",
       small_packet,
       marked_report,
       kMarkedEarlier,
       no_folder},
      {"a text file ending in a line feed",
       {"R.MSG", "T.txt"},
       "R.MSG",
       small_packet,
       fixed(small_report("R.MSG", LineEnds::Lf)),
       "an earlier report\n",
       {"ftruncate", "getrlimit", "fsync", "realpath"}},
      // Read a piece at a time, so that a read fails with some of it converted.
      {"a packed packet",
       {"R.REP", "T.txt"},
       "R.REP",
       packed,
       packed_report,
       kMarkedEarlier,
       no_folder},
      // Known as a packed packet only by its last bytes, which must be read.
      {"a packed packet with data before it",
       {"R.REP", "T.txt"},
       "R.REP",
       [packed] { return std::string(64, '\0') + packed(); },
       packed_report,
       kMarkedEarlier,
       no_folder},
      // Nothing is read at a place: neither a message file's last bytes nor
      // a new text file's first.
      {"a text file that the run creates",
       {"R.MSG", "T.txt"},
       "R.MSG",
       small_packet,
       fixed(small_report("R.MSG")),
       std::nullopt,
       {"ftruncate", "getrlimit", "pread"}},
      // Its first block is not one of a packet that the text file is checked for.
      {"the reply file as the text file",
       {"R.MSG", "./R.MSG"},
       "R.MSG",
       fixed(as_string(block_of("HOMEBBS reply")) + small_packet().substr(128)),
       fixed(""),
       std::nullopt,
       unlocked},
      // Refused once it is locked and its first bytes read.
      {"a packet as the text file",
       {"R.MSG", "T.txt"},
       "R.MSG",
       small_packet,
       fixed(""),
       small_packet(),
       {"dup", "ftruncate", "write", "fdatasync", "fsync", "getrlimit", "realpath"}},
      // Read ahead past its first block, and at its end, for the signs of an archive.
      {"a message file whose first block is no packet header",
       {"R.MSG", "T.txt"},
       "R.MSG",
       fixed(as_string(block_of("HOMEBBS reply")) + small_packet().substr(128)),
       marked_report,
       kMarkedEarlier,
       no_folder},
      // Refused before the text file is looked at.
      {"a reply file packed by another archiver",
       {"R.REP", "T.txt"},
       "R.REP",
       fixed(std::string("7z\xBC\xAF\x27\x1C", 6) + small_packet()),
       fixed(""),
       kEarlier,
       unopened},
  };
}

// Each scenario with each kind of call of `kinds` that it makes.
std::vector<std::tuple<Scenario, std::string>> scenario_calls(
    const std::vector<std::string>& kinds) {
  std::vector<std::tuple<Scenario, std::string>> rows;
  for (const Scenario& scenario : scenarios()) {
    for (const std::string& call : kinds) {
      if (std::find(scenario.not_made.begin(), scenario.not_made.end(), call) ==
          scenario.not_made.end()) {
        rows.emplace_back(scenario, call);
      }
    }
  }
  return rows;
}

// The fixture of a table of scenarios, each with a kind of call.
class ScenarioCallTest : public EndToEndTable<std::tuple<Scenario, std::string>> {
 protected:
  // Puts the reply file `reply_bytes` and the text file as the row's
  // scenario starts them, and removes the log of calls.
  void prepare(const std::string& reply_bytes) {
    const Scenario& scenario = std::get<0>(GetParam());
    fs::remove(calls_log());
    write_file(work_ / scenario.reply, reply_bytes);
    fs::remove(work_ / "T.txt");
    if (scenario.text) write_file(work_ / "T.txt", *scenario.text);
  }

  // Runs the row's scenario as prepared, with nothing failed, and logs its
  // calls to calls_log().
  Outcome clean_run() {
    return run(std::get<0>(GetParam()).args, with_fault_shim("none:0", calls_log()));
  }

  fs::path calls_log() const { return dir_ / "calls"; }
};

class EachCallFailingTest : public ScenarioCallTest {};

// Each call of one kind that a run makes is failed in turn, as a failing
// disk or file system would fail it. Whatever fails, the run either converts
// in full, having locked and flushed the text file, or fails with one line
// and leaves the text file as it was (one it created stays, empty; a 0x1A
// cut as it was opened is there again); the reply file is never changed.
// Only the close that comes once the report is kept, on the disk, keeps it:
// the line that says so follows.
TEST_P(EachCallFailingTest, ACheckThatCannotBeMadeFailsTheRun) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are failed through LD_PRELOAD (glibc)";
  const Scenario& scenario = std::get<0>(GetParam());
  const std::string& call = std::get<1>(GetParam());
  const std::string reply_bytes = scenario.reply_bytes();
  const std::string report = scenario.report();
  const fs::path log = calls_log();
  const std::string before = scenario.text.value_or("");
  const std::string once_opened =
      before.ends_with('\x1A') ? before.substr(0, before.size() - 1) : before;
  prepare(reply_bytes);
  (void)clean_run();
  const std::vector<std::string> clean = calls_in(log);
  const int calls = count_of(clean, call);
  ASSERT_GT(calls, 0) << "the run makes no " << call;
  for (int failing = 1; failing <= calls; ++failing) {
    SCOPED_TRACE(::testing::Message()
                 << call << " number " << failing << " of " << calls << " fails");
    prepare(reply_bytes);

    const Outcome outcome =
        run(scenario.args, with_fault_shim(call + ":" + std::to_string(failing), log));

    EXPECT_EQ(read_file(work_ / scenario.reply), reply_bytes);
    const std::string text = read_file(work_ / "T.txt");
    const bool kept_then_closing = call == "close" && failing == final_close(clean);
    if (outcome.status == 0) {
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(text, once_opened + report);
      const std::vector<std::string> made = calls_in(log);
      EXPECT_GT(count_of(made, "flock") * count_of(made, "fcntl"), 0) << "converted unlocked";
      EXPECT_GT(count_of(made, "fdatasync"), 0) << "converted without a flush";
    } else if (kept_then_closing) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err,
                "Error: Could not close output file T.txt\n" + not_taken_back("T.txt"));
      EXPECT_EQ(text, once_opened + report);
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_TRUE(outcome.err.starts_with("Error: ") && outcome.err.ends_with("\n") &&
                  std::count(outcome.err.begin(), outcome.err.end(), '\n') == 1)
          << outcome.err;
      EXPECT_EQ(text, before);
    }
    if (report.empty()) {
      EXPECT_EQ(outcome.status, 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EachCallFailingTest,
                         ::testing::ValuesIn(scenario_calls(kCallKinds)), ByName());

// The kinds of call that a signal can interrupt before they have done
// anything, and that a run then makes again: those that read, lock, cut and
// write. The flushes are interrupted by DiskFlushTest.
const std::vector<std::string> kInterruptibleCallKinds = {"read",  "pread",     "flock",
                                                          "fcntl", "ftruncate", "write"};

class EachCallInterruptedTest : public ScenarioCallTest {};

// Each call of one kind that a signal can interrupt is interrupted in turn,
// failing with EINTR as a signal's handler makes it fail: the run makes it
// again, and ends exactly as a run that nothing interrupts.
TEST_P(EachCallInterruptedTest, AnInterruptedCallIsMadeAgain) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are failed through LD_PRELOAD (glibc)";
  const Scenario& scenario = std::get<0>(GetParam());
  const std::string& call = std::get<1>(GetParam());
  const std::string reply_bytes = scenario.reply_bytes();
  prepare(reply_bytes);
  const Outcome clean = clean_run();
  const std::string clean_text = read_file(work_ / "T.txt");
  const int calls = count_of(calls_in(calls_log()), call);
  ASSERT_GT(calls, 0) << "the run makes no " << call;
  for (int interrupted = 1; interrupted <= calls; ++interrupted) {
    SCOPED_TRACE(::testing::Message()
                 << call << " number " << interrupted << " of " << calls << " is interrupted");
    prepare(reply_bytes);

    const Outcome outcome =
        run(scenario.args, with_fault_shim(call + ":" + std::to_string(interrupted) + ":EINTR"));

    EXPECT_EQ(outcome.status, clean.status);
    EXPECT_EQ(outcome.out, clean.out);
    EXPECT_EQ(outcome.err, clean.err);
    EXPECT_EQ(read_file(work_ / "T.txt"), clean_text);
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EachCallInterruptedTest,
                         ::testing::ValuesIn(scenario_calls(kInterruptibleCallKinds)), ByName());

// A read of the reply file that fails.
struct FailedRead {
  std::string name;
  std::string reply;  // its name in the work folder
  std::string bytes;
  std::string call;  // read or pread
  // Which call of that kind fails; if none is given, the last that a run
  // with none failed makes.
  std::optional<int> number;
  std::string text_name;
};

void PrintTo(const FailedRead& row, std::ostream* out) { *out << row.name; }

std::vector<FailedRead> failed_reads() {
  const std::string packed = testing::packet("STORED.REP");
  const std::string odd = as_string(block_of("HOMEBBS reply")) + small_packet().substr(128);
  return {
      {"the first read of a message file", "R.MSG", small_packet(), "read", 1, "new.txt"},
      {"the first read of a packed packet", "R.REP", packed, "read", 1, "new.txt"},
      {"the read of a packed packet's last bytes", "R.REP", packed, "pread", 1, "new.txt"},
      {"the read of its message file's local header", "R.REP", packed, "pread", 2, "new.txt"},
      {"the last read of a packed packet, into a device", "R.REP", packed, "pread", std::nullopt,
       "/dev/null"},
      {"the read of the blocks after a first block that is no packet header", "R.MSG", odd, "read",
       2, "new.txt"},
      {"the read of the last bytes of a file that shows no sign", "R.MSG", odd, "pread", 1,
       "new.txt"},
  };
}

using FailedReadTest = EndToEndTable<FailedRead>;

// A read of the reply file that fails is neither its end nor damage: the
// run fails with its message. The first read, plain or packed, fails before
// the text file is created; a read of the packed packet's check as well; and
// one while it is converted, the last read of a run into a device, whose
// text file has no bytes to read.
TEST_P(FailedReadTest, AFailedReadOfTheReplyFileIsAFailedRead) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are failed through LD_PRELOAD (glibc)";
  const FailedRead& c = GetParam();
  write_file(work_ / c.reply, c.bytes);
  int number = c.number.value_or(0);
  if (!c.number) {
    const fs::path log = dir_ / "calls";
    (void)run({c.reply, c.text_name}, with_fault_shim("none:0", log));
    number = count_of(calls_in(log), c.call);
  }

  const Outcome outcome =
      run({c.reply, c.text_name}, with_fault_shim(c.call + ":" + std::to_string(number)));

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: Could not read input file " + c.reply + "\n");
  EXPECT_FALSE(fs::exists(work_ / "new.txt"));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, FailedReadTest, ::testing::ValuesIn(failed_reads()), ByName());

// A run takes both locks of the text file, flock's and at once fcntl's,
// before it writes: every run in this order, so that two never hold one
// each and wait for the other.
TEST_F(EndToEndTest, ARunTakesFlocksLockAndThenFcntls) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are logged through LD_PRELOAD (glibc)";
  const fs::path log = dir_ / "calls";
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);

  ASSERT_EQ(run({"R.MSG", "T.txt"}, with_fault_shim("none:0", log)).status, 0);

  const std::vector<std::string> calls = calls_in(log);
  const std::size_t fcntl_lock = first_of(calls, "fcntl");
  EXPECT_EQ(fcntl_lock, first_of(calls, "flock") + 1) << "not flock's lock and then fcntl's";
  EXPECT_LT(fcntl_lock, first_of(calls, "write"));
  EXPECT_EQ(count_of(calls, "fcntl"), 1);
}

// A call that fails, and what a run given small_packet() then does.
struct FailedCall {
  std::string name;
  std::string fault;
  Console console = Console::ToFiles;
  int status;
  std::string err;
  std::string text;                              // what T.txt holds afterwards
  std::optional<std::string> before = kEarlier;  // and before, if it is there
};

void PrintTo(const FailedCall& row, std::ostream* out) { *out << row.name; }

std::vector<FailedCall> failed_calls() {
  const std::string report = small_report("R.MSG");
  const std::string close_failed = "Error: Could not close output file T.txt\n";
  // The cut of the end-of-file mark on opening is the first ftruncate in DOS
  // text mode. The report is one write, and the mark written back the next.
  const std::string take_back_cut = kDosText ? "ftruncate:2" : "ftruncate:1";
  // The reply file is opened first, then the text file and, for a new one,
  // its folder. The reply file is closed first, then the text file's
  // descriptors: a second one's, then its own.
  const std::string folder_open = "open:3";
  const std::string spare_close = "close:2";
  const std::string final_close = "close:3";
  return {
      {"no locks on this file system", "flock:1:ENOLCK", Console::ToFiles, 0, "",
       kEarlierOnceOpened + report},
      {"locks not supported", "flock:1:EOPNOTSUPP", Console::ToFiles, 0, "",
       kEarlierOnceOpened + report},
      {"the lock fails", "flock:1", Console::ToFiles, 1,
       "Error: Could not open output file T.txt\n", kEarlier},
      // The other kind of lock still holds.
      {"no fcntl locks on this file system", "fcntl:1:ENOLCK", Console::ToFiles, 0, "",
       kEarlierOnceOpened + report},
      {"fcntl locks not supported", "fcntl:1:EOPNOTSUPP", Console::ToFiles, 0, "",
       kEarlierOnceOpened + report},
      {"a kernel without open file description locks", "fcntl:1:EINVAL", Console::ToFiles, 0, "",
       kEarlierOnceOpened + report},
      {"no locks of either kind", "flock:1:ENOLCK,fcntl:1:ENOLCK", Console::ToFiles, 0, "",
       kEarlierOnceOpened + report},
      {"the fcntl lock fails", "fcntl:1", Console::ToFiles, 1,
       "Error: Could not open output file T.txt\n", kEarlier},
      {"no /dev/null for the closed descriptors", "open:1", Console::AllClosed, 1, "", kEarlier},
      {"a write the system takes in part", "write:1:SHORT", Console::ToFiles, 0, "",
       kEarlierOnceOpened + report},
      {"a write that a signal interrupts", "write:1:EINTR", Console::ToFiles, 0, "",
       kEarlierOnceOpened + report},
      {"the reply file's close fails", "close:1", Console::ToFiles, 1,
       "Error: Could not close input file R.MSG\n", kEarlier},
      {"no memory to open the reply file", "open:1:ENOMEM", Console::ToFiles, 1,
       "Error: Out of memory\n", kEarlier},
      {"a write that fails as the file is closed", spare_close, Console::ToFiles, 1, close_failed,
       kEarlier},
      // The second descriptor, closed to see such a write, cannot be had.
      {"the file cannot be checked as it is closed", "dup:1", Console::ToFiles, 1, close_failed,
       kEarlier},
      {"and the report cannot be cut back", spare_close + "," + take_back_cut, Console::ToFiles, 1,
       close_failed + not_taken_back("T.txt"), kEarlierOnceOpened + report},
      // Only DOS text mode writes the end-of-file mark back.
      {"and the end-of-file mark cannot be written back", spare_close + ",write:2",
       Console::ToFiles, 1, close_failed + (kDosText ? not_taken_back("T.txt") : ""),
       kDosText ? kEarlierOnceOpened : kEarlier},
      {"the flush to the disk fails", "fdatasync:1", Console::ToFiles, 1, close_failed, kEarlier},
      // Every build cuts a final 0x1A, and writes it again if the run fails.
      {"the end-of-file mark cannot be cut", "ftruncate:1", Console::ToFiles, 1,
       "Error: Could not open output file T.txt\n", kMarkedEarlier, kMarkedEarlier},
      {"the flush fails after the end-of-file mark was cut", "fdatasync:1", Console::ToFiles, 1,
       close_failed, kMarkedEarlier, kMarkedEarlier},
      // The report is cut back, but perhaps not on the disk.
      {"and the take-back cannot be flushed", "fdatasync:1,fdatasync:2", Console::ToFiles, 1,
       close_failed + not_taken_back("T.txt"), kEarlier},
      // Whether the end-of-file mark could be written back cannot be told.
      {"the limit of a file's size cannot be told", "getrlimit:1", Console::ToFiles,
       kDosText ? 1 : 0, kDosText ? "Error: Could not open output file T.txt\n" : "",
       kDosText ? kEarlier : kEarlierOnceOpened + report},
      {"the close fails once the report is kept", final_close, Console::ToFiles, 1,
       close_failed + not_taken_back("T.txt"), kEarlierOnceOpened + report},
      // A text file that the run creates, whose name reaches the disk with
      // its folder; one that fails stays, empty.
      {"a new file whose folder cannot be found", "realpath:1", Console::ToFiles, 1,
       "Error: Could not open output file T.txt\n", "", std::nullopt},
      {"no memory to open a new file's folder", folder_open + ":ENOMEM", Console::ToFiles, 1,
       "Error: Out of memory\n", "", std::nullopt},
      {"a file system that cannot flush a folder", "fsync:1:EINVAL", Console::ToFiles, 0, "",
       report, std::nullopt},
      {"the flush of a new file's folder fails", "fsync:1:EIO", Console::ToFiles, 1, close_failed,
       "", std::nullopt},
  };
}

using FailedCallTest = EndToEndTable<FailedCall>;

// A file system that refuses one kind of lock is written under the other,
// and one that refuses both unlocked; any other failure of a lock fails the
// run, and so does a final 0x1A that cannot be cut: the report would follow
// it, and a new file whose folder cannot be found or opened. A closed
// console descriptor that cannot be put on /dev/null stops the run before
// anything is opened; an open that has no memory for it, with its own line.
// A write that the system takes in part, or that a signal interrupts, is
// carried on. A write that fails only as the text file is closed, a close
// that cannot look for one, and a flush to the disk that fails, take the
// report back; where taking it back, or its flush, fails too, a second line
// says so. A close that fails once the report is kept says so too. A file
// system that cannot flush a folder (EINVAL) keeps the report.
TEST_P(FailedCallTest, FailedCallsWithTheirOwnOutcome) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are failed through LD_PRELOAD (glibc)";
  const FailedCall& c = GetParam();
  write_file(work_ / "R.MSG", small_packet());
  if (c.before) write_file(work_ / "T.txt", *c.before);
  Setting setting = with_fault_shim(c.fault);
  setting.console = c.console;

  const Outcome outcome = run({"R.MSG", "T.txt"}, setting);

  EXPECT_EQ(outcome.status, c.status);
  if (c.console == Console::ToFiles) {
    EXPECT_EQ(outcome.err, c.err);
  }
  EXPECT_EQ(read_file(work_ / "T.txt"), c.text);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, FailedCallTest, ::testing::ValuesIn(failed_calls()), ByName());

// The text file that a run is given: one that is there, one it creates,
// perhaps in a folder that it may write to but not read, or one that a
// failed run created and left empty.
enum class Start { Earlier, Missing, LeftEmpty };
struct TextFileAtStart {
  std::string name;
  Start start;
  bool folder_unreadable = false;
};

void PrintTo(const TextFileAtStart& row, std::ostream* out) { *out << row.name; }

class DiskFlushTest : public EndToEndTable<TextFileAtStart> {
 protected:
  // Puts the reply file and the text file as the row starts them.
  void prepare() {
    write_file(work_ / "R.MSG", small_packet());
    fs::remove(work_ / "T.txt");
    if (GetParam().start == Start::Earlier) write_file(work_ / "T.txt", kEarlier);
    if (GetParam().start == Start::LeftEmpty) {
      ASSERT_EQ(run({"R.MSG", "T.txt"}, with_fault_shim("fdatasync:1")).status, 1);
      ASSERT_EQ(read_file(work_ / "T.txt"), "");
    }
  }

  // The fault of the shim's that the row's runs are given: for a folder that
  // the run may not read, its open refused; else none. Found in a run that
  // starts as prepare() left the files, which it prepares again.
  std::string folder_fault() {
    if (!GetParam().folder_unreadable) return "none:0";
    // The folder's open comes last among the opens before the first write;
    // tests run as root, whom no folder refuses, so the shim refuses it.
    const fs::path log = dir_ / "opens";
    (void)run({"R.MSG", "T.txt"}, with_fault_shim("none:0", log));
    const std::vector<std::string> clean = calls_in(log);
    fs::remove(log);
    prepare();
    return "open:" + std::to_string(count_of(clean, "open", first_of(clean, "write"))) + ":EACCES";
  }
};

// A run that keeps its report has it on the disk first: the text file's
// data, after its last write, and the folder of a file that was new or
// empty (its name, which a failed run that made it did not flush), before
// the file is let go. A failure of either, or of the close that checks what
// a close would tell, comes while the report can still be taken back. A
// folder that the run may not read (a drop folder, which it may write to)
// cannot be flushed: the whole file system is.
TEST_P(DiskFlushTest, ARunPutsItsReportOnTheDiskBeforeItLetsTheFileGo) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are logged through LD_PRELOAD (glibc)";
  const Start start = GetParam().start;
  const bool folder_flushed = start != Start::Earlier;
  const fs::path log = dir_ / "calls";
  prepare();
  const std::string fault = folder_fault();

  const Outcome outcome = run({"R.MSG", "T.txt"}, with_fault_shim(fault, log));

  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(read_file(work_ / "T.txt"),
            (start == Start::Earlier ? kEarlierOnceOpened : "") + small_report("R.MSG"));
  const std::vector<std::string> calls = calls_in(log);
  const std::size_t flush = first_of(calls, "fdatasync");
  ASSERT_LT(flush, calls.size()) << "the text file was never flushed";
  EXPECT_EQ(count_of(calls, "write"), count_of(calls, "write", flush)) << "a write after the flush";
  EXPECT_GT(count_of(calls, "close", flush), 0) << "no close that checks before the flush";
  const std::size_t folder_flush =
      first_of(calls, GetParam().folder_unreadable ? "syncfs" : "fsync");
  if (folder_flushed) {
    EXPECT_GT(folder_flush, flush) << "the new name's folder was not flushed after the file";
    EXPECT_LT(folder_flush, calls.size());
  } else {
    EXPECT_EQ(folder_flush, calls.size()) << "a folder flushed that gained no name";
  }
  const std::size_t last_flush = folder_flushed ? folder_flush : flush;
  EXPECT_LT(count_of(calls, "close", last_flush), count_of(calls, "close"))
      << "the text file was closed before it was flushed";
}

// Each flush that a run makes, the text file's, its folder's or that of the
// file system of a folder the run may not read, fails in turn: the run fails
// with its line and leaves the text file as it was (one it created stays,
// empty), as status 0 would say that the report is on the disk. A flush that
// a signal interrupts (EINTR) is made again, and the run keeps its report.
TEST_P(DiskFlushTest, AFlushThatFailsFailsTheRun) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are failed through LD_PRELOAD (glibc)";
  const std::string before = GetParam().start == Start::Earlier ? kEarlier : "";
  const std::string once_opened = GetParam().start == Start::Earlier ? kEarlierOnceOpened : "";
  const fs::path log = dir_ / "calls";
  prepare();
  const std::string folder = folder_fault();
  ASSERT_EQ(run({"R.MSG", "T.txt"}, with_fault_shim(folder, log)).status, 0);
  const std::vector<std::string> clean = calls_in(log);
  for (const std::string flush : {"fdatasync", "fsync", "syncfs"}) {
    for (int failing = 1; failing <= count_of(clean, flush); ++failing) {
      for (const std::string error : {"EIO", "EINTR"}) {
        SCOPED_TRACE(::testing::Message()
                     << flush << " number " << failing << " fails with " << error);
        prepare();
        const std::string fault = flush + ":" + std::to_string(failing) + ":" + error;

        const Outcome outcome = run({"R.MSG", "T.txt"}, with_fault_shim(folder + "," + fault));

        if (error == "EINTR") {
          EXPECT_EQ(outcome.status, 0);
          EXPECT_EQ(outcome.err, "");
          EXPECT_EQ(read_file(work_ / "T.txt"), once_opened + small_report("R.MSG"));
        } else {
          EXPECT_EQ(outcome.status, 1);
          EXPECT_EQ(outcome.err, "Error: Could not close output file T.txt\n");
          EXPECT_EQ(read_file(work_ / "T.txt"), before);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, DiskFlushTest,
    ::testing::Values(
        TextFileAtStart{"a text file that is there", Start::Earlier},
        TextFileAtStart{"a text file the run creates", Start::Missing},
        TextFileAtStart{"a text file the run creates in a drop folder", Start::Missing, true},
        TextFileAtStart{"an empty text file that a failed run created", Start::LeftEmpty}),
    ByName());

// A run that fails, or that an interrupt ends, as the fault shim makes it.
struct TakenBack {
  std::string name;
  std::string fault;
  int status;  // or -1 for a run that the signal ends
};

void PrintTo(const TakenBack& row, std::ostream* out) { *out << row.name; }

using TakenBackTest = EndToEndTable<TakenBack>;

// A report taken back is on the disk before the run ends, so that a crash a
// moment later shows none of it: the text file is flushed after the cut
// that takes it back (and in DOS text mode the end-of-file mark written
// again), by an interrupt's handler too.
TEST_P(TakenBackTest, ATakenBackReportIsOnTheDiskBeforeTheRunEnds) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are failed through LD_PRELOAD (glibc)";
  const fs::path log = dir_ / "calls";
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);

  const Outcome outcome = run({"R.MSG", "T.txt"}, with_fault_shim(GetParam().fault, log));

  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlier);
  const std::vector<std::string> calls = calls_in(log);
  const auto last = [&](const std::string& name) {
    return static_cast<std::size_t>(calls.rend() - std::find(calls.rbegin(), calls.rend(), name));
  };
  ASSERT_GT(last("ftruncate"), 0u) << "nothing was taken back";
  EXPECT_GT(last("fdatasync"), std::max(last("ftruncate"), last("write")))
      << "the take-back was not flushed after its last change";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TakenBackTest,
                         ::testing::Values(TakenBack{"a run whose flush fails", "fdatasync:1", 1},
                                           TakenBack{"a run that SIGTERM ends as it writes",
                                                     "write:1:SIGTERM", -1}),
                         ByName());

// A run that fails, its standard error on the text file too.
struct ErrorOnTextFile {
  std::string name;
  std::string fault;
  std::string err;
  bool report_stays = false;  // as it could not be taken back
};

void PrintTo(const ErrorOnTextFile& row, std::ostream* out) { *out << row.name; }

using ErrorOnTextFileTest = EndToEndTable<ErrorOnTextFile>;

// With standard error appended to the text file (2>>, as under cron) a run
// that fails takes its report back before it writes its line: the file then
// holds what it held and the line, never a report that the line kept there.
TEST_P(ErrorOnTextFileTest, AFailedRunsLineFollowsWhatTheFileHeld) {
  if (!can_fail_calls()) GTEST_SKIP() << "calls are failed through LD_PRELOAD (glibc)";
  const ErrorOnTextFile& c = GetParam();
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);
  Setting setting = with_fault_shim(c.fault);
  setting.error = open((work_ / "T.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(setting.error, 0);

  const Outcome outcome = run({"R.MSG", "T.txt"}, setting);
  close(setting.error);

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(read_file(work_ / "T.txt"),
            (c.report_stays ? kEarlierOnceOpened + small_report("R.MSG") : kEarlier) + c.err);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ErrorOnTextFileTest,
    ::testing::Values(ErrorOnTextFile{"the flush fails", "fdatasync:1",
                                      "Error: Could not close output file T.txt\n"},
                      ErrorOnTextFile{"the reply file's close fails", "close:1",
                                      "Error: Could not close input file R.MSG\n"},
                      ErrorOnTextFile{
                          "and the report cannot be cut back",
                          std::string("close:2,") + (kDosText ? "ftruncate:2" : "ftruncate:1"),
                          "Error: Could not close output file T.txt\n" + not_taken_back("T.txt"),
                          true}),
    ByName());

}  // namespace
}  // namespace paklist::end_to_end
