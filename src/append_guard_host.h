// What the append guard asks of its host: the interrupts' handlers and holds,
// and the few calls that taking a report back makes. Each call that an
// interrupt's handler makes is async-signal-safe on POSIX hosts, and on
// Windows takes no lock of the C runtime's. Only append_guard*.cpp include
// this.

#ifndef PAKLIST_APPEND_GUARD_HOST_H
#define PAKLIST_APPEND_GUARD_HOST_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace paklist::guard_host {

// A guarded file as the host's own calls take it: a descriptor on POSIX
// hosts, a handle on Windows.
using File = std::intptr_t;
inline constexpr File kNoFile = -1;

// The main flow only.
File file_of(int descriptor);

// The guarded file's length; nothing if it cannot be told.
std::optional<std::uint64_t> size_of(File file);
// Cuts the file to `size` bytes.
bool cut(File file, std::uint64_t size);
// Appends `byte` at the file's end.
bool append(File file, unsigned char byte);
// Has the system put what was written to the file on stable storage.
bool flush(File file);
// Writes `text` to standard error, as much of it as goes.
void write_error(std::string_view text);

// See AppendGuard::answer_interrupts().
void answer_interrupts();
// Has interrupts take back what is guarded, from now on, keeping what the
// process started with ignored or blocked: begin() of the guard.
void handle_interrupts();
// Puts the interrupts' actions back as they were before handle_interrupts().
void restore_interrupts();
// Whether an interrupt waits for the holds to end, to end the process.
bool interrupt_waiting();
// For a run whose report was taken back as an interrupt waited: the
// interrupt ends the process, as it would have unguarded.
[[noreturn]] void end_by_interrupt();
// See AppendGuard::hold_interrupts_until_exit().
void hold_until_exit();

}  // namespace paklist::guard_host

namespace paklist {

// Takes back what is guarded, and says so on standard error if it cannot;
// the guard ends. The one way of doing it, for the main flow and the
// interrupts' handlers alike.
void take_back_and_say();

}  // namespace paklist

#endif  // PAKLIST_APPEND_GUARD_HOST_H
