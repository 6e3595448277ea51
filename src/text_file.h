// The text file as paklist keeps it: the user's log of every report, only
// ever appended to, a whole report at a time.
//
// TextFile opens it for appending (created if missing) and holds an exclusive
// lock on it until it is closed, so that runs sharing one text file take
// turns. It writes bytes exactly as it is given them, through the file's
// descriptor, and tells how the file ends its lines, for the report to end
// its own so: a log that two systems append to stays in one style. A regular file gains the whole
// report or nothing, and only on stable storage: a run that fails, and one that an interrupt ends
// (append_guard.h), takes back what it appended, and a run that succeeds has
// the system put the file there before it lets it go.

#ifndef PAKLIST_TEXT_FILE_H
#define PAKLIST_TEXT_FILE_H

#include <cstdint>
#include <span>
#include <string_view>

#include "append_guard.h"
#include "line_ends.h"

namespace paklist {

enum class TextFileStatus {
  Opened,
  CannotOpen,        // it cannot be opened, checked or locked, or it is the reply file
  IsPacket,          // it holds a QWK packet, not text
  IsOtherArchive,    // it is an archive of another archiver's: archiver() names it
  IsProgram,         // it is a program
  IsStandardOutput,  // it is a regular file that is standard output too
  OutOfMemory,
};

class TextFile {
 public:
  // A closed text file, to be opened by open().
  TextFile() = default;

  // Takes over `descriptor`, open for writing, as a text file that is neither
  // locked, nor changed on opening, nor taken back, and keeps `ends`.
  explicit TextFile(int descriptor, LineEnds ends = kOwnLineEnds);

  // A ReportWriter holds on to its TextFile, and an interrupt to its file.
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // A text file still open here is taken back: the run has failed.
  ~TextFile();

  // Opens the file `name` for appending, creating it if missing, and locks
  // it: a run that holds the lock makes this call wait. Regular files are
  // locked, or left unlocked only where the file system refuses locks;
  // devices, FIFOs and terminals need no lock, and a FIFO is opened for
  // writing only, so that the open waits for its reader. A regular file that
  // begins as a ZIP archive (or a piece of one) or a QWK message file is
  // refused, as appending to a packet would damage mail not yet sent, and so
  // is one that begins as another archiver's archive or as a program
  // (packet_kind.h): by their signatures alone, as a text file of any words
  // shows none. So is a regular file that is the process's standard output
  // too, however named, where the console's lines would go into the report.
  //
  // A regular file keeps the line ends it has (line_ends()): CR LF if its
  // last byte is a 0x1A, the end-of-file mark of DOS text, or if its last line
  // end, within its last 64 KiB, is CR LF; a line feed if that is a line feed
  // alone; and if it has none (a new or empty file among them) the build's
  // own, kOwnLineEnds, as any other file gets. A final 0x1A is cut off, under
  // the lock, unless the file has grown since it was looked at, or a limit of
  // a file's size would keep a failed run from writing it back.
  //
  // `reply_descriptor` is the open reply file's descriptor, or -1: the text
  // file must not be that file under another name, as appending to the reply
  // file would feed the walk its own output. Any check that cannot be made
  // fails the open. Returns Opened, or another status with this TextFile
  // closed and the file as it was; this TextFile must be closed beforehand.
  // An opened regular file is guarded against interrupts until it is closed
  // or taken back, under `name`, which must stay valid until then.
  TextFileStatus open(const char* name, int reply_descriptor);

  bool is_open() const { return descriptor_ >= 0; }

  // The archiver of a file that open() refused as IsOtherArchive ("7-Zip"),
  // in static storage; empty otherwise.
  std::string_view archiver() const { return archiver_; }

  // How the file's lines end, and so those of a report appended to it.
  LineEnds line_ends() const { return line_ends_; }

  // The offset in the file at which the next byte written lands: its size
  // once opened (0 for a device or a FIFO), plus every byte the system has
  // accepted since. Under the lock no other run moves the file's end.
  std::uint64_t position() const;

  // Appends `bytes`, in as many writes as the system takes to accept them.
  // Once a write has failed nothing more is written, so the file holds what
  // it held before and then an exact prefix of what was given; close()
  // reports the failure.
  void write(std::span<const unsigned char> bytes);

  // Keeps what was written and closes the file, which releases the lock, and
  // returns whether all went well. A regular file is first checked (every
  // byte given to write() arrived, and a write that fails only as a file is
  // closed did not), then put on stable storage with, if this run created
  // it or found it empty, its folder; then the report is kept, unless an
  // interrupt waits, which takes it back and ends the process. If a check or
  // a flush fails, the file is left open and locked, as it was, for
  // take_back(). If only the last close fails, the report is kept and the
  // file closed: take_back() then says so.
  [[nodiscard]] bool close();

  // Whether close() kept the report: once a regular file's report is kept,
  // whether or not the last close then failed, and once any other file is
  // closed.
  bool report_kept() const { return report_kept_; }

  // For a run that failed: puts a regular file back as it was before it was
  // opened, every byte written since cut off and a final 0x1A that opening
  // cut there again, on stable storage, and closes it. Returns false where
  // that could not be done, or the report was kept as the file closed
  // (once): the line of AppendGuard::write_not_taken_back_line() is then
  // due, which the caller writes, after its own, so that a line to standard
  // error, which may be this very file, comes only once the file is as it
  // was. Any other file keeps what it was given. Nothing happens to a text
  // file that is not open.
  [[nodiscard]] bool take_back();

 private:
  int descriptor_ = -1;
  // The folder of a regular file that was new or empty, to be flushed with it
  // (open_folder_of(): kNoFolderToFlush or kFlushFileSystem need no close),
  // or -1.
  int folder_ = -1;
  bool locked_ = false;
  bool write_failed_ = false;
  bool report_kept_ = false;
  bool kept_but_not_closed_ = false;
  LineEnds line_ends_ = kOwnLineEnds;
  std::uint64_t unguarded_written_ = 0;  // what a guard does not count
  const char* name_ = nullptr;
  std::string_view archiver_;
  AppendGuard guard_;  // of a regular file
};

}  // namespace paklist

#endif  // PAKLIST_TEXT_FILE_H
