// Preloaded into paklist by the end-to-end tests (LD_PRELOAD, glibc only), to
// fail one call to the host as a failing disk, network file system or kernel
// would, without a seam in the program:
//
//   PAKLIST_FAULT=NAME:N[:ERRNO]   the Nth call of NAME fails with ERRNO (EIO
//                                  by default, or ENOLCK, EOPNOTSUPP, EINVAL,
//                                  ENOMEM, EINTR, EACCES); several, parted by
//                                  commas, fail together
//   PAKLIST_FAULT=NAME:N:SIGTERM   the Nth call of NAME raises SIGTERM (or
//                                  SIGINT, SIGHUP, or SIGSTOP, which stops
//                                  the run there until it is continued)
//                                  first, and then goes through, or fails if
//                                  another fault says so
//   PAKLIST_FAULT=write:N:SHORT    the Nth write writes only half its bytes
//   PAKLIST_FAULT=NAME:N:APPEND    after the Nth call of NAME, which takes a
//                                  descriptor, the bytes of PAKLIST_FAULT_BYTES
//                                  are written to it, as another program that
//                                  appends without the lock
//   PAKLIST_FAULT_LOG=PATH         each call's NAME is appended to PATH
//
// NAME is one of fstat, stat, read, pread, flock, fcntl, dup, ftruncate,
// open, close, write, fdatasync, fsync, getrlimit, syncfs and realpath; the
// 64-bit forms count as the same name. fcntl is fcntl's lock calls, and dup
// its calls that duplicate a descriptor; its others go through uncounted.
// Only the program's own calls are seen: the C library's calls inside
// itself, such as those of fwrite() and fclose(), are not.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace {

enum class Action { Fail, Raise, Short, Append };

struct Fault {
  std::string_view name;
  long call = 0;
  Action action = Action::Fail;
  int error = EIO;  // to fail with, or the signal to raise
};
constexpr std::size_t kMostFaults = 4;

