#include "process_setup.h"

namespace paklist {

// Windows starts a program with its standard streams, and has neither
// SIGPIPE nor SIGXFSZ.
bool prepare_process() { return true; }

}  // namespace paklist
