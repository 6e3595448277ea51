// What the portable part of host_file and each host share: the loop that
// fills a read, the answer of a read at a place, and the open that each host
// makes its own way. Only host_file*.cpp include this.

#ifndef PAKLIST_HOST_FILE_HOST_H
#define PAKLIST_HOST_FILE_HOST_H

#include <cerrno>
#include <cstddef>
#include <span>

#include "host_file.h"

namespace paklist::file_host {

// Reads into `bytes` until they are full, the file ends or a read fails:
// `read_some(rest, done)` reads into `rest`, the part not yet filled, after
// `done` bytes, as read(2) does, returning how many arrived, 0 at the end or
// less on failure. A read that a signal interrupts is made again.
template <typename Read>
ReadResult fill(std::span<unsigned char> bytes, Read read_some) {
  ReadResult result;
  while (result.size < bytes.size()) {
    const auto got = read_some(bytes.subspan(result.size), result.size);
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

// What read_fully_at() answers for a read of `bytes` that brought `result`,
// with the bytes that arrived in `arrived`, if it is given.
inline ReadAt answer_of(const ReadResult& result, std::span<unsigned char> bytes,
                        std::span<unsigned char>* arrived) {
  const ReadAt answer = result.failed                 ? ReadAt::Failed
                        : result.size == bytes.size() ? ReadAt::Read
                                                      : ReadAt::FileEnded;
  if (arrived != nullptr) *arrived = bytes.first(answer == ReadAt::Failed ? 0 : result.size);
  return answer;
}

// How an open of the text file treats a file of that name.
enum class Creation {
  MakeNew,       // it must not be there yet, and is made
  FindExisting,  // it must be there
  MakeOrFind,    // either
};

// Opens `name` for appending, for reading too if `read_too`, as open_for_appending()
// says, and as `creation` says; -1 with errno set if that fails.
int open_text_file(const char* name, bool read_too, Creation creation);

}  // namespace paklist::file_host

#endif  // PAKLIST_HOST_FILE_HOST_H
