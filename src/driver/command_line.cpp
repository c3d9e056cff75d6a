#include "driver/command_line.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/heap_pages.h"
#include "common/input_deck.h"
#include "common/job.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/output_lock.h"
#include "common/regular_file.h"
#include "common/stop_signals.h"
#include "driver/job_driver.h"
#include "driver/results_files.h"
#include "report/matrix_printing.h"
#include "scf/dense_linear_algebra.h"

namespace quorb {

namespace {

constexpr const char* usageLine = "quorb: usage: quorb [--help] [--version] [input-deck ...]";

constexpr const char* helpText =
    "usage: quorb [input-deck ...]\n"
    "       quorb --help | --version\n"
    "\n"
    "Semi-empirical MO calculations (MNDO, AM1, PM3, MINDO/3) on the molecule of\n"
    "each input deck: a keyword line, two title lines and the geometry.\n"
    "\n"
    "For a deck job.dat quorb writes beside it:\n"
    "  job.out      the report\n"
    "  job.summary  the summary, with the final geometry as deck records\n"
    "  job.json     the results for other programs (docs/job.schema.json)\n"
    "  job.molden   geometry for viewers; with MOLDEN or VECT also the orbitals\n"
    "  job.restart, job.density, job.graphics  when the keywords ask for them\n"
    "Without a deck the unit names are used: FOR005 is read, FOR006 written\n"
    "(FOR012 summary, FOR005.json, FOR005.molden).\n"
    "Several decks run one after the other, each with its own files.\n"
    "\n"
    "A non-empty file named by $SHUTDOWN (or called SHUTDOWN) asks a running job\n"
    "to write its restart file and stop.  On a terminal, standard error shows\n"
    "one progress line per optimisation cycle.\n"
    "\n"
    "Exit status (with several decks, the most serious of them: 2, 1, 3, 4, 0):\n"
    "  0  the job finished\n"
    "  1  an input, capacity or run-time error stopped it\n"
    "  2  the deck is missing or unreadable, the command line is wrong, or a\n"
    "     job of the same name is already running\n"
    "  3  the deck asks for a calculation this build does not provide yet\n"
    "  4  the job stopped early (time limit or stop request) after writing its\n"
    "     restart file\n"
    "Messages on standard error start with \"quorb:\".\n";

struct FileNames {
    std::filesystem::path deck = "FOR005";
    std::filesystem::path report = "FOR006";
    UnitFiles units;
    std::filesystem::path json = "FOR005.json";
    std::filesystem::path molden = "FOR005.molden";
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
    names.json = besideDeck(deck, ".json");
    names.molden = besideDeck(deck, ".molden");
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
    for (const std::filesystem::path& file : {names.units.summary, names.units.graphics, names.json, names.molden}) {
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
    // The earlier results go while the job runs: every file this job writes
    // in their place waits for their removal first.
    try {
        job->io.earlierResultsRemoval =
            std::async(std::launch::async, [&names] { removeEarlierResults(names); }).share();
    } catch (const std::system_error&) {  // no thread to be had: remove them now
        removeEarlierResults(names);
    }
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

    // A user watching the job on a terminal sees each optimisation cycle.
    bool progressShown = false;
    if (isatty(STDERR_FILENO) == 1) {
        const std::string deckName = names.deck.string();
        job->io.progress = [deckName, &progressShown](const OptimizationStep& step) {
            char text[160];
            std::snprintf(text, sizeof text, "\rquorb: %s  cycle %4d  heat %14.6f kcal/mol  gradient %12.4f\033[K",
                          deckName.c_str(), step.cycle, step.heatOfFormation, step.gradientNorm);
            std::cerr << text;
            std::cerr.flush();
            progressShown = true;
        };
    }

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
    if (progressShown) std::cerr << '\n';
    report.flush();
    job->io.files.report = &job->io.capturedReport;
    if (!report) {
        printMessage("quorb: error while writing report '" + names.report.string() + "'");
        if (status == static_cast<int>(ExitStatus::normal)) status = static_cast<int>(ExitStatus::jobError);
    }
    if (message.empty() && status != static_cast<int>(ExitStatus::normal))
        message = "quorb: the job stopped with an error; the report '" + names.report.string() + "' says why";
    printMessage(message);
    awaitEarlierResultsRemoval(job->io);
    const std::string filesError =
        writeResultsFiles(*job, JobOutcome{status, message, job->results.reported}, names.json, names.molden);
    if (!filesError.empty()) {
        printMessage(filesError);
        if (status == static_cast<int>(ExitStatus::normal)) status = static_cast<int>(ExitStatus::jobError);
    }
    return status;
}

// One deck, every failure turned into its exit status.
int runDeckGuarded(const FileNames& names) {
    try {
        return runDeck(names);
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

// The more serious of two exit statuses: deck and command-line problems,
// then errors, calculations not built, early stops, a normal end.
int moreSerious(int a, int b) {
    const auto rank = [](int status) {
        switch (status) {
            case 0: return 0;
            case 4: return 1;
            case 3: return 2;
            case 1: return 3;
            case 2: return 5;
            default: return 4;
        }
    };
    return rank(b) > rank(a) ? b : a;
}

}  // namespace

int runFromCommandLine(int argc, char** argv) {
    preferLargePagesForTheHeap();
    if (!blasWorkBufferFits()) {
        printMessage("quorb: not enough memory for the linear-algebra library's work buffer (129 MiB of address "
                     "space): raise the limit on the address space or the data size (ulimit -v, ulimit -d)");
        return static_cast<int>(ExitStatus::jobError);
    }
    configureBlasThreads();
    installStopSignalHandlers();
    std::vector<std::string> decks;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << helpText;
            return static_cast<int>(ExitStatus::normal);
        }
        if (argument == "--version") {
            std::cout << "quorb " << programVersion << '\n';
            return static_cast<int>(ExitStatus::normal);
        }
        if (argument.size() > 1 && argument[0] == '-') {
            printMessage("quorb: unknown option '" + std::string(argument) + "'");
            printMessage(usageLine);
            return static_cast<int>(ExitStatus::deckUnreadable);
        }
        decks.emplace_back(argument);
    }
    if (decks.empty()) return runDeckGuarded(FileNames{});
    int status = static_cast<int>(ExitStatus::normal);
    for (const std::string& deck : decks) status = moreSerious(status, runDeckGuarded(fileNamesFor(deck)));
    return status;
}

}  // namespace quorb
