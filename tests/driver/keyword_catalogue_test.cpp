/*
 * Checks how the 80-column keyword line is explained, validated, stripped and turned into
 * settings. Most tests are tables: a line goes through explainKeywords, which writes records for
 * recognised keywords and throws JobStop when words contradict each other, lack a proper value or
 * are left over, and the text is compared with the table. removeKeyword and readJobSettings are
 * also called directly; the latter fills typed settings without those checks. explainKeywords may
 * change the line it is given, so each case builds its own.
 */
#include "driver/keyword_catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/job_stop.h"
#include "common/output_layout.h"

namespace quorb {
namespace {

// Pads with blanks to 80 columns, and cuts anything longer at column 80. The cases put a blank
// before the first word, because keys such as " T=" include that blank and would not match in
// column 1.
std::string keywordLine(const std::string& words) {
    std::string line = words;
    line.resize(80, ' ');
    return line;
}

// A line without T= or DUMP= still gets both time records, each with 3600 seconds, so these texts
// recur in nearly every expected report.
const std::string defaultTime = " *   T=      - A TIME OF  3600.0 SECONDS REQUESTED\n";
const std::string defaultDump = " *  DUMP=N   - RESTART FILE WRITTEN EVERY  3600.0 SECONDS\n";
// Joined from the two strings above when the program starts. Globals in one source file are
// initialised in order of definition, so this one has to come after them.
const std::string defaultTimes = defaultTime + defaultDump;

// The report is the complete output in the first table that uses this type, but only a fragment to
// be found in the output in the later table of accepted values.
struct AcceptedCase {
    std::string words;
    std::string report;
};

TEST(KeywordCatalogue, ExplainsEveryRecognisedKeywordInTableOrder) {
    // Records follow the order of the catalogue and not that of the line: " PM3 T=10M" reports the
    // time first. Fractions are treated by keyword: IRC=1.5 shows 2, ROT=2.5 shows 3 and
    // ITRY=-250.5 shows -251, all rounded with halves away from zero, while C.I.=3.9 and
    // MICROS=3.9 are cut to 3. MNDO is accepted without a record of its own.
    const std::vector<AcceptedCase> cases = {
        {" PM3 T=10M",
         " *   T=      - A TIME OF    10.0 MINUTES REQUESTED\n" + defaultDump +
             " *  PM3      - THE PM3 HAMILTONIAN TO BE USED\n"},
        {" T=2H DUMP=30M",
         " *   T=      - A TIME OF     2.0 HOURS   REQUESTED\n"
         " *  DUMP=N   - RESTART FILE WRITTEN EVERY    30.0 MINUTES\n"},
        {" T=1D DUMP=100", " *   T=      - A TIME OF     1.0 DAYS    REQUESTED\n"
                           " *  DUMP=N   - RESTART FILE WRITTEN EVERY   100.0 SECONDS\n"},
        {" T= 5M", " *   T=      - A TIME OF     5.0 MINUTES REQUESTED\n" + defaultDump},
        {" MNDO", defaultTimes},
        {" DEBUGPULAY", defaultTimes + " *  DEBUGPULAY-PRINT DETAILS OF WORKING IN PULAY\n"},
        {" 1SCF RESTART FORCE",
         " *  RESTART  - CALCULATION RESTARTED\n" + defaultTimes +
             " *  1SCF     - DO 1 SCF AND THEN STOP \n"
             " *  FORCE    - FORCE CALCULATION SPECIFIED\n"},
        {" DRC IRC",
         " *  IRC      - INTRINSIC REACTION COORDINATE CALCULATION\n"
         " *  DRC      - DYNAMIC REACTION COORDINATE CALCULATION\n" +
             defaultTimes},
        {" IRC=1.5 DRC=2.5",  // linked rows: the bare keys are not tested again
         " *  IRC=N    - INTRINSIC REACTION COORDINATE  2 DEFINED\n"
         " *  DRC=     - HALF-LIFE FOR KINETIC ENERGY LOSS =     2.50 * 10**(-14) SECONDS\n" +
             defaultTimes},
        {" DFORCE", defaultTimes + " *  DFORCE   - PRINT HESSIAN MATRIX IN FORCE\n"},
        {" CHARGE=-1",
         " *\n *\n *\n *                 CHARGE ON SYSTEM = -1\n *\n *\n *\n" + defaultTimes},
        {" THERMO ROT=2.5",
         defaultTimes + " *  THERMO   - THERMODYNAMIC QUANTITIES TO BE CALCULATED\n"
                        " *  ROT      - SYMMETRY NUMBER OF  3 SPECIFIED\n"},
        {" OPEN(2,2) C.I.=3.9 MICROS=3.9",
         " *  OPEN(N,N)- THERE ARE 2 ELECTRONS IN 2 LEVELS\n"
         " *  MICROS=N -   3 MICROSTATES TO BE SUPPLIED FOR C.I.\n" +
             defaultTimes + " *  C.I.=N   - 3 M.O.S TO BE USED IN C.I.\n"},
        {" C.I. ROOT=2",  // a bare C.I. shows the next number in the line
         defaultTimes + " *  C.I.=N   - 2 M.O.S TO BE USED IN C.I.\n"
                        " *  ROOT     - IN A C.I. CALCULATION, ROOT 2 TO BE OPTIMIZED.\n"},
        {" EXTERNAL=MY.PAR PM3",
         " *  EXTERNAL - USE ATOMIC PARAMETERS FROM THE FOLLOWING FILE\n"
         "               MY.PAR\n" +
             defaultTimes + " *  PM3      - THE PM3 HAMILTONIAN TO BE USED\n"},
        {" STEP1=0.2 STEP2=5",  // the digit of the key is not its value
         defaultTimes + " *  STEP1    - FIRST  STEP-SIZE IN GRID =   0.20\n"
                        " *  STEP2    - SECOND STEP-SIZE IN GRID =   5.00\n"},
        {" SHIFT= 20", defaultTimes + " *  SHIFT    - A DAMPING FACTOR OF   20.00 DEFINED\n"},
        {" DEPVAR=1.5 DEP", " *  DEPVAR=N - SPECIFIED DISTANCE IS 1.5000 TIMES BOND LENGTH\n"
                            " *  DEP      - OUTPUT FORTRAN CODE FOR BLOCK-DATA\n" +
                                defaultTimes},
        {" ITRY=-250.5 FILL=3.4",
         defaultTimes + " *  FILL=    - IN RHF CLOSED SHELL, FORCE M.O.  3 TO BE FILLED\n"
                        " *  ITRY=    - DO A MAXIMUM OF  -251 ITERATIONS FOR SCF\n"},
        {" TRANS=2 CAMP,KING",
         defaultTimes + " *  TRANS=   -    2 VIBRATIONS ARE TO BE DELETED FROM THE THERMO CALCULATION\n"
                        " *  CAMP,KING- THE CAMP-KING CONVERGER TO BE USED\n"},
        {" TRANS UHF T-PRIO DRC",
         " *  T-PRIOR  - TIME TAKES PRIORITY IN DRC\n"
         " *  UHF      - UNRESTRICTED HARTREE-FOCK CALCULATION\n"
         " *  DRC      - DYNAMIC REACTION COORDINATE CALCULATION\n" +
             defaultTimes + " *  TRANS    - THE REACTION VIBRATION TO BE DELETED FROM THE THERMO CALCULATION\n"},
        {" AUTHOR",
         " *  AUTHOR   - QUORB, SEMI-EMPIRICAL MOLECULAR-ORBITAL PROGRAM\n"
         " *             WRITTEN BY THE QUORB DEVELOPERS FROM THE PUBLISHED\n"
         " *             MNDO, AM1, PM3 AND MINDO/3 METHODS\n" +
             defaultTimes},
        {"", defaultTimes},
    };
    for (const auto& c : cases) {
        KeywordLine keywords{keywordLine(c.words)};
        std::ostringstream out;
        // Not throwing also means that every word of the line was recognised, since any leftover
        // would stop the job.
        EXPECT_NO_THROW(explainKeywords(keywords, out)) << c.words;
        // The whole output is compared, so an extra record, a missing one or a changed order
        // fails.
        EXPECT_EQ(out.str(), c.report) << c.words;
    }
}

TEST(KeywordCatalogue, LargeTimesUseTheExponentLayout) {
    KeywordLine keywords{keywordLine(" T=200000")};
    std::ostringstream out;
    // 200000 has no unit letter and stays in seconds. The expected text is built with the G11.3
    // format itself, so the test fixes the choice of layout without spelling out the digits.
    explainKeywords(keywords, out);
    EXPECT_EQ(out.str(),
              formatRecords("(' *   T=      - A TIME OF',G11.3,' ',A7,' REQUESTED')", {200000.0, "SECONDS"}) +
                  defaultDump);
}

// The time records name the seconds the drivers will use: number times unit
// word equals readTimeKeyword, also for a value that ends in column 80.
TEST(KeywordCatalogue, TimeRecordsAgreeWithTheDriversTimeRule) {
    struct Case {
        std::string words;
        std::string key;     // as the drivers read it
        std::string prefix;  // the record up to the number
    };
    const std::string timePrefix = " *   T=      - A TIME OF";
    const std::string dumpPrefix = " *  DUMP=N   - RESTART FILE WRITTEN EVERY";
    // In the second case 75 blanks and the five characters of " T=2H" make exactly 80, so the H
    // stands in the last column. In the fourth, 71 blanks and the nine characters of " DUMP=30M"
    // do the same.
    const std::vector<Case> cases = {
        {" T=2H PM3", " T=", timePrefix},
        {std::string(75, ' ') + " T=2H", " T=", timePrefix},  // no blank after the value
        {" DUMP=30M PM3", " DUMP=", dumpPrefix},
        {std::string(71, ' ') + " DUMP=30M", " DUMP=", dumpPrefix},
        {std::string(74, ' ') + " T=1.5D", " T=", timePrefix},
        {" T=100", " T=", timePrefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        KeywordLine keywords{keywordLine(c.words)};
        std::ostringstream out;
        explainKeywords(keywords, out);
        const std::string report = out.str();
        const auto at = report.find(c.prefix);
        ASSERT_NE(at, std::string::npos) << report;
        // Reading starts just behind the prefix, so the first two items extracted are the number
        // and the unit word. For T=2H they are 2.0 and HOURS.
        std::istringstream record(report.substr(at + c.prefix.size()));
        double number = 0.0;
        std::string unit;
        record >> number >> unit;
        const double unitSeconds = unit == "MINUTES" ? 60.0 : unit == "HOURS" ? 3600.0 : unit == "DAYS" ? 86400.0 : 1.0;
        // An unknown unit word would also end up with the factor 1.0 above. This check lets that
        // factor pass only for SECONDS.
        EXPECT_TRUE(unit == "SECONDS" || unitSeconds != 1.0) << unit;
        // The report and the drivers' reader must agree: 2.0 * 3600 and 7200, or 30.0 * 60 and
        // 1800. The line is read after explainKeywords has run, so this also needs the time words
        // to be still in place.
        EXPECT_DOUBLE_EQ(number * unitSeconds, readTimeKeyword(keywords, c.key, 3600.0));
    }
}

TEST(KeywordCatalogue, LocminAndSearchAreSeenAsLinmin) {
    for (const std::string key : {"LOCMIN", "SEARCH"}) {
        KeywordLine keywords{keywordLine(" PM3 " + key + " GNORM=0.5")};
        std::ostringstream out;
        explainKeywords(keywords, out);
        // The substitution is made in the line itself, so whatever reads it afterwards finds
        // LINMIN. All three words have six letters, so the rest of the line keeps its columns.
        EXPECT_EQ(keywords.text, keywordLine(" PM3 LINMIN GNORM=0.5"));
        EXPECT_NE(out.str().find(" *  " + key + "   - USE LINMIN INSTEAD OF THIS KEYWORD\n"),
                  std::string::npos);
    }
}

struct StopCase {
    std::string words;
    std::string stopRecords;  // the last records of the report
};

// The common ending of several stop messages. The missing symmetry number and the geometry
// conflicts end without it.
const std::string impossible =
    "\n\n           IMPOSSIBLE OPTION REQUESTED,\n"
    "\n\n           CALCULATION ABANDONED, SORRY!\n";

TEST(KeywordCatalogue, ContradictionsStopTheJob) {
    const std::string uhfConflict = "\n\n           UHF USED WITH EITHER BIRAD, EXCITED OR C.I. \n" + impossible;
    const std::string twoMethods = "\n\n           ONLY ONE OF MINDO, MNDO, AM1 AND PM3 ALLOWED\n" + impossible;
    const std::string geometryOptions =
        "\n\n          MORE THAN ONE GEOMETRY OPTION HAS BEEN SPECIFIED\n"
        "          CONFLICT MUST BE RESOLVED BEFORE JOB WILL RUN\n";
    // The order of the checks shows when a line breaks two rules: " UHF BIRAD AM1 PM3" must report
    // the UHF conflict and not the two methods. FORCE is matched inside DFORCE, so " 1SCF DFORCE"
    // counts as two geometry options although DFORCE alone is accepted.
    const std::vector<StopCase> cases = {
        {" UHF BIRAD", uhfConflict},
        {" UHF EXCITED", uhfConflict},
        {" UHF C.I.=2", uhfConflict},
        {" UHF BIRAD AM1 PM3", uhfConflict},  // the first check that applies
        {" TRIPLET EXCITED", "\n\n           EXCITED USED WITH TRIPLET\n" + impossible},
        {" T-PRIO", "\n\n          T-PRIO AND NO DRC\n" + impossible},
        {" AM1 PM3", twoMethods},
        {" MNDO AM1", twoMethods},
        {" MINDO/3 MNDO", twoMethods},
        {" THERMO XROT=2", "\n\n           YOU MUST SUPPLY THE SYMMETRY NUMBER \"ROT\"\n"},  // " ROT" is a whole word
        {" THERMO", "\n\n           YOU MUST SUPPLY THE SYMMETRY NUMBER \"ROT\"\n"},
        {" SADDLE FORCE", geometryOptions},
        {" 1SCF FORCE", geometryOptions},
        {" IRC SIGMA", geometryOptions},
        {" DRC=1 NLLSQ", geometryOptions},
        {" 1SCF DFORCE", geometryOptions},
    };
    for (const auto& c : cases) {
        KeywordLine keywords{keywordLine(c.words)};
        std::ostringstream out;
        try {
            explainKeywords(keywords, out);
            // Reached only if nothing was thrown. Without it a contradiction that goes unnoticed
            // would pass the test.
            ADD_FAILURE() << "no stop for" << c.words;
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError) << c.words;
            EXPECT_EQ(stop.message, c.stopRecords) << c.words;
            const std::string report = out.str();
            // The size is checked first because the subtraction in the next statement is unsigned
            // and would wrap for a report shorter than the message.
            ASSERT_GE(report.size(), c.stopRecords.size()) << c.words;
            EXPECT_EQ(report.substr(report.size() - c.stopRecords.size()), c.stopRecords) << c.words;
        }
    }
}

// A key that takes a value needs "=" right after its name and a number
// (after optional blanks) as the whole next word; nothing else on the line
// stands in for it.  The stop names the keyword and shows what was typed.
TEST(KeywordCatalogue, ValuesThatAreNotThereStopTheJob) {
    // The last three fields fill the gaps in the stop message: the keyword by name, what it
    // requires, and the text quoted from the line.
    struct Case {
        std::string words;
        std::string keyword, need, typed;
    };
    const std::string number = "A NUMBER AFTER \"=\"";
    const std::string equalsAndNumber = "\"=\" AND A NUMBER AFTER ITS NAME";
    const std::string openLevels = "TWO WHOLE NUMBERS, AS IN OPEN(2,2)";
    // The quoted text depends on where reading failed. After "=" blanks are skipped, so " CHARGE=
    // 1SCF" quotes the next word as the value that was refused; without "=" only the key is
    // quoted, as for " CHARGE 1SCF". A unit must be a single letter that ends the word, so T=10MIN
    // is no number. 1E lacks its exponent digits, and 1E999 is well formed but too large to be
    // finite.
    const std::vector<Case> cases = {
        {" CHARGE= 1SCF", "CHARGE", number, "CHARGE= 1SCF"},
        {" CHARGE=abc PM3", "CHARGE", number, "CHARGE=abc"},
        {" SCFCRT= 1SCF", "SCFCRT", number, "SCFCRT= 1SCF"},
        {" PM3 CHARGE", "CHARGE", equalsAndNumber, "CHARGE"},
        {" CHARGE 1SCF", "CHARGE", equalsAndNumber, "CHARGE"},
        {" CHARGE=1.5", "CHARGE", "A WHOLE NUMBER", "CHARGE=1.5"},
        {" CHARGE=1E10", "CHARGE", "A WHOLE NUMBER", "CHARGE=1E10"},
        {" CHARGE=", "CHARGE", number, "CHARGE="},
        {" CHARGE=1.2.3", "CHARGE", number, "CHARGE=1.2.3"},
        {" GNORM= CYCLES=5", "GNORM", number, "GNORM= CYCLES=5"},
        {" GNORM PM3", "GNORM", equalsAndNumber, "GNORM"},
        {" SHIFT2=5", "SHIFT2", number, "SHIFT2=5"},
        {" SCFCRT=1E999", "SCFCRT", "A FINITE NUMBER", "SCFCRT=1E999"},
        {" SCFCRT=1E", "SCFCRT", number, "SCFCRT=1E"},
        {" ITRY=X", "ITRY", number, "ITRY=X"},
        {" FILL", "FILL", equalsAndNumber, "FILL"},
        {" CYCLES=", "CYCLES", number, "CYCLES="},
        {" ROOT 1SCF", "ROOT", equalsAndNumber, "ROOT"},
        {" TRANS=A", "TRANS", number, "TRANS=A"},
        {" IRC=A", "IRC", number, "IRC=A"},
        {" DRC=A", "DRC", number, "DRC=A"},
        {" KINETIC 1SCF", "KINETIC", equalsAndNumber, "KINETIC"},
        {" MICROS", "MICROS", equalsAndNumber, "MICROS"},
        {" BAR 1SCF", "BAR", equalsAndNumber, "BAR"},
        {" STEP1=X STEP2=5", "STEP1", number, "STEP1=X"},
        {" STEP1=1 STEP2", "STEP2", equalsAndNumber, "STEP2"},
        {" C.I.=X", "C.I.", number, "C.I.=X"},
        {" DEPVAR 1SCF", "DEPVAR", equalsAndNumber, "DEPVAR"},
        {" DEPVAR=X", "DEPVAR", number, "DEPVAR=X"},
        {" T=M", "T", number, "T=M"},
        {" T=10MIN", "T", number, "T=10MIN"},
        {" DUMP 1SCF", "DUMP", equalsAndNumber, "DUMP"},
        {" OPEN(2)", "OPEN", openLevels, "OPEN(2)"},
        {" OPEN(A,2)", "OPEN", openLevels, "OPEN(A,2)"},
        {" OPEN(2,2", "OPEN", openLevels, "OPEN(2,2"},
        {" OPEN(2.5,2)", "OPEN", openLevels, "OPEN(2.5,2)"},
        {" OPEN(100,2)", "OPEN", openLevels, "OPEN(100,2)"},  // the second number would be read inside the first
        {" THERMO ROT", "ROT", equalsAndNumber, "ROT"},
        {" THERMO ROT=X", "ROT", number, "ROT=X"},
        {" SHIFT=A CHARGE=B", "CHARGE", number, "CHARGE=B"},  // the first in table order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        KeywordLine keywords{keywordLine(c.words)};
        std::ostringstream out;
        // Compared as a whole, so the message must name the right keyword even when another one on
        // the line is faulty too.
        const std::string expected = "\n\n          KEYWORD \"" + c.keyword + "\" NEEDS " + c.need + ", NOT \"" + c.typed +
                                     "\"\n\n\n           CALCULATION ABANDONED, SORRY!\n";
        try {
            explainKeywords(keywords, out);
            ADD_FAILURE() << "no stop";
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
            EXPECT_EQ(stop.message, expected);
        }
    }
}

// An integer value must fit the field of its record: anything wider is
// refused before it is converted (huge values would overflow the int they
// become, and the counters computed from them).  The settings, read before
// the catalogue's checks, hold such values without undefined conversions.
TEST(KeywordCatalogue, IntegerValuesBeyondTheirRecordsStopTheJob) {
    struct Case {
        std::string words;
        std::string keyword, need, typed;
    };
    // Each range is what fits the width of the field, with the minus sign taking one column. Three
    // columns hold -99 to 999, six hold -99999 to 999999, four hold -999 to 9999 and two hold -9
    // to 99. OPEN(2,100) fails on its second number because that field has two columns.
    const std::vector<Case> cases = {
        {" CHARGE=99999999999999", "CHARGE", "A WHOLE NUMBER", "CHARGE=99999999999999"},
        {" CHARGE=1000", "CHARGE", "A WHOLE NUMBER FROM -99 TO 999", "CHARGE=1000"},
        {" CHARGE=-100", "CHARGE", "A WHOLE NUMBER FROM -99 TO 999", "CHARGE=-100"},
        {" ITRY=1E30", "ITRY", "A WHOLE NUMBER FROM -99999 TO 999999", "ITRY=1E30"},
        {" ITRY=-1E30", "ITRY", "A WHOLE NUMBER FROM -99999 TO 999999", "ITRY=-1E30"},
        {" FILL=1E20", "FILL", "A WHOLE NUMBER FROM -99 TO 999", "FILL=1E20"},
        {" CYCLES=1E5", "CYCLES", "A WHOLE NUMBER FROM -999 TO 9999", "CYCLES=1E5"},
        {" MICROS=123456", "MICROS", "A WHOLE NUMBER FROM -999 TO 9999", "MICROS=123456"},
        {" C.I.=100", "C.I.", "A WHOLE NUMBER FROM -9 TO 99", "C.I.=100"},
        {" ROOT=100", "ROOT", "A WHOLE NUMBER FROM -9 TO 99", "ROOT=100"},
        {" IRC=1E9", "IRC", "A WHOLE NUMBER FROM -99 TO 999", "IRC=1E9"},
        {" THERMO ROT=1000", "ROT", "A WHOLE NUMBER FROM -99 TO 999", "ROT=1000"},
        {" OPEN(1E20,1E20)", "OPEN", "TWO WHOLE NUMBERS, AS IN OPEN(2,2)", "OPEN(1E20,1E20)"},
        {" OPEN(2,100)", "OPEN", "TWO WHOLE NUMBERS FROM -9 TO 99", "OPEN(2,100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        KeywordLine keywords{keywordLine(c.words)};
        // Read before explainKeywords can refuse the line, so the settings must cope with a value
        // such as 99999999999999.
        const JobSettings settings = readJobSettings(keywords);
        // The bound lies below 2147483647, the largest 32-bit int, so an oversized charge has to
        // be limited before it becomes an integer.
        EXPECT_LE(std::abs(settings.charge), 2000000000);
        std::ostringstream out;
        try {
            explainKeywords(keywords, out);
            ADD_FAILURE() << "no stop";
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
            EXPECT_EQ(stop.message, "\n\n          KEYWORD \"" + c.keyword + "\" NEEDS " + c.need + ", NOT \"" +
                                        c.typed + "\"\n\n\n           CALCULATION ABANDONED, SORRY!\n");
        }
    }
    // The widest values that fit are accepted.
    for (const char* words : {" CHARGE=999", " CHARGE=-99", " ITRY=999999", " OPEN(99,99)", " C.I.=99"}) {
        KeywordLine keywords{keywordLine(words)};
        std::ostringstream out;
        EXPECT_NO_THROW(explainKeywords(keywords, out)) << words;
    }
}

// Value forms that keep working, and plain switches that share a valued
// key's name.
TEST(KeywordCatalogue, ValuesAfterTheirEqualsAndPlainSwitchesAreAccepted) {
    // Blanks are allowed on both sides of the equals sign, and a D exponent counts as a number:
    // 1.D-8 is printed as 0.100E-07, the same value. In "THERE ARE10" the two digits fill the
    // two-column field, which leaves no blank before them. C.I. with no number anywhere on the
    // line shows 0.
    const std::vector<AcceptedCase> cases = {
        {" CHARGE= 1", "CHARGE ON SYSTEM =  1"},
        {" CHARGE =1", "CHARGE ON SYSTEM =  1"},  // read from the key, as it always was
        {" SCFCRT = 1.D-8", "DEFAULT SCF CRITERION REPLACED BY   0.100E-07"},
        {" CHARGE=+2", "CHARGE ON SYSTEM =  2"},
        {" CHARGE=-1.0", "CHARGE ON SYSTEM = -1"},
        {" SCFCRT=1.D-8", "DEFAULT SCF CRITERION REPLACED BY   0.100E-07"},
        {" GNORM=.5", "EXIT WHEN GRADIENT NORM DROPS BELOW .500"},
        {" T=1D", "A TIME OF     1.0 DAYS    REQUESTED"},
        {" T=60S", "A TIME OF    60.0 SECONDS REQUESTED"},
        {" OPEN(10,8)", "THERE ARE10 ELECTRONS IN 8 LEVELS"},
        {" OPEN(2,10)", "THERE ARE 2 ELECTRONS IN10 LEVELS"},
        {" C.I.", "C.I.=N   - 0 M.O.S TO BE USED IN C.I."},
        {" IRC", "INTRINSIC REACTION COORDINATE CALCULATION"},
        {" DRC", "DYNAMIC REACTION COORDINATE CALCULATION"},
        {" TRANS", "THE REACTION VIBRATION TO BE DELETED"},
        {" DEP", "OUTPUT FORTRAN CODE"},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.words);
        KeywordLine keywords{keywordLine(c.words)};
        std::ostringstream out;
        EXPECT_NO_THROW(explainKeywords(keywords, out));
        // Only the part that depends on the value is searched for, so the default time records
        // need not be repeated in the table.
        EXPECT_NE(out.str().find(c.report), std::string::npos) << out.str();
    }
}

TEST(KeywordCatalogue, TwoSpinStatesStopTheJob) {
    const std::string twoSpinStates =
        "\n\n           ONLY ONE OF SINGLET, DOUBLET, TRIPLET, QUARTET, QUINTET AND SEXTET ALLOWED\n" + impossible;
    struct Case {
        std::string words;
        bool stops;
    };
    // Two different spin states conflict with or without UHF. The same state given twice, as in "
    // QUARTET QUARTET", is still one state and passes.
    const std::vector<Case> cases = {
        {" UHF TRIPLET QUINTET", true}, {" SINGLET TRIPLET UHF", true}, {" DOUBLET QUARTET", true},
        {" SINGLET SEXTET", true},      {" QUINTET SEXTET", true},      {" DOUBLET TRIPLET", true},
        {" UHF QUINTET", false},        {" SINGLET", false},            {" QUARTET QUARTET", false},
        {" TRIPLET BIRAD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        KeywordLine keywords{keywordLine(c.words)};
        std::ostringstream out;
        try {
            explainKeywords(keywords, out);
            // Reached only when nothing was thrown, so a case that ought to stop fails here, while
            // an unexpected stop fails in the handler.
            EXPECT_FALSE(c.stops);
        } catch (const JobStop& stop) {
            EXPECT_TRUE(c.stops);
            EXPECT_EQ(stop.message, twoSpinStates);
        }
    }
}

// The leftover is what remains once the recognised words are gone, with each run of blanks reduced
// to one and a single blank in front.
struct LeftoverCase {
    std::string words;
    std::string leftover;
};

TEST(KeywordCatalogue, UnrecognisedWordsStopWithTheCompressedLeftover) {
    // Words are removed key by key, and only the remainder is reported. In " GNORM = 5 ROT=2" the
    // key goes together with its spaced equals sign and its value, which leaves ROT=2. DEBUG
    // behind 75 blanks fills columns 76 to 80, so no blank can follow it and the key "DEBUG " does
    // not match.
    const std::vector<LeftoverCase> cases = {
        {" PM3 CHARG=1", " CHARG=1"},
        {" FOO   XX  PM3", " FOO XX"},
        {" NOSPIN", " NO"},                       // a key inside a word removes it from there on
        {" AM1 FOOBAR", " FOO"},                  // "BAR" inside a word is not asked for its value
        {" GNORM = 5 ROT=2", " ROT=2"},           // ROT is only accepted together with THERMO
        {std::string(77, ' ') + "ABC", " ABC"},   // a word in the last column
        {std::string(75, ' ') + "DEBUG", " DEBUG"},  // "DEBUG " needs a blank after it
    };
    for (const auto& c : cases) {
        KeywordLine keywords{keywordLine(c.words)};
        std::ostringstream out;
        const std::string expected = "\n\n\n          UNRECOGNIZED KEY-WORDS: (" + c.leftover + ")\n" +
                                     "\n\n\n          CALCULATION STOPPED TO AVOID WASTING TIME.\n";
        try {
            explainKeywords(keywords, out);
            ADD_FAILURE() << "no stop for" << c.words;
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError) << c.words;
            EXPECT_EQ(stop.message, expected) << c.words;
            // The line itself holds the compressed leftover after this stop, padded again to 80
            // columns, and no longer the words as typed.
            EXPECT_EQ(keywords.text, keywordLine(c.leftover)) << c.words;
        }
    }
}

// Removed characters become blanks and are not erased, so the text after a removal is as long as
// the copy before it.
struct RemovalCase {
    std::string copy;
    std::string key;
    bool found;
    std::string after;
};

TEST(KeywordCatalogue, RemoveKeywordBlanksTheWordAndItsValue) {
    // From the key on, everything up to the next blank is cleared, and after "=" also the blanks
    // before the value and the value itself. Each occurrence goes: " SPIN X SPIN=2" keeps only the
    // X. A key inside a word clears from that point, so NOSPIN leaves NO, while " XYZ" with its
    // blank does not match in NOXYZ. A key of blanks reports a match but must not search forever,
    // since blanking it changes nothing.
    const std::vector<RemovalCase> cases = {
        {" CHARGE=1 PM3", "CHARGE", true, "          PM3"},
        {" CHARGE = 1 PM3", "CHARGE", true, "            PM3"},
        {" SHIFT=  20 X", "SHIFT", true, std::string(12, ' ') + "X"},
        {" SHIFT 20", "SHIFT", true, "       20"},      // no "=": the number stays
        {" T=10M X", " T=", true, "       X"},
        {" CAMP,KING", "CAMP", true, "          "},
        {" NOSPIN", "SPIN", true, " NO    "},
        {" SPIN X SPIN=2", "SPIN", true, "      X       "},
        {" NOXYZ", " XYZ", false, " NOXYZ"},
        {" DEPVAR=1", " DEP ", false, " DEPVAR=1"},
        {" DEP ", " DEP ", true, "     "},
        {" GNORM=", "GNORM", true, "       "},
        {"PM3", "PM3", true, "   "},
        {" A B", " ", true, " A B"},      // a key of blanks removes nothing (and ends)
        {" A B", "", false, " A B"},
        {" X=Y", "=", true, " X  "},
    };
    for (const auto& c : cases) {
        // removeKeyword edits its argument in place, so it works on a copy and the table entry
        // stays intact for the failure messages.
        std::string copy = c.copy;
        EXPECT_EQ(removeKeyword(copy, c.key), c.found) << '"' << c.copy << "\" key \"" << c.key << '"';
        EXPECT_EQ(copy, c.after) << '"' << c.copy << "\" key \"" << c.key << '"';
    }
}

}  // namespace
}  // namespace quorb

