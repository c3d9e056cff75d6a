#include "common/stop_job.h"

#include "common/job.h"

namespace quorb {

void stopWithError(Job& job, const std::string& records) {
    job.io.report() << records;
    job.io.report().flush();
    throw JobStop(ExitStatus::jobError, records);
}

}  // namespace quorb
