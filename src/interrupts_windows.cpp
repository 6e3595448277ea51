// The interrupts on Windows, and the calls that take a report back:
// interrupts are console events, which come on a thread of their own; an
// InterruptGate lets them in only between the main flow's changes. The
// event's thread then calls Windows alone, never the C runtime, whose locks
// the main thread may hold, and ends the process with TerminateProcess() for
// the same reason.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>

#include "host.h"
#include "interrupt_gate.h"

namespace paklist {
namespace {

InterruptGate gate;
unsigned hold_depth = 0;  // the main flow's alone
bool handler_set = false;

[[noreturn]] void wait_for_the_end() {
  for (;;) Sleep(INFINITE);
}

[[noreturn]] void end_process() {
  (void)TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  wait_for_the_end();
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  switch (gate.on_interrupt()) {
    case InterruptGate::Verdict::Ignore:
      // Windows ends a process whose console closes once this returns: the
      // main thread is let end the run as it would.
      if (event == CTRL_CLOSE_EVENT) wait_for_the_end();
      return TRUE;
    case InterruptGate::Verdict::TakeBackThenEnd:
      take_back_and_say();
      end_process();
    case InterruptGate::Verdict::EndNow:
      end_process();
  }
  return TRUE;
}

HANDLE handle(guard_host::File file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

InterruptHold::InterruptHold() {
  if (hold_depth++ == 0 && !gate.enter()) wait_for_the_end();
}

InterruptHold::~InterruptHold() {
  if (--hold_depth == 0) gate.leave();
}

void set_console_handler() {
  if (!handler_set) handler_set = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

namespace guard_host {

File file_of(int descriptor) { return _get_osfhandle(descriptor); }

std::optional<std::uint64_t> size_of(File file) {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle(file), &size) == 0 || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool cut(File file, std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  return size <= static_cast<std::uint64_t>(MAXLONGLONG) &&
         SetFilePointerEx(handle(file), at, nullptr, FILE_BEGIN) != 0 &&
         SetEndOfFile(handle(file)) != 0;
}

bool append(File file, unsigned char byte) {
  DWORD written = 0;
  return SetFilePointerEx(handle(file), LARGE_INTEGER{}, nullptr, FILE_END) != 0 &&
         WriteFile(handle(file), &byte, 1, &written, nullptr) != 0 && written == 1;
}

bool flush(File file) { return FlushFileBuffers(handle(file)) != 0; }

// In pieces of a line or less, each line feed as CR LF, from buffers of
// its own: the C runtime's conversions and allocations are not to be used
// here. A console is given UTF-16, as console.cpp gives it, where a piece
// converts whole; else, and to a file or a pipe, the bytes as they are.
void write_error(std::string_view text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(error, &mode) != 0;
  const auto write_bytes = [error](std::string_view bytes) {
    while (!bytes.empty()) {
      DWORD written = 0;
      const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (WriteFile(error, bytes.data(), size, &written, nullptr) == 0 || written == 0) {
        return false;
      }
      bytes.remove_prefix(written);
    }
    return true;
  };
  while (!text.empty()) {
    const std::size_t line_feed = text.find('\n');
    const std::string_view line = text.substr(0, line_feed);
    text.remove_prefix(line_feed == std::string_view::npos ? text.size() : line_feed + 1);
    std::array<wchar_t, 4096> wide;
    const int wide_size = console && !line.empty() && line.size() <= wide.size()
                              ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(),
                                                    static_cast<int>(line.size()), wide.data(),
                                                    static_cast<int>(wide.size()))
                              : 0;
    DWORD written = 0;
    const bool line_written = wide_size > 0
                                  ? WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide_size),
                                                  &written, nullptr) != 0
                                  : write_bytes(line);
    if (!line_written) return;
    if (line_feed != std::string_view::npos && !write_bytes("\r\n")) return;
  }
}

void handle_interrupts() {
  set_console_handler();
  gate.guarding(true);
}

// The handler stays: with nothing guarded it ends the process at once, as
// Windows' own would, but from a thread that holds no lock of the runtime's.
void restore_interrupts() { gate.guarding(false); }

bool interrupt_waiting() { return gate.interrupt_waiting(); }

void end_by_interrupt() {
  // The waiting event finds nothing guarded and ends the process.
  gate.guarding(false);
  hold_depth = 0;
  gate.leave();
  wait_for_the_end();
}

void hold_until_exit() { gate.keep_until_exit(); }

}  // namespace guard_host
}  // namespace paklist
