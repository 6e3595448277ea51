// What the portable part of host_file asks of each host. Only host_file*.cpp
// include this.

#ifndef PAKLIST_HOST_FILE_HOST_H
#define PAKLIST_HOST_FILE_HOST_H

namespace paklist::file_host {

// How an open of the text file treats a file of that name.
enum class Creation {
  MakeNew,       // it must not be there yet, and is made
  FindExisting,  // it must be there
  MakeOrFind,    // either
};

// Opens `name` for appending, for reading too if `read_too`, as open_for_appending()
// says, and as `creation` says; -1 with errno set if that fails.
int open_text_file(const char* name, bool read_too, Creation creation);

}  // namespace paklist::file_host

#endif  // PAKLIST_HOST_FILE_HOST_H
