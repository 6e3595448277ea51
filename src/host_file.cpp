#include "host_file.h"

namespace paklist {

bool read_at(int descriptor, std::uint64_t offset, std::span<unsigned char> bytes) {
  const ReadResult result = read_fully_at(descriptor, offset, bytes);
  return !result.failed && result.size == bytes.size();
}

}  // namespace paklist
