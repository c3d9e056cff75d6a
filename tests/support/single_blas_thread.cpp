// The test program, like quorb itself, runs the BLAS library on one thread
// unless OPENBLAS_NUM_THREADS or OMP_NUM_THREADS is set: the library starts
// its thread pool when it is loaded, before any test runs, so the variable
// is set by a pre-initialisation function of the program.

#include <cstdlib>

namespace {

void singleBlasThreadByDefault(int, char**, char**) {
    if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("OMP_NUM_THREADS")) setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const presetBlasThreads)(int, char**, char**) =
    &singleBlasThreadByDefault;

}  // namespace
