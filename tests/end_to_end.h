// The harness of the end-to-end tests, which run the built paklist in a
// temporary folder and check everything it does that a user can see:
// standard output, standard error, the exit status and the bytes of both
// files.
//
// EndToEndTest gives each test a folder of its own (a TemporaryFolder),
// whose "work" folder is where a run starts, and start(), finish() and run()
// to run the program there as a Setting says: its console to files or
// closed, limits of its memory or of a file's size, a signal blocked or
// ignored from its start.
// EndToEndTable is the fixture of a table whose rows run as tests of their
// own, instantiated with ByName(), which names each after its row by the one
// rule of every table (test_support.h). Beside them: the reply files and
// reports that the tests share, the lines the program prints, /proc helpers
// that tell how far a run has got, and helpers for the fault shim, which
// fails calls of a run to the system (LD_PRELOAD, glibc only) and logs every
// call.
//
// The program run is the one built, or the one PAKLIST_TEST_PROGRAM names,
// run by PAKLIST_TEST_RUNNER if that is set: wine, for a Windows build (a
// program whose name ends in .exe), whose console lines end in CR LF.

#ifndef PAKLIST_END_TO_END_H
#define PAKLIST_END_TO_END_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

namespace paklist::end_to_end {

namespace fs = std::filesystem;
using testing::as_string;
using testing::block_of;
using testing::header_section;
using testing::kHeavyRule;
using testing::message_header;
using testing::read_file;
using testing::stored;
using testing::write_file;

// The program under test and what runs it, if anything.
inline std::string program() {
  const char* program = std::getenv("PAKLIST_TEST_PROGRAM");
  return program != nullptr ? program : PAKLIST_EXE;
}
inline std::string runner() {
  const char* runner = std::getenv("PAKLIST_TEST_RUNNER");
  return runner != nullptr ? runner : "";
}
inline bool testing_windows_build() { return program().ends_with(".exe"); }

// A console message as the program under test prints it.
inline std::string console(const std::string& text) {
  if (!testing_windows_build()) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Outcome {
  int status = -1;  // the exit status, or -1 if a signal ended the run
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// How a run's process starts.
enum class Console {
  ToFiles,    // standard output and error go to files, read back afterwards
  AllClosed,  // descriptors 0, 1 and 2 are closed
};
struct Setting {
  Console console = Console::ToFiles;
  std::string tag = {};  // tells the console files of runs at the same time apart
  std::vector<std::string> environment = {};  // NAME=VALUE, added to the test's own
  std::optional<rlim_t> memory = {};          // a limit of its address space, in bytes
  std::optional<rlim_t> file_size = {};       // a limit of the files it writes, in bytes
  int output = -1;         // a descriptor for standard output instead of its file
  int error = -1;          // and for standard error
  int blocked_signal = 0;  // a signal it starts with blocked, and waiting
  int ignored_signal = 0;  // a signal it starts with ignored, as nohup starts it
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty()) << "no folder could be made for the test's files";
    dir_ = folder_.path();
    work_ = dir_ / "work";
    ASSERT_TRUE(fs::create_directory(work_));
  }

  // Starts paklist with `args` in the work folder. Returns its process.
  pid_t start(const std::vector<std::string>& args, const Setting& setting = {}) {
    const fs::path out_path = dir_ / ("stdout" + setting.tag);
    const fs::path err_path = dir_ / ("stderr" + setting.tag);
    std::vector<std::string> words = {program()};
    if (!runner().empty()) words.insert(words.begin(), runner());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = setting.environment;

    const pid_t child = fork();
    if (child == 0) {
      if (chdir(work_.c_str()) != 0) _exit(127);
      for (std::string& variable : environment) putenv(variable.data());
      if (setting.console == Console::AllClosed) {
        for (int descriptor = 0; descriptor <= 2; ++descriptor) close(descriptor);
      } else {
        const int out = setting.output >= 0
                            ? setting.output
                            : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = setting.error >= 0
                            ? setting.error
                            : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
      }
      if (setting.memory) {
        const rlimit limit = {*setting.memory, *setting.memory};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
      }
      if (setting.file_size) {
        const rlimit limit = {*setting.file_size, *setting.file_size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      }
      if (setting.blocked_signal != 0) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, setting.blocked_signal);
        if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0 || raise(setting.blocked_signal) != 0) {
          _exit(127);
        }
      }
      if (setting.ignored_signal != 0 && std::signal(setting.ignored_signal, SIG_IGN) == SIG_ERR) {
        _exit(127);
      }
      // A run that SIGQUIT ends leaves no core behind.
      const rlimit no_core = {0, 0};
      if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(127);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return child;
  }

