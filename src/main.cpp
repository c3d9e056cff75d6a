#include <cstdlib>

#include "driver/command_line.h"

namespace {

// The BLAS library starts its thread pool when it is loaded, with one thread
// per core unless OPENBLAS_NUM_THREADS or OMP_NUM_THREADS says otherwise;
// idle, those threads still spin for a while.  quorb runs on one thread
// unless one of the two is set, so it sets the first before any library is
// initialised (the pre-initialisation functions of the program run first).
void singleBlasThreadByDefault(int, char**, char**) {
    if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("OMP_NUM_THREADS")) setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const presetBlasThreads)(int, char**, char**) =
    &singleBlasThreadByDefault;

}  // namespace

int main(int argc, char** argv) { return quorb::runFromCommandLine(argc, argv); }
