#pragma once
#include <iosfwd>
#include <string>

#include "common/job_stop.h"

namespace quorb {

struct JobIo;

// Writes the already formatted records to the report and stops the job
// with an error: main repeats `records` on standard error and exits 1.
[[noreturn]] void stopWithError(std::ostream& report, const std::string& records);
[[noreturn]] void stopWithError(JobIo& io, const std::string& records);

}  // namespace quorb
