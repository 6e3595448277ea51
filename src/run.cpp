#include "run.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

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

// Every failure that a run reports, each with a line of its own; the last
// is CannotCloseText.
enum class Failure {
  Usage,
  SameNames,
  NoDevNull,
  OutOfMemory,
  CannotOpenReply,
  CannotReadReply,
  ReplyDamaged,
  ReplyNotRegular,
  NoMessageFile,
  ReplyPackedByOtherArchiver,
  CannotCloseReply,
  CannotOpenText,
  TextIsPacket,
  TextPackedByOtherArchiver,
  TextIsProgram,
  TextIsStandardOutput,
  CannotCloseText,
};

// A failure's line: `opening`, then the name of the file it is about and
// `after_name`, then the archiver that packed that file and
// `after_archiver`. A line about no file is all `opening`.
struct FailureLine {
  Failure failure;
  std::string_view opening;
  std::string_view after_name = {};
  std::string_view after_archiver = {};
};

// The line of each failure, in the order of Failure, written here only.
constexpr auto kFailureLines = std::to_array<FailureLine>({
    {Failure::Usage, kUsage},
    {Failure::SameNames, "Error: File names are the same.\n"},
    {Failure::NoDevNull, "Error: Could not open /dev/null\n"},
    {Failure::OutOfMemory, "Error: Out of memory\n"},
    {Failure::CannotOpenReply, "Error: Could not open input file ", "\n"},
    {Failure::CannotReadReply, "Error: Could not read input file ", "\n"},
    {Failure::ReplyDamaged, "Error: Reply packet ", " is damaged\n"},
    {Failure::ReplyNotRegular, "Error: Packed reply packet ", " must be a regular file\n"},
    {Failure::NoMessageFile, "Error: No message file in reply packet ", "\n"},
    {Failure::ReplyPackedByOtherArchiver, "Error: Reply packet ", " is packed with ",
     "; unpack its message file (BBSID.MSG) and give paklist that\n"},
    {Failure::CannotCloseReply, "Error: Could not close input file ", "\n"},
    {Failure::CannotOpenText, "Error: Could not open output file ", "\n"},
    {Failure::TextIsPacket, "Error: Output file ", " is a QWK packet, not a text file\n"},
    {Failure::TextPackedByOtherArchiver, "Error: Output file ", " is packed with ",
     ", not a text file\n"},
    {Failure::TextIsProgram, "Error: Output file ", " is a program, not a text file\n"},
    {Failure::TextIsStandardOutput, "Error: Output file ", " is standard output\n"},
    {Failure::CannotCloseText, "Error: Could not close output file ", "\n"},
});

constexpr bool every_failure_in_order() {
  for (std::size_t i = 0; i < kFailureLines.size(); ++i) {
    if (static_cast<std::size_t>(kFailureLines[i].failure) != i) return false;
  }
  return kFailureLines.size() == static_cast<std::size_t>(Failure::CannotCloseText) + 1;
}
static_assert(every_failure_in_order(), "one line for each failure, in the order of Failure");

constexpr const FailureLine& line_of(Failure failure) {
  return kFailureLines[static_cast<std::size_t>(failure)];
}

// The failure of a reply file that open() did not open, or whose read()
// stopped short (ReplyFile::failure()); nothing for Opened.
std::optional<Failure> failure_of(ReplyStatus status) {
  switch (status) {
    case ReplyStatus::Opened:
      return std::nullopt;
    case ReplyStatus::CannotOpen:
      return Failure::CannotOpenReply;
    case ReplyStatus::CannotRead:
      return Failure::CannotReadReply;
    case ReplyStatus::Damaged:
      return Failure::ReplyDamaged;
    case ReplyStatus::NotRegularFile:
      return Failure::ReplyNotRegular;
    case ReplyStatus::NoMessageFile:
      return Failure::NoMessageFile;
    case ReplyStatus::PackedByOtherArchiver:
      return Failure::ReplyPackedByOtherArchiver;
    case ReplyStatus::OutOfMemory:
      return Failure::OutOfMemory;
  }
  return Failure::CannotOpenReply;
}

