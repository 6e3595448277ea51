#include "interrupt_gate.h"

#include <thread>

namespace paklist {

bool InterruptGate::enter() {
  for (;;) {
    int open = kOpen;
    if (state_.compare_exchange_weak(open, kInside)) return true;
    if (open == kTakenOver) return false;
  }
}

void InterruptGate::leave() { state_.store(kOpen); }

void InterruptGate::guarding(bool guarded) { guarded_.store(guarded); }

void InterruptGate::keep_until_exit() { kept_.store(true); }

bool InterruptGate::interrupt_waiting() const { return waiting_.load(); }

InterruptGate::Verdict InterruptGate::on_interrupt() {
  waiting_.store(true);
  for (;;) {
    // Looked at first on every turn: the main flow may keep the report
    // while this waits.
    if (kept_.load()) return Verdict::Ignore;
    int open = kOpen;
    if (state_.compare_exchange_weak(open, kTakenOver)) {
      return guarded_.load() ? Verdict::TakeBackThenEnd : Verdict::EndNow;
    }
    // An earlier interrupt has taken over, and ends the process.
    if (open == kTakenOver) return Verdict::Ignore;
    // A change of the main flow is a write or a flush: it is waited for.
    std::this_thread::yield();
  }
}

}  // namespace paklist
