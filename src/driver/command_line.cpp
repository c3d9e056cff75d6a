#include "driver/command_line.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "common/input_deck.h"
#include "common/job.h"
#include "common/job_stop.h"
#include "common/output_lock.h"
#include "common/regular_file.h"
#include "common/stop_signals.h"
#include "driver/job_driver.h"
#include "report/matrix_printing.h"

namespace quorb {

namespace {

constexpr const char* usageLine = "usage: quorb [input-deck]";

struct FileNames {
    std::filesystem::path deck = "FOR005";
    std::filesystem::path report = "FOR006";
    UnitFiles units;
};

// job.dat -> job.out etc. beside the deck; an output name that would be the
// deck itself (a deck called job.out) gets the suffix appended instead.
std::filesystem::path besideDeck(const std::filesystem::path& deck, const std::string& suffix) {
    std::filesystem::path name = deck;
    name.replace_extension(suffix);
    if (name == deck) name = deck.string() + suffix;
    return name;
}

FileNames fileNamesFor(const std::filesystem::path& deck) {
    FileNames names;
    names.deck = deck;
    names.report = besideDeck(deck, ".out");
    names.units.summary = besideDeck(deck, ".summary");
    names.units.restart = besideDeck(deck, ".restart");
    names.units.density = besideDeck(deck, ".density");
    names.units.graphics = besideDeck(deck, ".graphics");
    return names;
}

// Every line on standard error starts with "quorb:": a stop's report
// records are repeated without their blank lines and indentation.
void printMessage(const std::string& message) {
    constexpr std::string_view prefix = "quorb:";
    std::string text;
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        const std::string_view line = std::string_view(message).substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        const std::string_view words = line.substr(first, line.find_last_not_of(' ') + 1 - first);
        text += words.substr(0, prefix.size()) == prefix ? std::string(words) : std::string(prefix) + " " + std::string(words);
        text += '\n';
    }
    std::cerr << text;
    std::cerr.flush();
}

// The files a run writes as its results: no file of an earlier run may stay
// beside the new report (a summary of an earlier heat would pass for this
// run's).  The restart and density files are kept: they are what a
// "RESTART" resumes from, they are replaced whole at every dump, and their
// header ties them to one molecule and Hamiltonian.
void removeEarlierResults(const FileNames& names) {
    for (const std::filesystem::path& file : {names.units.summary, names.units.graphics}) {
        if (!outputFileProblem(file).empty()) continue;  // not a regular file: refused when written
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

int runDeck(const FileNames& names) {
    auto job = std::make_unique<Job>();
    job->io.trace = reportTraceSink(job->setup, job->io);
    job->io.deck = readDeckFile(names.deck);  // throws before any file is written

    // The lock on the report guards every output of the job: a second job on
    // the same name stops here, before it has touched any of them.
    const OutputLock lock(names.report);
    if (!lock.held()) {
        if (lock.inUse()) {
            printMessage("quorb: the outputs of '" + names.deck.string() + "' are in use: another quorb job is "
                         "writing '" + names.report.string() + "'; nothing was written");
            return static_cast<int>(ExitStatus::deckUnreadable);
        }
        printMessage("quorb: cannot write report '" + names.report.string() + "': " + lock.problem());
        return static_cast<int>(ExitStatus::jobError);
    }
    removeEarlierResults(names);
    std::ofstream report(names.report, std::ios::out | std::ios::trunc);
    if (!report) {
        printMessage("quorb: cannot write report '" + names.report.string() + "'");
        return static_cast<int>(ExitStatus::jobError);
    }
    job->io.files.summary = names.units.summary;
    job->io.files.restart = names.units.restart;
    job->io.files.density = names.units.density;
    job->io.files.graphics = names.units.graphics;
    job->io.files.report = &report;

    int status = static_cast<int>(ExitStatus::normal);
    std::string message;
    try {
        runJob(*job);
    } catch (const JobStop& stop) {
        status = static_cast<int>(stop.exitStatus);
        message = stop.message;
    }
    report.flush();
    job->io.files.report = &job->io.capturedReport;
    if (!report) {
        printMessage("quorb: error while writing report '" + names.report.string() + "'");
        if (status == static_cast<int>(ExitStatus::normal)) status = static_cast<int>(ExitStatus::jobError);
    }
    if (message.empty() && status != static_cast<int>(ExitStatus::normal))
        message = "quorb: the job stopped with an error; the report '" + names.report.string() + "' says why";
    printMessage(message);
    return status;
}

}  // namespace

int runFromCommandLine(int argc, char** argv) {
    installStopSignalHandlers();
    try {
        if (argc > 2) {
            printMessage(usageLine);
            return static_cast<int>(ExitStatus::deckUnreadable);
        }
        return runDeck(argc == 2 ? fileNamesFor(argv[1]) : FileNames{});
    } catch (const JobStop& stop) {
        printMessage(stop.message);
        return static_cast<int>(stop.exitStatus);
    } catch (const std::bad_alloc&) {
        printMessage("quorb: out of memory");
    } catch (const std::exception& e) {
        printMessage(std::string("quorb: internal error: ") + e.what());
    } catch (...) {
        printMessage("quorb: internal error");
    }
    return static_cast<int>(ExitStatus::jobError);
}

}  // namespace quorb