  // Waits for the run started as `child` and returns what it did.
  Outcome finish(pid_t child, const std::string& tag = "") {
    int wait_status = 0;
    Outcome outcome;
    if (child > 0 && waitpid(child, &wait_status, 0) == child) {
      if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
      if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
    }
    outcome.out = read_file(dir_ / ("stdout" + tag));
    outcome.err = read_file(dir_ / ("stderr" + tag));
    return outcome;
  }

  // Runs paklist with `args` in the work folder.
  Outcome run(const std::vector<std::string>& args, const Setting& setting = {}) {
    return finish(start(args, setting), setting.tag);
  }

  // The test's folder, removed with everything in it when the test ends:
  // the console files of its runs, and the work folder.
  testing::TemporaryFolder folder_;
  fs::path dir_;
  fs::path work_;
};

// The fixture of a table whose rows of type Row are tests of their own,
// each given its row by GetParam().
template <typename Row>
class EndToEndTable : public EndToEndTest, public ::testing::WithParamInterface<Row> {};

using testing::ByName;

inline const fs::path kExamples = PAKLIST_EXAMPLES;
inline const fs::path kPackets = PAKLIST_PACKETS;

inline const std::string kUsage = "Program: QWK Reply to Text converter - Version " PAKLIST_VERSION
                                  "\n  Usage: PAKLIST Repfile Textfile\n";

// What a text file held before a run, in the style of line ends that this
// build gives a new file, so that a report appended to it is stored as one in
// a new file: kept byte for byte, but for the end-of-file mark that ends DOS
// text, which is cut when the file is opened.
inline const std::string kEarlier = kDosText ? "an earlier report\x1A" : "an earlier report\n";
inline const std::string kEarlierOnceOpened = kDosText ? "an earlier report" : kEarlier;

// What a text file of DOS text held before a run, in every build: it ends in
// the end-of-file mark, which a run cuts as it opens the file and must write
// again if it takes its report back, and a report appended to it ends its
// lines with CR LF.
inline const std::string kMarkedEarlier = "an earlier report\x1A";

// A reply file of a packet header and one message with one line of text.
inline std::string small_packet() {
  return as_string(block_of("HOMEBBS")) + as_string(message_header("     2", 7)) +
         as_string(block_of("Hello\xE3"));
}

// The report of small_packet() under the given reply file name, its lines
// ended as `ends`.
inline std::string small_report(const std::string& reply_name, LineEnds ends = kOwnLineEnds) {
  return stored("##### Appending QWK reply packet " + reply_name + " #####\n" + header_section(7) +
                    "Hello\n" + std::string(122, ' ') + "\n" + kHeavyRule + "\n",
                ends);
}

// A reply file of `messages` messages of one line each, numbered by their
// conferences so that no two stretches of the report are alike; and its
// report, its lines ended as `ends`.
inline std::string numbered_packet(unsigned messages) {
  std::string packet = as_string(block_of("HOMEBBS"));
  for (unsigned i = 0; i < messages; ++i) {
    packet += as_string(message_header("     2", i % 65536)) + as_string(block_of("Hello\xE3"));
  }
  return packet;
}
inline std::string numbered_report(const std::string& reply_name, unsigned messages,
                                   LineEnds ends = kOwnLineEnds) {
  std::string report = "##### Appending QWK reply packet " + reply_name + " #####\n";
  for (unsigned i = 0; i < messages; ++i) {
    report += header_section(i % 65536) + "Hello\n" + std::string(122, ' ') + "\n";
  }
  return stored(report + kHeavyRule + "\n", ends);
}

// The report of examples/HOMEBBS.MSG, given under the name `reply_name`.
inline std::string example_report(const std::string& reply_name) {
  const std::string banner = "##### Appending QWK reply packet HOMEBBS.MSG #####\n";
  const std::string report = read_file(kExamples / "HOMEBBS.txt");
  return stored("##### Appending QWK reply packet " + reply_name + " #####\n" +
                report.substr(banner.size()));
}

// The line a run prints as it starts to append.
inline std::string progress(const std::string& reply_name, const std::string& text_name) {
  return "Appending QWK reply packet " + reply_name + " to " + text_name + "\n";
}

