// Microbenchmarks of the report writer's two hot calls: a text block of
// prose and a message header section, written to a stream that discards them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "block_walker.h"
#include "report_writer.h"

namespace {

using paklist::QwkBlock;

QwkBlock block_from(const std::string& bytes) {
  QwkBlock block;
  block.fill(' ');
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

void render(benchmark::State& state, const QwkBlock& block) {
  std::array<unsigned char, paklist::kMaxRenderedTextBlock> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(paklist::render_text_block(block, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

void BM_RenderTextBlock(benchmark::State& state) { render(state, kProse); }
void BM_RenderTextBlockWithNul(benchmark::State& state) { render(state, prose_with_nul()); }

template <typename Write>
void write_to_null(benchmark::State& state, Write write) {
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  paklist::ReportWriter writer(sink);
  for (auto _ : state) write(writer);
  std::fclose(sink);
}

void BM_WriteTextBlock(benchmark::State& state) {
  write_to_null(state, [](paklist::ReportWriter& writer) { writer.write_text_block(kProse); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kProse.size()));
}

void BM_WriteHeaderSection(benchmark::State& state) {
  const QwkBlock block = header();
  write_to_null(state,
                [&block](paklist::ReportWriter& writer) { writer.write_header_section(block); });
}

BENCHMARK(BM_RenderTextBlock);
BENCHMARK(BM_RenderTextBlockWithNul);
BENCHMARK(BM_WriteTextBlock);
BENCHMARK(BM_WriteHeaderSection);

}  // namespace

BENCHMARK_MAIN();
