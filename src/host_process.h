// What paklist asks the host of its process: standard descriptors that are
// open, console lines that a Windows console shows as they are, and a report
// that an interrupt takes back.
//
// The interrupts are SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX hosts, and
// SIGXCPU (a limit of CPU time), SIGALRM, SIGUSR1 and SIGUSR2, which end a
// process too; on Windows Ctrl-C, Ctrl-Break and the console window closing. Until
// guard_appends() they keep the actions the process started with. From then
// until end_guard(), one that arrives takes back what the run appended to its
// text file (see take_back_appends()) and then ends the process as it would
// have ended it unguarded: by the same signal, or on Windows with the status
// Windows gives an interrupted console program. A signal that the process
// started with ignored stays ignored.

#ifndef PAKLIST_HOST_PROCESS_H
#define PAKLIST_HOST_PROCESS_H

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace paklist {

// Readies the process for a run: a standard descriptor that is closed is
// opened on /dev/null, so that no file opened later takes its place and
// receives console lines; a write to a pipe whose reader has gone, or past
// the limit of a file's size, fails instead of ending the process. Returns
// false if a descriptor stays closed, as nothing may be opened then.
bool prepare_process();

// Writes `parts` as one line to `stream` if it is a Windows console, as
// UTF-16, so that a name in any script shows as it is; the parts are taken as
// UTF-8, the program's code page. Returns false, having written nothing, if
// `stream` is no console or the host is not Windows.
bool write_to_console(std::FILE* stream, std::initializer_list<std::string_view> parts);

// While an InterruptHold lives, interrupts wait; one that arrived meanwhile
// is acted on when the last hold ends. The main flow holds them while it
// changes the text file or what the guard knows of it, so that an interrupt
// never sees either half done. Holds nest, on the main thread only.
class InterruptHold {
 public:
  InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold();
};

// Starts guarding the regular text file open as `descriptor`, locked and
// `locked_size` bytes long once opened; `mark_cut` says that opening cut a
// final 0x1A off it, which taking back writes again. `name` is what the user
// called it, for the line that says it could not be taken back; it must stay
// valid until end_guard(). Call it under an InterruptHold, and only once
// until end_guard().
void guard_appends(int descriptor, std::uint64_t locked_size, bool mark_cut, const char* name);

// Adds `bytes` to what the guarded file has been given since it was locked.
// Call it under an InterruptHold, with the write that gave them.
void count_appended(std::uint64_t bytes);

enum class TakeBack {
  Unguarded,  // no file was guarded
  TakenBack,  // the file is as it was when locked, byte for byte
  Failed,     // it may still hold part of what was appended
};

// Takes back what the guarded file was given: only if its length is still
// exactly its length at locking plus every byte counted, it is cut back to
// that length and, if opening cut a final 0x1A, the 0x1A is written again.
// The guard then ends. Async-signal-safe.
//
// Another program that appends without the lock thus keeps its bytes, but
// for one that appends between the check of the length and the cut: no host
// can cut a file only if its length is still what it was.
TakeBack take_back_appends();

// The line that says a text file could not be taken back begins so, and goes
// on with the file's name.
inline constexpr std::string_view kNotTakenBack =
    "Error: Could not take back the report appended to ";

// Says on standard error that the guarded file could not be taken back, in
// the line of kNotTakenBack. Async-signal-safe; nothing is allocated.
void say_not_taken_back();

// Whether an interrupt has arrived that waits for the InterruptHold to end,
// to end the process. Call it under an InterruptHold.
bool interrupt_pending();

// Ends the guard. If the report is `kept`, interrupts are held from now on
// until the process ends, and dropped, one that waits included: the run has
// done its work, and ended by an interrupt it would say that it took the
// report back. Otherwise an interrupt ends the process as it would have
// unguarded. Call it under an InterruptHold.
void end_guard(bool kept);

}  // namespace paklist

#endif  // PAKLIST_HOST_PROCESS_H
