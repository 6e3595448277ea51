#include "run.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>

#include "append_guard.h"
#include "block_walker.h"
#include "console.h"
#include "host.h"
#include "text_file.h"

namespace paklist {
namespace {

constexpr std::string_view kUsage =
    "Program: QWK Reply to Text converter - Version " PAKLIST_VERSION
    "\n  Usage: PAKLIST Repfile Textfile\n";

// Every failure is reported this way: one line on standard error and exit
// status 1.
int fail(std::initializer_list<std::string_view> parts) {
  write_console_line(stderr, parts);
  return 1;
}

// A failure once the text file is open: the report taken back, and then its
// line, and a second one if the report could not be taken back. In this
// order, as standard error may go to the text file too: the line comes after
// what the file held, never after a report that it then keeps.
int fail_appending(TextFile& text, std::string_view text_name,
                   std::initializer_list<std::string_view> parts) {
  const bool taken_back = text.discard();
  const int status = fail(parts);
  if (!taken_back) write_console_line(stderr, {kNotTakenBack, text_name, "\n"});
  return status;
}

// Out of memory, a run ends at once with one line, having taken back its
// report. What a run needs is there before the text file is opened, and
// nothing is allocated after it but a line for a Windows console.
[[noreturn]] void out_of_memory() { AppendGuard::end_run_now("Error: Out of memory\n"); }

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
    case ReplyStatus::PackedByOtherArchiver:
      return fail({"Error: Reply packet ", reply_name, " is packed with ", reply.archiver(),
                   "; unpack its message file (BBSID.MSG) and give paklist that\n"});
    case ReplyStatus::OutOfMemory:
      out_of_memory();
  }
  // Left unset (new[] of bytes does not zero them): only blocks that have
  // been read are looked at, and a small reply file then touches no more of
  // it than it fills.
  const std::unique_ptr<QwkBlock[]> batch(new QwkBlock[kBlocksPerRead]);
  TextFile text;
  ReportWriter writer(text);
  switch (text.open(text_name, reply.descriptor())) {
    case TextFileStatus::Opened:
      break;
    case TextFileStatus::CannotOpen:
      return fail({"Error: Could not open output file ", text_name, "\n"});
    case TextFileStatus::IsPacket:
      return fail({"Error: Output file ", text_name, " is a QWK packet, not a text file\n"});
    case TextFileStatus::IsOtherArchive:
      return fail({"Error: Output file ", text_name, " is packed with ", text.archiver(),
                   ", not a text file\n"});
    case TextFileStatus::IsProgram:
      return fail({"Error: Output file ", text_name, " is a program, not a text file\n"});
    case TextFileStatus::IsStandardOutput:
      return fail({"Error: Output file ", text_name, " is standard output\n"});
    case TextFileStatus::OutOfMemory:
      out_of_memory();
  }

  // From here every failure takes the report back: the text file gains the
  // whole report or nothing.
  const WalkEnd end = convert_reply(reply, writer, std::span(batch.get(), kBlocksPerRead), stdout,
                                    reply_name, text_name);
  if (end == WalkEnd::ReadError) {
    // A packed packet that fails its check now has changed since it passed.
    if (reply.failure() == ReplyFailure::Damaged) {
      return fail_appending(text, text_name, {"Error: Reply packet ", reply_name, " is damaged\n"});
    }
    return fail_appending(text, text_name, {"Error: Could not read input file ", reply_name, "\n"});
  }
  // The reply file is closed first, while a failure to close it can still
  // take the report back.
  if (!reply.close()) {
    return fail_appending(text, text_name,
                          {"Error: Could not close input file ", reply_name, "\n"});
  }
  // Held from before the report is kept to the end of the process: a run
  // whose report is kept ends as it says, never by an interrupt, even where
  // the file's last close then fails.
  const InterruptHold hold;
  const bool closed = text.close();
  if (text.report_kept()) AppendGuard::hold_interrupts_until_exit();
  if (!closed) {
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
  set_console_handler();
  if (!prepare_process()) return fail({"Error: Could not open /dev/null\n"});
  return convert(argc, argv);
}

}  // namespace paklist
