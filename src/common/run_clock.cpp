#include "common/run_clock.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include "common/output_layout.h"

namespace quorb {

namespace {

constexpr double stopRequestOffsetSeconds = 1.0e6;

constexpr std::string_view operatorStopLayout = "(/,/,/,10X,'****   JOB STOPPED BY OPERATOR   ****')";

double userCpuSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    return static_cast<double>(usage.ru_utime.tv_sec) + 1.0e-6 * static_cast<double>(usage.ru_utime.tv_usec);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

double cpuSeconds(const RunClock& clock) { return userCpuSeconds() + static_cast<double>(clock.stopOffset); }

std::filesystem::path stopRequestFile(const std::filesystem::path& configured) {
    if (!configured.empty()) return configured;
    if (const char* variable = std::getenv("SHUTDOWN")) {
        std::string name = trimmed(variable);
        if (!name.empty()) return name;
    }
    return "SHUTDOWN";
}

bool checkStopRequest(RunClock& clock, const std::filesystem::path& stopFile, std::ostream& report) {
    { std::ofstream create(stopFile, std::ios::app); }  // an absent file is created empty
    std::ifstream request(stopFile, std::ios::binary);
    char first = 0;
    const bool requested = static_cast<bool>(request.get(first));
    if (requested) {
        clock.stopOffset = static_cast<float>(stopRequestOffsetSeconds);
        if (clock.stopNoticePending) {
            writeRecords(report, operatorStopLayout);
            clock.stopNoticePending = false;
        }
    }
    return requested;
}

}  // namespace quorb
