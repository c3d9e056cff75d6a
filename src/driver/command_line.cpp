#include "driver/command_line.h"

namespace quorb {

int runFromCommandLine(int, char**) { return 0; }

}  // namespace quorb
