#include "text_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <optional>
#include <utility>

#include "block_walker.h"
#include "host_file.h"
#include "host_process.h"

namespace paklist {
namespace {

// Whether the file `name` may be opened for reading too: a regular file, or
// none yet. Anything else is opened for writing only, so that a FIFO waits
// for its reader. Nothing if it cannot be told.
std::optional<bool> missing_or_regular(const char* name) {
  struct stat status {};
  if (::stat(name, &status) == 0) return S_ISREG(status.st_mode);
  if (errno == ENOENT) return true;
  return std::nullopt;
}

// A descriptor that is closed unless it is handed on, and unlocked first if
// it was locked.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(-1); }
  int get() const { return descriptor_; }
  void reset(int descriptor) {
    if (descriptor_ >= 0) {
      if (locked_) unlock_file(descriptor_);
      (void)close_descriptor(descriptor_);
    }
    descriptor_ = descriptor;
    locked_ = false;
  }
  bool lock() { return locked_ = lock_file(descriptor_); }
  int release() {
    locked_ = false;
    return std::exchange(descriptor_, -1);
  }

 private:
  int descriptor_;
  bool locked_ = false;
};

// Opens `name` as missing_or_regular() said, and tells what it opened. A
// file that was regular and is not any more is opened again, as any other
// file is.
std::optional<FileKind> open_and_identify(Descriptor& descriptor, const char* name, bool read_too) {
  descriptor.reset(open_for_appending(name, read_too));
  if (descriptor.get() < 0) return std::nullopt;
  std::optional<FileStatus> status = file_status(descriptor.get());
  if (status && read_too && status->kind != FileKind::Regular) {
    descriptor.reset(open_for_appending(name, false));
    status = descriptor.get() >= 0 ? file_status(descriptor.get()) : std::nullopt;
  }
  if (!status) return std::nullopt;
  return status->kind;
}

// Whether the file open as `descriptor` is known to be another file than the
// reply file open as `reply_descriptor` (-1 for none).
bool other_than_reply_file(int descriptor, int reply_descriptor) {
  if (reply_descriptor < 0) return true;
  const std::optional<bool> same = same_file(descriptor, reply_descriptor);
  return same && !*same;
}

// A regular text file as it is found once locked.
struct LockedFile {
  std::uint64_t size = 0;
  bool ends_in_mark = false;  // its last byte is 0x1A
};

// Locks the regular file open as `descriptor` and looks at it under the
// lock, as another run may append to it until the lock is ours.
TextFileStatus lock_and_look(Descriptor& descriptor, LockedFile& found) {
  const std::optional<FileStatus> status =
      descriptor.lock() ? file_status(descriptor.get()) : std::nullopt;
  if (!status || status->kind != FileKind::Regular) return TextFileStatus::CannotOpen;
  found.size = status->size;
  // A packet that a slip names as the text file: appending would damage mail
  // not yet sent.
  QwkBlock first_bytes{};
  const auto probe = static_cast<std::size_t>(std::min<std::uint64_t>(found.size, kBlockSize));
  if (!read_at(descriptor.get(), 0, std::span(first_bytes).first(probe))) {
    return TextFileStatus::CannotOpen;
  }
  if (packet_kind(std::span(first_bytes).first(probe)) != PacketKind::Neither) {
    return TextFileStatus::IsPacket;
  }
  if (kDosText && found.size > 0) {
    unsigned char last = 0;
    if (!read_at(descriptor.get(), found.size - 1, std::span(&last, 1))) {
      return TextFileStatus::CannotOpen;
    }
    found.ends_in_mark = last == kCtrlZ;
  }
  return TextFileStatus::Opened;
}

}  // namespace

bool TextFile::close_stream(std::FILE* stream) {
  const int descriptor = fileno(stream);
  if (descriptor >= 0) unlock_file(descriptor);
  return std::fclose(stream) == 0;
}

