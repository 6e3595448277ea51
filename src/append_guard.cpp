#include "append_guard.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console.h"
#include "host.h"
#include "line_ends.h"

namespace paklist {
namespace {

// The line that says a text file could not be taken back begins so, and goes
// on with the file's name.
constexpr std::string_view kNotTakenBack = "Error: Could not take back the report appended to ";

// What an interrupt's handler must reach to take a report back, and only
// that. The handler runs on the main thread between any two of its
// instructions on POSIX hosts, and on a thread of its own on Windows: these
// are atomics, changed by the main flow under an InterruptHold only.
struct Guarded {
  std::atomic<guard_host::File> file{guard_host::kNoFile};
  std::atomic<std::uint64_t> size{0};  // once begun, and a final 0x1A cut
  std::atomic<std::uint64_t> appended{0};
  std::atomic<bool> final_mark_cut{false};
  std::atomic<const char*> name{nullptr};
};
static_assert(std::atomic<guard_host::File>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "an interrupt's handler may use no lock");

Guarded guarded;

enum class TakeBack { Unguarded, TakenBack, Failed };

TakeBack take_back_file() {
  const guard_host::File file = guarded.file.exchange(guard_host::kNoFile);
  if (file == guard_host::kNoFile) return TakeBack::Unguarded;
  const std::uint64_t size = guarded.size.load();
  const std::uint64_t appended = guarded.appended.load();
  const bool final_mark_cut = guarded.final_mark_cut.load();
  if (appended == 0 && !final_mark_cut) return TakeBack::TakenBack;  // nothing was changed
  // Not as this run left it: whatever else was appended is not ours to cut.
  const std::optional<std::uint64_t> now = guard_host::size_of(file);
  if (!now || *now != size + appended) return TakeBack::Failed;
  if (appended > 0 && !guard_host::cut(file, size)) return TakeBack::Failed;
  if (final_mark_cut && !guard_host::append(file, kCtrlZ)) return TakeBack::Failed;
  // On the disk before the process ends: a crash must not show the report.
  if (!guard_host::flush(file)) return TakeBack::Failed;
  return TakeBack::TakenBack;
}

}  // namespace

void take_back_and_say() {
  const char* name = guarded.name.load();
  if (take_back_file() == TakeBack::Failed) AppendGuard::say_not_taken_back(name);
}

AppendGuard::~AppendGuard() {
  if (!active_) return;
  const InterruptHold hold;
  const char* name = guarded.name.load();
  if (!take_back()) say_not_taken_back(name);
}

void AppendGuard::begin(int descriptor, std::uint64_t size, const char* name) {
  assert(!active_ && guarded.file.load() == guard_host::kNoFile && "one guard at a time");
  guarded.size.store(size);
  guarded.appended.store(0);
  guarded.final_mark_cut.store(false);
  guarded.name.store(name);
  guarded.file.store(guard_host::file_of(descriptor));
  guard_host::handle_interrupts();
  active_ = true;
}

AppendGuard::Cut AppendGuard::cut_final_mark() {
  assert(active_ && guarded.appended.load() == 0 && !guarded.final_mark_cut.load());
  const guard_host::File file = guarded.file.load();
  const std::uint64_t size = guarded.size.load();
  // Looked at again right before the cut, as taking back does: bytes that
  // another program appended since are not ours to cut.
  const std::optional<std::uint64_t> now = guard_host::size_of(file);
  if (!now) return Cut::Failed;
  if (*now != size || size == 0) return Cut::Grown;
  if (!guard_host::cut(file, size - 1)) return Cut::Failed;
  guarded.size.store(size - 1);
  guarded.final_mark_cut.store(true);
  return Cut::Cut;
}

void AppendGuard::count(std::uint64_t bytes) {
  assert(active_);
  guarded.appended.store(guarded.appended.load() + bytes);
}

std::uint64_t AppendGuard::end_offset() const {
  return guarded.size.load() + guarded.appended.load();
}

void AppendGuard::keep() {
  assert(active_);
  // A run that an interrupt ends never keeps its report.
  if (guard_host::interrupt_waiting()) {
    take_back_and_say();
    guard_host::end_by_interrupt();
  }
  guarded.file.store(guard_host::kNoFile);
  guard_host::restore_interrupts();
  active_ = false;
}

bool AppendGuard::take_back() {
  assert(active_);
  const bool taken_back = take_back_file() != TakeBack::Failed;
  guard_host::restore_interrupts();
  active_ = false;
  return taken_back;
}

void AppendGuard::say_not_taken_back(const char* name) {
  guard_host::write_error(kNotTakenBack);
  guard_host::write_error(name != nullptr ? std::string_view(name) : std::string_view());
  guard_host::write_error("\n");
}

void AppendGuard::write_not_taken_back_line(std::string_view name) {
  write_console_line(stderr, {kNotTakenBack, name, "\n"});
}

void AppendGuard::hold_interrupts_until_exit() { guard_host::hold_until_exit(); }

// The report is taken back before the line is written, as standard error
// may be the text file too. Interrupts wait until the process ends, and are
// dropped.
void AppendGuard::end_run_now(std::string_view line) {
  const InterruptHold hold;
  const char* name = guarded.name.load();
  const bool taken_back = take_back_file() != TakeBack::Failed;
  guard_host::write_error(line);
  if (!taken_back) say_not_taken_back(name);
  std::_Exit(1);
}

}  // namespace paklist
