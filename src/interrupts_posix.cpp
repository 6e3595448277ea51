// The interrupts on POSIX hosts, and the calls that take a report back:
// interrupts are signals, held by blocking them, and a report is taken back
// by calls that are async-signal-safe.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>

#include "host.h"

namespace paklist {
namespace {

constexpr std::array<int, 8> kInterrupts = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                            SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// The main flow's alone: no handler reads it.
struct Interrupts {
  unsigned hold_depth = 0;
  sigset_t mask_before_hold{};
  std::array<struct sigaction, kInterrupts.size()> earlier{};
  std::array<bool, kInterrupts.size()> handled{};  // not ignored from the start
};
Interrupts interrupts;

sigset_t interrupt_set() {
  sigset_t set;
  (void)sigemptyset(&set);
  for (const int signal : kInterrupts) (void)sigaddset(&set, signal);
  return set;
}

// Runs with every interrupt blocked, so no second one comes in between. The
// signal is then raised again with its default action, and ends the process
// as soon as it is unblocked.
extern "C" void on_interrupt(int signal) {
  take_back_and_say();
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  (void)sigemptyset(&by_default.sa_mask);
  (void)sigaction(signal, &by_default, nullptr);
  (void)raise(signal);
  sigset_t just_this;
  (void)sigemptyset(&just_this);
  (void)sigaddset(&just_this, signal);
  (void)sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
}

}  // namespace

InterruptHold::InterruptHold() {
  if (interrupts.hold_depth++ > 0) return;
  const sigset_t set = interrupt_set();
  (void)sigprocmask(SIG_BLOCK, &set, &interrupts.mask_before_hold);
}

InterruptHold::~InterruptHold() {
  if (--interrupts.hold_depth > 0) return;
  (void)sigprocmask(SIG_SETMASK, &interrupts.mask_before_hold, nullptr);
}

// No console handler: until a report is begun, a signal's own action ends
// the process, as nothing has been appended.
void set_console_handler() {}

namespace guard_host {

File file_of(int descriptor) { return descriptor; }

// file_status(), write_some() and flush_to_disk() of host_posix.cpp make
// only async-signal-safe calls (fstat, write, fdatasync or fsync), and so
// serve an interrupt's handler too.
std::optional<std::uint64_t> size_of(File file) {
  const std::optional<FileStatus> status = file_status(static_cast<int>(file));
  if (!status || status->kind != FileKind::Regular) return std::nullopt;
  return status->size;
}

bool cut(File file, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  while (::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool append(File file, unsigned char byte) {
  return write_some(static_cast<int>(file), std::span(&byte, 1)).has_value();
}

bool flush(File file) { return flush_to_disk(static_cast<int>(file)); }

void write_error(std::string_view text) {
  std::span bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  while (!bytes.empty()) {
    const std::optional<std::size_t> wrote = write_some(STDERR_FILENO, bytes);
    if (!wrote) return;
    bytes = bytes.subspan(*wrote);
  }
}

void handle_interrupts() {
  struct sigaction taking_back {};
  taking_back.sa_handler = on_interrupt;
  taking_back.sa_mask = interrupt_set();
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    interrupts.handled[i] = sigaction(kInterrupts[i], &taking_back, &interrupts.earlier[i]) == 0;
    // One the process was started with ignored stays ignored, as nohup wants;
    // one that came meanwhile waits, and is dropped.
    if (interrupts.handled[i] && interrupts.earlier[i].sa_handler == SIG_IGN) {
      (void)sigaction(kInterrupts[i], &interrupts.earlier[i], nullptr);
      interrupts.handled[i] = false;
    }
  }
}

void restore_interrupts() {
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (interrupts.handled[i]) (void)sigaction(kInterrupts[i], &interrupts.earlier[i], nullptr);
    interrupts.handled[i] = false;
  }
}

// One that the process was started with blocked waits for nobody: it never
// ends the process.
bool interrupt_waiting() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (interrupts.handled[i] && sigismember(&pending, kInterrupts[i]) == 1 &&
        sigismember(&interrupts.mask_before_hold, kInterrupts[i]) == 0) {
      return true;
    }
  }
  return false;
}

void end_by_interrupt() {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  (void)sigemptyset(&by_default.sa_mask);
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (interrupts.handled[i]) (void)sigaction(kInterrupts[i], &by_default, nullptr);
  }
  // The waiting interrupt is acted on before this returns.
  (void)sigprocmask(SIG_SETMASK, &interrupts.mask_before_hold, nullptr);
  std::_Exit(1);
}

// Never given back: the process ends with the interrupts blocked, which
// drops those that wait.
void hold_until_exit() { ++interrupts.hold_depth; }

}  // namespace guard_host
}  // namespace paklist
