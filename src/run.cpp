#include "run.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>

#include "block_walker.h"
#include "host_process.h"
#include "text_file.h"

namespace paklist {
namespace {

constexpr std::string_view kUsage =
    "Program: QWK Reply to Text converter - Version " PAKLIST_VERSION
    "\n  Usage: PAKLIST Repfile Textfile\n";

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

// A failure once the text file is open: its line, and a second one if the
// report could not be taken back.
int fail_appending(const TextFile& text, std::string_view text_name,
                   std::initializer_list<std::string_view> parts) {
  const int status = fail(parts);
  if (text.part_kept()) write_console_line(stderr, {kNotTakenBack, text_name, "\n"});
  return status;
}

// Out of memory, a run ends at once with one line, having taken back its
// report. What a run needs is there before the text file is opened, and
// nothing is allocated after it but a line for a Windows console.
[[noreturn]] void out_of_memory() {
  constexpr std::string_view kLine = "Error: Out of memory\n";
  (void)std::fwrite(kLine.data(), 1, kLine.size(), stderr);
  (void)std::fflush(stderr);
  {
    const InterruptHold hold;
    if (take_back_appends() == TakeBack::Failed) say_not_taken_back();
  }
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
    case ReplyStatus::Damaged:
      return fail({"Error: Reply packet ", reply_name, " is damaged\n"});
    case ReplyStatus::NotRegularFile:
      return fail({"Error: Packed reply packet ", reply_name, " must be a regular file\n"});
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

  // From here every failure takes the report back: the text file gains the
  // whole report or nothing.
  const WalkEnd end = convert_reply(reply, writer, std::span(batch.get(), kBlocksPerRead), stdout,
                                    reply_name, text_name);
  if (end == WalkEnd::ReadError) {
    text.discard();
    // A packed packet that fails its check now has changed since it passed.
    if (reply.failure() == ReplyFailure::Damaged) {
      return fail_appending(text, text_name, {"Error: Reply packet ", reply_name, " is damaged\n"});
    }
    return fail_appending(text, text_name, {"Error: Could not read input file ", reply_name, "\n"});
  }
  // The reply file is closed first, while a failure to close it can still
  // take the report back.
  if (!reply.close()) {
    text.discard();
    return fail_appending(text, text_name,
                          {"Error: Could not close input file ", reply_name, "\n"});
  }
  if (!text.close()) {
    return fail_appending(text, text_name,
                          {"Error: Could not close output file ", text_name, "\n"});
  }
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
