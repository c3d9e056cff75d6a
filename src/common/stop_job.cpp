/*
 * Ends a job on an error, flushing the report before the throw so the records are written out
 * first.
 */
#include "common/stop_job.h"

#include <ostream>

#include "common/job_io.h"

namespace quorb {

void stopWithError(std::ostream& report, const std::string& records) {
    report << records;
    report.flush();
    throw JobStop(ExitStatus::jobError, records);
}

void stopWithError(JobIo& io, const std::string& records) { stopWithError(io.report(), records); }


}  // namespace quorb
