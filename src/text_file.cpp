#include "text_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <optional>
#include <utility>

#include "host.h"
#include "packet_kind.h"

namespace paklist {
namespace {

// Closes the text file open as `descriptor`, unlocking it first if it is
// `locked`: every descriptor of a text file is closed so. False if the close
// fails.
bool close_text_descriptor(int descriptor, bool locked) {
  if (locked) unlock_file(descriptor);
  return close_descriptor(descriptor);
}

// A descriptor that is closed, as close_text_descriptor() closes it, unless
// it is handed on.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(-1); }
  int get() const { return descriptor_; }
  bool locked() const { return locked_; }
  void reset(int descriptor) {
    if (descriptor_ >= 0) (void)close_text_descriptor(descriptor_, locked_);
    descriptor_ = descriptor;
    locked_ = false;
  }
  bool lock() { return locked_ = lock_file(descriptor_); }
  int release() {
    locked_ = false;
    return std::exchange(descriptor_, -1);
  }

 private:
  int descriptor_ = -1;
  bool locked_ = false;
};

// A text file as open_and_identify() opened it.
struct IdentifiedFile {
  FileKind kind = FileKind::Other;
  bool created = false;  // the open made it
};

// Opens `name` into `descriptor` as missing_or_regular() said, and tells what
// it opened and whether the open created it; nothing if either fails. A file
// that was regular and is not any more is opened again, as any other file is.
std::optional<IdentifiedFile> open_and_identify(Descriptor& descriptor, const char* name,
                                                bool read_too) {
  AppendingFile opened = open_for_appending(name, read_too);
  descriptor.reset(opened.descriptor);
  if (descriptor.get() < 0) return std::nullopt;
  std::optional<FileStatus> status = file_status(descriptor.get());
  if (status && read_too && status->kind != FileKind::Regular) {
    opened = open_for_appending(name, false);
    descriptor.reset(opened.descriptor);
    status = descriptor.get() >= 0 ? file_status(descriptor.get()) : std::nullopt;
  }
  if (!status) return std::nullopt;
  return IdentifiedFile{.kind = status->kind, .created = opened.created};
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
  LineEnds line_ends = kOwnLineEnds;
  bool has_final_mark = false;  // its last byte is 0x1A
  std::string_view archiver;    // of a file refused as IsOtherArchive
};

// How far back from its end a text file is searched for its last line end.
constexpr std::uint64_t kLineEndSearch = std::uint64_t{1} << 16;

// Finds how the regular file open as `descriptor`, `found.size` bytes long,
// ends its lines, as TextFile::open() says, reading back from its end; false
// if a read fails.
bool look_at_end(int descriptor, LockedFile& found) {
  std::array<unsigned char, 4096> piece;
  const std::uint64_t stop = found.size > kLineEndSearch ? found.size - kLineEndSearch : 0;
  for (std::uint64_t end = found.size; end > stop;) {
    const std::uint64_t start =
        std::max<std::uint64_t>(stop, end - std::min<std::uint64_t>(end, piece.size()));
    const auto bytes = std::span(piece).first(static_cast<std::size_t>(end - start));
    if (read_fully_at(descriptor, start, bytes).answer != ReadAt::Read) return false;
    if (end == found.size && bytes.back() == kCtrlZ) {
      found.has_final_mark = true;
      found.line_ends = LineEnds::CrLf;
      return true;
    }
    const auto line_feed = std::find(bytes.rbegin(), bytes.rend(), '\n');
    if (line_feed != bytes.rend()) {
      // The byte before it, in this piece or just before it.
      const auto at = static_cast<std::size_t>(bytes.rend() - line_feed) - 1;
      unsigned char before = 0;
      if (at > 0) {
        before = bytes[at - 1];
      } else if (start > 0 && read_fully_at(descriptor, start - 1, std::span(&before, 1)).answer !=
                                  ReadAt::Read) {
        return false;
      }
      found.line_ends = before == '\r' ? LineEnds::CrLf : LineEnds::Lf;
      return true;
    }
    end = start;
  }
  return true;
}

// Locks the regular file open as `descriptor` and looks at it under the
// lock, as another run may append to it until the lock is ours.
TextFileStatus lock_and_look(Descriptor& descriptor, LockedFile& found) {
  const std::optional<FileStatus> status =
      descriptor.lock() ? file_status(descriptor.get()) : std::nullopt;
  if (!status || status->kind != FileKind::Regular) return TextFileStatus::CannotOpen;
  found.size = status->size;
  // A packet, an archive or a program that a slip names as the text file:
  // appending would damage mail not yet sent, or a file that is no text.
  std::array<unsigned char, kSignatureReach> first_bytes{};
  const auto probe =
      static_cast<std::size_t>(std::min<std::uint64_t>(found.size, first_bytes.size()));
  if (read_fully_at(descriptor.get(), 0, std::span(first_bytes).first(probe)).answer !=
      ReadAt::Read) {
    return TextFileStatus::CannotOpen;
  }
  const FileSigns signs = packet_kind(std::span(first_bytes).first(probe));
  switch (signs.kind) {
    case PacketKind::MessageFile:
    case PacketKind::ZipArchive:
    case PacketKind::ZipPiece:
      return TextFileStatus::IsPacket;
    case PacketKind::Program:
      return TextFileStatus::IsProgram;
    case PacketKind::OtherArchive:
      found.archiver = signs.archiver;
      return TextFileStatus::IsOtherArchive;
    case PacketKind::Neither:
      break;
  }
  return look_at_end(descriptor.get(), found) ? TextFileStatus::Opened : TextFileStatus::CannotOpen;
}

// Whether a failed write that shows only when a file is closed, as on a
// network file system, has failed this one: it fails the close of any of the
// file's descriptors, so one closed first finds it while the file is still
// open, and locked.
bool closes_cleanly(int descriptor) {
  const int spare = duplicate_descriptor(descriptor);
  return spare >= 0 && close_descriptor(spare);
}

}  // namespace

