/*
 * Runs a deck inside the test process and records how the run ended. runDeck attaches the deck
 * text, a stop file and a trace sink to a Job and has runOn drive runJob; readDeck sends the
 * reader alone through runOn. A caller passes its own Job when it wants to inspect the state
 * afterwards. The geometries and deck() supply the text for such runs.
 */
#pragma once
// In-process runs of a deck for the driver tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/input_deck.h"
#include "common/job.h"
#include "common/job_stop.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "report/matrix_printing.h"

namespace quorb::testing_support {

// A stop-request file of the running test alone (absent at first).
inline std::filesystem::path scratchStopFile() {
    // current_test_info() is null outside a running test, so this may be called only from within
    // one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("quorb_stop_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name) {
        // Names of parameterised tests contain slashes, which would turn the file name into a path
        // through directories that do not exist.
        if (c == '/') c = '_';
    }
    const auto path = std::filesystem::path(::testing::TempDir()) / name;
    // Clears what an earlier run may have left; removing a file that is absent is no error.
    std::filesystem::remove(path);
    return path;
}

// stopMessage has a meaning only when stopStatus is set.
struct DeckRun {
    std::string report;
    std::optional<ExitStatus> stopStatus;  // empty: the job ended normally
    std::string stopMessage;
};

inline void attachDeck(Job& job, std::string_view deckText, const std::filesystem::path& stopFile) {
    job.deck = deckFromText(deckText);
    job.files.stopRequest = stopFile;
    job.trace = reportTraceSink(job);
}

// runJob (or readInputDeck alone) on the deck; JobStop is caught and recorded.
template <typename Run>
DeckRun runOn(Job& job, Run run) {
    DeckRun result;
    try {
        run(job);
    } catch (const JobStop& stop) {
        // Only JobStop is turned into a result; another exception passes through to the test.
        result.stopStatus = stop.exitStatus;
        result.stopMessage = stop.message;
    }
    // Taken after the handler, so the result also holds what was written before a stop.
    result.report = job.capturedReport.str();
    return result;
}

inline DeckRun runDeck(Job& job, std::string_view deckText, const std::filesystem::path& stopFile) {
    attachDeck(job, deckText, stopFile);
    return runOn(job, [](Job& j) { runJob(j); });
}

inline DeckRun runDeck(std::string_view deckText) {
    Job job;
    return runDeck(job, deckText, scratchStopFile());
}

inline DeckRun readDeck(Job& job, std::string_view deckText) {
    job.deck = deckFromText(deckText);
    return runOn(job, [](Job& j) { readInputDeck(j); });
}

// Water, internal coordinates, bond lengths and the angle marked.
inline constexpr std::string_view waterGeometry =
    " O   0.00  0    0.0  0    0.0  0    0  0  0\n"
    " H   0.96  1    0.0  0    0.0  0    1  0  0\n"
    " H   0.96  1  104.5  1    0.0  0    1  2  0\n";

// Methane, internal coordinates, all nine coordinates marked.
inline constexpr std::string_view methaneInternal =
    " C   0.00  0    0.0   0    0.0  0    0  0  0\n"
    " H   1.09  1    0.0   0    0.0  0    1  0  0\n"
    " H   1.09  1  109.471 1    0.0  0    1  2  0\n"
    " H   1.09  1  109.471 1  120.0  1    1  2  3\n"
    " H   1.09  1  109.471 1  240.0  1    1  2  3\n";

// Methane, Cartesian coordinates (NA of atom 4 is 0), every flag set.
inline constexpr std::string_view methaneCartesian =
    " C   0.0000  1   0.0000  1   0.0000  1\n"
    " H   1.0900  1   0.0000  1   0.0000  1\n"
    " H  -0.3633  1   1.0277  1   0.0000  1\n"
    " H  -0.3633  1  -0.5138  1   0.8900  1\n"
    " H  -0.3633  1  -0.5138  1  -0.8900  1\n";

// The geometry begins on the fourth line. A trailer for path points or symmetry data starts with a
// line end, which gives the blank line that closes the geometry.
inline std::string deck(std::string_view keywords, std::string_view geometry, std::string_view trailer = "") {
    return std::string(keywords) + "\n title line one\n title line two\n" + std::string(geometry) + std::string(trailer);
}

// A file that cannot be opened gives the same empty string as an empty file.
inline std::string readFile(const std::filesystem::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace quorb::testing_support
