// Parameters read from a file ("EXTERNAL="): a file of the built-in values
// changes nothing, a changed value moves the heat where the method uses
// it, the "DEP" listing reads back to the same heat, and every fault of the
// file stops the job with its message.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/job.h"
#include "report/report_fixtures.h"

namespace quorb {
namespace {

// Cartesian coordinates: the first hydrogen differs from carbon almost only in x, by 2.066384 -
// 0.962148 = 1.104236.
const char* const methaneAtoms =
    " C      0.962148 0     0.084404 0    -0.037988 0\n"
    " H      2.066384 0     0.084406 0    -0.037989 0\n"
    " H      0.594070 0    -0.613055 0    -0.810909 0\n"
    " H      0.594067 0     1.102502 0    -0.255544 0\n"
    " H      0.594071 0    -0.236237 0     0.952490 0\n";

// The keywords must stay on the first line, followed by the title, an empty line, the atoms and a
// closing blank line; runMethane measures that first line.
std::string methaneDeck(const std::string& keywords) { return keywords + "\n methane\n\n" + methaneAtoms + "\n"; }

// A scratch path short enough for the 80-column keyword line: the test
// temporary folder and a hash of the running test's own scratch name.
std::filesystem::path shortScratchPath(const std::string& tag) {
    // The hash turns a name of any length into "q" and 16 hexadecimal digits, 17 characters in
    // all. The tag is also appended unhashed, so its characters and case reach the file name
    // unchanged.
    const std::string full = testing::scratchPath(tag).filename().string();
    char name[32];
    std::snprintf(name, sizeof name, "q%016zx", std::hash<std::string>{}(full));
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / (name + tag);
    // Clears a file or folder left by an earlier run, so a path meant to be missing is missing and
    // a folder can be created anew.
    std::filesystem::remove_all(path);
    return path;
}

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the path is returned. A test that needs several files gives each its own tag, because
// shortScratchPath deletes whatever already stands at the path it returns.
std::filesystem::path writeParameterFile(const std::string& text, const std::string& tag = ".par") {
    const std::filesystem::path path = shortScratchPath(tag);
    std::ofstream(path) << text;
    return path;
}

// After a stop, heat keeps its 0.0 and means nothing; stop.stopStatus is empty when the run went
// through.
struct MethaneRun {
    double heat = 0.0;
    std::string report;
    testing::DeckRun stop;
};

// Runs methane in a Job of its own, so no parameters carry over from one run to the next. A
// JobStop is turned into data instead of failing the test, and the report is read after the try
// block so that it is available for stopped runs too.
MethaneRun runMethane(const std::string& keywords) {
    Job job;
    testing::useScratchFiles(job);
    MethaneRun run;
    const std::string deck = methaneDeck(keywords);
    // The position of the first newline is the length of the keyword line, which includes the path
    // after EXTERNAL=.
    EXPECT_LE(deck.find('\n'), 80u) << "the keyword line must fit its 80 columns";
    try {
        run.heat = testing::evaluateDeck(job, deck);
    } catch (const JobStop& stop) {
        run.stop.stopStatus = stop.exitStatus;
        run.stop.stopMessage = stop.message;
    }
    run.report = testing::reportText(job);
    return run;
}

// Seventeen significant digits let a double read back to the same value, so writing a built-in
// parameter to a file loses nothing. The longest record with a two-letter symbol has 5 + 2 + 2 + 2
// + 24 = 35 characters, within the 40 a record may have.
std::string record(const std::string& name, const std::string& symbol, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%-5s  %s  %.17g\n", name.c_str(), symbol.c_str(), value);
    return text;
}

// Records holding every parameter the method uses for element `e`.
std::string builtInRecords(const ParameterSet& p, int e, const std::string& symbol, bool gaussians) {
    std::string text;
    // Pairs each record name with the table it stands for; the tables are indexed by atomic
    // number, so e is 6 for carbon and 1 for hydrogen.
    const std::vector<std::pair<std::string, const ElementTable*>> tables = {
        {"USS", &p.USS}, {"UPP", &p.UPP}, {"ZS", &p.ZS},   {"ZP", &p.ZP},   {"BETAS", &p.BETAS}, {"BETAP", &p.BETAP},
        {"GSS", &p.GSS}, {"GSP", &p.GSP}, {"GPP", &p.GPP}, {"GP2", &p.GP2}, {"HSP", &p.HSP},     {"ALP", &p.ALP}};
    for (const auto& [name, table] : tables) text += record(name, symbol, (*table)[e]);
    if (gaussians)
        for (int k = 0; k < 10; ++k) {
            // A term with a zero FN1 is taken as unused and gets no records. Terms count from 1 in
            // the names but from 0 in the tables, so k = 0 gives FN11 and k = 9 gives FN110.
            if (p.FN1[e][k] == 0.0) continue;
            const std::string term = std::to_string(k + 1);
            text += record("FN1" + term, symbol, p.FN1[e][k]);
            text += record("FN2" + term, symbol, p.FN2[e][k]);
            text += record("FN3" + term, symbol, p.FN3[e][k]);
        }
    return text;
}

// MNDO takes the file's values through its own tables, AM1 through the
// working tables: the built-in values give the built-in heat.
TEST(ExternalFile, BuiltInValuesGiveTheBuiltInHeat) {
    const ParameterSources sources = builtInParameterSources();
    // Each method is paired with the set its values are written from, and Gaussian records are
    // added for AM1 only.
    for (const auto& [method, set, gaussians] : {std::tuple{std::string(" 1SCF"), &sources.mndo, false},
                                                 std::tuple{std::string(" AM1 1SCF"), &sources.initial, true}}) {
        // " 1SCF" has five characters and " AM1 1SCF" nine, so the length picks a separate file
        // tag for each method.
        const std::filesystem::path file =
            writeParameterFile(builtInRecords(*set, 6, "C", gaussians) + builtInRecords(*set, 1, "H", gaussians),
                               method.size() > 5 ? "a.par" : "m.par");
        const MethaneRun plain = runMethane(method);
        const MethaneRun external = runMethane(method + " EXTERNAL=" + file.string());
        ASSERT_FALSE(external.stop.stopStatus) << external.stop.stopMessage;
        EXPECT_NEAR(external.heat, plain.heat, 1.0e-9) << method;
        // The heading of the parameter listing shows that the file was read; without this check, a
        // run that ignored EXTERNAL would pass as well.
        EXPECT_NE(external.report.find(" PARAMETER TYPE      ELEMENT    PARAMETER"), std::string::npos);
    }
}

// The DATA lines of "DEP", turned back into records, give the same heat.
std::string recordsFromListing(const std::string& report) {
    // Captures the name, the element number, an optional one-digit Gaussian term and the value.
    // The Fortran exponent D0 stays outside the capture, which leaves a plain decimal number for
    // the record.
    static const std::regex data(R"(DATA (USS|UPP|UDD|BETAS|BETAP|BETAD|ZS|ZP|ZD|ALP|GSS|GSP|GPP|GP2|HSP|GUESS[123]) *\( *([0-9]+)(?:,([0-9]))?\)/ *(\S+)D0/)");
    std::string text;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), data); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const int element = std::stoi(m[2]);
        // Only methane's own elements are kept, which also limits the symbols needed below to H
        // and C.
        if (element != 1 && element != 6) continue;
        std::string name = m[1];
        // GUESS1 with term 2 becomes FN12: the digit after GUESS, then the term number.
        if (name.rfind("GUESS", 0) == 0) name = "FN" + name.substr(5) + std::string(m[3]);
        text += name + "  " + (element == 1 ? "H" : "C") + "  " + std::string(m[4]) + "\n";
    }
    return text;
}

