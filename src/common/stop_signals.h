#pragma once
// SIGTERM and SIGINT as stop requests: the handler only records the
// signal; the job sees it at its next stop-request check, dumps its
// restart file there and ends with exit status 4.  A second signal of the
// same kind ends the process at once, as it would without the handler.
// SIGXFSZ is ignored, so that a file-size limit makes the write fail (and
// the file writers keep the old file) instead of killing the process.

#include <optional>
#include <string>

namespace quorb {

void installStopSignalHandlers();

// The signal received since the handlers were installed, if any.
std::optional<int> receivedStopSignal();

// "SIGTERM", "SIGINT", or "SIGNAL n".
std::string stopSignalName(int signalNumber);

}  // namespace quorb
