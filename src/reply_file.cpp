#include "reply_file.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "packet_kind.h"
#include "zip_directory.h"
#include "zip_entry_reader.h"
#include "zip_records.h"

namespace paklist {
namespace {

// ASCII letters only: no locale decides what a name means.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

// The name without its folders. ZIP archives made on DOS may part them with
// backslashes, and so may a name given on Windows.
std::string_view without_folder(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name of the message file that the packet `packet_name` holds:
// HOMEBBS.REP holds HOMEBBS.MSG.
std::string message_file_name(std::string_view packet_name) {
  std::string_view base = without_folder(packet_name);
  const std::size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base) + ".MSG";
}

// The packet's message file among the entries of its central directory:
// exactly one named after the packet, else exactly one ending in .MSG. An
// entry that readers name differently is counted apart, so that it is told
// where it decides which one that is.
class MessageFileChoice {
 public:
  explicit MessageFileChoice(std::string_view packet_name)
      : own_name_(message_file_name(packet_name)) {}

  void consider(const ZipEntry& entry) {
    const Kind kind = kind_of(entry.name, entry.regular);
    bool certain = true, maybe_named = false, maybe_other = false;
    for (const ZipName& other : entry.other_names) {
      const Kind other_kind = kind_of(other.name, other.regular);
      certain = certain && other_kind == kind;
      maybe_named = maybe_named || other_kind == Kind::Named;
      maybe_other = maybe_other || other_kind == Kind::Other;
    }
    if (!certain) {
      maybe_named_ += (maybe_named || kind == Kind::Named) ? 1 : 0;
      maybe_others_ += (maybe_other || kind == Kind::Other) ? 1 : 0;
    } else if (kind == Kind::Named) {
      if (named_++ == 0) first_named_ = entry;
    } else if (kind == Kind::Other) {
      if (others_++ == 0) first_other_ = entry;
    }
  }

  // Whether the entries that readers name differently decide which entry
  // is the message file, or whether there is one.
  bool ambiguous() const {
    if (named_ >= 2) return false;  // none, however those are named
    if (maybe_named_ > 0) return true;
    return named_ == 0 && others_ < 2 && maybe_others_ > 0;
  }

  // The message file, or nothing if there is no single clear one.
  const ZipEntry* chosen() const {
    if (named_ > 0) return named_ == 1 ? &first_named_ : nullptr;
    return others_ == 1 ? &first_other_ : nullptr;
  }

 private:
  enum class Kind { Named, Other, Neither };

  // What an entry is to the choice by one of the names it is given.
  Kind kind_of(std::string_view entry_name, bool regular) const {
    if (!regular) return Kind::Neither;
    const std::string_view name = without_folder(entry_name);
    if (equal_ignoring_case(name, own_name_)) return Kind::Named;
    if (name.size() >= 4 && equal_ignoring_case(name.substr(name.size() - 4), ".MSG")) {
      return Kind::Other;
    }
    return Kind::Neither;
  }

