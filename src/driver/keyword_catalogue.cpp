/*
 * Recognises the words of the keyword line, prints their explanation records, stops the job on
 * conflicts, unknown words and bad values, and turns the line into JobSettings. explainKeywords
 * works down keywordTable with two texts of equal length: a working copy in which found words are
 * blanked out, and the line itself, where values are read at the same columns. What is left in the
 * copy at the end is unrecognised. readJobSettings searches the line afresh with its own keys,
 * independent of the table, and leaves the refusal of out-of-range values to explainKeywords.
 */
#include "driver/keyword_catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "common/output_layout.h"
#include "common/stop_job.h"
#include "common/number_readers.h"
#include "geometry/deck_integer.h"

namespace quorb {

namespace {

// What a row reads from the keyword line for its record.
enum class Value {
    // The row is a plain switch: its record is fixed text and valueFault does not look at what
    // follows the key.
    none,
    real,            // the number as typed
    nearestInteger,  // rounded half away from zero
    truncated,       // fraction dropped
    openLevels,      // two truncated numbers: electrons, and levels 7 columns further on
    fileName,        // the word after the first "=" that follows the key
    time,            // always printed: the number and its unit word, 3600 seconds when absent
};

// What a found keyword does to the counters and flags of the checks.
enum class Effect {
    // The record is printed, but the word takes no part in the consistency checks that follow the
    // table.
    none,
    geometryOptionsSet,  // the reaction-coordinate and dynamics keywords count as one option
    // A Set row overwrites the count with 1, so it would wipe out earlier additions. The table
    // therefore keeps the IRC and DRC rows above the rows that add to this counter, and a new
    // adding row has to stand below them.
    geometryOptionsAdd,
    geometryOptionsAddUnlessRestart,
    // Works like the geometry pair: MINDO sets the count to 1 and stands before AM1, PM3 and MNDO,
    // which add to it. "MINDO AM1" gives 2 and stops the job.
    methodsSet,
    methodsAdd,
    // This flag and the four after it feed the conflict checks: UHF is refused with BIRAD, EXCITED
    // or C.I., and TRIPLET is refused with EXCITED.
    uhf,
    birad,
    excited,
    triplet,
    ci,
    rewriteToLinmin,  // the rest of the program sees "LINMIN"
};

// One entry of the catalogue, written with designated initialisers, so the initialisers in a row
// must follow the order of the fields here. A row that names just a key and a layout is a switch
// with no value and no effect.
struct KeywordRow {
    std::string_view key = {};     // search text; a leading or trailing blank is part of it
    std::string_view layout = {};  // explanation record; empty: accepted silently
    std::string_view wideLayout = {};  // time records for numbers of 99999.9 and more
    Value value = Value::none;
    Effect effect = Effect::none;
    // Needed where the key itself holds a digit: for " STEP1=2.0" an offset of 7 lands on the "2"
    // after the "=", while reading from the key would meet the "1" of STEP1 first.
    std::size_t valueOffset = 0;  // columns after the key's position where the number is read
    // Pairs a general key with the more specific row directly above it, such as "FORCE" after
    // "DFORCE" or "IRC" after "IRC=". The two rows must stay adjacent, because the test looks at
    // the result of the preceding row and no other.
    bool onlyIfPreviousMissing = false;
    bool valueOptional = false;  // the key is also a plain switch: a value is checked only after an "="
    bool spinState = false;      // one of the spin states, of which a line may name one
    // Set for CHARGE: "CHARGE=1.5" stops the job, where the other integer rows would accept the
    // value and round or truncate it.
    bool wholeNumber = false;    // a value with a fraction is refused rather than rounded
    // Blanks may stand between the key and its "=": the settings read the
    // number from the key's position, so "CHARGE =1" has always meant 1.
    bool blanksBeforeEquals = false;
};

// The catalogue, in the order in which the keys are tested.
constexpr KeywordRow keywordTable[] = {
    {.key = "AUTHOR", .layout = authorshipLayout},
    {.key = "VECT", .layout = "(' *  VECTORS  - FINAL EIGENVECTORS TO BE PRINTED')"},
    {.key = "MOLDEN", .layout = "(' *  MOLDEN   - MOLECULAR ORBITALS WRITTEN TO THE MOLDEN FILE')"},
    {.key = " EXTE", .layout = "(' *  EXTERNAL - USE ATOMIC PARAMETERS FROM THE FOLLOWING ','FILE',/,15X,A)", .value = Value::fileName},
    {.key = " DENS", .layout = "(' *  DENSITY  - FINAL DENSITY MATRIX TO BE PRINTED')"},
    {.key = "SPIN", .layout = "(' *  SPIN     - FINAL UHF SPIN MATRIX TO BE PRINTED')"},
    {.key = " DEPVAR", .layout = "(' *  DEPVAR=N - SPECIFIED DISTANCE IS',F7.4,' TIMES BOND LENGTH')", .value = Value::real},
    {.key = " DEP ", .layout = "(' *  DEP      - OUTPUT FORTRAN CODE FOR BLOCK-DATA')"},
    {.key = "VELO", .layout = "(' *  VELOCITY - INPUT STARTING VELOCITIES FOR DRC')"},
    {.key = "TIMES", .layout = "(' *  TIMES    - TIMES OF VARIOUS STAGES TO BE PRINTED')"},
    {.key = "PARASOK", .layout = "(' *  PARASOK  - USE SOME MNDO PARAMETERS IN AN AM1 CALCULA','TION')"},
    {.key = "FLEPO", .layout = "(' *  FLEPO    - PRINT DETAILS OF GEOMETRY OPTIMISATION')"},
    {.key = "BONDS", .layout = "(' *  BONDS    - FINAL BOND-ORDER MATRIX TO BE PRINTED')"},
    {.key = "GEO-OK", .layout = "(' *  GEO-OK   - OVERRIDE INTERATOMIC DISTANCE CHECK')"},
    {.key = "FOCK", .layout = "(' *  FOCK     - LAST FOCK MATRIX TO BE PRINTED')"},
    {.key = "LARGE", .layout = "(' *  LARGE    - EXPANDED OUTPUT TO BE PRINTED')"},
    {.key = " S1978", .layout = "(' *  S1978    - 1978 SULFUR PARAMETERS TO BE USED')"},
    {.key = " SI1978", .layout = "(' *  SI1978   - 1978 SILICON PARAMETERS TO BE USED')"},
    {.key = " GRAP", .layout = "(' *  GRAPH    - GENERATE FILE FOR GRAPHICS')"},
    {.key = "1ELEC", .layout = "(' *  1ELECTRON- FINAL ONE-ELECTRON MATRIX TO BE PRINTED')"},
    {.key = " NOMM", .layout = "(' *  NOMM     - DO NOT MAKE MM CORRECTION TO CONH BARRIER')"},
    {.key = " MMOK", .layout = "(' *  MMOK     - APPLY MM CORRECTION TO CONH BARRIER')"},
    {.key = "INTERP", .layout = "(' *  INTERP   - PRINT DETAILS OF CAMP-KING CONVERGER')"},
    {.key = " ESR", .layout = "(' *  ESR      - RHF SPIN DENSITY CALCULATION REQUESTED')"},
    {.key = "DFP", .layout = "(' *  DFP      - USE DAVIDON FLETCHER POWELL OPTIMIZER')"},
    {.key = "ANALYT", .layout = "(' *  ANALYT   - USE ANALYTIC DERIVATIVES ')"},
    {.key = " MECI", .layout = "(' *  MECI     - M.E.C.I. WORKING TO BE PRINTED')"},
    {.key = "LOCAL", .layout = "(' *  LOCALIZE - LOCALIZED ORBITALS TO BE PRINTED')"},
    {.key = "MULLIK", .layout = "(' *  MULLIK   - THE MULLIKEN ANALYSIS TO BE PERFORMED')"},
    {.key = " XYZ", .layout = "(' *   XYZ     - CARTESIAN COORDINATE SYSTEM TO BE USED')"},
    {.key = " PI", .layout = "(' *   PI      - BONDS MATRIX, SPLIT INTO SIGMA-PI-DELL',' COMPONENTS, TO BE PRINTED')"},
    {.key = "ECHO", .layout = "(' *  ECHO     - ALL INPUT DATA TO BE ECHOED BEFORE RUN')"},
    {.key = "SING", .layout = "(' *  SINGLET  - SPIN STATE DEFINED AS A SINGLET')", .spinState = true},
    {.key = "DOUB", .layout = "(' *  DOUBLET  - SPIN STATE DEFINED AS A DOUBLET')", .spinState = true},
    {.key = "QUAR", .layout = "(' *  QUARTET  - SPIN STATE DEFINED AS A QUARTET')", .spinState = true},
    {.key = "QUIN", .layout = "(' *  QUINTET  - SPIN STATE DEFINED AS A QUINTET')", .spinState = true},
    {.key = "SEXT", .layout = "(' *  SEXTET   - SPIN STATE DEFINED AS A SEXTET')", .spinState = true},
    {.key = "H-PRIO", .layout = "(' *  H-PRIOR  - HEAT OF FORMATION TAKES PRIORITY IN DRC')"},
    {.key = "X-PRIO", .layout = "(' *  X-PRIOR  - GEOMETRY CHANGES TAKE PRIORITY IN DRC')"},
    {.key = "T-PRIO", .layout = "(' *  T-PRIOR  - TIME TAKES PRIORITY IN DRC')"},
    {.key = "POWSQ", .layout = "(' *  POWSQ    - PRINT DETAILS OF WORKING IN POWSQ')"},
    {.key = "POLAR", .layout = "(' *  POLAR    - CALCULATE FIRST, SECOND AND THIRD-ORDER',' POLARIZABILITIES')"},
    {.key = "DEBUG ", .layout = "(' *  DEBUG    - DEBUG OPTION TURNED ON')"},
    {.key = "RESTART", .layout = "(' *  RESTART  - CALCULATION RESTARTED')"},
    {.key = "IRC=", .layout = "(' *  IRC=N    - INTRINSIC REACTION COORDINATE',I3,' DEFINED')", .value = Value::nearestInteger, .effect = Effect::geometryOptionsSet},
    {.key = "IRC", .layout = "(' *  IRC      - INTRINSIC REACTION COORDINATE CALCULATION')", .effect = Effect::geometryOptionsSet, .onlyIfPreviousMissing = true},
    {.key = "CHARGE", .layout = "(3(' *',/),' *',15X,'  CHARGE ON SYSTEM =',I3,3(/,' *'))", .value = Value::nearestInteger, .wholeNumber = true, .blanksBeforeEquals = true},
    {.key = "GRAD", .layout = "(' *  GRADIENTS- ALL GRADIENTS TO BE PRINTED')"},
    {.key = "UHF", .layout = "(' *  UHF      - UNRESTRICTED HARTREE-FOCK CALCULATION')", .effect = Effect::uhf},
    {.key = "BIRAD", .layout = "(' *  BIRADICAL- SYSTEM HAS TWO UNPAIRED ELECTRONS')", .effect = Effect::birad},
    {.key = "EXCITED", .layout = "(' *  EXCITED  - FIRST EXCITED STATE IS TO BE OPTIMIZED')", .effect = Effect::excited},
    {.key = "TRIPLET", .layout = "(' *  TRIPLET  - SPIN STATE DEFINED AS A TRIPLET')", .effect = Effect::triplet, .spinState = true},
    {.key = "SYM", .layout = "(' *  SYMMETRY - SYMMETRY CONDITIONS TO BE IMPOSED')"},
    {.key = "OPEN(", .layout = "(' *  OPEN(N,N)- THERE ARE',I2,' ELECTRONS IN',I2,' LEVELS')", .value = Value::openLevels},
    {.key = "MICROS", .layout = "(' *  MICROS=N -',I4,' MICROSTATES TO BE SUPPLIED FOR C.I.')", .value = Value::truncated},
    {.key = "DRC=", .layout = "(' *  DRC=     - HALF-LIFE FOR KINETIC ENERGY LOSS =',F9.2,' * 10**(-14) SECONDS')", .value = Value::real, .effect = Effect::geometryOptionsSet},
    {.key = " DRC", .layout = "(' *  DRC      - DYNAMIC REACTION COORDINATE CALCULATION')", .effect = Effect::geometryOptionsSet, .onlyIfPreviousMissing = true},
    {.key = "KINE", .layout = "(' *  KINETIC= - ',F7.3,' KCAL KINETIC ENERGY ADDED TO DRC')", .value = Value::real},
    {.key = " T=", .layout = "(' *   T=      - A TIME OF',F8.1,' ',A7,' REQUESTED')", .wideLayout = "(' *   T=      - A TIME OF',G11.3,' ',A7,' REQUESTED')", .value = Value::time},
    {.key = " DUMP", .layout = "(' *  DUMP=N   - RESTART FILE WRITTEN EVERY',F8.1,' ',A7)", .wideLayout = "(' *  DUMP=N   - RESTART FILE WRITTEN EVERY',G11.3,' ',A7)", .value = Value::time},
    {.key = "1SCF", .layout = "(' *  1SCF     - DO 1 SCF AND THEN STOP ')", .effect = Effect::geometryOptionsAddUnlessRestart},
    {.key = "C.I.", .layout = "(' *  C.I.=N   -',I2,' M.O.S TO BE USED IN C.I.')", .value = Value::truncated, .effect = Effect::ci, .valueOffset = 5, .valueOptional = true},
    {.key = "DFORCE", .layout = "(' *  DFORCE   - PRINT HESSIAN MATRIX IN FORCE')", .effect = Effect::geometryOptionsAdd},
    {.key = "FORCE", .layout = "(' *  FORCE    - FORCE CALCULATION SPECIFIED')", .effect = Effect::geometryOptionsAdd, .onlyIfPreviousMissing = true},
    {.key = "MINDO", .layout = "(' *  MINDO/3  - THE MINDO/3 HAMILTONIAN TO BE USED')", .effect = Effect::methodsSet},
    {.key = "AM1", .layout = "(' *  AM1      - THE AM1 HAMILTONIAN TO BE USED')", .effect = Effect::methodsAdd},
    {.key = "PM3", .layout = "(' *  PM3      - THE PM3 HAMILTONIAN TO BE USED')", .effect = Effect::methodsAdd},
    {.key = "MNDO", .effect = Effect::methodsAdd},
    {.key = "PREC", .layout = "(' *  PRECISE  - CRITERIA TO BE INCREASED BY 100 TIMES')"},
    {.key = "NOINTER", .layout = "(' *  NOINTER  - INTERATOMIC DISTANCES NOT TO BE PRINTED')"},
    {.key = "ISOTOPE", .layout = "(' *  ISOTOPE  - FORCE MATRIX WRITTEN TO DISK (CHAN. 9 )')"},
    {.key = "DENOUT", .layout = "(' *  DENOUT   - DENSITY MATRIX OUTPUT ON CHANNEL 10')"},
    {.key = "SHIFT", .layout = "(' *  SHIFT    - A DAMPING FACTOR OF',F8.2,' DEFINED')", .value = Value::real},
    {.key = "OLDENS", .layout = "(' *  OLDENS   - INITIAL DENSITY MATRIX READ OF DISK')"},
    {.key = "SCFCRT", .layout = "(' *  SCFCRT   - DEFAULT SCF CRITERION REPLACED BY',G12.3)", .value = Value::real, .blanksBeforeEquals = true},
    {.key = "ENPART", .layout = "(' *  ENPART   - ENERGY TO BE PARTITIONED INTO COMPONENTS')"},
    {.key = "NOXYZ", .layout = "(' *  NOXYZ    - CARTESIAN COORDINATES NOT TO BE PRINTED')"},
    {.key = "SIGMA", .layout = "(' *  SIGMA    - GEOMETRY TO BE OPTIMIZED USING SIGMA.')", .effect = Effect::geometryOptionsAdd},
    {.key = "NLLSQ", .layout = "(' *  NLLSQ    - GRADIENTS TO BE MINIMIZED USING NLLSQ.')", .effect = Effect::geometryOptionsAdd},
    {.key = "ROOT", .layout = "(' *  ROOT     - IN A C.I. CALCULATION, ROOT',I2,' TO BE OPTIMIZED.')", .value = Value::nearestInteger},
    {.key = "TRANS=", .layout = "(' *  TRANS=   - ',I4,' VIBRATIONS ARE TO BE DELETED FROM',' THE THERMO CALCULATION')", .value = Value::nearestInteger},
    {.key = "TRANS", .layout = "(' *  TRANS    - THE REACTION VIBRATION TO BE DELETED FROM',' THE THERMO CALCULATION')", .onlyIfPreviousMissing = true},
    {.key = "SADDLE", .layout = "(' *  SADDLE   - TRANSITION STATE TO BE OPTIMIZED')", .effect = Effect::geometryOptionsAdd},
    {.key = " LET", .layout = "(' *   LET     - OVERRIDE SOME SAFETY CHECKS')"},
    {.key = "COMPFG", .layout = "(' *  COMPFG   - PRINT HEAT OF FORMATION CALC''D IN COMPFG')"},
    {.key = "DERIV", .layout = "(' *  DERIV    - PRINT PART OF WORKING IN SUB. DERIV')"},
    {.key = "FULSCF", .layout = "(' *  FULSCF   - IN SEARCHES, FULL SCF CALCN''S TO BE DONE')"},
    {.key = "DCART", .layout = "(' *  DCART    - PRINT DETAILS OF WORKING IN DCART')"},
    {.key = "GNORM", .layout = "(' *  GNORM=   - EXIT WHEN GRADIENT NORM DROPS BELOW ',G8.3)", .value = Value::real},
    {.key = "FMAT", .layout = "(' *  FMAT     - PRINT DETAILS OF WORKING IN FMAT')"},
    {.key = "HCORE", .layout = "(' *  HCORE    - PRINT DETAILS OF WORKING IN HCORE')"},
    {.key = "ITER", .layout = "(' *  ITER     - PRINT DETAILS OF WORKING IN ITER')"},
    {.key = "DEBUGPULAY", .layout = "(' *  DEBUGPULAY-PRINT DETAILS OF WORKING IN PULAY')"},
    {.key = "PULAY", .layout = "(' *  PULAY    - PULAY''S METHOD TO BE USED IN SCF')"},
    {.key = "LINMIN", .layout = "(' *  LINMIN   - PRINT DETAILS OF LINE MINIMIZATION')"},
    {.key = "LOCMIN", .layout = "(' *  LOCMIN   - USE LINMIN INSTEAD OF THIS KEYWORD')", .effect = Effect::rewriteToLinmin},
    {.key = " STEP1", .layout = "(' *  STEP1    - FIRST  STEP-SIZE IN GRID =',F7.2)", .value = Value::real, .valueOffset = 7},
    {.key = " STEP2", .layout = "(' *  STEP2    - SECOND STEP-SIZE IN GRID =',F7.2)", .value = Value::real, .valueOffset = 7},
    {.key = "BAR", .layout = "(' *  BAR=     - REDUCE BAR LENGTH BY A MAX. OF',F7.2)", .value = Value::real},
    {.key = "CAMP", .layout = "(' *  CAMP,KING- THE CAMP-KING CONVERGER TO BE USED')"},
    {.key = "KING", .layout = "(' *  CAMP,KING- THE CAMP-KING CONVERGER TO BE USED')"},
    {.key = "EIGS", .layout = "(' *  EIGS     - PRINT ALL EIGENVALUES IN ITER')"},
    {.key = "MOLDAT", .layout = "(' *  MOLDAT   - PRINT DETAILS OF WORKING IN MOLDAT')"},
    {.key = "HYPERF", .layout = "(' *  HYPERFINE- HYPERFINE COUPLING CONSTANTS TO BE',' PRINTED')"},
    {.key = "OPCI", .layout = "(' *  OPCI     - PRINT DETAILS OF WORKING IN OPCI')"},
    {.key = " PL", .layout = "(' *   PL      - MONITOR CONVERGANCE IN DENSITY MATRIX')"},
    {.key = "SEARCH", .layout = "(' *  SEARCH   - USE LINMIN INSTEAD OF THIS KEYWORD')", .effect = Effect::rewriteToLinmin},
    {.key = "CYCLES", .layout = "(' *  CYCLES=  - DO A MAXIMUM OF ',I4,' CYCLES IN NLLSQ')", .value = Value::nearestInteger},
    {.key = "FILL", .layout = "(' *  FILL=    - IN RHF CLOSED SHELL, FORCE M.O.',I3,' TO BE FILLED')", .value = Value::nearestInteger},
    {.key = "ITRY", .layout = "(' *  ITRY=    - DO A MAXIMUM OF',I6,' ITERATIONS FOR SCF')", .value = Value::nearestInteger},
    {.key = "0SCF", .layout = "(' *  0SCF     - AFTER READING AND PRINTING DATA, STOP')"},
};

// Tested after the consistency checks.
constexpr std::string_view thermoKey = "THERMO";
// THERMO stands outside the table because it needs a partner: when it is found, " ROT" must be on
// the line too.
constexpr std::string_view thermoLayout = "(' *  THERMO   - THERMODYNAMIC QUANTITIES TO BE CALCULATED')";
// This row is searched for after THERMO has been found and at no other time. " ROT" on a line
// without THERMO is therefore never blanked from the working copy and ends among the unrecognised
// words.
constexpr KeywordRow rotRow = {.key = " ROT", .layout = "(' *  ROT      - SYMMETRY NUMBER OF',I3,' SPECIFIED')", .value = Value::nearestInteger};
constexpr std::string_view missingRotLayout = "(/,/,10X,' YOU MUST SUPPLY THE SYMMETRY NUMBER \"ROT\"')";

// The layouts from here to the spin-state one give the reason for a stop; stopAsImpossible adds
// the two general records below to them.
constexpr std::string_view uhfConflictLayout = "(/,/,10X,' UHF USED WITH EITHER BIRAD, EXCITED OR C.I. ')";
constexpr std::string_view excitedTripletLayout = "(/,/,10X,' EXCITED USED WITH TRIPLET')";
constexpr std::string_view tPrioWithoutDrcLayout = "(/,/,10X,'T-PRIO AND NO DRC')";
constexpr std::string_view twoMethodsLayout = "(/,/,10X,' ONLY ONE OF MINDO, MNDO, AM1 AND PM3 ALLOWED')";
constexpr std::string_view twoSpinStatesLayout =
    "(/,/,10X,' ONLY ONE OF SINGLET, DOUBLET, TRIPLET, QUARTET, QUINTET',' AND SEXTET ALLOWED')";
// Takes the keyword, what it needs and what was typed. "CHARGE=1.5" gives: KEYWORD "CHARGE" NEEDS
// A WHOLE NUMBER, NOT "CHARGE=1.5".
constexpr std::string_view badValueLayout = "(/,/,10X,'KEYWORD \"',A,'\" NEEDS ',A,', NOT \"',A,'\"')";
constexpr std::string_view impossibleLayout = "(/,/,10X,' IMPOSSIBLE OPTION REQUESTED,')";
constexpr std::string_view abandonedLayout = "(/,/,10X,' CALCULATION ABANDONED, SORRY!')";
constexpr std::string_view geometryOptionsLayout =
    "(/,/,10X,'MORE THAN ONE GEOMETRY OPTION HAS BEEN ','SPECIFIED',/,10X,'CONFLICT MUST BE RESOLVED BEFORE JOB WILL RUN')";
constexpr std::string_view unrecognizedLayout = "(/,/,/,10X,'UNRECOGNIZED KEY-WORDS: (',A,')')";
constexpr std::string_view stoppedLayout = "(/,/,/,10X,'CALCULATION STOPPED TO AVOID WASTING TIME.')";

// Printed for a time keyword that is absent from the line. readTimeKeyword has a parameter of the
// same name, which hides this constant there.
constexpr double defaultSeconds = 3600.0;
// Numbers below this limit go to the fixed-point layout of a time row; the limit itself and larger
// numbers go to its wideLayout. The comparison uses the number as typed, before any unit is
// applied.
constexpr double widestFixedTime = 99999.9;

// Counters and flags gathered while the table is worked through.
struct CatalogueTally {
    // More than 1 at the end means that two ways of treating the geometry were asked for, such as
    // SADDLE with FORCE.
    int geometryOptions = 0;
    // Counts the Hamiltonians named on the line. Zero is accepted, and MNDO is counted although it
    // prints no record.
    int methods = 0;
    bool uhf = false;
    bool birad = false;
    bool excited = false;
    bool triplet = false;
    bool ci = false;
    // Counts table rows, not words: removeKeyword blanks repeated occurrences together, so
    // "SINGLET SINGLET" counts 1 and passes, while "SINGLET TRIPLET" counts 2 and stops the job.
    int spinStates = 0;
};

// Values far outside any integer field still print as asterisks.
std::int64_t toInteger(double v) {
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
    // is caught first.
    if (std::isnan(v)) return 0;
    // The clamp keeps the conversion inside the range of a 64-bit integer; a larger double, or an
    // infinity, would make the cast undefined.
    return static_cast<std::int64_t>(std::clamp(v, -1.0e15, 1.0e15));
}
std::int64_t nearestInteger(double v) { return toInteger(std::round(v)); }
std::int64_t truncated(double v) { return toInteger(std::trunc(v)); }

// The word that follows `from` after any blanks: [begin, end).
std::string_view wordAfter(std::string_view line, std::size_t from) {
    // substr throws when its start lies beyond the end, so start and end are both limited to the
    // line's length. A line with nothing but blanks after `from` gives an empty view placed at the
    // end of the line, which writeTimeExplanation relies on when it compares pointers.
    from = std::min(from, line.size());
    const std::size_t begin = std::min(line.find_first_not_of(' ', from), line.size());
    const std::size_t end = std::min(line.find(' ', begin), line.size());
    return line.substr(begin, end - begin);
}

// "MINUTES", "HOURS  " or "DAYS   " from the last letter of the value token.
std::string_view timeUnit(std::string_view valueToken) {
    // back() on an empty view is undefined, so a missing value is settled here as seconds.
    if (valueToken.empty()) return "SECONDS";
    // The texts are padded to seven characters to fill the A7 field of the time records. Only
    // upper-case unit letters are recognised, as in readTimeKeyword.
    switch (valueToken.back()) {
        case 'M': return "MINUTES";
        case 'H': return "HOURS  ";
        case 'D': return "DAYS   ";
        default: return "SECONDS";
    }
}

// Characters of the number that begins `word`, read as readNumber reads
// one: sign, digits with at most one decimal point, and an exponent letter
// only when digits follow it.  0 when the word does not begin with a number.
std::size_t numberLength(std::string_view word) {
    // Tests the index before reading, so the code below can look past the end of the word and
    // simply get false.
    const auto digit = [&](std::size_t i) { return i < word.size() && word[i] >= '0' && word[i] <= '9'; };
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    bool point = false;
    // Tells "." or "-" alone, which are not numbers, from "-.5" and "5.", which are.
    bool digits = false;
    for (; i < word.size(); ++i) {
        if (digit(i)) {
            digits = true;
        } else if (word[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Without a digit before it, an exponent letter does not count either: "E5" has length 0.
    if (!digits) return 0;
    // The letter D is both an exponent and the unit for days, and the digits after it decide.
    // "1D2" is a number of length 3, while "1D" has length 1 and leaves the D for isNumberWord to
    // take as a unit.
    if (i < word.size() && std::string_view("EeDd").find(word[i]) != std::string_view::npos) {
        std::size_t j = i + 1;
        if (j < word.size() && (word[j] == '+' || word[j] == '-')) ++j;
        if (digit(j)) {
            while (digit(j)) ++j;
            // The exponent is taken over only here, once a digit has been seen after its letter
            // and sign. For "1.5E+" the length stays 3 and the word as a whole is refused.
            i = j;
        }
    }
    return i;
}

// Whether `word` is a number from its first character to its last; a
// time may end in one unit letter.
bool isNumberWord(std::string_view word, Value value) {
    // The length must cover the whole word, so that trailing text is not dropped unnoticed: "12X"
    // has length 2 of 3 and is no number.
    const std::size_t length = numberLength(word);
    if (length == 0) return false;
    if (length == word.size()) return true;
    // For times, exactly one character may be left over and it must be a unit: "2.5H" has length 3
    // of 4 and passes, "2HM" has length 1 of 3 and does not.
    return value == Value::time && length + 1 == word.size() && std::string_view("SMHD").find(word.back()) != std::string_view::npos;
}

// Also false for NaN, which is unequal to itself, and for infinities, which fail the size test. A
// value that passes converts to int without overflow.
bool isWholeNumber(double v) {
    return std::trunc(v) == v && std::abs(v) <= static_cast<double>(std::numeric_limits<int>::max());
}

// A value that does not do for its keyword, as the stop names it.
struct ValueFault {
    // The name as it was typed, up to a blank or "=", so "CHARGE" is shown rather than a shortened
    // key. OPEN is named by a fixed text instead.
    std::string keyword;
    std::string need;
    // The keyword together with its value, as far as there is one: "CHARGE=1.5", or "CHARGE=" when
    // nothing follows the "=".
    std::string typed;
};

// The whole numbers the integer field of an explanation record can show:
// a value outside them is refused before it is converted, so that no
// setting holds a number its record cannot print or its users overflow on.
struct IntegerRange {
    // The negative side has one digit less than the positive side, because the minus sign takes a
    // column of the field.
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
};

// The range of the first Iw field of `layout` (outside its quoted texts):
// -(10^(w-1) - 1) to 10^w - 1.
IntegerRange integerFieldRange(std::string_view layout) {
    bool quoted = false;
    for (std::size_t i = 0; i + 1 < layout.size(); ++i) {
        const char c = layout[i];
        if (c == '\'') quoted = !quoted;
        if (quoted || c != 'I' || (i > 0 && layout[i - 1] != ',' && layout[i - 1] != '(')) continue;
        int width = 0;
        for (std::size_t j = i + 1; j < layout.size() && layout[j] >= '0' && layout[j] <= '9'; ++j)
            width = 10 * width + (layout[j] - '0');
        if (width == 0) continue;
        // For I3 the power becomes 1000 and the range is -99 to 999; for I2 it is -9 to 99. CHARGE
        // prints with I3, so a charge of -100 is refused.
        std::int64_t power = 1;
        for (int k = 0; k < width; ++k) power *= 10;
        return {-(power / 10 - 1), power - 1};
    }
    // A layout without an integer field sets no limit of its own, so the range of int applies.
    return {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
}

// Worded to follow NEEDS in the bad-value record.
std::string rangeNeed(const IntegerRange& r) {
    return "A WHOLE NUMBER FROM " + std::to_string(r.lowest) + " TO " + std::to_string(r.highest);
}

// Both comparisons fail for NaN, so NaN counts as out of range. Comparing as double avoids
// converting a value that might not fit an integer.
bool inRange(double v, const IntegerRange& r) {
    return v >= static_cast<double>(r.lowest) && v <= static_cast<double>(r.highest);
}

// "OPEN(n1,n2)": two whole numbers in brackets, which the record and the
// settings read from the key's position and from 7 columns after it.
std::optional<ValueFault> openLevelsFault(std::string_view line, std::size_t keyAt, std::string_view layout) {
    // The value is the unbroken word from the key to the next blank, so a blank inside the
    // brackets cuts it short and the closing bracket is missed.
    const std::size_t end = std::min(line.find(' ', keyAt), line.size());
    const std::string_view typed = line.substr(keyAt, end - keyAt);
    const std::size_t comma = typed.find(',');
    // These tests make the substr calls below valid. The key takes the first five characters, so a
    // comma is at position 5 or later, and since the last character is ")" the length typed.size()
    // - comma - 2 cannot go below zero.
    bool good = typed.size() > 6 && typed.back() == ')' && comma != std::string_view::npos;
    if (good) {
        // For "OPEN(2,2)" the comma is at 6: the electrons are the one character at position 5 and
        // the levels the one at position 7. An empty part, as in "OPEN(,2)", has number length 0
        // and is refused.
        const std::string_view electrons = typed.substr(5, comma - 5);
        const std::string_view levels = typed.substr(comma + 1, typed.size() - comma - 2);
        good = isNumberWord(electrons, Value::truncated) && isNumberWord(levels, Value::truncated);
        if (good) {
            // Reads both numbers the way the record and readJobSettings do and compares them with
            // the bracketed words. In "OPEN(100,2)" column 7 is the last 0 of 100, so the second
            // read does not give 2 and the value is refused.
            const double n1 = readNumber(line, keyAt);
            const double n2 = readNumber(line, keyAt + 7);
            good = isWholeNumber(n1) && isWholeNumber(n2) && n1 == readNumber(electrons) && n2 == readNumber(levels);
            const IntegerRange range = integerFieldRange(layout);
            // Tested after the form is known to be good, so that a well-formed pair that is merely
            // too large gets a message with the range instead of the example.
            if (good && !(inRange(n1, range) && inRange(n2, range)))
                return ValueFault{"OPEN", "TWO WHOLE NUMBERS FROM " + std::to_string(range.lowest) + " TO " +
                                  std::to_string(range.highest), std::string(typed)};
        }
    }
    if (good) return std::nullopt;
    return ValueFault{"OPEN", "TWO WHOLE NUMBERS, AS IN OPEN(2,2)", std::string(typed)};
}

// A found row that takes a value must have it as a number in the word
// after the "=" that directly follows the keyword (blanks may come after
// the "="), and that number must be the one its record and the settings
// read from the key's position.  Rows that are also plain switches are
// checked only when an "=" follows.
std::optional<ValueFault> valueFault(std::string_view line, const KeywordRow& row, std::size_t keyAt) {
    // A file name has no number to check, and a plain switch has no value.
    if (row.value == Value::none || row.value == Value::fileName) return std::nullopt;
    if (row.value == Value::openLevels) return openLevelsFault(line, keyAt, row.layout);
    const std::size_t n = line.size();
    // Skips the leading blank that is part of keys such as " DEPVAR", so that messages start with
    // the keyword's first letter.
    const std::size_t begin = std::min(keyAt + row.key.find_first_not_of(' '), n);
    std::size_t end = begin;
    while (end < n && line[end] != ' ' && line[end] != '=') ++end;
    const std::string keyword(line.substr(begin, end - begin));
    // For these rows `end` moves on to an "=" that stands after blanks, so "CHARGE =1" passes. For
    // the other rows a blank before the "=" counts as no "=" at all.
    if (row.blanksBeforeEquals) {
        const std::size_t next = std::min(line.find_first_not_of(' ', end), n);
        if (next < n && line[next] == '=') end = next;
    }
    const bool equals = end < n && line[end] == '=';
    if (!equals) {
        // "C.I." alone is a valid request without a number, so a missing "=" is no fault for such
        // a row.
        if (row.valueOptional) return std::nullopt;
        return ValueFault{keyword, "\"=\" AND A NUMBER AFTER ITS NAME", keyword};
    }
    // With nothing after the "=", both positions become the line's length, the value word is empty
    // and the number test below refuses it.
    const std::size_t valueBegin = std::min(line.find_first_not_of(' ', end + 1), n);
    const std::size_t valueEnd = std::min(line.find(' ', valueBegin), n);
    // Quotes up to the end of the value when there is one, otherwise up to and including the "=".
    const std::string typed(line.substr(begin, (valueBegin < n ? valueEnd : end + 1) - begin));
    const std::size_t readFrom = keyAt + row.valueOffset;
    // A digit between the key and its value would be read instead of it.
    const bool digitBefore = readFrom > valueBegin ||
        line.substr(readFrom, valueBegin - readFrom).find_first_of("0123456789") != std::string_view::npos;
    // The two comparisons are ordered on purpose: when readFrom lies beyond valueBegin, the
    // subtraction in the second would wrap round, and the || keeps it from being evaluated.
    if (digitBefore || !isNumberWord(line.substr(valueBegin, valueEnd - valueBegin), row.value))
        return ValueFault{keyword, "A NUMBER AFTER \"=\"", typed};
    const double v = readNumber(line, readFrom);
    // A word can have the form of a number and still be too large for a double, so the result of
    // reading it is tested too.
    if (!std::isfinite(v)) return ValueFault{keyword, "A FINITE NUMBER", typed};
    if (row.wholeNumber && !isWholeNumber(v)) return ValueFault{keyword, "A WHOLE NUMBER", typed};
    if (row.value == Value::nearestInteger || row.value == Value::truncated) {
        const IntegerRange range = integerFieldRange(row.layout);
        // The range is applied to the integer that will be printed, not to the typed number. With
        // I4 a truncated 9999.9 is accepted as 9999, while with I3 a rounded 999.5 becomes 1000
        // and is refused.
        const double converted = row.value == Value::truncated ? std::trunc(v) : std::round(v);
        if (!inRange(converted, range)) return ValueFault{keyword, rangeNeed(range), typed};
    }
    return std::nullopt;
}

// The record of one found row, with its value read from the keyword line.
void writeExplanation(const KeywordLine& keywords, std::ostream& report, const KeywordRow& row, std::size_t keyAt) {
    const std::string_view line = keywords.text;
    // The same column that valueFault checked, so a value that passed the check is the one that
    // appears in the record.
    const std::size_t valueAt = keyAt + row.valueOffset;
    switch (row.value) {
        case Value::none:
            // An empty layout marks a word that is accepted without a record, as MNDO is.
            if (!row.layout.empty()) writeRecords(report, row.layout);
            break;
        case Value::real:
            writeRecords(report, row.layout, {readNumber(line, valueAt)});
            break;
        case Value::nearestInteger:
            writeRecords(report, row.layout, {nearestInteger(readNumber(line, valueAt))});
            break;
        case Value::truncated:
            writeRecords(report, row.layout, {truncated(readNumber(line, valueAt))});
            break;
        case Value::openLevels:
            // The second number is read a fixed 7 columns after the key. openLevelsFault refuses
            // an OPEN where that read does not give the second bracketed number.
            writeRecords(report, row.layout,
                         {truncated(readNumber(line, valueAt)), truncated(readNumber(line, valueAt + 7))});
            break;
        case Value::fileName: {
            // The name runs from directly behind the "=" to the next blank. A blank straight after
            // the "=" therefore gives an empty name.
            const std::size_t equals = line.find('=', keyAt);
            std::string_view name;
            if (equals != std::string_view::npos) {
                const std::string_view rest = line.substr(equals + 1);
                name = rest.substr(0, std::min(rest.find(' '), rest.size()));
            }
            writeRecords(report, row.layout, {name});
            break;
        }
        case Value::time:
            break;  // written by writeTimeExplanation, found or not
    }
}

// Prints a time row whether or not its key was found, with the typed number and its unit kept
// apart: " T=2H" is shown as 2.0 HOURS, not as 7200 seconds. Without the key the record shows
// 3600.0 SECONDS.
void writeTimeExplanation(const KeywordLine& keywords, std::ostream& report, const KeywordRow& row, std::optional<std::size_t> keyAt) {
    double number = defaultSeconds;
    std::string_view unit = "SECONDS";
    if (keyAt) {
        const std::string_view line = keywords.text;
        number = readNumber(line, *keyAt);
        // The token is a view into the line, and the pointer comparison below depends on that; a
        // copy in a string of its own would make it meaningless.
        const std::string_view token = wordAfter(line, *keyAt + row.key.size());
        // A value that runs to the end of the line has no blank after it:
        // readTimeKeyword takes it as seconds, and so does the record.
        const bool blankFollows = token.data() + token.size() < line.data() + line.size();
        if (blankFollows) unit = timeUnit(token);
    }
    // A number that is NaN fails the comparison and goes to the wide layout.
    writeRecords(report, number < widestFixedTime ? row.layout : row.wideLayout, {number, unit});
}

// Books one found row in the tally for the checks after the table. The LINMIN effect is the one
// case that changes the keyword line itself.
void apply(Effect effect, KeywordLine& keywords, std::size_t keyAt, CatalogueTally& tally) {
    switch (effect) {
        case Effect::none: break;
        case Effect::geometryOptionsSet: tally.geometryOptions = 1; break;
        case Effect::geometryOptionsAdd: ++tally.geometryOptions; break;
        case Effect::geometryOptionsAddUnlessRestart:
            // 1SCF together with RESTART is allowed beside another geometry option, so it is not
            // counted then. The question goes to the keyword line, because the RESTART row has
            // already blanked the word in the working copy.
            if (!keywords.contains("RESTART")) ++tally.geometryOptions;
            break;
        case Effect::methodsSet: tally.methods = 1; break;
        case Effect::methodsAdd: ++tally.methods; break;
        case Effect::uhf: tally.uhf = true; break;
        case Effect::birad: tally.birad = true; break;
        case Effect::excited: tally.excited = true; break;
        case Effect::triplet: tally.triplet = true; break;
        case Effect::ci: tally.ci = true; break;
        case Effect::rewriteToLinmin: {
            constexpr std::string_view linmin = "LINMIN";
            std::string& text = keywords.text;
            if (keyAt >= text.size()) break;
            // Replaces as many characters as it removes, also at the end of the line. The line
            // keeps its length, so columns still agree with the working copy. That copy is left
            // alone, so the new word is neither explained nor reported as unknown.
            const std::size_t count = std::min(linmin.size(), text.size() - keyAt);
            text.replace(keyAt, count, linmin.substr(0, count));
            break;
        }
    }
}

// Joins the reason and the two general records into one message for the stop. It does not return,
// so the checks that call it need no else branch.
[[noreturn]] void stopAsImpossible(std::ostream& report, std::string_view reasonLayout) {
    stopWithError(report, formatRecords(reasonLayout) + formatRecords(impossibleLayout) + formatRecords(abandonedLayout));
}

// Columns 1..n-1 without a blank whose right neighbour is blank, then the
// last column when it is not blank.
std::string compressBlanks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool last = i + 1 == text.size();
        // Drops a blank that has another blank or the end of the text after it, so a run shrinks
        // to its last blank. "   FOO   BAR  " becomes " FOO BAR": one leading blank stays and no
        // trailing one.
        if (text[i] == ' ' && (last || text[i + 1] == ' ')) continue;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

// Blanks each occurrence of the key, with the rest of its word and any "=value" behind it, and
// tells whether there was one. The text keeps its length. A match inside a word blanks from the
// match onward: the key "VECT" leaves the X of "XVECT", which is later reported as unrecognised.
bool removeKeyword(std::string& workingCopy, std::string_view key) {
    if (key.empty()) return false;
    const std::size_t leadingBlanks = key.find_first_not_of(' ');
    // A key made of blanks alone has no word to remove, so it is only looked for and the copy
    // stays unchanged.
    if (leadingBlanks == std::string_view::npos) return workingCopy.find(key) != std::string::npos;
    const std::size_t n = workingCopy.size();
    bool found = false;
    for (;;) {
        const std::size_t at = workingCopy.find(key);
        if (at == std::string::npos) return found;
        found = true;
        // Records whether this pass turned a non-blank character into a blank, which is what
        // guarantees that the loop makes progress.
        bool changed = false;
        auto blankOut = [&](std::size_t i) {
            changed = changed || workingCopy[i] != ' ';
            workingCopy[i] = ' ';
        };
        // Starts after the key's leading blanks and runs to the end of the word, so an abbreviated
        // key takes the full spelling with it: "VECT" removes "VECTORS".
        std::size_t i = at + leadingBlanks;
        while (i < n && workingCopy[i] != ' ' && workingCopy[i] != '=') blankOut(i++);
        std::size_t j = i;
        while (j < n && workingCopy[j] == ' ') ++j;
        // Blanks are allowed on both sides of the "=": "CHARGE = 1" is removed whole. Without an
        // "=", the next word is left for its own row.
        if (j < n && workingCopy[j] == '=') {
            blankOut(j++);
            while (j < n && workingCopy[j] == ' ') ++j;
            while (j < n && workingCopy[j] != ' ') blankOut(j++);
        }
        // A key whose occurrence blanks nothing would be found again forever.
        if (!changed) return found;
    }
}

// Prints the records first and stops afterwards, so the report shows what was understood before an
// error message. The stops come in a fixed order: conflicting words, THERMO without ROT, several
// geometry options, unrecognised words, and last a bad value. keywords.text can change here,
// through the LINMIN rewrite or when words are left over.
void explainKeywords(KeywordLine& keywords, std::ostream& report) {
    // Found words are blanked in this copy so that later rows cannot match them again: once
    // "DEBUGPULAY" is gone, the "PULAY" row does not see it. More specific keys therefore have to
    // stand above keys they contain.
    std::string working = keywords.text;
    CatalogueTally tally;
    // Stopped on after the unrecognised words: a key found inside an
    // unknown word is better reported as that word.
    std::optional<ValueFault> firstValueFault;

    bool previousFound = false;
    for (const KeywordRow& row : keywordTable) {
        // The skipped row is not searched for at all. The flag is cleared so that the skip does
        // not carry over to the next row.
        if (row.onlyIfPreviousMissing && previousFound) {
            previousFound = false;
            continue;
        }
        // Values are read where the key stands in the keyword line itself.
        std::optional<std::size_t> keyAt = keywords.find(row.key);
        // Blanking can make a key appear in the copy alone. With "DEBUGVECT" the VECT row blanks
        // the end of the word, and then "DEBUG " with its trailing blank matches there but not in
        // the line. The column is valid for both texts.
        if (!keyAt) {
            const std::size_t inCopy = working.find(row.key);
            if (inCopy != std::string::npos) keyAt = inCopy;
        }
        // The copy decides whether a row counts as found, not the line. When this is true, keyAt
        // holds a position from one of the two searches, so dereferencing it below is allowed.
        const bool found = removeKeyword(working, row.key);
        previousFound = found;
        if (row.value == Value::time) {
            // The first fault is kept and later ones are dropped. First means first in the order
            // of the table, not in the order of the words on the line.
            if (found && !firstValueFault) firstValueFault = valueFault(keywords.text, row, *keyAt);
            writeTimeExplanation(keywords, report, row, found ? keyAt : std::nullopt);
            continue;
        }
        if (!found) continue;
        // The fault is noted before the record is written and before apply can rewrite the line,
        // so its message quotes the words as they were typed.
        if (!firstValueFault) firstValueFault = valueFault(keywords.text, row, *keyAt);
        writeExplanation(keywords, report, row, *keyAt);
        apply(row.effect, keywords, *keyAt, tally);
        if (row.spinState) ++tally.spinStates;
    }

    if (tally.uhf && (tally.birad || tally.excited || tally.ci)) stopAsImpossible(report, uhfConflictLayout);
    if (tally.triplet && tally.excited) stopAsImpossible(report, excitedTripletLayout);
    // Asks the line directly, since there is no flag for either word. "DRC" also matches "DRC=".
    if (keywords.contains("T-PRIO") && !keywords.contains("DRC")) stopAsImpossible(report, tPrioWithoutDrcLayout);
    if (tally.methods > 1) stopAsImpossible(report, twoMethodsLayout);
    if (tally.spinStates > 1) stopAsImpossible(report, twoSpinStatesLayout);

    // Removal takes the word up to the next blank, including temperatures written as
    // "THERMO(200,400,10)". A blank inside the brackets would leave the rest behind as an
    // unrecognised word.
    if (removeKeyword(working, thermoKey)) {
        writeRecords(report, thermoLayout);
        const auto rotAt = keywords.find(rotRow.key);
        // A symmetry number must be given explicitly with THERMO; the default of 1 in
        // readJobSettings does not satisfy this check.
        if (!removeKeyword(working, rotRow.key) || !rotAt) stopWithError(report, formatRecords(missingRotLayout));
        if (!firstValueFault) firstValueFault = valueFault(keywords.text, rotRow, *rotAt);
        writeExplanation(keywords, report, rotRow, *rotAt);
    }

    // Tested before the unrecognised words, so a line with both errors is reported for its
    // geometry options.
    if (tally.geometryOptions > 1) stopWithError(report, formatRecords(geometryOptionsLayout));

    // Anything still in the copy matched no row. The line is replaced by these words, padded back
    // to its former length, before the stop, so code that catches the stop finds the leftovers in
    // keywords.text.
    if (working.find_first_not_of(' ') != std::string::npos) {
        const std::string leftover = compressBlanks(working);
        std::string& line = keywords.text;
        line = leftover;
        if (line.size() < working.size()) line.resize(working.size(), ' ');
        stopWithError(report, formatRecords(unrecognizedLayout, {leftover}) + formatRecords(stoppedLayout));
    }

    if (firstValueFault) {
        const ValueFault& f = *firstValueFault;
        stopWithError(report, formatRecords(badValueLayout, {f.keyword, f.need, f.typed}) + formatRecords(abandonedLayout));
    }
}

namespace {

constexpr double longestTimeLimitSeconds = 31557600.0;  // one year

// The settings that are true when their key occurs in the keyword line.
struct FlagRow {
    // Searched for as plain text, so one word can set several flags: "PRECISE" matches PREC,
    // PRECIS and PRECISE, while "PREC" sets just the first of these. The length of a key thus
    // decides how much of a word must be typed.
    std::string_view key;
    bool JobSettings::*field;
};

// The order of the rows does not matter here, unlike in keywordTable: nothing is blanked between
// searches. Overlaps follow from that, so DFORCE also sets `force`, and "IRC=2" sets both
// ircWithMode and ircAnywhere. Changing a key changes which of these flags go together.
constexpr FlagRow flagRows[] = {
    {" S1978", &JobSettings::sulfur1978},
    {"SI1978", &JobSettings::silicon1978},
    {"PARASOK", &JobSettings::mndoParametersInAm1},
    {"EXTERNAL", &JobSettings::externalParameters},
    {"UHF", &JobSettings::uhf},
    {"TRIPLET", &JobSettings::triplet},
    {"QUART", &JobSettings::quartet},
    {"QUINT", &JobSettings::quintet},
    {"SEXT", &JobSettings::sextet},
    {"BIRAD", &JobSettings::biradical},
    {"EXCITED", &JobSettings::excited},
    {"C.I.", &JobSettings::configurationInteraction},
    {"MICROS", &JobSettings::microstates},
    {"0SCF", &JobSettings::zeroScf},
    {"1SCF", &JobSettings::oneScf},
    {"RESTART", &JobSettings::restart},
    {"GRAD", &JobSettings::allGradients},
    {" XYZ", &JobSettings::cartesian},
    {"SYM", &JobSettings::symmetry},
    {"VELO", &JobSettings::velocities},
    {"FORCE", &JobSettings::force},
    {"IRC=", &JobSettings::ircWithMode},
    {" IRC", &JobSettings::ircWord},
    {" DRC", &JobSettings::drcWord},
    {"IRC", &JobSettings::ircAnywhere},
    {"DRC", &JobSettings::drcAnywhere},
    {"NLLSQ", &JobSettings::nllsq},
    {"SIGMA", &JobSettings::sigma},
    {"SADDLE", &JobSettings::saddle},
    {"POLAR", &JobSettings::polar},
    {"STEP1", &JobSettings::grid},
    {"ANALYT", &JobSettings::analyticDerivatives},
    {"PREC", &JobSettings::precise},
    {"PRECIS", &JobSettings::preciseGradients},
    {"PRECISE", &JobSettings::preciseDerivatives},
    {"FULSCF", &JobSettings::fullScfInSearches},
    {"GEO-OK", &JobSettings::geometryOk},
    {" LET", &JobSettings::letWord},
    {"PULAY", &JobSettings::pulay},
    {"DFP", &JobSettings::davidonFletcherPowell},
    {"OLDENS", &JobSettings::oldDensity},
    {"DENOUT", &JobSettings::writeDensity},
    {"MMOK", &JobSettings::mmCorrection},
    {"NOMM", &JobSettings::noMmCorrection},
    {"ECHO", &JobSettings::echo},
    {"DEBUG", &JobSettings::debug},
    {"LARGE", &JobSettings::large},
    {"ITER", &JobSettings::printIterations},
    {" PL ", &JobSettings::printEveryIteration},
    {"EIGS", &JobSettings::printEigenvalues},
    {"VECT", &JobSettings::printVectors},
    {"FOCK", &JobSettings::printFock},
    {"DENS", &JobSettings::printDensity},
    {"DENSI", &JobSettings::printDensityMatrix},
    {"1ELEC", &JobSettings::printOneElectron},
    {"1ELE", &JobSettings::printOneElectronMatrix},
    {"HCORE", &JobSettings::printCoreHamiltonian},
    {"MOLDAT", &JobSettings::printMoleculeData},
    {"TIMES", &JobSettings::printStageTimes},
    {"TIME", &JobSettings::printDerivativeTime},
    {"FLEPO", &JobSettings::printFlepo},
    {"DEBUGPULAY", &JobSettings::printPulay},
    {"INTERP", &JobSettings::printCampKing},
    {"DERIV", &JobSettings::printDeriv},
    {"DCART", &JobSettings::printCartesianDerivatives},
    {"COMPFG", &JobSettings::printCompfg},
    {"SPIN", &JobSettings::printSpin},
    {"DEP", &JobSettings::listParameterSource},
    {"LOCAL", &JobSettings::printLocalizedOrbitals},
    {"ENPART", &JobSettings::printEnergyPartition},
    {"HYPERFINE", &JobSettings::printHyperfine},
    {" PI", &JobSettings::printSigmaPi},
    {"BONDS", &JobSettings::printBonds},
    {"GRADI", &JobSettings::printGradients},
    {"GRAPH", &JobSettings::writeGraphics},
    {"MULLIK", &JobSettings::printMulliken},
    {"NOINTER", &JobSettings::noInteratomicDistances},
    {"NOXYZ", &JobSettings::noCartesianCoordinates},
    {"MOLDEN", &JobSettings::writeMoldenOrbitals},
    {"SINGL", &JobSettings::singlet},
    {"DOUBL", &JobSettings::doublet},
    {"ESR", &JobSettings::esr},
    {"MECI", &JobSettings::printMeci},
    {"POWSQ", &JobSettings::printPowsq},
    {" T=", &JobSettings::timeLimitGiven},
    {" PREC", &JobSettings::dynamicsPrecise},
    {" GEO-OK", &JobSettings::dynamicsGeometryOk},
    {" SYMME", &JobSettings::dynamicsSymmetry},
    {"VELOC", &JobSettings::dynamicsVelocities},
    {"DFORCE", &JobSettings::printHessian},
    {"FMAT", &JobSettings::printForceWorking},
    {"ISOTOPE", &JobSettings::isotope},
    {" LET ", &JobSettings::letWholeWord},
    {"RC=", &JobSettings::reactionCoordinateValue},
    {"THERMO", &JobSettings::thermo},
    {" TRANS", &JobSettings::transitionState},
};

}  // namespace

// Gives a time in seconds: " T=2H" reads 2, finds H as the last character of the word and returns
// 7200. An absent key returns the caller's default unchanged.
double readTimeKeyword(const KeywordLine& keywords, std::string_view key, double defaultSeconds) {
    const auto at = keywords.find(key);
    if (!at) return defaultSeconds;
    const std::string& line = keywords.text;
    const double value = readNumber(line, *at);
    // The unit letter is the last character of the value word: scan from
    // the second character of the value to the first blank.
    const std::size_t scanFrom = *at + key.size() + 1;
    // Starting at the second character is enough for a value of one character: in " T=5 " the
    // blank is found at once and the character before it is the 5, which is no unit.
    const std::size_t blank = line.find(' ', scanFrom);
    // No blank after the value means that its end is not marked; the number is then taken as
    // seconds and a unit letter is not looked at.
    if (scanFrom >= line.size() || blank == std::string::npos) return value;
    switch (line[blank - 1]) {
        case 'M': return value * 60.0;
        case 'H': return value * 3600.0;
        case 'D': return value * 86400.0;
        default: return value;
    }
}

namespace {

// The numbers of "THERMO(" up to its ")" (the rest of the line when there is
// none): the first number after the key, then one after each of the first
// two commas.
std::optional<ThermoTemperatureWords> thermoTemperatureWords(const KeywordLine& keywords) {
    const auto at = keywords.find("THERMO(");
    if (!at) return std::nullopt;
    // A blank text of the same length, so that positions found in the line hold here too. Only the
    // part before ")" is copied in, which keeps commas and numbers of later keywords out of the
    // searches below.
    std::string text(keywords.text.size(), ' ');
    const std::size_t close = keywords.text.find(')', *at);
    const std::size_t end = close == std::string::npos ? keywords.text.size() : close;
    for (std::size_t i = *at + 1; i < end; ++i) text[i] = keywords.text[i];
    ThermoTemperatureWords words;
    words.lower = readNumber(text, *at);
    const std::size_t first = text.find(',', *at);
    // With one number, as in "THERMO(300)", the upper limit and the step keep the initial values
    // of ThermoTemperatureWords.
    if (first == std::string::npos) return words;
    // The comma is overwritten so that the next search, which starts at this same position, finds
    // the second comma and not this one again. In "THERMO(200,400,10)" the three reads give 200,
    // 400 and 10.
    text[first] = ' ';
    words.upper = readNumber(text, first);
    const std::size_t second = text.find(',', first);
    if (second == std::string::npos) return words;
    text[second] = ' ';
    words.step = readNumber(text, second);
    return words;
}

}  // namespace

// Lets a caller ask for ECHO from the line alone, without building the full settings.
bool echoRequested(const KeywordLine& keywords) { return keywords.contains("ECHO"); }

namespace {

// The word after "EXTERNAL=", in the case the deck gives it.
std::optional<std::string> externalParameterFile(const KeywordLine& keywords, std::string_view typedRecord) {
    const auto at = keywords.find("EXTERNAL=");
    if (!at) return std::nullopt;
    std::string_view line = keywords.text;
    // 9 is the length of "EXTERNAL=", so the name starts directly behind the "=" and a blank there
    // gives an empty name.
    std::size_t from = *at + 9;
    // The keyword line may have been shifted by the leading-blank rule: the
    // key is found again in the typed record, through an upper-cased copy.
    if (!typedRecord.empty()) {
        // The copy is used for the search alone and the name is cut from the record itself, so
        // "external=My.par" gives "My.par". Changing letters one for one keeps the positions the
        // same in both.
        std::string upper(typedRecord);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const std::size_t typedAt = upper.find("EXTERNAL=");
        // If the key is not in the typed record, the name comes from the keyword line, as it does
        // when no record was passed.
        if (typedAt != std::string::npos) {
            line = typedRecord;
            from = typedAt + 9;
        }
    }
    const std::size_t end = std::min(line.find(' ', from), line.size());
    return std::string(line.substr(std::min(from, line.size()), end - std::min(from, line.size())));
}

}  // namespace

// Fills the settings by searching the keyword line once per key, without changing it. An absent
// keyword leaves an empty optional or a default, so users of the settings can tell "not given"
// from a given number in the optional fields.
JobSettings readJobSettings(const KeywordLine& keywords, std::string_view typedRecord) {
    const auto has = [&](std::string_view key) { return keywords.contains(key); };
    // The number read from where the key stands, when the key is present.
    const auto value = [&](std::string_view key) -> std::optional<double> {
        const auto at = keywords.find(key);
        if (!at) return std::nullopt;
        return readNumber(keywords.text, *at);
    };
    // For settings held as whole numbers. An absent key stays an empty optional, and the caller
    // decides whether a default applies, as CHARGE does with 0.
    const auto truncatedValue = [&](std::string_view key) -> std::optional<int> {
        const auto v = value(key);
        if (!v) return std::nullopt;
        return deckInteger(*v);  // a value out of range is refused by the catalogue
    };

    JobSettings s;
    for (const FlagRow& row : flagRows) s.*row.field = has(row.key);
    // Either word alone is enough, as in the catalogue, where CAMP and KING have the same record.
    s.campKing = has("CAMP") || has("KING");
    // Includes the two old spellings, so the setting is the same whether or not explainKeywords
    // has already rewritten them to LINMIN.
    s.printLineSearch = has("LINMIN") || has("LOCMIN") || has("SEARCH");
    // One method only passes the catalogue's checks; the header is printed
    // before them, with the last of these that is present.
    if (has("MINDO")) s.method = Hamiltonian::mindo3;
    // Later lines overwrite earlier ones, so with several methods PM3 wins over AM1 and AM1 over
    // MINDO. With none of the three, the initial value in JobSettings stays.
    if (has("AM1")) s.method = Hamiltonian::am1;
    if (has("PM3")) s.method = Hamiltonian::pm3;

    // Values read from where their key stands.
    s.charge = truncatedValue("CHARGE").value_or(0);
    // Uses the same two columns as the check in openLevelsFault; the offset of 7 has to change in
    // both places or in neither.
    if (const auto at = keywords.find("OPEN(")) {
        s.openLevels = OpenShellLevels{deckInteger(readNumber(keywords.text, *at)),
                                       deckInteger(readNumber(keywords.text, *at + 7))};
    }
    // The "=" is part of the key, so "C.I." alone sets configurationInteraction but leaves this
    // number empty.
    s.ciOrbitals = truncatedValue("C.I.=");
    s.ciRoot = truncatedValue("ROOT");
    s.microstateCount = truncatedValue("MICROS");
    // Two readings of the same keyword: this one needs the "=" directly after the name, the next
    // one also reads a number when GNORM stands without it.
    s.gnorm = value("GNORM=");
    s.gnormWordValue = value("GNORM");
    s.timeLimitSeconds = readTimeKeyword(keywords, " T=");
    if (const auto at = keywords.find(" T=")) {
        // Repeats the test of readTimeKeyword for a value that no blank follows, with 4 as the
        // length of " T=" plus one. The limit of one year is applied in that case alone; a time
        // with a blank after it is used as given.
        const std::size_t scanFrom = *at + 4;
        if (scanFrom >= keywords.text.size() || keywords.text.find(' ', scanFrom) == std::string::npos)
            s.timeLimitSeconds = std::min(s.timeLimitSeconds, longestTimeLimitSeconds);
    }
    s.dumpIntervalSeconds = readTimeKeyword(keywords, " DUMP=");
    s.scfCriterion = value("SCFCRT");
    s.shift = value("SHIFT=");
    s.iterationLimit = truncatedValue("ITRY=");
    s.fillOrbital = truncatedValue("FILL=");
    s.depvarFactor = value("DEPVAR");
    s.externalParameterFile = externalParameterFile(keywords, typedRecord);
    // Rounded to the nearest whole number, as the CYCLES record prints it, where truncatedValue
    // would drop the fraction.
    if (const auto cycles = value("CYCLES")) s.cycleLimit = static_cast<int>(std::lround(*cycles));

    // Reaction paths, grids, transition states and dynamics.
    if (const auto at = keywords.find("STEP1")) s.gridStep1 = readNumber(keywords.text, *at + 6);
    // The key has no leading blank here, so 6 columns from it is the same place as 7 columns from
    // " STEP2" in the catalogue: just behind the "=".
    if (const auto at = keywords.find("STEP2")) s.gridStep2 = readNumber(keywords.text, *at + 6);
    // The share used when BAR is absent is 0.15. The leading blank of the key keeps it from
    // matching inside a longer word.
    s.barFraction = value(" BAR").value_or(0.15);
    s.drcHalfLifeFs = value("DRC=");
    s.excessKineticEnergy = value("KINE");
    s.ircMode = truncatedValue("IRC=");
    const auto priority = [&](std::string_view withValue, double defaultStep) {
        // A step is read only when the full spelling with "=" is there. "T-PRIO" alone, or any
        // shorter form, selects the priority with its default step.
        const auto at = keywords.find(withValue);
        // A step that is not positive would print nothing, or without end.
        const double step = at ? readNumber(keywords.text, *at + 6) : defaultStep;
        // The comparison is also false for NaN, so that falls back to the default too.
        return step > 0.0 ? step : defaultStep;
    };
    // The three are tried in the order time, energy, geometry, and the first one present decides;
    // the others are then ignored.
    if (has(" T-PRIO")) {
        s.trajectoryPriority = TrajectoryPriority::time;
        s.trajectoryPriorityStep = priority(" T-PRIORITY=", 0.1);
    } else if (has(" H-PRIO")) {
        s.trajectoryPriority = TrajectoryPriority::energy;
        s.trajectoryPriorityStep = priority(" H-PRIORITY=", 0.1);
    } else if (has(" X-PRIO")) {
        s.trajectoryPriority = TrajectoryPriority::geometry;
        s.trajectoryPriorityStep = priority(" X-PRIORITY=", 0.05);
    }

    // Force constants, vibrations and thermochemistry.
    s.thermoTemperatures = thermoTemperatureWords(keywords);
    // Without " ROT" the symmetry number is 1.
    s.symmetryNumber = value(" ROT").value_or(1.0);
    // Stays empty for TRANS without a number; that form is seen through the transitionState flag
    // instead.
    s.thermoVibrationsSkipped = value(" TRANS=");
    return s;
}

}  // namespace quorb
