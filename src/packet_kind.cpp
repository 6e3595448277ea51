/*
 * Classifies a file from its leading bytes: ZIP signatures are tried first, at any length, then
 * the layout of a whole header block.
 */
#include "packet_kind.h"

#include <algorithm>
#include <string_view>

#include "block_walker.h"
#include "zip_archive.h"

namespace paklist {
namespace {

constexpr std::size_t kMaxBbsId = 8;

bool begins_with(std::span<const unsigned char> bytes, std::string_view signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

}  // namespace

PacketKind packet_kind(std::span<const unsigned char> first_bytes) {
  if (begins_with(first_bytes, zip_signature::kLocalHeader) ||
      begins_with(first_bytes, zip_signature::kEndRecord)) {
    return PacketKind::ZipArchive;
  }
  // An archive holding nothing can be as short as 22 bytes, so this length test must follow the
  // signature tests.
  if (first_bytes.size() < kBlockSize) return PacketKind::Neither;
  const std::span<const unsigned char> header = first_bytes.first(kBlockSize);
  const auto id_end = std::find_if(header.begin(), header.end(),
                                   [](unsigned char byte) { return byte <= ' ' || byte >= 0x7F; });
  const auto id_size = static_cast<std::size_t>(id_end - header.begin());
  // With HOMEBBS and 121 blanks, id_size is 7 and this holds; HOME BBS stops at 4 and fails on the
  // B after the blank.
  const bool padded = std::all_of(id_end, header.end(),
                                  [](unsigned char byte) { return byte == ' ' || byte == 0; });
  return id_size >= 1 && id_size <= kMaxBbsId && padded ? PacketKind::MessageFile
                                                        : PacketKind::Neither;
}

}  // namespace paklist
