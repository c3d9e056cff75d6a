#include "common/stop_job.h"

#include "common/job.h"

namespace quorb {

void stopWithError(JobIo& io, const std::string& records) {
    io.report() << records;
    io.report().flush();
    throw JobStop(ExitStatus::jobError, records);
}

void stopWithError(Job& job, const std::string& records) { stopWithError(job.io, records); }

}  // namespace quorb
