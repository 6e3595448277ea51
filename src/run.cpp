#include "run.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "block_walker.h"
#include "text_file.h"

namespace paklist {
namespace {

constexpr std::string_view kUsage =
    "Program: QWK Reply to Text converter - Version " PAKLIST_VERSION
    "\n  Usage: PAKLIST Repfile Textfile\n";

#ifdef _WIN32

// A Windows console shows UTF-16 whatever its code page, so a line written
// to one goes as UTF-16, and a name in any script shows as it is; the line
// is taken as UTF-8, the program's code page. Returns false, having written
// nothing, if `stream` is no console: a file or a pipe gets the UTF-8 bytes.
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

#else

bool write_to_console(std::FILE* /*stream*/, std::initializer_list<std::string_view> /*parts*/) {
  return false;
}

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file opened later takes its place: a console line would land in it. Then
// lets a write to a pipe whose reader has gone, or past the limit of a file's
// size, fail instead of ending the process, so that a console that has gone
// costs no report, and a text file that takes no more is reported. Returns
// false if a descriptor stays closed, as nothing may be opened then.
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

#endif

// Writes a console line at once, so that it reaches the console before what
// follows, even where the report goes to the same place, and a line of up to
// a few KiB in one piece; nothing is allocated for it. Console writes are not
// checked: a console that has gone must not cost the report, and whether the
// line arrived changes nothing.
void write_console_line(std::FILE* console, std::initializer_list<std::string_view> parts) {
  if (write_to_console(console, parts)) return;
  std::array<char, 4096> line;
  std::size_t size = 0;
  for (std::string_view part : parts) {
    while (!part.empty()) {
      if (size == line.size()) {
        (void)std::fwrite(line.data(), 1, size, console);
        size = 0;
      }
      const std::size_t piece = std::min(part.size(), line.size() - size);
      std::memcpy(line.data() + size, part.data(), piece);
      size += piece;
      part.remove_prefix(piece);
    }
  }
  (void)std::fwrite(line.data(), 1, size, console);
  (void)std::fflush(console);
}

// Every failure is reported this way: one line on standard error and exit
// status 1.
int fail(std::initializer_list<std::string_view> parts) {
  write_console_line(stderr, parts);
  return 1;
}

// Out of memory, a run ends at once with one line. The text file keeps what
// was written to it, an exact first part of the report; but what a run
// needs is there before the text file is opened, and nothing is allocated
// after it but a line for a Windows console.
[[noreturn]] void out_of_memory() {
  constexpr std::string_view kLine = "Error: Out of memory\n";
  (void)std::fwrite(kLine.data(), 1, kLine.size(), stderr);
  (void)std::fflush(stderr);
  std::_Exit(1);
}

// The run, once the process is ready for it.
int convert(int argc, const char* const argv[]) {
  if (argc < 3) return fail({kUsage});
  const char* reply_name = argv[1];
  const char* text_name = argv[2];
  if (std::string_view(reply_name) == text_name) return fail({"Error: File names are the same.\n"});

  // Nothing is created or appended until the reply file, packed or not, is
  // known to be readable, and what the walk needs is there.
  ReplyFile reply;
  switch (reply.open(reply_name)) {
    case ReplyStatus::Opened:
      break;
    case ReplyStatus::CannotOpen:
      return fail({"Error: Could not open input file ", reply_name, "\n"});
    case ReplyStatus::CannotRead:
      return fail({"Error: Could not read input file ", reply_name, "\n"});
    case ReplyStatus::NoMessageFile:
      return fail({"Error: No message file in reply packet ", reply_name, "\n"});
    case ReplyStatus::OutOfMemory:
      out_of_memory();
  }
  // Left unset: only blocks that have been read are looked at, and a small
  // reply file then touches no more of it than it fills.
  const auto batch = std::make_unique_for_overwrite<QwkBlock[]>(kBlocksPerRead);
  TextFile text;
  ReportWriter writer(text);
  switch (text.open(text_name, reply.descriptor())) {
    case TextFileStatus::Opened:
      break;
    case TextFileStatus::CannotOpen:
      return fail({"Error: Could not open output file ", text_name, "\n"});
    case TextFileStatus::IsPacket:
      return fail({"Error: Output file ", text_name, " is a QWK packet, not a text file\n"});
    case TextFileStatus::OutOfMemory:
      out_of_memory();
  }

  const WalkEnd end = convert_reply(reply, writer, std::span(batch.get(), kBlocksPerRead), stdout,
                                    reply_name, text_name);
  if (end == WalkEnd::ReadError) {
    // What a plain reply file's blocks gave before the error is kept. A
    // packed one was whole when checked, so the error means it changed or
    // cannot be read again: its report, cut short, is taken back.
    if (reply.packed()) (void)text.take_back();
    (void)text.close();
    return fail({"Error: Could not read input file ", reply_name, "\n"});
  }
  if (!text.close()) return fail({"Error: Could not close output file ", text_name, "\n"});
  if (!reply.close()) return fail({"Error: Could not close input file ", reply_name, "\n"});
  return 0;
}

}  // namespace

WalkEnd convert_reply(ReplyFile& reply, ReportWriter& writer, std::span<QwkBlock> batch,
                      std::FILE* console, std::string_view reply_name, std::string_view text_name) {
  BlockWalker walker;
  // The first block on its own, so that the progress line comes at once,
  // even from a pipe that delivers the rest later.
  for (std::size_t count = reply.read(batch.first(1)); count > 0; count = reply.read(batch)) {
    for (std::span<const QwkBlock> rest = batch.first(count); !rest.empty();) {
      const BlockRun run = walker.classify(rest);
      switch (run.kind) {
        case BlockKind::PacketHeaderBlock:
          write_console_line(console,
                             {"Appending QWK reply packet ", reply_name, " to ", text_name, "\n"});
          writer.write_banner(reply_name);
          break;
        case BlockKind::MessageHeaderBlock:
          writer.write_header_section(rest.front());
          break;
        case BlockKind::MessageTextBlock:
          writer.write_text_blocks(rest.first(run.blocks));
          if (run.ends_message) writer.write_message_end();
          break;
      }
      rest = rest.subspan(run.blocks);
    }
  }
  if (!reply.failed() && walker.blocks_classified() > 0) writer.write_closing_rule();
  writer.flush();
  return reply.failed() ? WalkEnd::ReadError : WalkEnd::EndOfFile;
}

int run(int argc, const char* const argv[]) {
  // Allocation then never throws: exceptions need memory too.
  (void)std::set_new_handler(out_of_memory);
  if (!prepare_process()) return fail({"Error: Could not open /dev/null\n"});
  return convert(argc, argv);
}

}  // namespace paklist
