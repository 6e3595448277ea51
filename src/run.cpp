#include "run.h"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "block_walker.h"

namespace paklist {
namespace {

// Blocks are read this many at a time, 64 KiB, to save a library call and a
// copy for each; they are still classified and rendered one by one.
constexpr std::size_t kBlocksPerRead = 512;

constexpr std::string_view kUsage =
    "Program: QWK Reply to Text converter - Version " PAKLIST_VERSION
    "\n  Usage: PAKLIST Repfile Textfile\n";

// A stream left open by an early exit is closed unchecked: the run has
// already failed. Streams whose close matters go through close_checked.
struct StreamCloser {
  void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Writes a console message in one piece and at once, so that it reaches the
// console whole and before what follows, even where the report goes to the
// same place. Console writes are not checked: there is nowhere left to report.
void write_message(std::FILE* console, std::initializer_list<std::string_view> parts) {
  std::string message;
  for (std::string_view part : parts) message.append(part);
  (void)std::fwrite(message.data(), 1, message.size(), console);
  (void)std::fflush(console);
}

// Every failure is reported this way: one message on standard error and exit
// status 1.
int fail(std::initializer_list<std::string_view> parts) {
  write_message(stderr, parts);
  return 1;
}

// Opens the text file for appending. Returns null when it cannot be opened,
// and also when it is the reply file under another name (./name, a symbolic
// or a hard link): appending to the file being read would feed the walk its
// own output.
Stream open_text_stream(const char* reply_name, const char* text_name) {
  std::error_code error;
  if (std::filesystem::equivalent(reply_name, text_name, error)) return nullptr;
  return Stream(open_text_file(text_name));
}

// Closes `stream` and returns whether everything written to it arrived: a
// write that failed earlier counts even if the final flush succeeds.
[[nodiscard]] bool close_checked(Stream stream) {
  const bool written = std::ferror(stream.get()) == 0;
  return std::fclose(stream.release()) == 0 && written;
}

}  // namespace

WalkEnd convert_reply(std::FILE* reply, ReportWriter& writer, std::FILE* console,
                      std::string_view reply_name, std::string_view text_name) {
  static_assert(sizeof(QwkBlock) == kBlockSize, "blocks are read straight into an array");
  std::vector<QwkBlock> blocks(kBlocksPerRead);
  BlockWalker walker;
  std::size_t count = blocks.size();
  // fread() counts whole blocks only, so a short last piece is dropped.
  while (count == blocks.size()) {
    count = std::fread(blocks.data(), kBlockSize, blocks.size(), reply);
    for (const QwkBlock& block : std::span(blocks).first(count)) {
      const BlockClassification classified = walker.classify(block);
      switch (classified.kind) {
        case BlockKind::PacketHeaderBlock:
          write_message(console,
                        {"Appending QWK reply packet ", reply_name, " to ", text_name, "\n"});
          writer.write_banner(reply_name);
          break;
        case BlockKind::MessageHeaderBlock:
          writer.write_header_section(block);
          break;
        case BlockKind::MessageTextBlock:
          writer.write_text_block(block);
          if (classified.last_of_message) writer.write_message_end();
          break;
      }
    }
  }
  const bool read_error = std::ferror(reply) != 0;
  if (!read_error && walker.blocks_read() > 0) writer.write_closing_rule();
  writer.flush();
  return read_error ? WalkEnd::ReadError : WalkEnd::EndOfFile;
}

int run(int argc, const char* const argv[]) {
  if (argc < 3) return fail({kUsage});
  const char* reply_name = argv[1];
  const char* text_name = argv[2];
  if (std::string_view(reply_name) == text_name) return fail({"Error: File names are the same.\n"});

  Stream reply(std::fopen(reply_name, "rb"));
  if (!reply) return fail({"Error: Could not open input file ", reply_name, "\n"});
  Stream text = open_text_stream(reply_name, text_name);
  if (!text) return fail({"Error: Could not open output file ", text_name, "\n"});
  // The writer gathers the report in large pieces itself; a stream buffer
  // would only split each piece into two writes.
  (void)std::setvbuf(text.get(), nullptr, _IONBF, 0);

  ReportWriter writer(text.get());
  const WalkEnd end = convert_reply(reply.get(), writer, stdout, reply_name, text_name);
  if (end == WalkEnd::ReadError) {
    // What was appended before the error is kept.
    (void)close_checked(std::move(text));
    return fail({"Error: Could not read input file ", reply_name, "\n"});
  }
  if (!close_checked(std::move(text)))
    return fail({"Error: Could not close output file ", text_name, "\n"});
  if (!close_checked(std::move(reply)))
    return fail({"Error: Could not close input file ", reply_name, "\n"});
  return 0;
}

}  // namespace paklist
