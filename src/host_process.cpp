#include "host_process.h"

#include <fcntl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "block_walker.h"
#include "host_file.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace paklist {
namespace {

// The one state of paklist that is process-wide: an interrupt's handler
// takes no arguments, so what it must reach to take a report back is here,
// and only that. The handler runs on the main thread between any two of its
// instructions on POSIX hosts, and on a thread of its own on Windows: the
// fields it reads are atomics, changed by the main flow under an
// InterruptHold only.
struct AppendGuard {
  std::atomic<int> descriptor{-1};            // of the guarded text file, or -1
  std::atomic<std::uint64_t> locked_size{0};  // once opening has cut a final 0x1A
  std::atomic<std::uint64_t> appended{0};
  std::atomic<bool> mark_cut{false};
  std::atomic<const char*> name{nullptr};
  unsigned hold_depth = 0;  // the main flow's alone
#ifdef _WIN32
  // Held by the main flow around every change to the file, and taken by the
  // console control handler, which never gives it back: the main flow then
  // writes no more before the process ends.
  SRWLOCK file_lock = SRWLOCK_INIT;
  std::atomic<bool> event_waiting{false};  // the handler waits for file_lock
  std::atomic<bool> report_kept{false};
#else
  sigset_t mask_before_hold{};
  bool handlers_set = false;
  std::array<bool, 8> handled{};  // of kInterrupts, not ignored from the start
#endif
};
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "an interrupt's handler may use no lock");

AppendGuard guard;

// Writes `text` to standard error; async-signal-safe.
void write_error(std::string_view text) {
  while (!text.empty()) {
#ifdef _WIN32
    const int wrote = _write(2, text.data(), static_cast<unsigned>(text.size()));
#else
    const ssize_t wrote = ::write(2, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
#endif
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// Has interrupts take back what is guarded, from now on: the host's part of
// guard_appends().
void handle_interrupts();

}  // namespace

void guard_appends(int descriptor, std::uint64_t locked_size, bool mark_cut, const char* name) {
  guard.locked_size.store(locked_size);
  guard.appended.store(0);
  guard.mark_cut.store(mark_cut);
  guard.name.store(name);
  guard.descriptor.store(descriptor);
  handle_interrupts();
}

TakeBack take_back_appends() {
  const int descriptor = guard.descriptor.exchange(-1);
  if (descriptor < 0) return TakeBack::Unguarded;
  const std::uint64_t locked_size = guard.locked_size.load();
  const std::uint64_t appended = guard.appended.load();
  const bool mark_cut = guard.mark_cut.load();
  if (appended == 0 && !mark_cut) return TakeBack::TakenBack;  // nothing was changed
  const std::optional<FileStatus> status = file_status(descriptor);
  // Not as this run left it: whatever else was appended is not ours to cut.
  if (!status || status->kind != FileKind::Regular || status->size != locked_size + appended) {
    return TakeBack::Failed;
  }
  if (appended > 0 && !truncate_file(descriptor, locked_size)) return TakeBack::Failed;
  if (mark_cut && !append_byte(descriptor, kCtrlZ)) return TakeBack::Failed;
  return TakeBack::TakenBack;
}

void say_not_taken_back() {
  const char* name = guard.name.load();
  write_error(kNotTakenBack);
  write_error(name != nullptr ? std::string_view(name) : std::string_view());
  write_error("\n");
}

void count_appended(std::uint64_t bytes) { guard.appended.store(guard.appended.load() + bytes); }

#ifdef _WIN32

namespace {

// Called on a thread of its own. Once the file's lock is taken the main flow
// is not in a write, and writes no more. The process then ends as Windows'
// own handler ends it.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  guard.event_waiting.store(true);
  AcquireSRWLockExclusive(&guard.file_lock);
  // The run kept its whole report first: it goes on, and ends as it would.
  if (guard.report_kept.load()) {
    ReleaseSRWLockExclusive(&guard.file_lock);
    return TRUE;
  }
  if (take_back_appends() == TakeBack::Failed) say_not_taken_back();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

bool write_to_console(std::FILE* stream, std::initializer_list<std::string_view> parts) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  std::string with_crlf;
  for (std::string_view part : parts) {
    for (char c : part) {
      if (c == '\n') with_crlf += '\r';
      with_crlf += c;
    }
  }
  const int size = static_cast<int>(with_crlf.size());
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, with_crlf.data(), size, nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, with_crlf.data(), size, wide.data(), wide_size);
  (void)std::fflush(stream);
  DWORD written = 0;
  (void)WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  return true;
}

// Windows starts a program with its standard streams, and has neither
// SIGPIPE nor SIGXFSZ.
bool prepare_process() { return true; }

InterruptHold::InterruptHold() {
  if (guard.hold_depth++ == 0) AcquireSRWLockExclusive(&guard.file_lock);
}

InterruptHold::~InterruptHold() {
  if (--guard.hold_depth == 0) ReleaseSRWLockExclusive(&guard.file_lock);
}

namespace {
void handle_interrupts() {
  guard.report_kept.store(false);
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}
}  // namespace

bool interrupt_pending() { return guard.event_waiting.load(); }

// A handler that has been called stays in place: it returns at once if the
// report was kept, and else ends the process.
void end_guard(bool kept) {
  guard.descriptor.store(-1);
  guard.report_kept.store(kept);
  if (kept) return;
  (void)SetConsoleCtrlHandler(on_console_event, FALSE);
}

#else

namespace {

constexpr std::array<int, 8> kInterrupts = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                            SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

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
  if (take_back_appends() == TakeBack::Failed) say_not_taken_back();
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

bool write_to_console(std::FILE* /*stream*/, std::initializer_list<std::string_view> /*parts*/) {
  return false;
}

bool prepare_process() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is taken, which is this one.
      if (::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor) return false;
    }
  }
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

InterruptHold::InterruptHold() {
  if (guard.hold_depth++ > 0) return;
  const sigset_t interrupts = interrupt_set();
  (void)sigprocmask(SIG_BLOCK, &interrupts, &guard.mask_before_hold);
}

InterruptHold::~InterruptHold() {
  if (--guard.hold_depth > 0) return;
  (void)sigprocmask(SIG_SETMASK, &guard.mask_before_hold, nullptr);
}

namespace {
void handle_interrupts() {
  if (guard.handlers_set) return;
  guard.handlers_set = true;
  struct sigaction taking_back {};
  taking_back.sa_handler = on_interrupt;
  taking_back.sa_mask = interrupt_set();
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    struct sigaction earlier {};
    guard.handled[i] = sigaction(kInterrupts[i], &taking_back, &earlier) == 0;
    // One the process was started with ignored stays ignored, as nohup wants;
    // one that came meanwhile waits, and is dropped.
    if (guard.handled[i] && earlier.sa_handler == SIG_IGN) {
      (void)sigaction(kInterrupts[i], &earlier, nullptr);
      guard.handled[i] = false;
    }
  }
}
}  // namespace

// One that the process was started with blocked waits for nobody: it never
// ends the process.
bool interrupt_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (guard.handled[i] && sigismember(&pending, kInterrupts[i]) == 1 &&
        sigismember(&guard.mask_before_hold, kInterrupts[i]) == 0) {
      return true;
    }
  }
  return false;
}

// The handlers stay: with nothing guarded, one takes nothing back and ends
// the process as the signal's default action does. A kept report holds
// interrupts until the process ends, which drops those that wait.
void end_guard(bool kept) {
  guard.descriptor.store(-1);
  if (kept) ++guard.hold_depth;
}

#endif

}  // namespace paklist
