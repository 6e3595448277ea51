#include "append_guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "interrupt_gate.h"
#include "test_support.h"
#include "text_file.h"

namespace paklist {
namespace {

using Verdict = InterruptGate::Verdict;

// An interrupt on a thread of its own, as a Windows console event comes,
// asking `gate` what to do.
class InterruptThread {
 public:
  explicit InterruptThread(InterruptGate& gate)
      : thread_([this, &gate] {
          verdict_ = gate.on_interrupt();
          answered_.store(true);
        }) {}
  InterruptThread(const InterruptThread&) = delete;
  InterruptThread& operator=(const InterruptThread&) = delete;
  ~InterruptThread() {
    if (thread_.joinable()) thread_.join();
  }

  // Whether it has its verdict after a while: what a test that the
  // interrupt waits allows it, to be wrong.
  bool answered_after_a_while() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return answered_.load();
  }

  Verdict verdict() {
    thread_.join();
    return verdict_;
  }

 private:
  std::atomic<bool> answered_{false};
  Verdict verdict_ = Verdict::Ignore;
  std::thread thread_;
};

// An interrupt that comes while the main flow changes the file waits for the
// change to end, then takes over: the main flow is kept out from then on.
TEST(InterruptGate, AnInterruptWaitsForAChangeThenTakesOver) {
  InterruptGate gate;
  ASSERT_TRUE(gate.enter());
  gate.guarding(true);
  InterruptThread interrupt(gate);
  EXPECT_FALSE(interrupt.answered_after_a_while()) << "it went in while the file changed";
  while (!gate.interrupt_waiting()) std::this_thread::yield();
  gate.leave();

  EXPECT_EQ(interrupt.verdict(), Verdict::TakeBackThenEnd);
  EXPECT_FALSE(gate.enter()) << "the main flow went on once the interrupt took over";
}

// The main flow that sees an interrupt waiting as it would keep the report
// takes it back instead; one that keeps the report before the interrupt
// gets in has it ignored. Either way the interrupt waited.
TEST(InterruptGate, AReportKeptBeforeTheInterruptGetsInIsKept) {
  InterruptGate gate;
  ASSERT_TRUE(gate.enter());
  gate.guarding(true);
  InterruptThread interrupt(gate);
  EXPECT_FALSE(interrupt.answered_after_a_while());
  gate.guarding(false);
  gate.keep_until_exit();
  gate.leave();

  EXPECT_EQ(interrupt.verdict(), Verdict::Ignore);
  EXPECT_TRUE(gate.enter()) << "a kept report's run was kept from ending";
  gate.leave();
}

// With nothing guarded, before the text file is open or after a failed run
// has taken its report back, an interrupt ends the process at once; a
// second interrupt leaves it to the first.
TEST(InterruptGate, WithNothingGuardedAnInterruptEndsTheProcess) {
  InterruptGate gate;
  InterruptThread first(gate);
  EXPECT_EQ(first.verdict(), Verdict::EndNow);
  InterruptThread second(gate);
  EXPECT_EQ(second.verdict(), Verdict::Ignore);
}

// The interrupts' actions and the signal mask, as a test sees them.
struct InterruptState {
  std::array<void (*)(int), 4> actions{};
  sigset_t mask{};
};
constexpr std::array<int, 4> kWatched = {SIGTERM, SIGHUP, SIGUSR1, SIGINT};

InterruptState interrupt_state() {
  InterruptState state;
  for (std::size_t i = 0; i < kWatched.size(); ++i) {
    struct sigaction action {};
    sigaction(kWatched[i], nullptr, &action);
    state.actions[i] = action.sa_handler;
  }
  sigprocmask(SIG_BLOCK, nullptr, &state.mask);
  return state;
}

extern "C" void test_handler(int /*signal*/) {}

// Guards begun and finished in turn, each keeping its report or taking it
// back.
struct Finishes {
  std::string name;
  std::vector<bool> kept;
};
void PrintTo(const Finishes& row, std::ostream* out) { *out << row.name; }

class AppendGuardTest : public ::testing::TestWithParam<Finishes> {};

// A guard is begun and finished again in one process, keeping its report or
// taking it back, and each time the interrupts are as they were before:
// their actions (one the process ignores stays ignored while guarded) and
// the signal mask.
TEST_P(AppendGuardTest, FinishingPutsTheInterruptsBackAsTheyWere) {
  struct sigaction ignored {
  }, handled{};
  ignored.sa_handler = SIG_IGN;
  handled.sa_handler = test_handler;
  struct sigaction hangup_before {
  }, usr1_before{};
  ASSERT_EQ(sigaction(SIGHUP, &ignored, &hangup_before), 0);
  ASSERT_EQ(sigaction(SIGUSR1, &handled, &usr1_before), 0);
  const InterruptState before = interrupt_state();
  const testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path path = folder.path() / "T.txt";
  const std::string text = "an earlier line\n";

  for (std::size_t turn = 0; turn < GetParam().kept.size(); ++turn) {
    const bool keep = GetParam().kept[turn];
    SCOPED_TRACE(::testing::Message()
                 << "guard " << turn + 1 << (keep ? ", kept" : ", taken back"));
    testing::write_file(path, text);
    {
      TextFile file;
      ASSERT_EQ(file.open(path.c_str(), -1), TextFileStatus::Opened);
      const InterruptState guarded = interrupt_state();
      EXPECT_NE(guarded.actions[0], SIG_DFL) << "SIGTERM does not take the report back";
      EXPECT_EQ(guarded.actions[1], SIG_IGN) << "an ignored SIGHUP is handled";
      file.write({reinterpret_cast<const unsigned char*>("a report\n"), 9});
      if (keep) {
        EXPECT_TRUE(file.close());
      } else {
        EXPECT_TRUE(file.take_back());
      }
    }
    const InterruptState after = interrupt_state();
    EXPECT_EQ(after.actions, before.actions);
    for (const int signal : kWatched) {
      EXPECT_EQ(sigismember(&after.mask, signal), sigismember(&before.mask, signal)) << signal;
    }
    EXPECT_EQ(testing::read_file(path), text + (keep ? "a report\n" : ""));
  }
  sigaction(SIGHUP, &hangup_before, nullptr);
  sigaction(SIGUSR1, &usr1_before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendGuardTest,
    ::testing::Values(Finishes{"a report kept", {true}}, Finishes{"a report taken back", {false}},
                      Finishes{"kept, taken back, then kept again", {true, false, true}}),
    testing::ByName());

}  // namespace
}  // namespace paklist
