// libFuzzer target: the bytes are an input deck, run through the whole job
// driver.  A JobStop is a proper end; anything else (a crash, a sanitizer
// report, another exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/input_deck.h"
#include "common/job.h"
#include "common/job_stop.h"
#include "driver/job_driver.h"
#include "report/matrix_printing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorb::Job job;
    job.io.files.stopRequest = "/dev/null";  // never a stop request, and nothing is created
    job.io.deck = quorb::deckFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    job.io.trace = quorb::reportTraceSink(job.setup, job.io);
    try {
        quorb::runJob(job);
    } catch (const quorb::JobStop&) {
    }
    return 0;
}
