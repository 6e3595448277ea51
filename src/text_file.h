// The text file as paklist keeps it: the user's log of every report, only
// ever appended to.
//
// TextFile opens it for appending (created if missing) and holds an exclusive
// lock on it until it is closed, so that runs sharing one text file take
// turns and each report arrives whole. It stores bytes exactly as it is given
// them; the line-end form below is for the writer of the report to use.

#ifndef PAKLIST_TEXT_FILE_H
#define PAKLIST_TEXT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

namespace paklist {

// How the text file keeps its lines. On POSIX hosts a line feed is stored as
// itself. In DOS text mode (the build option PAKLIST_DOS_TEXT, on for Windows
// builds) a line feed is stored as CR LF, and a text file that ends in a 0x1A
// end-of-file mark loses that one byte when it is opened.
#ifndef PAKLIST_DOS_TEXT
#define PAKLIST_DOS_TEXT 0
#endif
inline constexpr bool kDosText = PAKLIST_DOS_TEXT != 0;
inline constexpr std::string_view kStoredLineEnd = kDosText ? "\r\n" : "\n";

// Stores `text` at `out` in the form the text file keeps it, each line feed
// as the stored line end and every other byte as it is, and returns the
// position after it. `out` must have room for each byte to be a line end.
unsigned char* store_line_ends(std::span<const unsigned char> text, unsigned char* out);

enum class TextFileStatus {
  Opened,
  CannotOpen,  // it cannot be opened, checked or locked, or it is the reply file
  IsPacket,    // it holds a QWK packet, not text
  OutOfMemory,
};

class TextFile {
 public:
  // A closed text file, to be opened by open().
  TextFile() = default;

  // Takes over `stream`, open for writing, as a text file that is neither
  // locked nor changed on opening.
  explicit TextFile(std::FILE* stream);

  TextFile(TextFile&&) noexcept = default;
  TextFile& operator=(TextFile&&) noexcept = default;
  // A text file still open here is closed unchecked: the run has failed.
  ~TextFile() = default;

  // Opens the file `name` for appending, creating it if missing, and locks
  // it: a run that holds the lock makes this call wait. Regular files are
  // locked, or left unlocked only where the file system refuses locks;
  // devices, FIFOs and terminals need no lock, and a FIFO is opened for
  // writing only, so that the open waits for its reader. A regular file that
  // begins as a ZIP archive or a QWK message file is refused: appending to a
  // packet would damage mail not yet sent. In DOS text mode a final 0x1A of a
  // regular file is then cut off, through the open file and under the lock.
  //
  // `reply_descriptor` is the open reply file's descriptor, or -1: the text
  // file must not be that file under another name, as appending to the reply
  // file would feed the walk its own output. Any check that cannot be made
  // fails the open. Returns Opened, or another status with this TextFile
  // closed and the file as it was; this TextFile must be closed beforehand.
  TextFileStatus open(const char* name, int reply_descriptor);

  bool is_open() const { return stream_ != nullptr; }

  // The offset in the file at which the next byte written lands: its size
  // once opened, plus every byte given to write() since, including those of
  // a failed write; 0 for a device or a FIFO. Under the lock no other run
  // moves it.
  std::uint64_t position() const { return position_; }

  // Appends `bytes`. Once a write has failed nothing more is written, so the
  // file holds what it held before and then an exact prefix of what was
  // given; close() reports the failure.
  void write(std::span<const unsigned char> bytes);

  // Cuts a regular file back to the size it had once opened, so that every
  // byte written since is taken back, and returns whether it did; any other
  // file keeps what it was given. Under the lock no other run's bytes can be
  // among those.
  bool take_back();

  // Closes the file, which releases the lock, and returns whether every byte
  // given to write() arrived and the close succeeded.
  [[nodiscard]] bool close();

 private:
  struct StreamCloser {
    void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
  };

  std::unique_ptr<std::FILE, StreamCloser> stream_;
  std::uint64_t opened_size_ = 0;
  std::uint64_t position_ = 0;
  bool regular_ = false;
  bool write_failed_ = false;
};

}  // namespace paklist

#endif  // PAKLIST_TEXT_FILE_H
