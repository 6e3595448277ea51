// The guard of a report that a run appends to a regular text file: the file
// gains the whole report or nothing, whether the run fails or an interrupt
// ends it.
//
// The interrupts are SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU (a limit of
// CPU time), SIGALRM, SIGUSR1 and SIGUSR2 on POSIX hosts, and Ctrl-C,
// Ctrl-Break and the console window closing on Windows. From begin() until
// the guard finishes, one that arrives takes back what the run appended
// (see AppendGuard::take_back()) and then ends the process as it would have
// ended it unguarded: by the same signal, or on Windows with the status
// Windows gives an interrupted console program. A signal that the process
// started with ignored stays ignored, and one it started with blocked never
// ends it.
//
// The protocol, in the order a run follows it: begin() once the file is
// locked and looked at; cut_final_mark() if opening cuts a final 0x1A;
// count() for every byte the system accepts, with the write that gave it;
// then either keep(), or take_back(). Each of these is called under an
// InterruptHold (host.h). A guard can be begun again once it has finished, and
// finishing puts the actions of the interrupts back as they were.
//
// The guard's state is process-wide: an interrupt's handler takes no
// arguments, so what it must reach to take a report back is kept where it
// can, and only that. So only one AppendGuard guards at a time. Beside it,
// each host keeps the interrupts' own bookkeeping process-wide (how deep the
// holds are, the actions a guard replaced), as an InterruptHold has no owner
// to keep it in; no other state of paklist is.

#ifndef PAKLIST_APPEND_GUARD_H
#define PAKLIST_APPEND_GUARD_H

#include <cstdint>
#include <string_view>

namespace paklist {

class AppendGuard {
 public:
  AppendGuard() = default;
  AppendGuard(const AppendGuard&) = delete;
  AppendGuard& operator=(const AppendGuard&) = delete;
  // A guard that has not finished takes the report back.
  ~AppendGuard();

  // Begins guarding the regular file open as `descriptor`, locked and found
  // `size` bytes long. `name` is what the user called it, for the line that
  // says it could not be taken back; it must stay valid until the guard
  // finishes. No other guard may be active.
  void begin(int descriptor, std::uint64_t size, const char* name);

  // Whether this guard has begun and not finished.
  bool active() const { return active_; }

  enum class Cut { Cut, Grown, Failed };
  // Cuts the file's last byte, a 0x1A that taking back writes again, if the
  // file is still `size` bytes long: Grown, having cut nothing, if another
  // program has appended to it meanwhile (the 0x1A is no longer its end).
  // Only before any count().
  Cut cut_final_mark();

  // Adds `bytes` that the system accepted to what the file was given.
  void count(std::uint64_t bytes);

  // Where the next byte lands: the file's size once begun and cut, and every
  // byte counted.
  std::uint64_t end_offset() const;

  // Finishes with the report kept. Call it once every check of the report
  // has passed; where an interrupt waits, the report is taken back instead,
  // and the process ends by that interrupt here.
  void keep();

  // Finishes with the report taken back: if the file's length is still
  // exactly its length once begun and cut plus every byte counted, it is cut
  // back to that length, a cut 0x1A written again, and the file put on
  // stable storage. Otherwise, or if that fails, the file is left as it is.
  // Nothing changed is nothing to take back. Returns whether the file is as
  // it was; if not, the line that says so is the caller's to write (an
  // interrupt's handler writes it itself).
  //
  // Another program that appends without the lock thus keeps its bytes, but
  // for one that appends between the check of the length and the cut: no
  // host can cut a file only if its length is still what it was.
  [[nodiscard]] bool take_back();

  // Says on standard error that the report appended to the text file `name`
  // could not be taken back, in the line "Error: Could not take back the
  // report appended to NAME": straight to its descriptor, in calls that an
  // interrupt's handler may make, allocating nothing.
  static void say_not_taken_back(const char* name);

  // Writes the same line as a console line (console.h), as a run writes the
  // line of its failure: for the main flow, after that line.
  static void write_not_taken_back_line(std::string_view name);

  // From now until the process ends, interrupts wait and are then dropped:
  // for a run whose report is kept, which ended by an interrupt would say
  // that it took the report back. Call it under an InterruptHold.
  static void hold_interrupts_until_exit();

  // The one way out of a run that must end at once, such as one out of
  // memory: takes back what a guard holds, writes `line` to standard error,
  // and the line of say_not_taken_back() after it if it could not, and exits
  // with status 1.
  [[noreturn]] static void end_run_now(std::string_view line);

 private:
  bool active_ = false;
};

}  // namespace paklist

#endif  // PAKLIST_APPEND_GUARD_H
