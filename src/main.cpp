#include <unistd.h>

#include <cstdlib>

#include "driver/command_line.h"

namespace {

// The BLAS library starts its thread pool when it is loaded, before main,
// with one thread per core unless OPENBLAS_NUM_THREADS or OMP_NUM_THREADS
// says otherwise; idle, those threads still spin.  quorb runs on one thread
// unless one of the two is set: without either, the program sets the first
// and starts itself again, so that the library is loaded with it.  Should
// that fail, the computation still runs on one thread (the pool only idles).
void singleBlasThreadByDefault(char** argv) {
    if (std::getenv("OPENBLAS_NUM_THREADS") || std::getenv("OMP_NUM_THREADS")) return;
    if (setenv("OPENBLAS_NUM_THREADS", "1", 0) != 0) return;
    execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
    singleBlasThreadByDefault(argv);
    return quorb::runFromCommandLine(argc, argv);
}
