#include "common/stop_job.h"

#include "common/job.h"

namespace quorb {

void stopWithError(Job& job, const std::string& records) {
    job.report() << records;
    job.report().flush();
    throw JobStop(ExitStatus::jobError, records);
}

}  // namespace quorb
