// A text file that others share: runs appending to it at the same time,
// which take turns, other programs that hold its lock, another program that
// appends without the lock while a run has it open, and standard output.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace paklist::end_to_end {
namespace {

// Runs appending to one text file at the same time take turns: each report
// arrives whole, after what the file held (in DOS text mode the first run
// drops the end-of-file mark; no run may cut another's bytes).
TEST_F(EndToEndTest, RunsSharingATextFileTakeTurns) {
  constexpr unsigned kMessages = 32768;  // a reply file of 8 MiB
  const std::string packet = numbered_packet(kMessages);
  write_file(work_ / "T.txt", kEarlier);
  const std::vector<std::string> names = {"R0.MSG", "R1.MSG", "R2.MSG", "R3.MSG"};
  for (const std::string& name : names) write_file(work_ / name, packet);
  std::vector<pid_t> runs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    runs.push_back(start({names[i], "T.txt"}, {.tag = std::to_string(i)}));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Outcome outcome = finish(runs[i], std::to_string(i));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
  }

  const std::string text = read_file(work_ / "T.txt");
  ASSERT_EQ(text.substr(0, kEarlierOnceOpened.size()), kEarlierOnceOpened);
  std::size_t at = kEarlierOnceOpened.size();
  std::vector<std::string> left = names;
  while (!left.empty()) {
    const auto whole_here = std::find_if(left.begin(), left.end(), [&](const std::string& name) {
      const std::string report = numbered_report(name, kMessages);
      return text.compare(at, report.size(), report) == 0;
    });
    ASSERT_NE(whole_here, left.end()) << "no whole report at byte " << at;
    at += numbered_report(*whole_here, kMessages).size();
    left.erase(whole_here);
  }
  EXPECT_EQ(at, text.size());
}

// A lock on the text file as another program takes it.
struct HeldLock {
  std::string name;
  std::function<int(int descriptor)> take;  // of T.txt, open for writing; 0 once taken
  long waited_in;                           // the call of the system a run waits in
};

void PrintTo(const HeldLock& row, std::ostream* out) { *out << row.name; }

std::vector<HeldLock> held_locks() {
  const auto fcntl_lock = [](int descriptor) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(descriptor, F_SETLK, &whole);
  };
  return {
      {"flock, as flock(1) and other runs take it",
       [](int descriptor) { return flock(descriptor, LOCK_EX); }, SYS_flock},
      {"an fcntl lock, as mail programs take it", fcntl_lock, SYS_fcntl},
      {"lockf", [](int descriptor) { return lockf(descriptor, F_LOCK, 0); }, SYS_fcntl},
  };
}

using HeldLockTest = EndToEndTable<HeldLock>;

// A run waits for a program that holds the text file's lock, whichever way
// it took it, and then appends its whole report after what the file held.
TEST_P(HeldLockTest, ARunWaitsForAnotherProgramsLock) {
  if (testing_windows_build()) GTEST_SKIP() << "the call a run waits in is seen in /proc";
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);
  const int held = open((work_ / "T.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(GetParam().take(held), 0);

  const pid_t run = start({"R.MSG", "T.txt"});
  EXPECT_TRUE(eventually([&] { return is_in_call(run, GetParam().waited_in); }))
      << "the run did not wait for the lock";
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlier);
  close(held);
  const Outcome outcome = finish(run);

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + small_report("R.MSG"));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, HeldLockTest, ::testing::ValuesIn(held_locks()), ByName());

// A run stopped in a flush that its report waits for, which may then fail.
struct StoppedInAFlush {
  std::string name;
  std::string fault;  // of the fault shim's: SIGSTOP raised in the flush
  bool text_there;    // T.txt holds kEarlier, else the run creates it
  bool kept;          // the run keeps its report, else the flush fails
};

void PrintTo(const StoppedInAFlush& row, std::ostream* out) { *out << row.name; }

using LockHeldUntilFlushedTest = EndToEndTable<StoppedInAFlush>;

