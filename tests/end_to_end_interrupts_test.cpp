// Interrupts: real signals sent to a run under way, at any moment of it, as
// its text file closes and before its first write; a signal blocked or
// ignored from the start; and the bytes of another program, which no
// interrupt may cut.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "end_to_end.h"

namespace paklist::end_to_end {
namespace {

class InterruptTest : public EndToEndTest {
 protected:
  static constexpr unsigned kMessages = 4096;

  void SetUp() override {
    EndToEndTest::SetUp();
    ignored_ = std::signal(SIGPIPE, SIG_IGN);  // a run ended while it is fed
  }
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    std::signal(SIGPIPE, ignored_);
  }

  // Starts a run whose reply file R.MSG is a FIFO, fed by this test: once it
  // returns, the run has appended part of its report to T.txt, has read all
  // it was fed and waits for more of the reply file, which never comes.
  pid_t start_under_way(const Setting& setting = {}) {
    const fs::path fifo = work_ / "R.MSG";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const pid_t run = start({"R.MSG", "T.txt"}, setting);
    writer_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(writer_, 0);
    const std::string reply = numbered_packet(kMessages);
    for (std::size_t at = 0; at < reply.size();) {
      const ssize_t wrote = write(writer_, reply.data() + at, reply.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    EXPECT_TRUE(eventually([&] {
      int unread = -1;
      return ioctl(writer_, FIONREAD, &unread) == 0 && unread == 0;
    })) << "the run read no more";
    // What it read last is rendered and written in far less than this.
    std::uintmax_t size = 0;
    EXPECT_TRUE(eventually([&] {
      const std::uintmax_t before = std::exchange(size, fs::file_size(work_ / "T.txt"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return size > kEarlier.size() && size == before;
    })) << "the run appended nothing";
    return run;
  }

  int writer_ = -1;
  void (*ignored_)(int) = SIG_DFL;
};

// A signal, named as kill -l names it.
struct Signal {
  std::string name;
  int number;
};

void PrintTo(const Signal& signal, std::ostream* out) { *out << signal.name; }

class InterruptSignalTest : public InterruptTest, public ::testing::WithParamInterface<Signal> {};

// An interrupted run takes its report back and ends by the signal that
// interrupted it; a run that waited for the lock then appends its whole
// report to the file as it was.
TEST_P(InterruptSignalTest, AnInterruptedRunTakesItsReportBack) {
  if (testing_windows_build()) GTEST_SKIP() << "signals are a POSIX matter";
  const int signal = GetParam().number;
  write_file(work_ / "T.txt", kEarlier);
  write_file(work_ / "B.MSG", small_packet());

  const pid_t interrupted = start_under_way();
  const pid_t queued = start({"B.MSG", "T.txt"}, {.tag = "B"});
  EXPECT_TRUE(eventually([&] { return has_open(queued, work_ / "T.txt"); }));
  ASSERT_EQ(kill(interrupted, signal), 0);
  const Outcome outcome = finish(interrupted);
  close(writer_);
  writer_ = -1;
  const Outcome after = finish(queued, "B");

  EXPECT_EQ(outcome.signal, signal);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + small_report("B.MSG"));
}

INSTANTIATE_TEST_SUITE_P(Interrupt, InterruptSignalTest,
                         ::testing::Values(Signal{"SIGINT", SIGINT}, Signal{"SIGTERM", SIGTERM},
                                           Signal{"SIGHUP", SIGHUP}, Signal{"SIGQUIT", SIGQUIT},
                                           Signal{"SIGXCPU", SIGXCPU}, Signal{"SIGALRM", SIGALRM},
                                           Signal{"SIGUSR1", SIGUSR1}, Signal{"SIGUSR2", SIGUSR2}),
                         ByName());

// What a text file may hold after a run that failed and could not take its
// report back: what it held once opened, and a first part of `report`.
bool holds_earlier_and_a_prefix(const std::string& text, const std::string& report) {
  return text.starts_with(kEarlierOnceOpened) &&
         report.starts_with(text.substr(kEarlierOnceOpened.size()));
}

// What another program appended without the lock is never cut: the run
// leaves the file as it is, and says so.
TEST_F(InterruptTest, BytesAppendedByAnotherProgramAreKept) {
  if (testing_windows_build()) GTEST_SKIP() << "signals are a POSIX matter";
  write_file(work_ / "T.txt", kEarlier);
  const std::string other = "a line from another program\n";

  const pid_t run = start_under_way();
  {
    std::ofstream appender(work_ / "T.txt", std::ios::binary | std::ios::app);
    appender << other;
  }
  ASSERT_EQ(kill(run, SIGTERM), 0);
  const Outcome outcome = finish(run);

  EXPECT_EQ(outcome.signal, SIGTERM);
  EXPECT_EQ(outcome.err, not_taken_back("T.txt"));
  const std::string text = read_file(work_ / "T.txt");
  ASSERT_TRUE(text.ends_with(other));
  EXPECT_TRUE(holds_earlier_and_a_prefix(text.substr(0, text.size() - other.size()),
                                         numbered_report("R.MSG", kMessages)));
}

// A hangup that the run was started to ignore, as nohup starts it, is no
// interrupt: the run goes on and keeps its whole report.
TEST_F(InterruptTest, AHangupUnderNohupIsIgnored) {
  if (testing_windows_build()) GTEST_SKIP() << "signals are a POSIX matter";
  write_file(work_ / "T.txt", kEarlier);

  const pid_t run = start_under_way({.ignored_signal = SIGHUP});
  ASSERT_EQ(kill(run, SIGHUP), 0);
  close(writer_);
  writer_ = -1;
  const Outcome outcome = finish(run);

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + numbered_report("R.MSG", kMessages));
}

// A run started as nohup starts it, which fails if `fault` says so.
struct UnderNohup {
  std::string name;
  std::string fault;  // of the fault shim's
  int status;         // how it ends
};

void PrintTo(const UnderNohup& row, std::ostream* out) { *out << row.name; }

using HangupAtEachCallTest = EndToEndTable<UnderNohup>;

// A hangup that a run was started to ignore is no interrupt at any moment:
// raised at each call of the run in turn, as it writes and flushes its
// report, or takes a failed report back and flushes that, where it holds
// interrupts and the hangup waits, the run ends exactly as it ends without
// one.
TEST_P(HangupAtEachCallTest, AHangupUnderNohupAtAnyMomentChangesNothing) {
  if (!can_fail_calls()) GTEST_SKIP() << "signals are raised through LD_PRELOAD (glibc)";
  const fs::path log = dir_ / "calls";
  const auto under_nohup = [&](const std::string& faults) {
    Setting setting = with_fault_shim(GetParam().fault + "," + faults, log);
    setting.ignored_signal = SIGHUP;
    return setting;
  };
  const auto prepare = [&] {
    fs::remove(log);
    write_file(work_ / "R.MSG", small_packet());
    write_file(work_ / "T.txt", kMarkedEarlier);
  };
  prepare();
  const Outcome clean = run({"R.MSG", "T.txt"}, under_nohup("none:0"));
  ASSERT_EQ(clean.status, GetParam().status) << clean.err;
  const std::string clean_text = read_file(work_ / "T.txt");
  const std::vector<std::string> calls = calls_in(log);
  ASSERT_FALSE(calls.empty());
  for (std::size_t at = 0; at < calls.size(); ++at) {
    const std::string hangup =
        calls[at] + ":" + std::to_string(count_of(calls, calls[at], at + 1)) + ":SIGHUP";
    SCOPED_TRACE(hangup);
    prepare();

    const Outcome outcome = run({"R.MSG", "T.txt"}, under_nohup(hangup));

    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, clean.status);
    EXPECT_EQ(outcome.err, clean.err);
    EXPECT_EQ(read_file(work_ / "T.txt"), clean_text);
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, HangupAtEachCallTest,
                         ::testing::Values(UnderNohup{"a run that keeps its report", "none:0", 0},
                                           UnderNohup{"a run whose flush fails", "fdatasync:1", 1}),
                         ByName());

// A SIGTERM raised by the fault shim as a run closes its text file.
struct ClosingInterrupt {
  std::string name;
  bool with_report;          // the reply file is small_packet(), else empty
  bool at_last_close;        // at the close that lets the file go, else the one that checks it
  bool close_fails = false;  // the close the signal comes in fails too
};

void PrintTo(const ClosingInterrupt& row, std::ostream* out) { *out << row.name; }

using ClosingInterruptTest = EndToEndTable<ClosingInterrupt>;

// An interrupt that comes while the run closes the text file, its report
// all written and flushed, still takes the report back: a run that an
// interrupt ends never keeps its report. So it does with nothing written,
// where DOS text mode has cut the end-of-file mark. One that comes once the
// report is kept, as the file is let go, is dropped: the run ends as it says,
// and a user who runs it again does not get the report twice. So it is where
// that last close fails: the run says that it failed, and that the report
// stays.
TEST_P(ClosingInterruptTest, AnInterruptAsTheTextFileClosesTakesTheReportBackUntilItIsKept) {
  if (!can_fail_calls()) GTEST_SKIP() << "signals are raised through LD_PRELOAD (glibc)";
  const ClosingInterrupt& c = GetParam();
  const fs::path log = dir_ / "calls";
  const std::string report = c.with_report ? small_report("R.MSG") : "";
  write_file(work_ / "R.MSG", c.with_report ? small_packet() : "");
  write_file(work_ / "T.txt", kEarlier);
  (void)run({"R.MSG", "T.txt"}, with_fault_shim("none:0", log));
  const int last_close = final_close(calls_in(log));
  const int close = c.at_last_close ? last_close : last_close - 1;
  write_file(work_ / "T.txt", kEarlier);

  const std::string fault = "close:" + std::to_string(close);
  const Outcome outcome = run(
      {"R.MSG", "T.txt"}, with_fault_shim(fault + ":SIGTERM" + (c.close_fails ? "," + fault : "")));

  if (c.close_fails) {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: Could not close output file T.txt\n" + not_taken_back("T.txt"));
    EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + report);
  } else if (c.at_last_close) {
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + report);
  } else {
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_EQ(read_file(work_ / "T.txt"), kEarlier);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ClosingInterruptTest,
    ::testing::Values(
        ClosingInterrupt{"a report, SIGTERM at the check", true, false},
        ClosingInterrupt{"a report, SIGTERM at the last close", true, true},
        ClosingInterrupt{"an empty reply file, SIGTERM at the check", false, false},
        ClosingInterrupt{"an empty reply file, SIGTERM at the last close", false, true},
        ClosingInterrupt{"a report, SIGTERM at the last close, which fails", true, true, true}),
    ByName());

// What a text file holds before a run.
struct TextBefore {
  std::string name;
  std::string bytes;
};

void PrintTo(const TextBefore& row, std::ostream* out) { *out << row.name; }

using InterruptedBeforeWritingTest = EndToEndTable<TextBefore>;

// A run interrupted before its first write has nothing to take back: what
// another program appended meanwhile stays, and nothing says otherwise.
// Where opening cut the end-of-file mark, it cannot be written back after
// the other program's bytes, and the run says so.
TEST_P(InterruptedBeforeWritingTest, ARunInterruptedBeforeItWritesLeavesWhatOthersAppended) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows programs do not open FIFOs";
  const std::string& before = GetParam().bytes;
  const std::string other = "a line from another program\n";
  const fs::path fifo = work_ / "R.MSG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  write_file(work_ / "T.txt", before);
  const bool final_mark_cut = before.ends_with('\x1A');  // as the file is opened