TextFileStatus TextFile::open(const char* name, int reply_descriptor) {
  assert(!is_open() && "a TextFile is opened once it is closed");
  // Opened for reading too only as a regular file, or none yet: anything
  // else is opened for writing only, so that a FIFO waits for its reader.
  const std::optional<bool> read_too = missing_or_regular(name);
  if (!read_too) return TextFileStatus::CannotOpen;
  Descriptor descriptor;
  const std::optional<IdentifiedFile> opened = open_and_identify(descriptor, name, *read_too);
  if (!opened || opened->kind == FileKind::Folder ||
      !other_than_reply_file(descriptor.get(), reply_descriptor)) {
    return TextFileStatus::CannotOpen;
  }
  write_failed_ = report_kept_ = kept_but_not_closed_ = false;
  archiver_ = {};
  unguarded_written_ = 0;
  name_ = name;
  line_ends_ = kOwnLineEnds;
  if (opened->kind != FileKind::Regular) {
    locked_ = false;
    descriptor_ = descriptor.release();
    return TextFileStatus::Opened;
  }
  // The console's lines would land in the report, or over the file's first
  // bytes, where a failed run could not tell them from another program's.
  const std::optional<bool> is_output = is_standard_output(descriptor.get());
  if (!is_output) return TextFileStatus::CannotOpen;
  if (*is_output) return TextFileStatus::IsStandardOutput;

  LockedFile found;
  const TextFileStatus looked = lock_and_look(descriptor, found);
  archiver_ = found.archiver;
  if (looked != TextFileStatus::Opened) return looked;
  // A new name reaches the disk with its folder, flushed with the file; so
  // does that of an empty file, which a run that failed may have made and
  // left without its folder flushed.
  Descriptor folder;
  if (opened->created || found.size == 0) {
    errno = 0;
    folder.reset(open_folder_of(name));
    if (folder.get() == -1) {
      return errno == ENOMEM ? TextFileStatus::OutOfMemory : TextFileStatus::CannotOpen;
    }
  }
  {
    // The last change that opening makes, a final 0x1A cut, is the guard's
    // to undo from the start: no interrupt comes in between. A 0x1A that
    // taking back could not write again, past a limit of a file's size,
    // stays: nothing can be appended to that file.
    const InterruptHold hold;
    guard_.begin(descriptor.get(), found.size, name);
    if (found.has_final_mark) {
      const std::optional<bool> may_grow = may_grow_to(found.size);
      if (!may_grow || (*may_grow && guard_.cut_final_mark() == AppendGuard::Cut::Failed)) {
        (void)guard_.take_back();  // nothing was changed
        return TextFileStatus::CannotOpen;
      }
    }
  }
  locked_ = descriptor.locked();
  line_ends_ = found.line_ends;
  descriptor_ = descriptor.release();
  folder_ = folder.release();
  return TextFileStatus::Opened;
}

TextFile::TextFile(int descriptor, LineEnds ends) : descriptor_(descriptor), line_ends_(ends) {}

TextFile::~TextFile() {
  if (!take_back()) AppendGuard::say_not_taken_back(name_);
}

std::uint64_t TextFile::position() const {
  return guard_.active() ? guard_.end_offset() : unguarded_written_;
}

void TextFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty() && is_open() && !write_failed_) {
    // Only a guarded file holds interrupts: a write to a FIFO may wait long
    // for its reader.
    std::optional<InterruptHold> hold;
    if (guard_.active()) hold.emplace();
    const std::optional<std::size_t> accepted = write_some(descriptor_, bytes);
    if (!accepted) {
      write_failed_ = true;
      return;
    }
    if (guard_.active()) {
      guard_.count(*accepted);
    } else {
      unguarded_written_ += *accepted;
    }
    bytes = bytes.subspan(*accepted);
  }
}

bool TextFile::close() {
  if (!is_open()) return false;
  if (!guard_.active()) {
    const bool closed = close_text_descriptor(std::exchange(descriptor_, -1), locked_);
    report_kept_ = true;
    return closed && !write_failed_;
  }
  // In this order: what a close would tell, then stable storage, then the
  // report kept, and only then the lock given back.
  const InterruptHold hold;
  if (write_failed_ || !closes_cleanly(descriptor_) || !flush_to_disk(descriptor_) ||
      (folder_ != -1 && !flush_folder(folder_, descriptor_))) {
    return false;
  }
  guard_.keep();
  report_kept_ = true;
  const bool closed = close_text_descriptor(std::exchange(descriptor_, -1), locked_);
  if (const int folder = std::exchange(folder_, -1); folder >= 0) (void)close_descriptor(folder);
  kept_but_not_closed_ = !closed;
  return closed;
}

bool TextFile::take_back() {
  if (!is_open()) return !std::exchange(kept_but_not_closed_, false);
  bool as_it_was = true;
  if (guard_.active()) {
    const InterruptHold hold;
    as_it_was = guard_.take_back();
  }
  if (const int folder = std::exchange(folder_, -1); folder >= 0) (void)close_descriptor(folder);
  (void)close_text_descriptor(std::exchange(descriptor_, -1), locked_);
  return as_it_was;
}

}  // namespace paklist
