// The process made ready for a run, before anything is opened.

#ifndef PAKLIST_PROCESS_SETUP_H
#define PAKLIST_PROCESS_SETUP_H

namespace paklist {

// Readies the process for a run: a standard descriptor that is closed is
// opened on /dev/null, so that no file opened later takes its place and
// receives console lines; a write to a pipe whose reader has gone, or past
// the limit of a file's size, fails instead of ending the process. Returns
// false if a descriptor stays closed, as nothing may be opened then.
bool prepare_process();

}  // namespace paklist

#endif  // PAKLIST_PROCESS_SETUP_H
