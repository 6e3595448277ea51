#include "interrupt_gate.h"

#include <thread>

namespace paklist {

bool InterruptGate::enter() {
  unsigned state = state_.load();
  do {
    if ((state & kTakenOver) != 0) return false;
  } while (!state_.compare_exchange_weak(state, state | kInside));
  return true;
}

void InterruptGate::leave() { state_.fetch_and(~kInside); }

void InterruptGate::guarding(bool guarded) { guarded_.store(guarded); }

void InterruptGate::keep_until_exit() { state_.fetch_or(kKept); }

bool InterruptGate::interrupt_waiting() const { return waiting_.load(); }

InterruptGate::Verdict InterruptGate::on_interrupt() {
  waiting_.store(true);
  unsigned state = state_.load();
  for (;;) {
    // A kept report, or an earlier interrupt that has taken over, is the
    // main flow's or that interrupt's to end.
    if ((state & (kKept | kTakenOver)) != 0) return Verdict::Ignore;
    if ((state & kInside) != 0) {
      // A change of the main flow is a write or a flush: it is waited for.
      std::this_thread::yield();
      state = state_.load();
      continue;
    }
    // Taken over only from a state seen whole: the main flow outside, the
    // report not kept. What is guarded changes only inside, so it is read
    // once the main flow is kept out.
    if (state_.compare_exchange_weak(state, state | kTakenOver)) {
      return guarded_.load() ? Verdict::TakeBackThenEnd : Verdict::EndNow;
    }
  }
}

}  // namespace paklist
