#include "reply_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if PAKLIST_ARCHIVES
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <type_traits>
#endif

namespace paklist {
namespace {

// A ZIP archive starts with a local file header. A message file starts with
// its BBS ID in ASCII, padded with blanks, so it never starts so.
constexpr std::array<unsigned char, 4> kZipSignature = {'P', 'K', 0x03, 0x04};

bool is_packed(std::span<const unsigned char> first_bytes) {
  return first_bytes.size() >= kZipSignature.size() &&
         std::equal(kZipSignature.begin(), kZipSignature.end(), first_bytes.begin());
}

bool is_folder(std::FILE* file) {
  struct stat status {};
  return ::fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

#if PAKLIST_ARCHIVES

namespace {

bool is_regular(std::FILE* file) {
  struct stat status {};
  return ::fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

// ASCII letters only: no locale decides what a name means.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

// The name without its folders; ZIP archives made on DOS may part them with
// backslashes.
std::string_view without_folder(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name of the message file that the packet `packet_name` holds:
// HOMEBBS.REP holds HOMEBBS.MSG.
std::string message_file_name(std::string_view packet_name) {
  const std::size_t slash = packet_name.find_last_of('/');
  std::string_view base =
      slash == std::string_view::npos ? packet_name : packet_name.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base) + ".MSG";
}

// The functions of libarchive that paklist calls. The library is loaded when
// a packed packet is opened instead of being linked: with everything it pulls
// in (ICU and libxml2 among others) it would more than double the start-up
// time of every run, packed or not.
struct Libarchive {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_support_format_zip_seekable) support_format_zip_seekable;
  decltype(&::archive_read_set_read_callback) set_read_callback;
  decltype(&::archive_read_set_seek_callback) set_seek_callback;
  decltype(&::archive_read_set_callback_data) set_callback_data;
  decltype(&::archive_read_open1) open1;
  decltype(&::archive_read_next_header) next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_filetype) entry_filetype;
};

// Returns libarchive's functions, or nothing if the library or one of them
// cannot be found. The library stays loaded until the process ends.
std::optional<Libarchive> load_libarchive() {
  void* library = ::dlopen(PAKLIST_LIBARCHIVE, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  Libarchive functions{};
  bool found = true;
  const auto find = [&](auto& function, const char* name) {
    function =
        reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
    found = found && function != nullptr;
  };
  find(functions.read_new, "archive_read_new");
  find(functions.support_format_zip_seekable, "archive_read_support_format_zip_seekable");
  find(functions.set_read_callback, "archive_read_set_read_callback");
  find(functions.set_seek_callback, "archive_read_set_seek_callback");
  find(functions.set_callback_data, "archive_read_set_callback_data");
  find(functions.open1, "archive_read_open1");
  find(functions.next_header, "archive_read_next_header");
  find(functions.read_data, "archive_read_data");
  find(functions.read_free, "archive_read_free");
  find(functions.entry_pathname, "archive_entry_pathname");
  find(functions.entry_filetype, "archive_entry_filetype");
  if (!found) return std::nullopt;
  return functions;
}

// The archive is read in pieces of this size.
constexpr std::size_t kInputSize = std::size_t{1} << 16;

}  // namespace

// The message file inside a packed packet, read as a stream: nothing of it is
// held but the pieces being read. The archive is read through its central
// directory, which is at its end, so a truncated archive is refused at once.
class ReplyFile::Unpacker {
 public:
  // Finds the message file of the packet in `file`, named `packet_name`, and
  // reads it to its end: it must be whole and its CRC must match. Then opens
  // it again, for read(), and returns Opened and the Unpacker in `unpacker`.
  static ReplyStatus start(std::FILE* file, std::string_view packet_name,
                           std::unique_ptr<Unpacker>& unpacker) {
    const std::optional<Libarchive> functions = load_libarchive();
    if (!functions) return ReplyStatus::CannotUnpack;
    unpacker.reset(new Unpacker(file, *functions));
    std::size_t member = 0;
    const ReplyStatus found = unpacker->find_message_file(packet_name, member);
    if (found != ReplyStatus::Opened || !unpacker->open_member(member)) {
      unpacker.reset();
      return found != ReplyStatus::Opened ? found : ReplyStatus::CannotRead;
    }
    return ReplyStatus::Opened;
  }

  // Reads the next bytes of the message file into `bytes`, as many as fit,
  // and returns how many arrived: fewer only at its end or if it is damaged,
  // which sets `failed`.
  std::size_t read(std::span<unsigned char> bytes, bool& failed) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const la_ssize_t got =
          functions_.read_data(archive_.get(), bytes.data() + filled, bytes.size() - filled);
      if (got == 0) break;
      // A CRC that does not match comes as a warning after the last byte:
      // any result but data is damage.
      if (got < 0) {
        failed = true;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    return filled;
  }

 private:
  struct ArchiveFreer {
    decltype(&::archive_read_free) read_free;
    void operator()(archive* archive) const { (void)read_free(archive); }
  };
  using Archive = std::unique_ptr<archive, ArchiveFreer>;

  Unpacker(std::FILE* file, const Libarchive& functions)
      : file_(file), functions_(functions), input_(kInputSize) {}

  // Opens the archive from the start of the file; null if it is no ZIP
  // archive with a whole central directory.
  Archive open_archive() {
    if (std::fseek(file_, 0, SEEK_SET) != 0) return nullptr;
    Archive archive(functions_.read_new(), ArchiveFreer{functions_.read_free});
    if (!archive || functions_.support_format_zip_seekable(archive.get()) != ARCHIVE_OK ||
        functions_.set_read_callback(archive.get(), &Unpacker::read_input) != ARCHIVE_OK ||
        functions_.set_seek_callback(archive.get(), &Unpacker::seek_input) != ARCHIVE_OK ||
        functions_.set_callback_data(archive.get(), this) != ARCHIVE_OK ||
        functions_.open1(archive.get()) != ARCHIVE_OK) {
      return nullptr;
    }
    return archive;
  }

  // The first pass: returns Opened and the number of the message file among
  // the members in `member`, if there is one and it is whole.
  ReplyStatus find_message_file(std::string_view packet_name, std::size_t& member) {
    const Archive archive = open_archive();
    if (!archive) return ReplyStatus::CannotRead;
    const std::string own_name = message_file_name(packet_name);
    std::optional<std::size_t> named, first_other;
    bool named_intact = false, first_other_intact = false;
    std::size_t others = 0;
    archive_entry* entry = nullptr;
    for (std::size_t index = 0;; ++index) {
      const int result = functions_.next_header(archive.get(), &entry);
      if (result == ARCHIVE_EOF) break;
      // A warning here may only say that some name is not in this locale;
      // the member that is converted must have none.
      if (result < ARCHIVE_WARN) return ReplyStatus::CannotRead;
      const char* path = functions_.entry_pathname(entry);
      if (path == nullptr || functions_.entry_filetype(entry) != AE_IFREG) continue;
      const std::string_view name = without_folder(path);
      const bool own = !named && equal_ignoring_case(name, own_name);
      const bool other =
          !own && name.size() >= 4 && equal_ignoring_case(name.substr(name.size() - 4), ".MSG");
      if (!own && !other) continue;
      const bool intact = result == ARCHIVE_OK && read_to_end(archive.get());
      if (own) {
        named = index;
        named_intact = intact;
      } else if (others++ == 0) {
        first_other = index;
        first_other_intact = intact;
      }
    }
    if (named) {
      member = *named;
      return named_intact ? ReplyStatus::Opened : ReplyStatus::CannotRead;
    }
    if (others == 1) {
      member = *first_other;
      return first_other_intact ? ReplyStatus::Opened : ReplyStatus::CannotRead;
    }
    return ReplyStatus::NoMessageFile;
  }

  // Reads the data of the current member to its end; returns whether all of
  // it came without a fault.
  bool read_to_end(archive* archive) {
    std::vector<unsigned char> scratch(kInputSize);
    la_ssize_t got = 0;
    while ((got = functions_.read_data(archive, scratch.data(), scratch.size())) > 0) {
    }
    return got == 0;
  }

  // The second pass: opens the archive at the member numbered `member`.
  bool open_member(std::size_t member) {
    archive_ = open_archive();
    if (!archive_) return false;
    archive_entry* entry = nullptr;
    for (std::size_t index = 0; index < member; ++index) {
      if (functions_.next_header(archive_.get(), &entry) < ARCHIVE_WARN) return false;
    }
    return functions_.next_header(archive_.get(), &entry) == ARCHIVE_OK;
  }

  static la_ssize_t read_input(archive* /*archive*/, void* self, const void** buffer) {
    auto& unpacker = *static_cast<Unpacker*>(self);
    const std::size_t got =
        std::fread(unpacker.input_.data(), 1, unpacker.input_.size(), unpacker.file_);
    if (got == 0 && std::ferror(unpacker.file_) != 0) return ARCHIVE_FATAL;
    *buffer = unpacker.input_.data();
    return static_cast<la_ssize_t>(got);
  }

  static la_int64_t seek_input(archive* /*archive*/, void* self, la_int64_t offset, int whence) {
    std::FILE* file = static_cast<Unpacker*>(self)->file_;
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return ARCHIVE_FATAL;
    return static_cast<la_int64_t>(ftello(file));
  }

  std::FILE* file_;
  Libarchive functions_;
  std::vector<unsigned char> input_;
  Archive archive_{nullptr, ArchiveFreer{nullptr}};  // open at the message file
};

#else

// A build without libarchive never makes one.
class ReplyFile::Unpacker {
 public:
  std::size_t read(std::span<unsigned char> /*bytes*/, bool& /*failed*/) { return 0; }
};

#endif

ReplyFile::ReplyFile() = default;
ReplyFile::~ReplyFile() = default;

ReplyStatus ReplyFile::open(const char* name) { return open(std::fopen(name, "rb"), name); }

ReplyStatus ReplyFile::open(std::FILE* stream, std::string_view name) {
  unpacker_.reset();
  file_.reset(stream);
  first_block_due_ = ended_ = failed_ = false;
  if (!file_) return ReplyStatus::CannotOpen;
  // POSIX hosts open a folder as a file, but it holds no reply.
  if (is_folder(file_.get())) {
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
  if (!is_packed(std::span(first_block_).first(got))) {
    first_block_due_ = got == kBlockSize;
    ended_ = !first_block_due_;
    return ReplyStatus::Opened;
  }

#if PAKLIST_ARCHIVES
  // A pipe cannot be read twice: one pass to check, one to convert.
  const ReplyStatus status = is_regular(file_.get()) ? Unpacker::start(file_.get(), name, unpacker_)
                                                     : ReplyStatus::CannotRead;
#else
  (void)name;
  const ReplyStatus status = ReplyStatus::CannotUnpack;
#endif
  if (status != ReplyStatus::Opened) file_.reset();
  return status;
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
  if (unpacker_) {
    const std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(rest.data()),
                                         rest.size_bytes());
    // A short piece at the end is dropped.
    arrived = unpacker_->read(bytes, failed_) / kBlockSize;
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
  unpacker_.reset();
  return file_ && std::fclose(file_.release()) == 0;
}

}  // namespace paklist