namespace quorb {
namespace {

// Adding 80 blanks before the cut guarantees at least 80 characters, so the result has exactly 80
// columns for short and long input alike.
KeywordLine lineOf(const std::string& words) {
    KeywordLine line;
    line.text = (words + std::string(80, ' ')).substr(0, 80);
    return line;
}

// Each setting keeps its key's matching rule: plain substrings match inside
// longer words, keys with a blank match only at a word start, values are
// read from where the key stands.
TEST(JobSettings, EachFieldFollowsItsKeysMatchingRule) {
    // One line sets many fields at once, which also shows that each value is taken from behind its
    // own key: 2H becomes 2 * 3600 = 7200 and 30M becomes 30 * 60 = 1800.
    const JobSettings a = readJobSettings(lineOf(" PM3 UHF CHARGE=-1.7 XYZ T=2H DUMP=30M GNORM=0.05 DFORCE OPEN(2,2)"));
    EXPECT_EQ(a.method, Hamiltonian::pm3);
    EXPECT_TRUE(a.uhf);
    // -1.7 is cut towards zero. Reading the settings does not refuse a fraction; explainKeywords
    // is what stops a charge that is not whole.
    EXPECT_EQ(a.charge, -1);  // truncated
    EXPECT_TRUE(a.cartesian);
    EXPECT_DOUBLE_EQ(a.timeLimitSeconds, 7200.0);
    EXPECT_DOUBLE_EQ(a.dumpIntervalSeconds, 1800.0);
    // An optional setting is asserted to be present before it is dereferenced, since reading an
    // empty one is undefined.
    ASSERT_TRUE(a.gnorm.has_value());
    EXPECT_DOUBLE_EQ(*a.gnorm, 0.05);
    EXPECT_TRUE(a.force);  // "FORCE" is a substring of "DFORCE"
    ASSERT_TRUE(a.openLevels.has_value());
    EXPECT_EQ(a.openLevels->electrons, 2);
    EXPECT_EQ(a.openLevels->levels, 2);

    // " XYZ", " T=" and " PI" match only at the start of a word; "NOXYZ" is its own key.
    const JobSettings b = readJobSettings(lineOf(" MINDO/3 NOXYZ XT=5 PIVOT 1SCF"));
    EXPECT_EQ(b.method, Hamiltonian::mindo3);
    EXPECT_FALSE(b.cartesian);
    EXPECT_TRUE(b.noCartesianCoordinates);
    // XT=5 does not contain " T=", so the limit stays at the default of 3600 seconds and does not
    // become 5.
    EXPECT_DOUBLE_EQ(b.timeLimitSeconds, 3600.0);
    EXPECT_TRUE(b.printSigmaPi);  // " PI" at the start of "PIVOT"
    EXPECT_TRUE(b.oneScf);
    EXPECT_FALSE(b.gnorm.has_value());
    // A line without CHARGE leaves the charge at 0.
    EXPECT_FALSE(b.charge != 0);

    // Prefix keys: "PREC" and "PRECIS" differ from "PRECISE"; "DENS" also matches "OLDENS".
    const JobSettings c = readJobSettings(lineOf(" AM1 PRECIS OLDENS LOCMIN ITRY=25 SHIFT=4.5 C.I.=3"));
    EXPECT_EQ(c.method, Hamiltonian::am1);
    // PRECIS contains the shorter keys PREC and PRECIS but not PRECISE, so two of the three
    // precision settings are on and the third stays off.
    EXPECT_TRUE(c.precise);
    EXPECT_TRUE(c.preciseGradients);
    EXPECT_FALSE(c.preciseDerivatives);
    EXPECT_TRUE(c.oldDensity);
    EXPECT_TRUE(c.printDensity);
    EXPECT_FALSE(c.printDensityMatrix);
    EXPECT_TRUE(c.printLineSearch);  // "LOCMIN" is read as "LINMIN"
    EXPECT_EQ(c.iterationLimit, 25);
    // An absent shift would give 0.0 here and fail the comparison, so no separate check for
    // presence is needed.
    EXPECT_DOUBLE_EQ(c.shift.value_or(0.0), 4.5);
    // One word feeds two settings: the key switches configuration interaction on, and its value 3
    // becomes the number of orbitals.
    EXPECT_TRUE(c.configurationInteraction);
    EXPECT_EQ(c.ciOrbitals, 3);

    EXPECT_DOUBLE_EQ(readJobSettings(lineOf(" SYM DEPVAR=1.5 PM3")).depvarFactor.value_or(0.0), 1.5);

    // The 2 belongs to T= and must not be taken for the factor of DEPVAR, which is not on this
    // line. Settings without a key stay empty, so code using them can tell "not given" from a
    // given zero.
    const JobSettings none = readJobSettings(lineOf(" PM3 T=2"));
    EXPECT_FALSE(none.depvarFactor.has_value());  // no other number of the line stands in
    EXPECT_EQ(none.method, Hamiltonian::pm3);
    EXPECT_DOUBLE_EQ(none.timeLimitSeconds, 2.0);
    EXPECT_FALSE(none.iterationLimit.has_value());
}

}  // namespace
}  // namespace quorb
