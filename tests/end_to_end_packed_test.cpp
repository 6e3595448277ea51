// Packed packets, end to end: each packet of the shared table converts as its
// message file or is refused with its line, the text file untouched; a
// packed packet from a pipe is refused; one that changes after its check
// fails the run and its report is taken back.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "end_to_end.h"
#include "packed_cases.h"

namespace paklist::end_to_end {
namespace {

using testing::PackedCase;
using testing::PackedRow;
using testing::RunEnds;

// The packets of packed_cases() that a run is given.
std::vector<PackedRow> packets_run() {
  std::vector<PackedRow> rows = testing::packed_rows();
  std::erase_if(rows, [](const PackedRow& row) { return row.packet->run == RunEnds::NotRun; });
  return rows;
}

using PackedCaseTest = EndToEndTable<PackedRow>;

// A packed reply packet converts as its message file does, under whatever
// name it is given; anything else about it is refused before the text file
// is touched.
TEST_P(PackedCaseTest, PackedPacketsConvertAsTheirMessageFiles) {
  const PackedCase& c = *GetParam().packet;
  if (testing_windows_build() && !c.runs_under_wine) {
    GTEST_SKIP() << "wine passes a Windows program only names that are valid in the locale";
  }
  write_file(work_ / c.given_as, c.bytes());
  write_file(work_ / "T.txt", kEarlier);

  const Outcome outcome = run({c.given_as, "T.txt"});

  if (c.run == RunEnds::Converts) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, console(progress(c.given_as, "T.txt")));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + example_report(c.given_as));
  } else {
    const std::string line =
        c.run == RunEnds::NoMessageFile ? "Error: No message file in reply packet " + c.given_as
        : c.run == RunEnds::PackedWith
            ? "Error: Reply packet " + c.given_as + " is packed with " + c.method +
                  "; unpack its message file (BBSID.MSG) and give paklist that"
            : "Error: Reply packet " + c.given_as + " is damaged";
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, console(line + "\n"));
    EXPECT_EQ(read_file(work_ / "T.txt"), kEarlier);
  }
  EXPECT_EQ(read_file(work_ / c.given_as), c.bytes());
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PackedCaseTest, ::testing::ValuesIn(packets_run()), ByName());

// A packed packet from a pipe cannot be read twice, to check it and then to
// convert it: it is refused before the text file is touched.
TEST_F(EndToEndTest, APackedPacketFromAPipeIsRefused) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows programs do not open FIFOs";
  const fs::path fifo = work_ / "R.REP";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  write_file(work_ / "T.txt", kEarlier);

  const pid_t run = start({"R.REP", "T.txt"});
  // The run may stop reading before the packet is all written.
  const auto ignored = std::signal(SIGPIPE, SIG_IGN);
  {
    std::ofstream writer(fifo, std::ios::binary);
    writer << read_file(kExamples / "HOMEBBS.REP");
  }
  std::signal(SIGPIPE, ignored);
  const Outcome outcome = finish(run);

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: Packed reply packet R.REP must be a regular file\n");
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlier);
}

// A packed packet that changes after its check, while the run waits for the
// text file's lock, fails the run, and what it had appended is taken back.
TEST_F(EndToEndTest, APackedPacketChangedAfterItsCheckIsTakenBack) {
  if (testing_windows_build()) GTEST_SKIP() << "the run's open files are seen in /proc";
  std::string packed = testing::packet("STORED.REP");
  write_file(work_ / "R.REP", packed);
  write_file(work_ / "T.txt", kEarlier);
  const int held = open((work_ / "T.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const pid_t child = start({"R.REP", "T.txt"});
  // The run has checked the packet once it has the text file open for
  // appending (until it starts, the child holds this test's descriptor).
  EXPECT_TRUE(eventually([&] { return has_open(child, work_ / "T.txt", O_APPEND); }))
      << "the run never opened the text file";
  packed[testing::first_member_data(packed) + 1000] ^= 0x20;
  {
    std::fstream rewrite(work_ / "R.REP", std::ios::binary | std::ios::in | std::ios::out);
    rewrite.write(packed.data(), static_cast<std::streamsize>(packed.size()));
  }
  close(held);
  const Outcome outcome = finish(child);

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: Reply packet R.REP is damaged\n");
  // In DOS text mode with its end-of-file mark again, which opening cut.
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlier);
}

}  // namespace
}  // namespace paklist::end_to_end