  std::string own_name_;
  std::uint64_t named_ = 0, others_ = 0;
  std::uint64_t maybe_named_ = 0, maybe_others_ = 0;  // of the entries named differently
  ZipEntry first_named_, first_other_;
};

// The message file of a packed packet is checked in pieces of this size.
constexpr std::size_t kCheckPiece = std::size_t{1} << 16;

// What a failure of the ZIP reader makes of a packed packet, on opening it
// and on reading it alike.
ReplyStatus status_of(ZipFailure failure) {
  return failure == ZipFailure::ReadFailed ? ReplyStatus::CannotRead : ReplyStatus::Damaged;
}

}  // namespace

ReplyFile::ReplyFile() = default;
ReplyFile::~ReplyFile() { reset(); }

void ReplyFile::reset() {
  member_.reset();
  if (descriptor_ >= 0) (void)close_descriptor(descriptor_);
  descriptor_ = -1;
}

ReplyStatus ReplyFile::open(const char* name) {
  const int descriptor = open_for_reading(name);
  if (descriptor < 0 && errno == ENOMEM) return ReplyStatus::OutOfMemory;
  return open(descriptor, name);
}

ReplyStatus ReplyFile::open(int descriptor, std::string_view name) {
  reset();
  descriptor_ = descriptor;
  lead_blocks_ = lead_next_ = 0;
  ended_ = false;
  archiver_ = {};
  failure_ = ReplyStatus::Opened;
  if (descriptor_ < 0) return ReplyStatus::CannotOpen;
  // POSIX hosts open a folder as a file, but it holds no reply.
  const std::optional<FileStatus> status = file_status(descriptor_);
  if (!status || status->kind == FileKind::Folder) {
    reset();
    return ReplyStatus::CannotOpen;
  }
  // A packet header is enough to know a message file, whose progress line
  // then comes at once, even from a pipe. Any other first block is read
  // with the next ones, which a signature can reach into.
  static_assert(sizeof lead_ == kLeadBlocks * kBlockSize, "the blocks are read as one piece");
  const std::span<unsigned char> lead(reinterpret_cast<unsigned char*>(lead_.data()), sizeof lead_);
  ReadResult got = read_fully(descriptor_, lead.first(kBlockSize));
  std::size_t asked = kBlockSize;
  FileSigns signs = packet_kind(lead.first(got.size));
  if (!got.failed && got.size == kBlockSize && signs.kind != PacketKind::MessageFile) {
    const ReadResult more = read_fully(descriptor_, lead.subspan(kBlockSize));
    asked = lead.size();
    got = {.size = got.size + more.size, .failed = more.failed};
    signs = packet_kind(lead.first(std::min(got.size, kSignatureReach)));
  }
  if (got.failed) {
    reset();
    return ReplyStatus::CannotRead;
  }
  const auto message_file = [&] {
    lead_blocks_ = got.size / kBlockSize;
    ended_ = got.size < asked;
    return ReplyStatus::Opened;
  };
  const auto refuse = [&](ReplyStatus refused) {
    reset();
    return refused;
  };
  // A packet header makes a message file, whatever else its bytes show, at
  // their start or at their end: no packed packet begins with one, and one
  // that a ZIP archive follows (an archive's bytes appended to it) is still
  // the reader's message file. A file under one block holds no message: it
  // is a packet only if it begins as a ZIP archive. Any other first block is
  // refused for a sign of an archive that it shows, and a sign of a ZIP
  // archive at its start makes it one, or a damaged one.
  if (signs.kind == PacketKind::MessageFile) return message_file();
  const bool signs_count = got.size >= kBlockSize;
  const bool begins_as_archive =
      signs.kind == PacketKind::ZipArchive ||
      (signs_count && (signs.kind == PacketKind::ZipPiece || signs.kind == PacketKind::Program));
  const bool other_archive = signs_count && signs.kind == PacketKind::OtherArchive;
  const auto refuse_other = [&] {
    archiver_ = signs.archiver;
    return refuse(ReplyStatus::PackedByOtherArchiver);
  };
  // A pipe cannot be read twice, one pass to check and one to convert: it
  // is a message file unless its first bytes say otherwise, and then it is
  // refused.
  if (status->kind != FileKind::Regular) {
    if (begins_as_archive) return refuse(ReplyStatus::NotRegularFile);
    if (other_archive) return refuse_other();
    return message_file();
  }
  // A file that does not begin as a ZIP archive is still one if its last
  // bytes describe a directory; then it is read as any other. So is one
  // whose signs count, if they hold an end record that reads: of an archive
  // of nothing, after other data.
  ZipDirectory directory;
  const bool directory_opened = directory.open(descriptor_, status->size);
  if (directory.failure() == ZipFailure::ReadFailed) return refuse(ReplyStatus::CannotRead);
  if (begins_as_archive || directory.found() || (signs_count && directory_opened)) {
    const ReplyStatus opened =
        directory_opened ? open_packed(directory, name, status->size) : ReplyStatus::Damaged;
    return opened == ReplyStatus::Opened ? opened : refuse(opened);
  }
  if (!signs_count) return message_file();
  // An end record's signature among its last bytes, where none reads, is the
  // end of a ZIP archive that cannot be read. The directory's search has
  // read those bytes already.
  if (holds_end_record_signature(directory.last_bytes())) return refuse(ReplyStatus::Damaged);
  if (other_archive) return refuse_other();
  return message_file();
}

ReplyStatus ReplyFile::open_packed(ZipDirectory& directory, std::string_view name,
                                   std::uint64_t size) {
  MessageFileChoice choice(name);
  for (ZipEntry entry; directory.next(entry);) choice.consider(entry);
  if (directory.failed()) return status_of(directory.failure());
  if (choice.ambiguous()) return ReplyStatus::Damaged;
  const ZipEntry* message_file = choice.chosen();
  if (message_file == nullptr) return ReplyStatus::NoMessageFile;

  member_ = std::make_unique<ZipEntryReader>();
  if (!member_->open(descriptor_, size, *message_file)) {
    // Not damaged: a reader that unpacks its method unpacks it.
    if (member_->failure() == ZipFailure::OtherMethod) {
      archiver_ = zip::other_method_name(message_file->method);
      return ReplyStatus::PackedByOtherArchiver;
    }
    return status_of(member_->failure());
  }
  // Read to the end: the reader checks the size and CRC-32 as it hands out
  // the last byte (at once, for a member of none), and then hands out no more.
  std::vector<unsigned char> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(kCheckPiece, message_file->unpacked_size)));
  while (member_->read(piece) != 0) {
  }
  if (member_->failed()) return status_of(member_->failure());
  member_->rewind();
  return ReplyStatus::Opened;
}

std::size_t ReplyFile::read(std::span<QwkBlock> blocks) {
  if (descriptor_ < 0 || failed()) return 0;
  std::size_t count = 0;
  for (; count < blocks.size() && lead_next_ < lead_blocks_; ++count) {
    blocks[count] = lead_[lead_next_++];
  }
  if (ended_ || count == blocks.size()) return count;
  const std::span<QwkBlock> rest = blocks.subspan(count);
  static_assert(sizeof(QwkBlock) == kBlockSize, "blocks are read straight into an array");
  const std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(rest.data()),
                                       rest.size_bytes());
  // A short piece at the end is dropped.
  std::size_t arrived = 0;
  if (member_) {
    arrived = member_->read(bytes) / kBlockSize;
    if (member_->failed()) failure_ = status_of(member_->failure());
  } else {
    const ReadResult got = read_fully(descriptor_, bytes);
    arrived = got.size / kBlockSize;
    if (got.failed) failure_ = ReplyStatus::CannotRead;
  }
  if (arrived < rest.size()) ended_ = true;
  return count + arrived;
}

bool ReplyFile::close() {
  member_.reset();
  if (descriptor_ < 0) return false;
  return close_descriptor(std::exchange(descriptor_, -1));
}

}  // namespace paklist
