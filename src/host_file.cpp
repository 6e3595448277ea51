#include "host_file.h"

#include <cerrno>

#include "host_file_host.h"

namespace paklist {

int open_for_appending(const char* name, bool read_too, bool& created) {
  using file_host::Creation;
  // Made here, or found: a name that goes between the two opens, or a
  // symbolic link to a file still missing, is tried once more, and then made
  // whatever it is.
  for (int tries = 0; tries < 2; ++tries) {
    const int made = file_host::open_text_file(name, read_too, Creation::MakeNew);
    if (made >= 0 || errno != EEXIST) {
      created = made >= 0;
      return made;
    }
    const int found = file_host::open_text_file(name, read_too, Creation::FindExisting);
    if (found >= 0 || errno != ENOENT) {
      created = false;
      return found;
    }
  }
  const int made = file_host::open_text_file(name, read_too, Creation::MakeOrFind);
  created = made >= 0;
  return made;
}

}  // namespace paklist