// The failure of a text file that open() did not open; nothing for one it
// opened.
std::optional<Failure> failure_of(TextFileStatus status) {
  switch (status) {
    case TextFileStatus::Opened:
      return std::nullopt;
    case TextFileStatus::CannotOpen:
      return Failure::CannotOpenText;
    case TextFileStatus::IsPacket:
      return Failure::TextIsPacket;
    case TextFileStatus::IsOtherArchive:
      return Failure::TextPackedByOtherArchiver;
    case TextFileStatus::IsProgram:
      return Failure::TextIsProgram;
    case TextFileStatus::IsStandardOutput:
      return Failure::TextIsStandardOutput;
    case TextFileStatus::OutOfMemory:
      return Failure::OutOfMemory;
  }
  return Failure::CannotOpenText;
}

// Out of memory, a run ends at once with one line, having taken back its
// report. What a run needs is there before the text file is opened, and
// nothing is allocated after it but a line for a Windows console.
[[noreturn]] void out_of_memory() {
  AppendGuard::end_run_now(line_of(Failure::OutOfMemory).opening);
}

// Every failure is reported this way: its line on standard error, with the
// file's name `name` where it has one, and `archiver` for a file packed by
// another archiver (empty for any other), and exit status 1. Out of memory
// the run ends here, as out_of_memory() ends it.
int fail(Failure failure, std::string_view name = {}, std::string_view archiver = {}) {
  if (failure == Failure::OutOfMemory) out_of_memory();
  const FailureLine& line = line_of(failure);
  write_console_line(stderr, {line.opening, name, line.after_name, archiver, line.after_archiver});
  return 1;
}

// A failure once the text file `text_name` is open: the report taken back,
// and then the failure's line, about the file `name`, and a second one if
// the report could not be taken back. In this order, as standard error may
// go to the text file too: the line comes after what the file held, never
// after a report that it then keeps.
int fail_appending(TextFile& text, std::string_view text_name, Failure failure,
                   std::string_view name) {
  const bool taken_back = text.take_back();
  const int status = fail(failure, name);
  if (!taken_back) AppendGuard::write_not_taken_back_line(text_name);
  return status;
}

// The run, once the process is ready for it.
int convert(int argc, const char* const argv[]) {
  if (argc < 3) return fail(Failure::Usage);
  const char* reply_name = argv[1];
  const char* text_name = argv[2];
  if (std::string_view(reply_name) == text_name) return fail(Failure::SameNames);

  // Nothing is created or appended until the reply file, packed or not, is
  // known to be readable, and what the walk needs is there.
  ReplyFile reply;
  if (const std::optional<Failure> failure = failure_of(reply.open(reply_name))) {
    return fail(*failure, reply_name, reply.archiver());
  }
  // Left unset (new[] of bytes does not zero them): only blocks that have
  // been read are looked at, and a small reply file then touches no more of
  // it than it fills.
  const std::unique_ptr<QwkBlock[]> batch(new QwkBlock[kBlocksPerRead]);
  TextFile text;
  ReportWriter writer(text);
  if (const std::optional<Failure> failure = failure_of(text.open(text_name, reply.descriptor()))) {
    return fail(*failure, text_name, text.archiver());
  }

  // From here every failure takes the report back: the text file gains the
  // whole report or nothing.
  const WalkEnd end = convert_reply(reply, writer, std::span(batch.get(), kBlocksPerRead), stdout,
                                    reply_name, text_name);
  if (end == WalkEnd::ReadError) {
    // A packed packet that fails its check now has changed since it passed.
    const std::optional<Failure> failure = failure_of(reply.failure());
    return fail_appending(text, text_name, failure.value_or(Failure::CannotReadReply), reply_name);
  }
  // The reply file is closed first, while a failure to close it can still
  // take the report back.
  if (!reply.close()) return fail_appending(text, text_name, Failure::CannotCloseReply, reply_name);
  // Held from before the report is kept to the end of the process: a run
  // whose report is kept ends as it says, never by an interrupt, even where
  // the file's last close then fails.
  const InterruptHold hold;
  const bool closed = text.close();
  if (text.report_kept()) AppendGuard::hold_interrupts_until_exit();
  if (!closed) return fail_appending(text, text_name, Failure::CannotCloseText, text_name);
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
  if (!prepare_process()) return fail(Failure::NoDevNull);
  return convert(argc, argv);
}

}  // namespace paklist
