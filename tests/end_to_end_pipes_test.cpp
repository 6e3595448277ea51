// Pipes and FIFOs: a reply file that arrives a piece at a time, a FIFO as
// the text file, whose reader may come late or leave early, and a console
// that is a pipe with no reader.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <string>

#include "end_to_end.h"

namespace paklist::end_to_end {
namespace {

// The progress line comes as soon as the first block has arrived, though a
// pipe (an unpacker writing as it goes) delivers the rest later.
TEST_F(EndToEndTest, TheProgressLineComesWithTheFirstBlock) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows programs do not open FIFOs";
  const fs::path fifo = work_ / "R.MSG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string reply = small_packet();

  const pid_t run = start({"R.MSG", "T.txt"});
  std::ofstream writer(fifo, std::ios::binary);
  writer << reply.substr(0, 128) << std::flush;
  EXPECT_TRUE(eventually([&] { return read_file(dir_ / "stdout") == progress("R.MSG", "T.txt"); }))
      << "no progress line while the rest of the reply file is due";
  writer << reply.substr(128);
  writer.close();
  const Outcome outcome = finish(run);

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_file(work_ / "T.txt"), small_report("R.MSG"));
}

// A FIFO is opened for writing only, in both text modes, so the run waits for
// the reader and then hands it the whole report.
TEST_F(EndToEndTest, AFifoGetsTheWholeReportOnceItsReaderComes) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows programs do not open FIFOs";
  // A report that a pipe holds whole: opened read-write, the run would leave
  // it there and go, and it would be lost.
  write_file(work_ / "R.MSG", small_packet());
  const fs::path fifo = work_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  const pid_t run = start({"R.MSG", "fifo"});
  // The reader comes only once the run waits for it in its open.
  EXPECT_TRUE(eventually([&] { return is_opening(run, "fifo"); }))
      << "the run never waited to open the FIFO";
  // Opened without waiting, then read waiting: a run that has already gone
  // reads as the end at once.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  std::string received;
  std::array<char, 4096> buffer;
  for (ssize_t size; (size = read(reader, buffer.data(), buffer.size())) > 0;) {
    received.append(buffer.data(), static_cast<std::size_t>(size));
  }
  close(reader);

  const Outcome outcome = finish(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(received, small_report("R.MSG"));
}

// A FIFO whose reader leaves in the middle of the report has received an
// exact first part of it, and the run says that the text file failed.
TEST_F(EndToEndTest, AFifoWhoseReaderLeavesGetsAFirstPartAndAnError) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows programs do not open FIFOs";
  constexpr unsigned kMessages = 8192;  // a report of some MiB, far more than a pipe holds
  write_file(work_ / "R.MSG", numbered_packet(kMessages));
  const fs::path fifo = work_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  const pid_t child = start({"R.MSG", "fifo"});
  const int reader = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  std::string received(100000, '\0');
  std::size_t size = 0;
  for (ssize_t got; size < received.size() &&
                    (got = read(reader, received.data() + size, received.size() - size)) > 0;) {
    size += static_cast<std::size_t>(got);
  }
  received.resize(size);
  close(reader);
  const Outcome outcome = finish(child);

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: Could not close output file fifo\n");
  EXPECT_EQ(received.size(), 100000u);
  EXPECT_TRUE(numbered_report("R.MSG", kMessages).starts_with(received));
}

// A console that has gone, a pipe with no reader, costs no report.
TEST_F(EndToEndTest, AConsoleThatHasGoneCostsNoReport) {
  if (testing_windows_build()) GTEST_SKIP() << "a pipe with no reader is a POSIX matter";
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);
  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(pipe(pipe_ends.data()), 0);
  close(pipe_ends[0]);

  const pid_t child = start({"R.MSG", "T.txt"}, {.output = pipe_ends[1]});
  close(pipe_ends[1]);
  const Outcome outcome = finish(child);

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + small_report("R.MSG"));
}

}  // namespace
}  // namespace paklist::end_to_end
