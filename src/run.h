// One run of paklist: check the command line, open both files, convert the
// reply file block by block into the report, close both files.

#ifndef PAKLIST_RUN_H
#define PAKLIST_RUN_H

#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

#include "reply_file.h"
#include "report_writer.h"

namespace paklist {

enum class WalkEnd { EndOfFile, ReadError };

// Blocks are read this many at a time, 256 KiB, as the system reads a file
// fastest in large pieces; the text blocks of a message among them are then
// rendered in one call.
inline constexpr std::size_t kBlocksPerRead = 2048;

// Reads `reply` from its current block to its end, as many blocks at a time
// as `batch` holds (which must hold at least one), and has `writer` render
// each block as a run does: for the first block it also prints the progress
// line naming both files to `console`, as soon as that block has arrived.
// After the last block it writes the closing rule, if any block was read. A
// read error ends the walk at once, without the closing rule, and is returned
// as ReadError. On return everything the writer wrote has been handed to its
// text file.
WalkEnd convert_reply(ReplyFile& reply, ReportWriter& writer, std::span<QwkBlock> batch,
                      std::FILE* console, std::string_view reply_name, std::string_view text_name);

// Runs the whole program on its arguments and returns the exit status: 0 after
// a complete run, 1 after any failure, which is reported on standard error.
int run(int argc, const char* const argv[]);

}  // namespace paklist

#endif  // PAKLIST_RUN_H