// The line that says a report could not be taken back from `text_name`.
inline std::string not_taken_back(const std::string& text_name) {
  return "Error: Could not take back the report appended to " + text_name + "\n";
}

// Polls `condition` every 10 ms for up to 5 s and returns whether it came to
// hold: how a test waits for a run to reach a point that it can see, in the
// run's files or in /proc.
inline bool eventually(const std::function<bool()>& condition) {
  for (int tries = 0; tries < 500; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Whether the process `pid` has a descriptor open on `path` whose flags
// include `flags`.
inline bool has_open(pid_t pid, const fs::path& path, unsigned long flags = 0) {
  const fs::path process = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& link : fs::directory_iterator(process / "fd", error)) {
    if (fs::read_symlink(link.path(), error) != path) continue;
    std::ifstream info(process / "fdinfo" / link.path().filename());
    for (std::string field; info >> field;) {
      unsigned long held = 0;
      if (field == "flags:" && info >> std::oct >> held && (held & flags) == flags) return true;
    }
  }
  return false;
}

// Whether the process `pid` is in the call of the system numbered `call`,
// as it is while it waits there.
inline bool is_in_call(pid_t pid, long call) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  return in >> number && number == std::to_string(call);
}

// Whether the process `pid` is stopped, as SIGSTOP stops it.
inline bool is_stopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The state follows the command's name, in parentheses.
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end, 3, ") T") == 0;
}

// Whether the process `pid` is in a call that opens `name`, exactly as the
// call was given it: as it waits there for the other end of a FIFO, where
// /proc shows no descriptor yet. The call and its arguments are in
// /proc/PID/syscall while it waits, and the name in the process's memory.
inline bool is_opening(pid_t pid, const std::string& name) {
  const std::string process = "/proc/" + std::to_string(pid);
  std::ifstream call(process + "/syscall");
  std::string number, first, second;
  if (!(call >> number >> first >> second)) return false;  // "running" is alone
  std::string address;
  if (number == std::to_string(SYS_openat)) {
    address = second;
#ifdef SYS_open
  } else if (number == std::to_string(SYS_open)) {
    address = first;
#endif
  } else {
    return false;
  }
  const int memory = open((process + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return false;
  std::string held(name.size() + 1, '\1');
  const ssize_t got = pread(memory, held.data(), held.size(),
                            static_cast<off_t>(std::stoull(address, nullptr, 16)));
  close(memory);
  return got == static_cast<ssize_t>(held.size()) && held == name + '\0';
}

// The fault shim, built for Linux hosts: whether it can fail the calls of the
// program under test, and the setting of a run that it fails the calls
// `faults` names ("NAME:N[:ACTION]", parted by commas; "none:0" for none)
// and, if `log` is given, logs each of the run's calls to.
#ifdef PAKLIST_FAULT_SHIM
inline bool can_fail_calls() { return !testing_windows_build(); }
inline const std::string kFaultShim = PAKLIST_FAULT_SHIM;
#else
inline bool can_fail_calls() { return false; }
inline const std::string kFaultShim;
#endif

inline Setting with_fault_shim(const std::string& faults, const fs::path& log = {}) {
  Setting setting{.environment = {"LD_PRELOAD=" + kFaultShim, "PAKLIST_FAULT=" + faults}};
  if (!log.empty()) setting.environment.push_back("PAKLIST_FAULT_LOG=" + log.string());
  return setting;
}

// The calls of a run, in order, as the fault shim logged them to `log`.
inline std::vector<std::string> calls_in(const fs::path& log) {
  std::ifstream in(log);
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// How many calls of `name` come in `calls` up to `end`.
inline int count_of(const std::vector<std::string>& calls, const std::string& name,
                    std::size_t end = std::string::npos) {
  end = std::min(end, calls.size());
  return static_cast<int>(std::count(calls.begin(), calls.begin() + static_cast<long>(end), name));
}

// Where the first call of `name` is in `calls`, or calls.size().
inline std::size_t first_of(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), name) - calls.begin());
}

// The number of the close that closes the text file for good, in a run that
// keeps its report: the first after its flush.
inline int final_close(const std::vector<std::string>& calls) {
  return count_of(calls, "close", first_of(calls, "fdatasync")) + 1;
}

}  // namespace paklist::end_to_end

#endif  // PAKLIST_END_TO_END_H
