// Where the main flow's changes to the text file and an interrupt that comes
// on a thread of its own (a Windows console event) meet, so that the
// interrupt never sees a change half done and the main flow never goes on
// once the interrupt has taken over.
//
// The main flow passes the gate around each change (enter() and leave()),
// and says what the run has come to: guarding a report (guarding()), or done
// with a report that it keeps (keep_until_exit()). The interrupt's thread
// asks the gate what to do (on_interrupt()), which waits while the main flow
// is inside. Lock-free, and it calls nothing but the atomics and a yield of
// the processor: the interrupt's thread may take no lock of the C runtime's.

#ifndef PAKLIST_INTERRUPT_GATE_H
#define PAKLIST_INTERRUPT_GATE_H

#include <atomic>

namespace paklist {

class InterruptGate {
 public:
  enum class Verdict {
    // The report is kept, and the run ends as it would have; or an earlier
    // interrupt has taken over, and ends the process.
    Ignore,
    EndNow,           // nothing is guarded: end the process at once
    TakeBackThenEnd,  // take the report back, then end the process
  };

  // The main flow, around a change to the text file or to what is guarded.
  // enter() returns false, having entered nothing, once an interrupt has
  // taken over: the main flow must then change nothing more, and wait for
  // the process to end. Not nested: the caller counts its own depth.
  bool enter();
  void leave();

  // Whether a report is guarded; called by the main flow inside the gate.
  void guarding(bool guarded);

  // The report is kept: from now on interrupts are ignored, and the run ends
  // as it would have. Called by the main flow inside the gate; never undone.
  void keep_until_exit();

  // Whether an interrupt has come and waits at the gate, or has taken over.
  bool interrupt_waiting() const;

  // The interrupt's thread: waits while the main flow is inside, and then
  // says what to do. Unless the verdict is Ignore the interrupt has taken
  // over, and the main flow is kept out for good.
  Verdict on_interrupt();

 private:
  // One word, so that the interrupt's thread sees the main flow inside,
  // the report kept, and takes over, in one step.
  static constexpr unsigned kInside = 1, kKept = 2, kTakenOver = 4;
  std::atomic<unsigned> state_{0};
  std::atomic<bool> guarded_{false};
  std::atomic<bool> waiting_{false};
};

}  // namespace paklist

#endif  // PAKLIST_INTERRUPT_GATE_H
