// The text file as paklist keeps it: the user's log of every report, only
// ever appended to, a whole report at a time.
//
// TextFile opens it for appending (created if missing) and holds an exclusive
// lock on it until it is closed, so that runs sharing one text file take
// turns. It stores bytes exactly as it is given them. A regular file gains
// the whole report or nothing: a run that fails, and one that an interrupt
// ends (host_process.h), takes back what it appended.

#ifndef PAKLIST_TEXT_FILE_H
#define PAKLIST_TEXT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "host_file.h"

namespace paklist {

// DOS text mode: the build option PAKLIST_DOS_TEXT, on for Windows builds,
// keeps the text file as DOS and Windows programs keep text. Here that means
// that a text file ending in a 0x1A end-of-file mark loses that one byte when
// it is opened; its CR LF line ends are stored by the
// report's writer (report_writer.h).
#ifndef PAKLIST_DOS_TEXT
#define PAKLIST_DOS_TEXT 0
#endif
inline constexpr bool kDosText = PAKLIST_DOS_TEXT != 0;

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

  // A ReportWriter holds on to its TextFile, and an interrupt to its file.
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // A text file still open here is discarded: the run has failed.
  ~TextFile();

  // Opens the file `name` for appending, creating it if missing, and locks
  // it: a run that holds the lock makes this call wait. Regular files are
  // locked, or left unlocked only where the file system refuses locks;
  // devices, FIFOs and terminals need no lock, and a FIFO is opened for
  // writing only, so that the open waits for its reader. A regular file that
  // begins as a ZIP archive or a QWK message file is refused: appending to a
  // packet would damage mail not yet sent. In DOS text mode a final 0x1A of a
  // regular file is then cut off, through the open file and under the lock,
  // unless a limit of a file's size would keep a failed run from writing it
  // back.
  //
  // `reply_descriptor` is the open reply file's descriptor, or -1: the text
  // file must not be that file under another name, as appending to the reply
  // file would feed the walk its own output. Any check that cannot be made
  // fails the open. Returns Opened, or another status with this TextFile
  // closed and the file as it was; this TextFile must be closed beforehand.
  // An opened regular file is guarded against interrupts until it is closed
  // (host_process.h), under `name`, which must stay valid until then.
  TextFileStatus open(const char* name, int reply_descriptor);

  bool is_open() const { return stream_ != nullptr; }

  // The offset in the file at which the next byte written lands: its size
  // once opened (0 for a device or a FIFO), plus the bytes of every write()
  // since, those of a write that failed included; after a failed write it
  // moves no more. Under the lock no other run moves the file's end.
  std::uint64_t position() const { return position_; }

  // Appends `bytes`. Once a write has failed nothing more is written, so the
  // file holds what it held before and then an exact prefix of what was
  // given; close() reports the failure.
  void write(std::span<const unsigned char> bytes);

  // Closes the file, which releases the lock, and returns whether every byte
  // given to write() arrived and the close succeeded. A close that fails
  // first takes back what was written, as discard() does; the failure of a
  // write that shows only when the file is closed is found, and taken back,
  // while the lock is still held.
  [[nodiscard]] bool close();

  // For a run that failed: puts a regular file back as it was before it was
  // opened, every byte written since taken back and in DOS text mode its
  // final 0x1A there again, then closes it. Any other file keeps
  // what it was given.
  void discard();

  // After a close() that failed, or discard(): whether a regular file may
  // still hold part of what was written, as it was not as this TextFile had
  // left it, or cutting it back failed.
  bool part_kept() const { return part_kept_; }

 private:
  // Closes `stream`, unlocking its file first; false if the close fails.
  // Every stream of a TextFile is closed so, by close() and discard().
  static bool close_stream(std::FILE* stream);

  // Closes stream_, having taken back what was written if `keep` is false
  // or the close fails; returns whether it kept everything.
  bool end(bool keep);

  std::unique_ptr<std::FILE, StreamCloser> stream_;
  std::uint64_t position_ = 0;
  bool guarded_ = false;  // a regular file, whose report can be taken back
  bool write_failed_ = false;
  bool part_kept_ = false;
};

}  // namespace paklist

#endif  // PAKLIST_TEXT_FILE_H