TextFileStatus TextFile::open(const char* name, int reply_descriptor) {
  assert(!is_open() && "a TextFile is opened once it is closed");
  const std::optional<bool> read_too = missing_or_regular(name);
  if (!read_too) return TextFileStatus::CannotOpen;
  Descriptor descriptor(-1);
  const std::optional<FileKind> kind = open_and_identify(descriptor, name, *read_too);
  if (!kind || *kind == FileKind::Folder ||
      !other_than_reply_file(descriptor.get(), reply_descriptor)) {
    return TextFileStatus::CannotOpen;
  }
  const bool regular = *kind == FileKind::Regular;
  LockedFile found;
  if (regular) {
    const TextFileStatus looked = lock_and_look(descriptor, found);
    if (looked != TextFileStatus::Opened) return looked;
  }

  std::unique_ptr<std::FILE, StreamCloser> stream(append_stream(descriptor.get()));
  if (!stream) return errno == ENOMEM ? TextFileStatus::OutOfMemory : TextFileStatus::CannotOpen;
  (void)descriptor.release();
  // The report's writer hands over large pieces itself; a stream buffer would
  // only split each of them in two.
  (void)std::setvbuf(stream.get(), nullptr, _IONBF, 0);

  if (regular) {
    // The last change that opening makes, and from then on the guard's to
    // undo: no interrupt comes in between. A final 0x1A that taking back
    // could not write again, past a limit of a file's size, stays: nothing
    // can be appended to that file.
    const InterruptHold hold;
    const bool cut_mark = kDosText && found.ends_in_mark && may_grow_to(found.size);
    if (cut_mark) {
      if (!truncate_file(fileno(stream.get()), found.size - 1)) return TextFileStatus::CannotOpen;
      --found.size;
    }
    guard_appends(fileno(stream.get()), found.size, cut_mark, name);
  }
  stream_ = std::move(stream);
  position_ = found.size;
  guarded_ = regular;
  write_failed_ = part_kept_ = false;
  return TextFileStatus::Opened;
}

TextFile::TextFile(std::FILE* stream) : stream_(stream) {}

TextFile::~TextFile() {
  if (is_open()) discard();
}

void TextFile::write(std::span<const unsigned char> bytes) {
  if (!stream_ || write_failed_ || bytes.empty()) return;
  position_ += bytes.size();
  // Only a guarded file holds interrupts: a write to a FIFO may wait long
  // for its reader.
  std::optional<InterruptHold> hold;
  if (guarded_) hold.emplace();
  const std::size_t wrote = std::fwrite(bytes.data(), 1, bytes.size(), stream_.get());
  if (guarded_) count_appended(wrote);
  if (wrote != bytes.size()) write_failed_ = true;
}

bool TextFile::close() { return end(true); }

void TextFile::discard() { (void)end(false); }

bool TextFile::end(bool keep) {
  if (!stream_) return false;
  keep = keep && !write_failed_ && std::ferror(stream_.get()) == 0;
  if (!guarded_) return close_stream(stream_.release()) && keep;
  const InterruptHold hold;
  const int descriptor = fileno(stream_.get());
  if (keep) {
    // A write that fails only as its file is closed, as on a network file
    // system, fails the close of any of the file's descriptors: one closed
    // first finds it while the file is still open, locked, to be taken back.
    const int spare = duplicate_descriptor(descriptor);
    keep = spare >= 0 && close_descriptor(spare);
  }
  // An interrupt that came as the run ended still takes the report back, so
  // that a run that an interrupt ends never keeps its report.
  keep = keep && !interrupt_pending();
  if (!keep) part_kept_ = take_back_appends() == TakeBack::Failed;
  end_guard(keep);
  guarded_ = false;
  const bool closed = close_stream(stream_.release());
  // Too late to take anything back.
  if (keep && !closed) part_kept_ = true;
  return keep && closed;
}

}  // namespace paklist
