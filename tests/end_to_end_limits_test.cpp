// Limits that the system sets a run: of its memory, and of the size of the
// files it writes. Reaching either is an error like any other, with its own
// line, and the text file is left as it was.

#include <sys/resource.h>

#include <ostream>
#include <string>

#include "end_to_end.h"

namespace paklist::end_to_end {
namespace {

// Under any limit of its memory a run converts in full or fails with one
// line, never dies of it, and leaves the text file as it was.
TEST_F(EndToEndTest, RunningOutOfMemoryIsAnErrorLikeAnyOther) {
  if (testing_windows_build() || PAKLIST_SANITIZED) {
    GTEST_SKIP() << "a sanitized or a Windows program cannot run under a memory limit";
  }
  const std::string packed = read_file(kExamples / "HOMEBBS.REP");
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

// A limit of the size of the files a run writes, and what the text file
// holds before it.
struct SizeLimit {
  std::string name;
  rlim_t limit;
  std::string before;
};

void PrintTo(const SizeLimit& row, std::ostream* out) { *out << row.name; }

using SizeLimitTest = EndToEndTable<SizeLimit>;

// A text file that reaches the limit of a file's size is a failed write: the
// error, and the report taken back. A file already past the limit is left as
// it was, its end-of-file mark too: taking back only ever shrinks a file.
TEST_P(SizeLimitTest, ALimitOfTheFileSizeIsAFailedWrite) {
  if (testing_windows_build()) GTEST_SKIP() << "a limit of the file size is a POSIX matter";
  constexpr unsigned kMessages = 1000;
  const SizeLimit& c = GetParam();
  write_file(work_ / "R.MSG", numbered_packet(kMessages));
  write_file(work_ / "T.txt", c.before);

  const Outcome outcome = run({"R.MSG", "T.txt"}, {.file_size = c.limit});

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: Could not close output file T.txt\n");
  EXPECT_EQ(read_file(work_ / "T.txt"), c.before);
}

// The limit holds for the file of standard error too: it holds the error.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SizeLimitTest,
    ::testing::Values(SizeLimit{"files of at most 100000 bytes", 100000, kEarlier},
                      SizeLimit{"a text file already past a limit of 500 bytes", 500,
                                std::string(1000, 'x') + "\x1A"}),
    ByName());

}  // namespace
}  // namespace paklist::end_to_end
