// Microbenchmarks of rendering a message text block, of the kinds of blocks
// reply files hold, and of the report writer's two hot calls, writing to a
// text file that discards them, line ends stored as the text file keeps them:
// one text block at a time, and 16 MiB of NUL-padded lines in one call.
// Build with PAKLIST_DOS_TEXT (the preset bench-dos-text) to time DOS text
// mode; each result is labelled with the mode.

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "block_walker.h"
#include "report_writer.h"
#include "text_block_renderer.h"
#include "text_file.h"

namespace {

using paklist::QwkBlock;

QwkBlock block_from(const std::string& bytes, char fill = ' ') {
  QwkBlock block;
  block.fill(static_cast<unsigned char>(fill));
  bytes.copy(reinterpret_cast<char*>(block.data()), block.size());
  return block;
}

// Two lines of prose and the start of a third, as most text blocks hold.
const QwkBlock kProse = block_from(
    "I still use the same reader I set up in 1994. It packs my\xE3"
    "replies into a file, and I upload that the next time I call.\xE3"
    "Threading is simple");

QwkBlock prose_with_nul() {
  QwkBlock block = kProse;
  block[100] = 0;
  return block;
}

// Lines padded with NUL bytes to 80 before their line marks.
QwkBlock nul_padded() {
  std::string line1 = "Could you reset my ratio? The upload timed out.";
  line1.resize(80, '\0');
  return block_from(line1 + "\xE3" + "Thanks, Anna", '\0');
}

// 16 MiB of the text blocks of messages of NUL-padded lines, as
// bench/make_reply writes them: lines of 40 to 80 bytes, each padded with NULs
// to 80 before its line mark, so that a quarter block holds no NUL, one run
// or two, as chance has it. The processor learns the branches of one block
// rendered over and over, and even those of 16384 blocks, but not of this
// many: only here do branches that the bytes decide cost what they cost in a
// whole run.
constexpr std::size_t kMessageBlocks = 131072;
std::vector<QwkBlock> nul_padded_messages() {
  std::uint64_t state = 0x9E3779B97F4A7C15u;  // xorshift64, the same every run
  const auto below = [&state](std::size_t limit) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % limit);
  };
  std::string text;
  while (text.size() < kMessageBlocks * sizeof(QwkBlock)) {
    std::string line(40 + below(41), 'x');
    for (char& c : line) c = static_cast<char>('a' + below(26));
    line.resize(80, '\0');
    text += line + "\xE3";
  }
  std::vector<QwkBlock> blocks(kMessageBlocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    text.copy(reinterpret_cast<char*>(blocks[i].data()), sizeof(QwkBlock), i * sizeof(QwkBlock));
  }
  return blocks;
}

QwkBlock alternating_nul() {
  QwkBlock block = kProse;
  for (std::size_t i = 0; i < block.size(); i += 2) block[i] = 0;
  return block;
}

QwkBlock header() {
  QwkBlock block = block_from("");
  std::string("12-20-26").copy(reinterpret_cast<char*>(block.data()) + 8, 8);
  std::string("21:04").copy(reinterpret_cast<char*>(block.data()) + 16, 5);
  std::string("SYSOP").copy(reinterpret_cast<char*>(block.data()) + 21, 5);
  std::string("ANNA LINDQVIST").copy(reinterpret_cast<char*>(block.data()) + 46, 14);
  std::string("Re: Best offline reader?").copy(reinterpret_cast<char*>(block.data()) + 71, 24);
  std::string("     4").copy(reinterpret_cast<char*>(block.data()) + 116, 6);
  block[123] = 17;
  return block;
}

const char* mode() { return paklist::kDosText ? "DOS text" : "LF"; }

void render(benchmark::State& state, const QwkBlock& block) {
  std::array<unsigned char, paklist::kTextBlockRoom> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(paklist::render_text_block<paklist::kOwnLineEnds>(block, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
  state.SetLabel(mode());
}

void BM_RenderProse(benchmark::State& state) { render(state, kProse); }
void BM_RenderProseWithANul(benchmark::State& state) { render(state, prose_with_nul()); }
void BM_RenderNulPaddedLines(benchmark::State& state) { render(state, nul_padded()); }
void BM_RenderNulBlock(benchmark::State& state) { render(state, block_from("", '\0')); }
void BM_RenderEveryOtherByteNul(benchmark::State& state) { render(state, alternating_nul()); }
void BM_RenderEveryByteALineMark(benchmark::State& state) { render(state, block_from("", '\xE3')); }

template <typename Write>
void write_to_null(benchmark::State& state, Write write) {
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  paklist::TextFile text(sink);
  paklist::ReportWriter writer(text);
  for (auto _ : state) write(writer);
  writer.flush();
  (void)text.close();
  state.SetLabel(mode());
}

void BM_WriteTextBlock(benchmark::State& state) {
  write_to_null(state, [](paklist::ReportWriter& writer) {
    writer.write_text_blocks(std::span(&kProse, 1));
  });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kProse.size()));
}

void BM_WriteNulPaddedMessages(benchmark::State& state) {
  const std::vector<QwkBlock> blocks = nul_padded_messages();
  write_to_null(state,
                [&blocks](paklist::ReportWriter& writer) { writer.write_text_blocks(blocks); });
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(blocks.size() * sizeof(QwkBlock)));
}

void BM_WriteHeaderSection(benchmark::State& state) {
  const QwkBlock block = header();
  write_to_null(state,
                [&block](paklist::ReportWriter& writer) { writer.write_header_section(block); });
}

BENCHMARK(BM_RenderProse);
BENCHMARK(BM_RenderProseWithANul);
BENCHMARK(BM_RenderNulPaddedLines);
BENCHMARK(BM_RenderNulBlock);
BENCHMARK(BM_RenderEveryOtherByteNul);
BENCHMARK(BM_RenderEveryByteALineMark);
BENCHMARK(BM_WriteTextBlock);
BENCHMARK(BM_WriteNulPaddedMessages);
BENCHMARK(BM_WriteHeaderSection);

}  // namespace

BENCHMARK_MAIN();