  const pid_t run = start({"R.MSG", "T.txt"});
  {
    std::ofstream writer(fifo, std::ios::binary);
    writer << small_packet().substr(0, 128) << std::flush;
    EXPECT_TRUE(eventually([&] {
      return read_file(dir_ / "stdout") == progress("R.MSG", "T.txt");
    })) << "no progress line";
    std::ofstream appender(work_ / "T.txt", std::ios::binary | std::ios::app);
    appender << other;
    appender.close();
    ASSERT_EQ(kill(run, SIGTERM), 0);
  }
  const Outcome outcome = finish(run);

  EXPECT_EQ(outcome.signal, SIGTERM);
  EXPECT_EQ(outcome.err, final_mark_cut ? not_taken_back("T.txt") : "");
  EXPECT_EQ(read_file(work_ / "T.txt"),
            (final_mark_cut ? before.substr(0, before.size() - 1) : before) + other);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, InterruptedBeforeWritingTest,
                         ::testing::Values(TextBefore{"a text file ending in a line feed",
                                                      "an earlier report\n"},
                                           TextBefore{"a text file ending in an end-of-file mark",
                                                      "an earlier report\x1A"}),
                         ByName());

// A reply file as a run is given it: a message file, or a packed packet.
struct ReplyKind {
  std::string name;
  bool packed;
};

void PrintTo(const ReplyKind& row, std::ostream* out) { *out << row.name; }

using SignalAtAnyMomentTest = EndToEndTable<ReplyKind>;

// A signal at any moment of a run, plain or packed, ends it by that signal
// (or comes after the run has ended) and leaves the text file either as it
// was or with the whole report: it may come after the report is complete.
TEST_P(SignalAtAnyMomentTest, ASignalAtAnyMomentLeavesAWholeReportOrNone) {
  if (testing_windows_build()) GTEST_SKIP() << "signals are a POSIX matter";
  constexpr unsigned kMessages = 16384;  // a reply file of 4 MiB
  const std::string plain = numbered_packet(kMessages);
  constexpr std::array kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  const bool packed = GetParam().packed;
  const std::string reply = packed ? "R.REP" : "R.MSG";
  const std::string report = numbered_report(reply, kMessages);
  write_file(work_ / reply, packed ? testing::zip_of("R.MSG", plain, 1) : plain);
  // How long a whole run takes, to spread the signals over.
  write_file(work_ / "T.txt", kEarlier);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run({reply, "T.txt"}).status, 0);
  const auto whole_run = std::chrono::steady_clock::now() - started;
  int interrupted = 0;
  constexpr int kTries = 16;
  for (int i = 0; i < kTries; ++i) {
    const int signal = kSignals[static_cast<std::size_t>(i) % kSignals.size()];
    SCOPED_TRACE(::testing::Message()
                 << strsignal(signal) << " after " << i << "/" << kTries << " of a run");
    write_file(work_ / "T.txt", kEarlier);

    const pid_t child = start({reply, "T.txt"});
    std::this_thread::sleep_for(whole_run * i / kTries);
    (void)kill(child, signal);
    const Outcome outcome = finish(child);

    const std::string text = read_file(work_ / "T.txt");
    const bool whole = text == kEarlierOnceOpened + report;
    if (outcome.signal != 0) {
      ++interrupted;
      EXPECT_EQ(outcome.signal, signal);
      EXPECT_TRUE(text == kEarlier || whole) << "a text file of " << text.size() << " bytes";
    } else {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_TRUE(whole) << "a text file of " << text.size() << " bytes";
    }
  }
  EXPECT_GT(interrupted, 0);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SignalAtAnyMomentTest,
                         ::testing::Values(ReplyKind{"a message file", false},
                                           ReplyKind{"a packed packet", true}),
                         ByName());

using BlockedSignalTest = EndToEndTable<Signal>;

// A signal that the run starts with blocked never ends it, so it is no
// interrupt: the run keeps its report.
TEST_P(BlockedSignalTest, ASignalBlockedFromTheStartIsNoInterrupt) {
  if (testing_windows_build()) GTEST_SKIP() << "signals are a POSIX matter";
  write_file(work_ / "R.MSG", small_packet());
  write_file(work_ / "T.txt", kEarlier);

  const Outcome outcome = run({"R.MSG", "T.txt"}, {.blocked_signal = GetParam().number});

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(work_ / "T.txt"), kEarlierOnceOpened + small_report("R.MSG"));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, BlockedSignalTest,
                         ::testing::Values(Signal{"SIGTERM", SIGTERM}, Signal{"SIGUSR1", SIGUSR1}),
                         ByName());

}  // namespace
}  // namespace paklist::end_to_end