// One NAME:N[:ERRNO].
Fault parse_one(std::string_view text) {
  Fault fault;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return fault;
  fault.name = text.substr(0, colon);
  // `text` lies within the setting, so the number ends at the ':' or ','
  // after it, or at the setting's end.
  fault.call = std::strtol(text.data() + colon + 1, nullptr, 10);
  const std::size_t second = text.find(':', colon + 1);
  if (second != std::string_view::npos) {
    const std::string_view error = text.substr(second + 1);
    if (error == "ENOLCK") fault.error = ENOLCK;
    if (error == "EOPNOTSUPP") fault.error = EOPNOTSUPP;
    if (error == "EINVAL") fault.error = EINVAL;
    if (error == "ENOMEM") fault.error = ENOMEM;
    if (error == "EINTR") fault.error = EINTR;
    if (error == "EACCES") fault.error = EACCES;
    constexpr std::pair<std::string_view, int> kSignals[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGSTOP", SIGSTOP}};
    for (const auto& [signal_name, signal] : kSignals) {
      if (error == signal_name) {
        fault.action = Action::Raise;
        fault.error = signal;
      }
    }
    if (error == "SHORT") fault.action = Action::Short;
    if (error == "APPEND") fault.action = Action::Append;
  }
  return fault;
}

struct Faults {
  Fault each[kMostFaults];
  std::size_t count = 0;
};

Faults parse_faults() {
  Faults faults;
  const char* setting = std::getenv("PAKLIST_FAULT");
  if (setting == nullptr) return faults;
  std::string_view text(setting);
  while (!text.empty() && faults.count < kMostFaults) {
    const std::size_t comma = text.find(',');
    faults.each[faults.count++] = parse_one(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return faults;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Counts a call of `name` and logs it; returns what is to become of it: Fail
// with errno set, Short, Append; Raise has been done, and the call then goes
// through as any other.
// Set once the program's own code may run: a runtime that the program is
// linked with (the sanitizers') makes calls of these names as it starts, and
// before it has an environment. Those are neither counted nor failed.
bool started = false;
__attribute__((constructor)) void start() { started = true; }

std::optional<Action> action_for(std::string_view name) {
  if (!started) return std::nullopt;
  static const Faults faults = parse_faults();
  constexpr std::size_t kNames = 16;
  static long calls[kNames] = {};
  static const std::string_view names[kNames] = {
      "fstat", "stat",  "read",  "pread",     "flock", "fcntl",     "dup",    "ftruncate",
      "open",  "close", "write", "fdatasync", "fsync", "getrlimit", "syncfs", "realpath"};
  std::size_t index = 0;
  while (index < kNames && names[index] != name) ++index;
  if (index == kNames) return std::nullopt;
  const long call = ++calls[index];
  if (const char* log = std::getenv("PAKLIST_FAULT_LOG")) {
    // The real calls: the log's own are not counted.
    static const auto open_log = real<int (*)(const char*, int, ...)>("open");
    static const auto write_log = real<ssize_t (*)(int, const void*, size_t)>("write");
    static const auto close_log = real<int (*)(int)>("close");
    const int descriptor = open_log(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor >= 0) {
      (void)write_log(descriptor, name.data(), name.size());
      (void)write_log(descriptor, "\n", 1);
      (void)close_log(descriptor);
    }
  }
  // A signal raised comes first, and the call then goes on as any other
  // fault of it says.
  for (std::size_t i = 0; i < faults.count; ++i) {
    const Fault& fault = faults.each[i];
    if (name == fault.name && call == fault.call && fault.action == Action::Raise) {
      (void)raise(fault.error);
    }
  }
  for (std::size_t i = 0; i < faults.count; ++i) {
    const Fault& fault = faults.each[i];
    if (name != fault.name || call != fault.call) continue;
    switch (fault.action) {
      case Action::Raise:
        break;
      case Action::Fail:
        errno = fault.error;
        return Action::Fail;
      case Action::Short:
      case Action::Append:
        return fault.action;
    }
  }
  return std::nullopt;
}

bool fails(std::string_view name) { return action_for(name) == Action::Fail; }

// fcntl's calls that lock a file, or ask of its locks, count as fcntl, and
// those that duplicate a descriptor as dup; its others are not counted.
bool fails_if_counted(int command) {
  switch (command) {
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
      return fails("fcntl");
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
      return fails("dup");
    default:
      return false;
  }
}

// Appends PAKLIST_FAULT_BYTES to `descriptor`, after its call, if the call's
// action says so.
void append_after(const std::optional<Action>& action, int descriptor) {
  static const auto write_bytes = real<ssize_t (*)(int, const void*, size_t)>("write");
  const char* bytes = std::getenv("PAKLIST_FAULT_BYTES");
  if (action == Action::Append && bytes != nullptr) {
    (void)write_bytes(descriptor, bytes, std::strlen(bytes));
  }
}

}  // namespace

extern "C" {

int fstat(int descriptor, struct stat* status) noexcept {
  static const auto next = real<int (*)(int, struct stat*)>("fstat");
  const std::optional<Action> action = action_for("fstat");
  if (action == Action::Fail) return -1;
  const int result = next(descriptor, status);
  append_after(action, descriptor);
  return result;
}

int fstat64(int descriptor, struct stat64* status) noexcept {
  static const auto next = real<int (*)(int, struct stat64*)>("fstat64");
  const std::optional<Action> action = action_for("fstat");
  if (action == Action::Fail) return -1;
  const int result = next(descriptor, status);
  append_after(action, descriptor);
  return result;
}

int stat(const char* name, struct stat* status) noexcept {
  static const auto next = real<int (*)(const char*, struct stat*)>("stat");
  return fails("stat") ? -1 : next(name, status);
}

int stat64(const char* name, struct stat64* status) noexcept {
  static const auto next = real<int (*)(const char*, struct stat64*)>("stat64");
  return fails("stat") ? -1 : next(name, status);
}

ssize_t read(int descriptor, void* buffer, size_t size) {
  static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
  return fails("read") ? -1 : next(descriptor, buffer, size);
}

ssize_t pread(int descriptor, void* buffer, size_t size, off_t offset) {
  static const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  const std::optional<Action> action = action_for("pread");
  if (action == Action::Fail) return -1;
  const ssize_t result = next(descriptor, buffer, size, offset);
  append_after(action, descriptor);
  return result;
}

ssize_t pread64(int descriptor, void* buffer, size_t size, off64_t offset) {
  static const auto next = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  const std::optional<Action> action = action_for("pread");
  if (action == Action::Fail) return -1;
  const ssize_t result = next(descriptor, buffer, size, offset);
  append_after(action, descriptor);
  return result;
}

int flock(int descriptor, int operation) noexcept {
  static const auto next = real<int (*)(int, int)>("flock");
  return fails("flock") ? -1 : next(descriptor, operation);
}

// Every command of fcntl takes one argument or none: a pointer or an int,
// which are passed alike, is taken and given on.
int fcntl(int descriptor, int command, ...) {
  static const auto next = real<int (*)(int, int, ...)>("fcntl");
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  return fails_if_counted(command) ? -1 : next(descriptor, command, argument);
}

int fcntl64(int descriptor, int command, ...) {
  static const auto next = real<int (*)(int, int, ...)>("fcntl64");
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  return fails_if_counted(command) ? -1 : next(descriptor, command, argument);
}

int ftruncate(int descriptor, off_t size) noexcept {
  static const auto next = real<int (*)(int, off_t)>("ftruncate");
  return fails("ftruncate") ? -1 : next(descriptor, size);
}

int ftruncate64(int descriptor, off64_t size) noexcept {
  static const auto next = real<int (*)(int, off64_t)>("ftruncate64");
  return fails("ftruncate") ? -1 : next(descriptor, size);
}

// Closed all the same, as Linux closes a descriptor whose close fails.
int close(int descriptor) {
  static const auto next = real<int (*)(int)>("close");
  const int result = next(descriptor);
  return fails("close") ? -1 : result;
}

ssize_t write(int descriptor, const void* bytes, size_t size) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  const std::optional<Action> action = action_for("write");
  if (action == Action::Fail) return -1;
  return next(descriptor, bytes, action == Action::Short && size > 1 ? size / 2 : size);
}

int fdatasync(int descriptor) {
  static const auto next = real<int (*)(int)>("fdatasync");
  return fails("fdatasync") ? -1 : next(descriptor);
}

int fsync(int descriptor) {
  static const auto next = real<int (*)(int)>("fsync");
  return fails("fsync") ? -1 : next(descriptor);
}

int syncfs(int descriptor) noexcept {
  static const auto next = real<int (*)(int)>("syncfs");
  return fails("syncfs") ? -1 : next(descriptor);
}

char* realpath(const char* name, char* resolved) noexcept {
  static const auto next = real<char* (*)(const char*, char*)>("realpath");
  return fails("realpath") ? nullptr : next(name, resolved);
}

int getrlimit(__rlimit_resource_t resource, struct rlimit* limit) noexcept {
  static const auto next = real<int (*)(__rlimit_resource_t, struct rlimit*)>("getrlimit");
  return fails("getrlimit") ? -1 : next(resource, limit);
}

// A mode comes only with the flags that create a file.
#define PAKLIST_MODE_OF(flags, mode)                                \
  if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
    va_list rest;                                                   \
    va_start(rest, flags);                                          \
    (mode) = static_cast<mode_t>(va_arg(rest, unsigned));           \
    va_end(rest);                                                   \
  }

int open(const char* name, int flags, ...) {
  static const auto next = real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  PAKLIST_MODE_OF(flags, mode)
  return fails("open") ? -1 : next(name, flags, mode);
}

int open64(const char* name, int flags, ...) {
  static const auto next = real<int (*)(const char*, int, ...)>("open64");
  mode_t mode = 0;
  PAKLIST_MODE_OF(flags, mode)
  return fails("open") ? -1 : next(name, flags, mode);
}

}  // extern "C"
