#include "run.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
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
bool write_to_console(std::FILE* stream, std::string_view line) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  std::string with_crlf;
  for (char c : line) {
    if (c == '\n') with_crlf += '\r';
    with_crlf += c;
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

// Windows starts a program with its standard streams, and has no SIGPIPE.
bool prepare_process() { return true; }

#else

bool write_to_console(std::FILE* /*stream*/, std::string_view /*line*/) { return false; }

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file opened later takes its place: a console line would land in it. Then
// lets a write to a pipe whose reader has gone fail instead of ending the
// process, so that a console that has gone costs no report, and a text file
// that is such a pipe is reported. Returns false if a descriptor stays
// closed, as nothing may be opened then.
bool prepare_process() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is taken, which is this one.
      if (::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor) return false;
    }
  }
  (void)std::signal(SIGPIPE, SIG_IGN);
  return true;
}

#endif

// Writes a console line in one piece and at once, so that it reaches the
// console whole and before what follows, even where the report goes to the
// same place. Console writes are not checked: a console that has gone must
// not cost the report, and whether the line arrived changes nothing.
void write_console_line(std::FILE* console, std::initializer_list<std::string_view> parts) {
  std::string line;
  for (std::string_view part : parts) line.append(part);
  if (write_to_console(console, line)) return;
  (void)std::fwrite(line.data(), 1, line.size(), console);
  (void)std::fflush(console);
}

// Every failure is reported this way: one line on standard error and exit
// status 1. Without the memory to join the line, its parts go one by one.
int fail(std::initializer_list<std::string_view> parts) noexcept {
  try {
    write_console_line(stderr, parts);
  } catch (const std::bad_alloc&) {
    for (std::string_view part : parts) (void)std::fwrite(part.data(), 1, part.size(), stderr);
    (void)std::fflush(stderr);
  }
  return 1;
}

// The run, which run() guards against running out of memory.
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
  }
  // Left unset: only blocks that have been read are looked at, and a small
  // reply file then touches no more of it than it fills.
  const auto batch = std::make_unique_for_overwrite<QwkBlock[]>(kBlocksPerRead);
  TextFile text(nullptr);
  ReportWriter writer(text);
  text = TextFile::open(text_name, reply.descriptor());
  if (!text.is_open()) return fail({"Error: Could not open output file ", text_name, "\n"});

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
  if (!reply.failed() && walker.blocks_read() > 0) writer.write_closing_rule();
  writer.flush();
  return reply.failed() ? WalkEnd::ReadError : WalkEnd::EndOfFile;
}

int run(int argc, const char* const argv[]) {
  if (!prepare_process()) return fail({"Error: Could not open /dev/null\n"});
  try {
    return convert(argc, argv);
  } catch (const std::bad_alloc&) {
    // What was written stays: the text file ends in an exact first part of
    // the report.
    return fail({"Error: Out of memory\n"});
  }
}

}  // namespace paklist
