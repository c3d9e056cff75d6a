#pragma once
// Decks and report readers for the reaction-path, grid, transition-state
// and dynamics tests, and runs that are asked to stop after the report has
// shown a given text a given number of times.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "common/job.h"
#include "report/matrix_printing.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"
#include "support/stop_after_report.h"

namespace quorb::testing_paths {

using testing::ActionOnReport;

// The numbers that follow every occurrence of `label` in `text`.
inline std::vector<double> valuesAfter(const std::string& text, std::string_view label) {
    std::vector<double> values;
    for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
        std::istringstream rest(text.substr(at + label.size(), 40));
        double v = 0.0;
        if (rest >> v) values.push_back(v);
    }
    return values;
}

inline std::vector<double> finalHeats(const std::string& report) {
    return valuesAfter(report, "FINAL HEAT OF FORMATION =");
}

// The lines of `text` that start with `prefix`.
inline std::vector<std::string> linesStartingWith(const std::string& text, std::string_view prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

// The numbers of one line.
inline std::vector<double> numbersOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> values;
    std::string word;
    while (in >> word) {
        try {
            std::size_t used = 0;
            const double v = std::stod(word, &used);
            if (used == word.size()) values.push_back(v);
        } catch (const std::exception&) {
        }
    }
    return values;
}

inline std::string deckOf(std::string_view keywords, std::string_view title, std::string_view body) {
    return " " + std::string(keywords) + "\n " + std::string(title) + "\n \n" + std::string(body);
}

// Runs a deck to its end with a report stream of its own; the stop
// request (when `stopAfter` is given) comes after the marker's count-th
// appearance.  Unit files carry `tag`, so that a later run can resume.
struct StoppableRun {
    std::string report;
    std::optional<ExitStatus> stopStatus;
    std::string stopMessage;
};

// Unit files for the runs of one test that share a restart file; all
// start absent.
inline UnitFiles scratchUnitFiles(const std::string& tag) {
    Job job;
    testing::useScratchFiles(job, tag);
    return job.io.files;
}

inline StoppableRun runStoppable(Job& job, const std::string& deckText, const UnitFiles& files,
                                 std::string marker = "", int stopAfter = 0) {
    std::filesystem::remove(files.stopRequest);
    job.io.files = files;
    job.io.trace = reportTraceSink(job.setup, job.io);
    ActionOnReport buffer(std::move(marker), testing::writeStopRequest(files.stopRequest), stopAfter);
    std::ostream out(&buffer);
    job.io.files.report = &out;
    StoppableRun run;
    try {
        testing::buildJob(job, deckText, testing::JobStage::finished);
    } catch (const JobStop& stop) {
        run.stopStatus = stop.exitStatus;
        run.stopMessage = stop.message;
    }
    out.flush();
    job.io.files.report = &job.io.capturedReport;
    run.report = buffer.str();
    std::filesystem::remove(files.stopRequest);
    return run;
}

}  // namespace quorb::testing_paths