TEST(ExternalFile, ChangedValueMovesTheHeatAndItsListingReadsBack) {
    const ParameterSources sources = builtInParameterSources();
    // Lowering the built-in -52.028658 by 0.5 gives the -52.528658 looked for in both listings
    // below.
    const double uss = sources.initial.USS[6] - 0.5;
    const MethaneRun plain = runMethane(" AM1 1SCF");
    const MethaneRun changed = runMethane(" AM1 1SCF DEP EXTERNAL=" + writeParameterFile(record("USS", "C", uss)).string());
    ASSERT_FALSE(changed.stop.stopStatus) << changed.stop.stopMessage;
    // A shift of more than 1.0 is far beyond the 1e-9 to which equal parameters agree in the other
    // tests, so it must come from the changed value.
    EXPECT_GT(std::abs(changed.heat - plain.heat), 1.0);
    EXPECT_TRUE(std::regex_search(changed.report, std::regex("\n {10}USS {14}C {8}-52\\.528658\n")));
    const std::string listing = recordsFromListing(changed.report);
    EXPECT_NE(listing.find("USS  C  -52.5286580"), std::string::npos);
    const MethaneRun back = runMethane(" AM1 1SCF EXTERNAL=" + writeParameterFile(listing, "b.par").string());
    ASSERT_FALSE(back.stop.stopStatus) << back.stop.stopMessage;
    // The listing holds rounded decimals instead of all 17 digits, hence a wider tolerance than
    // for the built-in records.
    EXPECT_NEAR(back.heat, changed.heat, 1.0e-6);
}

