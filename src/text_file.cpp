#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "host_file.h"
#include "zip_archive.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace paklist {
namespace {

constexpr unsigned char kCtrlZ = 0x1A;  // the old end-of-file mark of DOS text files

// The first bytes of the packets that a user might name as the text file by
// a slip: a ZIP archive (a packed packet, or an empty one) and a QWK message
// file, whose first block is its BBS ID in 1 to 8 printable ASCII bytes,
// padded with blanks or NULs.
constexpr std::size_t kPacketProbe = 128;
constexpr std::size_t kMaxBbsId = 8;

bool begins_as_packet(std::span<const unsigned char> first_bytes) {
  if (begins_as_zip_archive(first_bytes)) return true;
  if (first_bytes.size() < kPacketProbe) return false;
  const auto id_end = std::find_if(first_bytes.begin(), first_bytes.end(),
                                   [](unsigned char byte) { return byte <= ' ' || byte >= 0x7F; });
  const auto id_size = static_cast<std::size_t>(id_end - first_bytes.begin());
  return id_size >= 1 && id_size <= kMaxBbsId &&
         std::all_of(id_end, first_bytes.end(),
                     [](unsigned char byte) { return byte == ' ' || byte == 0; });
}

// Whether the file `name` may be opened for reading too: a regular file, or
// none yet. Anything else is opened for writing only, so that a FIFO waits
// for its reader. Nothing if it cannot be told.
std::optional<bool> missing_or_regular(const char* name) {
  struct stat status {};
  if (::stat(name, &status) == 0) return S_ISREG(status.st_mode);
  if (errno == ENOENT) return true;
  return std::nullopt;
}

#ifdef _WIN32

int open_descriptor(const char* name, bool read_too) {
  const int access = read_too ? _O_RDWR : _O_WRONLY;
  return _open(name, access | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}

HANDLE handle_of(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// The whole file, however long it grows. Returns false if the lock fails for
// any reason but a file system that does not lock.
bool lock(int descriptor) {
  OVERLAPPED from_start{};
  if (LockFileEx(handle_of(descriptor), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                 &from_start) != 0) {
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// Windows may keep a lock for a while after its file is closed: give it back
// first.
void unlock(int descriptor) {
  OVERLAPPED from_start{};
  (void)UnlockFileEx(handle_of(descriptor), 0, MAXDWORD, MAXDWORD, &from_start);
}

bool truncate_to(int descriptor, std::uint64_t size) {
  return _chsize_s(descriptor, static_cast<__int64>(size)) == 0;
}

std::FILE* stream_of(int descriptor) { return _fdopen(descriptor, "ab"); }

void close_descriptor(int descriptor) { (void)_close(descriptor); }

#else

int open_descriptor(const char* name, bool read_too) {
  const int access = read_too ? O_RDWR : O_WRONLY;
  return ::open(name, access | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

// Returns false if the lock fails for any reason but a file system that does
// not lock (some network ones), whose files are written unlocked.
bool lock(int descriptor) {
  while (::flock(descriptor, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return errno == ENOLCK || errno == EOPNOTSUPP;
  }
  return true;
}

// Closing the file gives the lock back.
void unlock(int /*descriptor*/) {}

bool truncate_to(int descriptor, std::uint64_t size) {
  return ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

std::FILE* stream_of(int descriptor) { return ::fdopen(descriptor, "ab"); }

void close_descriptor(int descriptor) { (void)::close(descriptor); }

#endif

// A descriptor that is closed unless it is handed on.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) close_descriptor(descriptor_);
  }
  int get() const { return descriptor_; }
  void reset(int descriptor) {
    if (descriptor_ >= 0) close_descriptor(descriptor_);
    descriptor_ = descriptor;
  }
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

}  // namespace

TextFileStatus TextFile::open(const char* name, int reply_descriptor) {
  const std::optional<bool> read_too = missing_or_regular(name);
  if (!read_too) return TextFileStatus::CannotOpen;
  Descriptor descriptor(open_descriptor(name, *read_too));
  if (descriptor.get() < 0) return TextFileStatus::CannotOpen;
  std::optional<FileStatus> status = file_status(descriptor.get());
  if (status && *read_too && status->kind != FileKind::Regular) {
    // No longer the regular file it was: opened as any other file is.
    descriptor.reset(open_descriptor(name, false));
    status = descriptor.get() >= 0 ? file_status(descriptor.get()) : std::nullopt;
  }
  if (!status || status->kind == FileKind::Folder) return TextFileStatus::CannotOpen;
  const bool regular = status->kind == FileKind::Regular;
  if (reply_descriptor >= 0) {
    const std::optional<bool> same = same_file(descriptor.get(), reply_descriptor);
    if (!same || *same) return TextFileStatus::CannotOpen;
  }

  std::uint64_t size = 0;
  bool mark_cut = false;
  if (regular) {
    // Looked at under the lock, as another run may append until it is ours.
    status = lock(descriptor.get()) ? file_status(descriptor.get()) : std::nullopt;
    if (!status || status->kind != FileKind::Regular) return TextFileStatus::CannotOpen;
    size = status->size;
    std::array<unsigned char, kPacketProbe> first_bytes{};
    const auto probe = static_cast<std::size_t>(std::min<std::uint64_t>(size, kPacketProbe));
    if (!read_at(descriptor.get(), 0, std::span(first_bytes).first(probe))) {
      return TextFileStatus::CannotOpen;
    }
    if (begins_as_packet(std::span(first_bytes).first(probe))) return TextFileStatus::IsPacket;
    if (kDosText && size > 0) {
      unsigned char last = 0;
      if (!read_at(descriptor.get(), size - 1, std::span(&last, 1))) {
        return TextFileStatus::CannotOpen;
      }
      mark_cut = last == kCtrlZ;
      if (mark_cut) {
        if (!truncate_to(descriptor.get(), size - 1)) return TextFileStatus::CannotOpen;
        --size;
      }
    }
  }
  std::FILE* stream = stream_of(descriptor.get());
  if (stream == nullptr) {
    return errno == ENOMEM ? TextFileStatus::OutOfMemory : TextFileStatus::CannotOpen;
  }
  (void)descriptor.release();
  // The report's writer hands over large pieces itself; a stream buffer would
  // only split each of them in two.
  (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  stream_.reset(stream);
  opened_size_ = position_ = size;
  regular_ = regular;
  mark_cut_ = mark_cut;
  write_failed_ = false;
  return TextFileStatus::Opened;
}

TextFile::TextFile(std::FILE* stream) : stream_(stream) {}

void TextFile::write(std::span<const unsigned char> bytes) {
  if (!stream_ || write_failed_ || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_.get()) != bytes.size()) {
    write_failed_ = true;
  }
  position_ += bytes.size();
}

bool TextFile::take_back() {
  if (!stream_ || !regular_ || !truncate_to(fileno(stream_.get()), opened_size_)) return false;
  // The end-of-file mark cut on opening goes back too: the file is as it was.
  return !mark_cut_ || std::fwrite(&kCtrlZ, 1, 1, stream_.get()) == 1;
}

bool TextFile::close() {
  if (!stream_) return false;
  const bool written = !write_failed_ && std::ferror(stream_.get()) == 0;
  const int descriptor = fileno(stream_.get());
  if (descriptor >= 0) unlock(descriptor);
  return std::fclose(stream_.release()) == 0 && written;
}

}  // namespace paklist
