#include "reply_file.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "host_file.h"
#include "zip_archive.h"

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
// exactly one named after the packet, else exactly one ending in .MSG.
class MessageFileChoice {
 public:
  explicit MessageFileChoice(std::string_view packet_name)
      : own_name_(message_file_name(packet_name)) {}

  void consider(const ZipEntry& entry) {
    if (!entry.regular) return;
    const std::string_view name = without_folder(entry.name);
    if (equal_ignoring_case(name, own_name_)) {
      if (named_++ == 0) first_named_ = entry;
    } else if (name.size() >= 4 && equal_ignoring_case(name.substr(name.size() - 4), ".MSG")) {
      if (others_++ == 0) first_other_ = entry;
    }
  }

  // The message file, or nothing if there is no single clear one.
  const ZipEntry* chosen() const {
    if (named_ > 0) return named_ == 1 ? &first_named_ : nullptr;
    return others_ == 1 ? &first_other_ : nullptr;
  }

 private:
  std::string own_name_;
  std::uint64_t named_ = 0, others_ = 0;
  ZipEntry first_named_, first_other_;
};

// The message file of a packed packet is checked in pieces of this size.
constexpr std::size_t kCheckPiece = std::size_t{1} << 16;

}  // namespace

ReplyFile::ReplyFile() = default;
ReplyFile::~ReplyFile() = default;

ReplyStatus ReplyFile::open(const char* name) {
  std::FILE* stream = std::fopen(name, "rb");
  if (stream == nullptr && errno == ENOMEM) return ReplyStatus::OutOfMemory;
  return open(stream, name);
}

ReplyStatus ReplyFile::open(std::FILE* stream, std::string_view name) {
  member_.reset();
  file_.reset(stream);
  first_block_due_ = ended_ = failed_ = false;
  if (!file_) return ReplyStatus::CannotOpen;
  // POSIX hosts open a folder as a file, but it holds no reply. A stream
  // with no file beneath it (fopen() never gives one) reads as a pipe does.
  const int descriptor = fileno(file_.get());
  const std::optional<FileStatus> status =
      descriptor >= 0 ? file_status(descriptor) : FileStatus{FileKind::Other, 0};
  if (!status || status->kind == FileKind::Folder) {
    file_.reset();
    return ReplyStatus::CannotOpen;
  }
  // Blocks are read in large batches straight into the caller's memory; a
  // stream buffer would only add a copy and split each read in two.
  (void)std::setvbuf(file_.get(), nullptr, _IONBF, 0);

  const std::size_t got = std::fread(first_block_.data(), 1, first_block_.size(), file_.get());
  if (std::ferror(file_.get()) != 0) {
    file_.reset();
    return ReplyStatus::CannotRead;
  }
  // Anything but a ZIP archive is converted as a message file, even one whose
  // first block holds no BBS ID.
  if (packet_kind(std::span(first_block_).first(got)) != PacketKind::ZipArchive) {
    first_block_due_ = got == kBlockSize;
    ended_ = !first_block_due_;
    return ReplyStatus::Opened;
  }
  // A pipe cannot be read twice: one pass to check, one to convert.
  const ReplyStatus opened =
      status->kind == FileKind::Regular ? open_packed(name, status->size) : ReplyStatus::CannotRead;
  if (opened != ReplyStatus::Opened) {
    member_.reset();
    file_.reset();
  }
  return opened;
}

ReplyStatus ReplyFile::open_packed(std::string_view name, std::uint64_t size) {
  const int descriptor = fileno(file_.get());
  ZipDirectory directory;
  if (!directory.open(descriptor, size)) return ReplyStatus::CannotRead;
  MessageFileChoice choice(name);
  for (ZipEntry entry; directory.next(entry);) choice.consider(entry);
  if (directory.failed()) return ReplyStatus::CannotRead;
  const ZipEntry* message_file = choice.chosen();
  if (message_file == nullptr) return ReplyStatus::NoMessageFile;

  member_ = std::make_unique<ZipEntryReader>();
  if (!member_->open(descriptor, size, *message_file)) return ReplyStatus::CannotRead;
  // Read to the end: the reader checks the size and CRC-32 as it hands out
  // the last byte (at once, for a member of none), and then hands out no more.
  std::vector<unsigned char> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(kCheckPiece, message_file->unpacked_size)));
  while (member_->read(piece) != 0) {
  }
  if (member_->failed()) return ReplyStatus::CannotRead;
  member_->rewind();
  return ReplyStatus::Opened;
}

std::size_t ReplyFile::read(std::span<QwkBlock> blocks) {
  if (!file_ || ended_ || failed_ || blocks.empty()) return 0;
  std::size_t count = 0;
  if (first_block_due_) {
    blocks[0] = first_block_;
    first_block_due_ = false;
    count = 1;
  }
  const std::span<QwkBlock> rest = blocks.subspan(count);
  static_assert(sizeof(QwkBlock) == kBlockSize, "blocks are read straight into an array");
  std::size_t arrived = 0;
  if (member_) {
    const std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(rest.data()),
                                         rest.size_bytes());
    // A short piece at the end is dropped.
    arrived = member_->read(bytes) / kBlockSize;
    failed_ = member_->failed();
  } else if (!rest.empty()) {
    // fread() counts whole blocks only, so a short piece at the end is dropped.
    arrived = std::fread(rest.data(), kBlockSize, rest.size(), file_.get());
    failed_ = std::ferror(file_.get()) != 0;
  }
  if (arrived < rest.size()) ended_ = true;
  return count + arrived;
}

int ReplyFile::descriptor() const { return file_ ? fileno(file_.get()) : -1; }

bool ReplyFile::close() {
  member_.reset();
  return file_ && std::fclose(file_.release()) == 0;
}

}  // namespace paklist
