#include "common/stop_signals.h"

#include <signal.h>

#include <csignal>

namespace quorb {

namespace {

// The one piece of process-wide state: a signal handler can only record
// what arrived in a lock-free flag for the job to look at.
volatile std::sig_atomic_t receivedSignal = 0;

extern "C" void recordStopSignal(int signalNumber) { receivedSignal = signalNumber; }

}  // namespace

void installStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = recordStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the second signal takes the default action and ends the
    // process; SA_RESTART: interrupted reads and writes go on.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<int> receivedStopSignal() {
    const int signalNumber = receivedSignal;
    if (signalNumber == 0) return std::nullopt;
    return signalNumber;
}

std::string stopSignalName(int signalNumber) {
    if (signalNumber == SIGTERM) return "SIGTERM";
    if (signalNumber == SIGINT) return "SIGINT";
    return "SIGNAL " + std::to_string(signalNumber);
}

}  // namespace quorb