// A run holds the text file's lock until its report is on the disk, or taken
// back: a second run, started while the first is stopped in its flush,
// waits for the lock and appends nothing meanwhile, and then appends its
// whole report after the first's, or after what the file held if the first
// failed and took its report back.
TEST_P(LockHeldUntilFlushedTest, ARunHoldsTheLockUntilItsReportIsOnTheDisk) {
  if (!can_fail_calls()) GTEST_SKIP() << "a run is stopped through LD_PRELOAD (glibc)";
  const StoppedInAFlush& c = GetParam();
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "B.MSG", small_packet());
  if (c.text_there) write_file(work_ / "T.txt", kEarlier);

  const pid_t first = start({"R.MSG", "T.txt"}, with_fault_shim(c.fault));
  EXPECT_TRUE(eventually([&] { return is_stopped(first); })) << "the run did not stop in its flush";
  const std::string flushing = read_file(work_ / "T.txt");
  const pid_t second = start({"B.MSG", "T.txt"}, {.tag = "B"});
  EXPECT_TRUE(eventually([&] { return is_in_call(second, SYS_flock); }))
      << "the second run did not wait for the lock";
  EXPECT_EQ(read_file(work_ / "T.txt"), flushing);
  (void)kill(first, SIGCONT);
  const Outcome outcome = finish(first);
  const Outcome after = finish(second, "B");

  EXPECT_EQ(outcome.status, c.kept ? 0 : 1);
  EXPECT_EQ(outcome.err, c.kept ? "" : "Error: Could not close output file T.txt\n");
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(read_file(work_ / "T.txt"), (c.text_there ? kEarlierOnceOpened : "") +
                                            (c.kept ? small_report("R.MSG") : "") +
                                            small_report("B.MSG"));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, LockHeldUntilFlushedTest,
    ::testing::Values(StoppedInAFlush{"the text file's flush", "fdatasync:1:SIGSTOP", true, true},
                      StoppedInAFlush{"the flush of a new text file's folder", "fsync:1:SIGSTOP",
                                      false, true},
                      StoppedInAFlush{"a flush that fails, and the report taken back",
                                      "fdatasync:1:SIGSTOP,fdatasync:1", true, false}),
    ByName());

// What another program appends without the lock once the run has opened the
// text file, and before the report's first byte, stays where it landed:
// after what the file held (in DOS text mode, its end-of-file mark cut on
// opening) and before the report.
TEST_F(EndToEndTest, BytesAppendedBeforeTheReportStayBeforeIt) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows programs do not open FIFOs";
  const fs::path fifo = work_ / "R.MSG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  write_file(work_ / "T.txt", kEarlier);
  const std::string reply = small_packet();
  const std::string other = "a line from another program\n";

  const pid_t run = start({"R.MSG", "T.txt"});
  std::ofstream writer(fifo, std::ios::binary);
  writer << reply.substr(0, 128) << std::flush;
  EXPECT_TRUE(eventually([&] { return read_file(dir_ / "stdout") == progress("R.MSG", "T.txt"); }))
      << "no progress line";
  {
    std::ofstream appender(work_ / "T.txt", std::ios::binary | std::ios::app);
    appender << other;
  }
  writer << reply.substr(128);
  writer.close();
  const Outcome outcome = finish(run);

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + other + small_report("R.MSG"));
}

// Standard output opened on the text file, as a shell opens it.
struct OutputOnTextFile {
  std::string name;
  int flags;              // of standard output's open of T.txt
  std::string text_name;  // the text file as the run is given it
};

void PrintTo(const OutputOnTextFile& row, std::ostream* out) { *out << row.name; }

using OutputOnTextFileTest = EndToEndTable<OutputOnTextFile>;

// A text file that is standard output too, however named, is refused before
// anything is cut or appended: the progress line would land in the report,
// or over the file's first bytes.
TEST_P(OutputOnTextFileTest, ATextFileThatIsStandardOutputIsRefused) {
  const OutputOnTextFile& c = GetParam();
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);
  const int output = open((work_ / "T.txt").c_str(), c.flags | O_CLOEXEC);
  ASSERT_GE(output, 0);

  const Outcome outcome = run({"R.MSG", c.text_name}, {.output = output});
  close(output);

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, console("Error: Output file " + c.text_name + " is standard output\n"));
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlier);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, OutputOnTextFileTest,
    ::testing::Values(OutputOnTextFile{"appended to, as >> opens it", O_WRONLY | O_APPEND, "T.txt"},
                      OutputOnTextFile{"read and written from the start, as 1<> opens it", O_RDWR,
                                       "T.txt"},
                      OutputOnTextFile{"under another name", O_WRONLY | O_APPEND, "./T.txt"}),
    ByName());

// Standard output that is a pipe is no file to refuse: named as the text
// file, it gets the progress line and then the report, as a terminal would.
TEST_F(EndToEndTest, AReportToStandardOutputThatIsAPipeFollowsTheProgressLine) {
  if (testing_windows_build()) GTEST_SKIP() << "/dev/stdout is a POSIX name";
  write_file(work_ / "R.MSG", small_packet());
  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(pipe2(pipe_ends.data(), O_CLOEXEC), 0);

  const pid_t child = start({"R.MSG", "/dev/stdout"}, {.output = pipe_ends[1]});
  close(pipe_ends[1]);
  std::string received;
  std::array<char, 4096> piece;
  for (ssize_t got; (got = read(pipe_ends[0], piece.data(), piece.size())) > 0;) {
    received.append(piece.data(), static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  const Outcome outcome = finish(child);

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(received, progress("R.MSG", "/dev/stdout") + small_report("R.MSG"));
}

}  // namespace
}  // namespace paklist::end_to_end