// PM3 and MINDO/3 activate their own tables over the ones the file
// reaches; a value for an element the molecule lacks changes nothing.
TEST(ExternalFile, ValuesOutsideTheMethodOrMoleculeLeaveTheHeat) {
    const std::string file = writeParameterFile(record("USS", "C", -40.0) + record("USS", "N", -60.0)).string();
    for (const std::string method : {" PM3 1SCF", " MINDO 1SCF"}) {
        const MethaneRun plain = runMethane(method);
        const MethaneRun external = runMethane(method + " EXTERNAL=" + file);
        ASSERT_FALSE(external.stop.stopStatus) << external.stop.stopMessage;
        EXPECT_NEAR(external.heat, plain.heat, 1.0e-9) << method;
    }
    // MNDO does take USS from the file, so here the unchanged heat is due to the absent element
    // alone.
    const std::string nitrogenOnly = writeParameterFile(record("USS", "N", -60.0), "n.par").string();
    EXPECT_NEAR(runMethane(" 1SCF EXTERNAL=" + nitrogenOnly).heat, runMethane(" 1SCF").heat, 1.0e-9);
}

// A later record for the same name and element wins and is listed once;
// "end" in any case, or a blank record, ends the list.
TEST(ExternalFile, LaterValueWinsAndEndStopsTheList) {
    const MethaneRun once = runMethane(" 1SCF EXTERNAL=" + writeParameterFile("USS  C  -51.0\n").string());
    // The line after the terminator is not a valid record, so a reader that went past "end" or the
    // blank line would stop the job. The "end" line also has a leading space and further words.
    const MethaneRun twice = runMethane(" 1SCF EXTERNAL=" +
                                 writeParameterFile("USS  C  -50.0\nUSS  C  -51.0\n end of list\nNOT A RECORD\n", "2.par").string());
    const MethaneRun blank = runMethane(" 1SCF EXTERNAL=" + writeParameterFile("USS  C  -51.0\n\nNOT A RECORD\n", "3.par").string());
    ASSERT_FALSE(twice.stop.stopStatus) << twice.stop.stopMessage;
    ASSERT_FALSE(blank.stop.stopStatus) << blank.stop.stopMessage;
    // Exact equality is fair here: all three runs end with the same USS of -51.0 and repeat the
    // same arithmetic.
    EXPECT_EQ(twice.heat, once.heat);
    EXPECT_EQ(blank.heat, once.heat);
    EXPECT_EQ(twice.report.find("-50.000000"), std::string::npos);
    const std::regex listing("\n {10}USS {14}C {8}-51\\.000000\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(twice.report.begin(), twice.report.end(), listing), std::sregex_iterator()), 1);
    // The first pattern counts lines with the final value, this looser one counts USS lines for
    // carbon with whatever value. Both giving 1 means that the replaced record left no line
    // behind.
    const std::regex anyUss(" USS +C ");
    EXPECT_EQ(std::distance(std::sregex_iterator(twice.report.begin(), twice.report.end(), anyUss), std::sregex_iterator()),
              1);
}

// The name is the deck's own word, case and all, with no shell or other
// interpretation of its characters.
TEST(ExternalFile, FileNameIsOpenedAsTyped) {
    // The tag holds characters a shell would expand or split on, and a capital letter. If one of
    // them were altered, the path would name no existing file and the run would stop.
    const std::filesystem::path file = writeParameterFile("USS  C  -51.0\n", "$(x);Q`y`.Par");
    const MethaneRun run = runMethane(" 1SCF EXTERNAL=" + file.string());
    ASSERT_FALSE(run.stop.stopStatus) << run.stop.stopMessage;
    EXPECT_EQ(run.heat, runMethane(" 1SCF EXTERNAL=" + writeParameterFile("USS  C  -51.0\n", "p.par").string()).heat);
}

// The file member is the text to write, or one of the markers "<missing>" and "<folder>"; message
// is a fragment to be found in the stop message. The name becomes part of the test name, so it
// must be unique and made of letters, digits or underscores.
struct FileFault {
    std::string name, file, message;
};

class ExternalFileFault : public ::testing::TestWithParam<FileFault> {};

TEST_P(ExternalFileFault, StopsWithItsMessage) {
    const FileFault& fault = GetParam();
    std::string name;
    // shortScratchPath has just removed whatever stood there, so nothing exists under this name.
    if (fault.file == "<missing>") name = shortScratchPath(".none").string();
    else if (fault.file == "<folder>") {
        name = shortScratchPath(".dir").string();
        // A folder does exist at its path, so a mere test for existence would let it through.
        std::filesystem::create_directory(name);
    } else {
        name = writeParameterFile(fault.file).string();
    }
    const MethaneRun run = runMethane(" 1SCF EXTERNAL=" + name);
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(run.stop.stopStatus);
    EXPECT_EQ(*run.stop.stopStatus, ExitStatus::jobError);
    EXPECT_NE(run.stop.stopMessage.find(fault.message), std::string::npos) << run.stop.stopMessage;
    EXPECT_NE(run.report.find(fault.message), std::string::npos);
}

// Some cases sit on an edge. FN111 reads as FN1 with term 11 and FN10 as FN1 with term 0, both
// just outside 1 to 10. The value 1e999 is well formed but exceeds the range of a double. An ORB
// of 3.9 must be refused, not cut down to 3. XUSS contains a known name, yet only a whole word
// counts. The last record is faulty in its width alone.
INSTANTIATE_TEST_SUITE_P(
    Faults, ExternalFileFault,
    ::testing::Values(
        FileFault{"Missing", "<missing>", "CANNOT BE OPENED"}, FileFault{"Folder", "<folder>", "CANNOT BE OPENED"},
        FileFault{"UnknownName", "USX  C  1.0\n", "NAME NOT FOUND"},
        FileFault{"NameInsideAWord", "XUSS  C  1.0\n", "NAME NOT FOUND"},
        FileFault{"UnknownElement", "USS  Qq  1.0\n", "ELEMENT NOT FOUND"},
        FileFault{"NoElement", "USS\n", "ELEMENT NOT FOUND"},
        FileFault{"NoValue", "USS  C\n", "ONE FINITE NUMBER"},
        FileFault{"MalformedValue", "USS  C  1.2.3\n", "ONE FINITE NUMBER"},
        FileFault{"NotANumber", "USS  C  nan\n", "ONE FINITE NUMBER"},
        FileFault{"Infinite", "USS  C  1e999\n", "ONE FINITE NUMBER"},
        FileFault{"TextAfterValue", "USS  C  -52.0 eV\n", "TEXT FOLLOWS THE VALUE"},
        FileFault{"GaussianTermTooLarge", "FN111  H  0.1\n", "GAUSSIAN TERM NUMBER 1 TO 10"},
        FileFault{"GaussianTermZero", "FN10  H  0.1\n", "GAUSSIAN TERM NUMBER 1 TO 10"},
        FileFault{"NegativeExponent", "ZS  C  -1.0\n", "CANNOT BE NEGATIVE"},
        FileFault{"OrbitalCountFive", "ORB  C  5\n", "UNACCEPTABLE VALUE FOR NO. OF ORBITALS"},
        FileFault{"OrbitalCountFraction", "ORB  C  3.9\n", "UNACCEPTABLE VALUE FOR NO. OF ORBITALS"},
        FileFault{"RecordTooLong", "USS  C                                   -52.0\n", "AT MOST 40 CHARACTERS"}),
    [](const auto& info) { return info.param.name; });

// EXTERNAL without a name gives no file to open; the job must stop instead of running on with the
// built-in values.
TEST(ExternalFile, KeywordWithoutFileNameStops) {
    const MethaneRun run = runMethane(" 1SCF EXTERNAL");
    ASSERT_TRUE(run.stop.stopStatus);
    EXPECT_EQ(*run.stop.stopStatus, ExitStatus::jobError);
    EXPECT_NE(run.stop.stopMessage.find("NAME OF THE PARAMETER FILE"), std::string::npos) << run.stop.stopMessage;
}

}  // namespace
}  // namespace quorb
