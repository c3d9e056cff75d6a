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
#include "common/output_layout.h"
#include "common/job_stop.h"
#include "driver/job_driver.h"
#include "report/matrix_printing.h"
#include "scf/dense_linear_algebra.h"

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

void printMessage(const std::string& message) {
    if (message.empty()) return;
    std::cerr << message;
    if (message.back() != '\n') std::cerr << '\n';
    std::cerr.flush();
}

int runDeck(const FileNames& names) {
    auto job = std::make_unique<Job>();
    job->io.trace = reportTraceSink(job->setup, job->io);
    job->io.deck = readDeckFile(names.deck);  // throws before any file is written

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
    } catch (const std::bad_alloc&) {
        // Every array is sized to the molecule: a molecule too large for the
        // memory there is stops here with its size.
        status = static_cast<int>(ExitStatus::jobError);
        message = formatRecords("(/,/,10X,'NOT ENOUGH MEMORY FOR THIS MOLECULE:',I8,' ATOMS,',I9,' ORBITALS')",
                                {job->setup.basis.realAtomCount, job->setup.basis.orbitalTotal});
        report << message;
    }
    report.flush();
    job->io.files.report = &job->io.capturedReport;
    if (!report) {
        printMessage("quorb: error while writing report '" + names.report.string() + "'");
        if (status == static_cast<int>(ExitStatus::normal)) status = static_cast<int>(ExitStatus::jobError);
    }
    printMessage(message);
    return status;
}

}  // namespace

int runFromCommandLine(int argc, char** argv) {
    try {
        configureBlasThreads();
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
