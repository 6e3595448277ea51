// The calls of host.h that both hosts make the same way, each from one call
// of the host's own (file_host).

#include "host.h"

#include <cerrno>

namespace paklist {
namespace {

// Reads into `bytes` until they are full, the file ends or a read fails:
// `read_some(rest, done)` reads into `rest`, the part not yet filled, after
// `done` bytes, as file_host::read_some() does. A read that a signal
// interrupts is made again.
template <typename Read>
ReadResult fill(std::span<unsigned char> bytes, Read read_some) {
  ReadResult result;
  while (result.size < bytes.size()) {
    const std::ptrdiff_t got = read_some(bytes.subspan(result.size), result.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.failed = true;
      break;
    }
    if (got == 0) break;
    result.size += static_cast<std::size_t>(got);
  }
  return result;
}

}  // namespace

ReadResult read_fully(int descriptor, std::span<unsigned char> bytes) {
  return fill(bytes, [descriptor](std::span<unsigned char> rest, std::size_t /*done*/) {
    return file_host::read_some(descriptor, rest);
  });
}

ReadAtResult read_fully_at(int descriptor, std::uint64_t offset, std::span<unsigned char> bytes) {
  const ReadResult result =
      fill(bytes, [descriptor, offset](std::span<unsigned char> rest, std::size_t done) {
        // No file reaches past the largest offset: it ends there.
        const std::uint64_t at = offset + done;
        return at < offset ? 0 : file_host::read_some_at(descriptor, at, rest);
      });
  if (result.failed) return {.answer = ReadAt::Failed, .arrived = bytes.first(0)};
  return {.answer = result.size == bytes.size() ? ReadAt::Read : ReadAt::FileEnded,
          .arrived = bytes.first(result.size)};
}

AppendingFile open_for_appending(const char* name, bool read_too) {
  using file_host::Creation;
  // Made here, or found: a name that goes between the two opens, or a
  // symbolic link to a file still missing, is tried once more, and then made
  // whatever it is.
  for (int tries = 0; tries < 2; ++tries) {
    const int made = file_host::open_text_file(name, read_too, Creation::MakeNew);
    if (made >= 0 || errno != EEXIST) return {.descriptor = made, .created = made >= 0};
    const int found = file_host::open_text_file(name, read_too, Creation::FindExisting);
    if (found >= 0 || errno != ENOENT) return {.descriptor = found, .created = false};
  }
  const int made = file_host::open_text_file(name, read_too, Creation::MakeOrFind);
  return {.descriptor = made, .created = made >= 0};
}

}  // namespace paklist
