// The end-to-end tests, which run the built paklist through the harness of
// end_to_end.h.

#include "end_to_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "packed_cases.h"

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

// Under any limit of its memory a run converts in full or fails with one
// line, never dies of it, and leaves the text file as it was.
TEST_F(EndToEndTest, RunningOutOfMemoryIsAnErrorLikeAnyOther) {
  if (testing_windows_build() || PAKLIST_SANITIZED) {
    GTEST_SKIP() << "a sanitized or a Windows program cannot run under a memory limit";
  }
  const std::string packed = read_file(fs::path(PAKLIST_EXAMPLES) / "HOMEBBS.REP");
  int out_of_memory = 0;
  for (const bool is_packed : {false, true}) {
    const std::string reply = is_packed ? "R.REP" : "R.MSG";
    const std::string report = is_packed ? example_report(reply) : small_report(reply);
    for (rlim_t limit = 1 << 20; limit <= 8 << 20; limit += 1 << 15) {
      SCOPED_TRACE(::testing::Message() << reply << ", " << limit << " bytes of memory");
      write_file(work_ / reply, is_packed ? packed : small_packet());
      write_file(work_ / "T.txt", kEarlier);

      const Outcome outcome = run({reply, "T.txt"}, {.memory = limit});

      ASSERT_NE(outcome.status, -1) << "ended by a signal";
      if (outcome.status == 127) continue;  // too little to load the program
      const std::string text = read_file(work_ / "T.txt");
      if (outcome.status == 0) {
        EXPECT_EQ(text, kEarlierOnceOpened + report);
      } else {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "Error: Out of memory\n");
        EXPECT_EQ(text, kEarlier);
        ++out_of_memory;
      }
    }
  }
  EXPECT_GT(out_of_memory, 0) << "no limit was low enough to run out of memory";
}

// A text file that reaches the limit of a file's size is a failed write: the
// error, and the report taken back. A file already past the limit is left as
// it was, its end-of-file mark too: taking back only ever shrinks a file.
TEST_F(EndToEndTest, ALimitOfTheFileSizeIsAFailedWrite) {
  if (testing_windows_build()) GTEST_SKIP() << "a limit of the file size is a POSIX matter";
  constexpr unsigned kMessages = 1000;
  write_file(work_ / "R.MSG", numbered_packet(kMessages));
  // The limit holds for the file of standard error too: it holds the error.
  const std::string past_limit = std::string(1000, 'x') + "\x1A";
  for (const auto& [limit, before] :
       {std::pair{rlim_t{100000}, kEarlier}, std::pair{rlim_t{500}, past_limit}}) {
    SCOPED_TRACE(::testing::Message() << "files of at most " << limit << " bytes");
    write_file(work_ / "T.txt", before);

    const Outcome outcome = run({"R.MSG", "T.txt"}, {.file_size = limit});

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: Could not close output file T.txt\n");
    EXPECT_EQ(read_file(work_ / "T.txt"), before);
  }
}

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
}  // namespace
}  // namespace paklist::end_to_end
