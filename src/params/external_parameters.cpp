/*
 * Lets a text file override built-in parameters and carries the change through to everything
 * derived from them. Each record is parsed into an entry, with repeats merged, and the entries are
 * then listed and stored into the parameter sources. Only after that is the molecule set up, the
 * dependent parameters derived on the working set and the atomisation heat summed again, so the
 * order of these steps matters. Bad input ends the job through stopWithError rather than being
 * returned to the caller. A separate listing writes a parameter set out as DATA lines.
 */
#include "params/external_parameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/output_layout.h"
#include "common/physical_constants.h"
#include "common/stop_job.h"
#include "geometry/element_symbols.h"
#include "params/derived_parameters.h"
#include "params/molecule_setup.h"

namespace quorb {

namespace {

constexpr std::size_t recordWidth = 40;
constexpr int gaussianTerms = 10;
constexpr int lastElement = 107;

// The names a file may give, in table order (name number = index + 1).
constexpr std::array<std::string_view, 25> externalParameterNames = {
    "USS", "UPP", "UDD", "ZS", "ZP", "ZD", "BETAS", "BETAP", "BETAD", "GSS", "GSP", "GPP", "GP2",
    "HSP", "AM1", "EXPC", "GAUSS", "ALP", "GSD", "GPD", "GDD", "FN1", "FN2", "FN3", "ORB",
};
// These numbers must follow the order of externalParameterNames: the range from firstGaussianName
// up to, but not including, orbitalCountName marks the names that carry a term.
constexpr int firstGaussianName = 22;  // FN1, FN2, FN3
constexpr int orbitalCountName = 25;

using Table = ElementTable ParameterSet::*;
// Names 1-14 and 18: the table each sets, in the working and the MNDO set.
constexpr std::array<Table, 18> storedTables = {
    &ParameterSet::USS,   &ParameterSet::UPP,   &ParameterSet::UDD,   &ParameterSet::ZS,  &ParameterSet::ZP,
    &ParameterSet::ZD,    &ParameterSet::BETAS, &ParameterSet::BETAP, &ParameterSet::BETAD, &ParameterSet::GSS,
    &ParameterSet::GSP,   &ParameterSet::GPP,   &ParameterSet::GP2,   &ParameterSet::HSP, nullptr,
    nullptr,              nullptr,              &ParameterSet::ALP,
};

std::string upperCased(std::string_view text) {
    std::string out(text);
    // Converts ASCII letters only, so the result does not depend on the locale and other bytes
    // pass unchanged.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The words are views into the caller's text, which must outlive them. Blanks and tabs separate
// words, and runs of them give no empty words.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        // The last word has no separator after it; the search then returns npos, which min turns
        // into the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Being noreturn, it lets callers use an optional straight after the check that calls it.
[[noreturn]] void stopOnRecord(std::ostream& report, const std::string& line, std::string_view reason) {
    stopWithError(report, formatRecords("('  FAULTY LINE:',A)", {line}) + formatRecords("(3X,A)", {reason}));
}

// A whole word that is a decimal number, with an optional E or D exponent.
std::optional<double> numberWord(std::string_view word) {
    // The character set keeps out words such as INF, NAN and hexadecimal numbers, which strtod
    // would otherwise accept.
    if (word.empty() || word.find_first_not_of("0123456789+-.EeDd") != std::string_view::npos) return std::nullopt;
    std::string text(word);
    // strtod does not know the Fortran D exponent: 1.5D-2 becomes 1.5E-2 and reads as 0.015.
    std::replace(text.begin(), text.end(), 'D', 'E');
    std::replace(text.begin(), text.end(), 'd', 'E');
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end test rejects words read only in part, such as 1.2.3 or 5E; the finite test rejects
    // an overflow such as 1E999.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> nameNumber(std::string_view word) {
    for (std::size_t i = 0; i < externalParameterNames.size(); ++i)
        if (externalParameterNames[i] == word) return static_cast<int>(i) + 1;
    return std::nullopt;
}

// One record of the file, upper case, as an entry.
ExternalParameterEntry readRecord(const std::string& line, std::ostream& report) {
    const std::vector<std::string_view> words = wordsOf(line);
    std::size_t next = 1;
    ExternalParameterEntry entry;
    // The line must hold at least one word; the reading loop ends at a blank record before it gets
    // here.
    const std::string_view name = words[0];
    if (const auto number = nameNumber(name)) {
        entry.nameNumber = *number;
    } else if (name.size() >= 3 && name.substr(0, 2) == "FN" && name[2] >= '1' && name[2] <= '3' &&
               (name.size() == 3 || name.substr(3).find_first_not_of("0123456789") == std::string_view::npos)) {
        // FN1 to FN3 alone already match the name table, so this branch serves names with the term
        // attached: FN210 gives 22 + 1 = 23, and its term 10 is cut from the name below.
        entry.nameNumber = firstGaussianName + (name[2] - '1');
    } else {
        stopWithError(report, formatRecords("('  FAULTY LINE:',A)", {line}) + formatRecords("('   NAME NOT FOUND')"));
    }
    if (entry.nameNumber >= firstGaussianName && entry.nameNumber < orbitalCountName) {
        std::string_view term = name.substr(3);
        // A separate term word is consumed here, which moves next on to the element: in "FN2 3 C
        // 0.5" the element is word 2, counted from 0, but in "FN23 C 0.5" it is word 1.
        if (term.empty()) term = next < words.size() ? words[next++] : std::string_view();
        // At most two digits reach atoi, so it cannot overflow; 0 and 11 to 99 are left to the
        // range test.
        if (term.empty() || term.size() > 2 || term.find_first_not_of("0123456789") != std::string_view::npos)
            stopOnRecord(report, line, "A GAUSSIAN TERM NUMBER 1 TO 10 MUST FOLLOW FN1, FN2 OR FN3");
        entry.term = std::atoi(std::string(term).c_str());
        if (entry.term < 1 || entry.term > gaussianTerms)
            stopOnRecord(report, line, "A GAUSSIAN TERM NUMBER 1 TO 10 MUST FOLLOW FN1, FN2 OR FN3");
    }
    // Dummy atoms and translation vectors have symbols too but take no parameters, so both are
    // refused along with unknown symbols.
    const std::optional<int> element =
        next < words.size() && words[next].size() <= 2 ? elementFromSymbol(words[next]) : std::nullopt;
    if (!element || *element == dummyElement || *element == translationVectorElement) {
        stopWithError(report, formatRecords("(' ELEMENT NOT FOUND ')") +
                                  formatRecords("(A)", {" FAULTY LINE: \"" + line + "\""}));
    }
    entry.element = *element;
    ++next;
    const std::optional<double> value = next < words.size() ? numberWord(words[next]) : std::nullopt;
    if (!value) stopOnRecord(report, line, "THE ELEMENT MUST BE FOLLOWED BY ONE FINITE NUMBER");
    if (next + 1 < words.size()) stopOnRecord(report, line, "TEXT FOLLOWS THE VALUE");
    entry.value = *value;
    // Names 4 to 6 are ZS, ZP and ZD.
    const bool exponent = entry.nameNumber >= 4 && entry.nameNumber <= 6;
    if (exponent && entry.value < 0.0) stopOnRecord(report, line, "AN ORBITAL EXPONENT CANNOT BE NEGATIVE");
    return entry;
}

// The label of the listing: the name in five characters and a blank; the
// Gaussian names with their term digit.
std::string entryLabel(const ExternalParameterEntry& entry) {
    std::string label(externalParameterNames[static_cast<std::size_t>(entry.nameNumber - 1)]);
    // Only the last digit of the term is shown, so term 10 of FN2 is labelled FN20. The resize
    // then pads the label to the six columns of the listing's A6 field.
    if (entry.term > 0) label += static_cast<char>('0' + entry.term % 10);
    label.resize(6, ' ');
    return label;
}

}  // namespace

std::vector<ExternalParameterEntry> readExternalParameterFile(const std::filesystem::path& file, std::ostream& report) {
    std::error_code error;
    // A directory is tested for separately because some platforms let a stream open one and fail
    // only on reading. The error_code form keeps a failed query from throwing.
    const bool directory = std::filesystem::is_directory(file, error);
    std::ifstream in;
    if (!directory) in.open(file, std::ios::in | std::ios::binary);
    if (directory || !in.is_open()) {
        stopWithError(report, formatRecords("(/,' EXTERNAL PARAMETER FILE \"',A,'\" CANNOT BE OPENED')", {file.string()}));
    }
    std::vector<ExternalParameterEntry> entries;
    std::string record;
    while (std::getline(in, record)) {
        // The file is opened in binary mode, so the carriage return of a CR LF line end may still
        // be there.
        if (!record.empty() && record.back() == '\r') record.pop_back();
        if (record.find_first_not_of(" \t") == std::string::npos) break;
        const std::string line = upperCased(record);
        // END counts anywhere in the record, even inside a longer word, and in either case since
        // the line is already upper case. It is tested before the width and the syntax, so the
        // closing record need not obey them.
        if (line.find("END") != std::string::npos) break;
        // Only text beyond column 40 is an error; trailing blanks there are accepted.
        if (line.size() > recordWidth && line.find_first_not_of(" \t", recordWidth) != std::string::npos)
            stopOnRecord(report, line, "A RECORD HOLDS AT MOST 40 CHARACTERS");
        const ExternalParameterEntry entry = readRecord(line, report);
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const ExternalParameterEntry& e) {
            return e.nameNumber == entry.nameNumber && e.term == entry.term && e.element == entry.element;
        });
        // The value is replaced in place, so a repeated entry keeps the position of its first
        // appearance.
        if (same != entries.end()) same->value = entry.value;
        else entries.push_back(entry);
    }
    // Reaching the end of the file also ends the loop but does not set the bad bit, so this
    // catches real read errors only.
    if (in.bad()) {
        stopWithError(report, formatRecords("(/,' EXTERNAL PARAMETER FILE \"',A,'\" COULD NOT BE READ')", {file.string()}));
    }
    return entries;
}

void storeExternalParameter(ParameterSources& sources, const ExternalParameterEntry& entry, std::ostream& report) {
    const auto e = static_cast<std::size_t>(entry.element);
    const int i = entry.nameNumber;
    // The bound is tested first because the table has 18 places and names run to 25. The null
    // places keep the index equal to the name number less one; names 15 to 17 match no later
    // branch either, so nothing is stored for them.
    if (i <= static_cast<int>(storedTables.size()) && storedTables[static_cast<std::size_t>(i - 1)] != nullptr) {
        const Table table = storedTables[static_cast<std::size_t>(i - 1)];
        (sources.initial.*table)[e] = entry.value;
        (sources.mndo.*table)[e] = entry.value;
    } else if (i >= firstGaussianName && i < orbitalCountName) {
        // Terms count from 1 and the arrays from 0. A Gaussian entry must have a term of at least
        // 1, or this would wrap round to a huge index; readRecord ensures it. These values go into
        // the working tables only.
        const auto k = static_cast<std::size_t>(entry.term - 1);
        if (i == firstGaussianName) sources.initial.FN1[e][k] = entry.value;
        if (i == firstGaussianName + 1) sources.initial.FN2[e][k] = entry.value;
        if (i == firstGaussianName + 2) sources.initial.FN3[e][k] = entry.value;
    } else if (i == orbitalCountName) {
        // The basis of an atom is s, s and p, or s, p and d.
        if (entry.value != 1.0 && entry.value != 4.0 && entry.value != 9.0) {
            stopWithError(report, formatRecords("(/,/,/,10X,' UNACCEPTABLE VALUE FOR NO. OF ORBITALS',' ON ATOM')"));
        }
        // Exact comparison is sound for 1, 4 and 9, and the cast loses nothing.
        sources.initial.orbitalCount[e] = static_cast<int>(entry.value);
    }
}

void readExternalParameters(JobSetup& setup, CalculationState& state, JobIo& io) {
    std::ostream& report = io.report();
    if (!setup.settings.externalParameterFile || setup.settings.externalParameterFile->empty()) {
        stopWithError(report, formatRecords("(/,' \"EXTERNAL\" MUST BE FOLLOWED BY \"=\" AND THE NAME OF THE PARAMETER FILE')"));
    }
    // The heading goes out before the file is read, so a message about a faulty record appears
    // beneath it.
    writeRecords(report, "(/,/,5X,' PARAMETER TYPE      ELEMENT    PARAMETER')");
    const std::vector<ExternalParameterEntry> entries =
        readExternalParameterFile(std::filesystem::path(*setup.settings.externalParameterFile), report);

    // Sources already present in the setup are kept and overlaid; the built-in ones are filled in
    // only when there are none.
    ParameterSources& sources = setup.parameterSources ? *setup.parameterSources
                                                       : setup.parameterSources.emplace(builtInParameterSources());
    // Lists and stores by element and then by name, whatever the order in the file; several
    // Gaussian terms of one name keep their file order. Each value is listed before it is stored,
    // so a refused ORB value is still shown.
    for (int element = 1; element <= lastElement; ++element) {
        for (int name = 1; name <= static_cast<int>(externalParameterNames.size()); ++name) {
            for (const ExternalParameterEntry& entry : entries) {
                if (entry.element != element || entry.nameNumber != name) continue;
                writeRecords(report, "(10X,A6,11X,A2,F17.6)", {entryLabel(entry), readingSymbol(element), entry.value});
                storeExternalParameter(sources, entry, report);
            }
        }
    }

    setupMolecule(setup, state, io);

    // MINDO/3 brings its own isolated-atom energies for its elements; the
    // derivation would mix them with one-centre integrals it does not use.
    ParameterSet& working = setup.parameters;
    // A copy is needed, since the derivation overwrites EISOL in the working set.
    const ElementTable mindoIsolated = working.EISOL;
    deriveParameters(working);
    if (working.method == Hamiltonian::mindo3) {
        // The MINDO/3 table only tells which elements have an energy of their own; the value put
        // back is the one saved above. Other elements keep the derived energy.
        for (std::size_t e = 0; e < elementSlots; ++e)
            if (sources.mindo3.EISOL[e] != 0.0) working.EISOL[e] = mindoIsolated[e];
    }
    // Keeps the multipole terms of the MNDO set in step with the working set. EISOL is not copied.
    for (Table table : {&ParameterSet::DD, &ParameterSet::QQ, &ParameterSet::AM, &ParameterSet::AD, &ParameterSet::AQ})
        sources.mndo.*table = working.*table;
    if (setup.settings.listParameterSource) writeParameterSource(working, report);

    // The atomisation heat with the new isolated-atom energies, summed over
    // the real atoms as the molecule setup sums it.
    double atomHeat = 0.0;
    double isolatedEnergy = 0.0;
    // An element counts once for each atom of it, so three atoms of one element add its values
    // three times.
    for (int element : setup.basis.atomElement) {
        atomHeat += working.atomHeat[static_cast<std::size_t>(element)];
        isolatedEnergy += working.EISOL[static_cast<std::size_t>(element)];
    }
    // The isolated-atom energies are scaled to the unit of the heats and subtracted, so a more
    // negative energy raises the result.
    setup.basis.atomisationHeat = atomHeat - kcalPerEv * isolatedEnergy;
}

void writeParameterSource(const ParameterSet& p, std::ostream& out) {
    writeRecords(out, "(' ',1X,'OUTPUT INCLUDES DEBUG INFORMATION',/,/)");
    // One line of the listing: the table it reads, its record layout, and whether it is written
    // even when the value is zero.
    struct Row {
        Table table;
        std::string_view layout;
        bool always;
    };
    // The order of the rows is the order of the lines under each element.
    static constexpr std::array<Row, 21> rows = {{
        {&ParameterSet::USS, "(6X,'DATA USS   (',I3,')/',F16.7,'D0/')", true},
        {&ParameterSet::UPP, "(6X,'DATA UPP   (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::UDD, "(6X,'DATA UDD   (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::BETAS, "(6X,'DATA BETAS (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::BETAP, "(6X,'DATA BETAP (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::BETAD, "(6X,'DATA BETAD (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::ZS, "(6X,'DATA ZS    (',I3,')/',F16.7,'D0/')", true},
        {&ParameterSet::ZP, "(6X,'DATA ZP    (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::ZD, "(6X,'DATA ZD    (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::ALP, "(6X,'DATA ALP   (',I3,')/',F16.7,'D0/')", true},
        {&ParameterSet::EISOL, "(6X,'DATA EISOL (',I3,')/',F16.7,'D0/')", true},
        {&ParameterSet::GSS, "(6X,'DATA GSS   (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::GSP, "(6X,'DATA GSP   (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::GPP, "(6X,'DATA GPP   (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::GP2, "(6X,'DATA GP2   (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::HSP, "(6X,'DATA HSP   (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::DD, "(6X,'DATA DD    (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::QQ, "(6X,'DATA QQ    (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::AM, "(6X,'DATA AM    (',I3,')/',F16.7,'D0/')", true},
        {&ParameterSet::AD, "(6X,'DATA AD    (',I3,')/',F16.7,'D0/')", false},
        {&ParameterSet::AQ, "(6X,'DATA AQ    (',I3,')/',F16.7,'D0/')", false},
    }};
    for (int element = 1; element <= lastElement; ++element) {
        const auto e = static_cast<std::size_t>(element);
        // An s exponent of exactly zero marks an element without parameters in this set, and its
        // whole block is left out.
        if (p.ZS[e] == 0.0) continue;
        writeRecords(out, "('C',20X,'DATA FOR ELEMENT',I3)", {element});
        for (const Row& row : rows) {
            // The member access binds tighter than the pointer-to-member operator, so this picks
            // the row's table in p and then the element.
            const double value = (p.*row.table)[e];
            if (row.always || value != 0.0) writeRecords(out, row.layout, {element, value});
        }
        for (int k = 1; k <= gaussianTerms; ++k) {
            const auto t = static_cast<std::size_t>(k - 1);
            // FN1 decides for the whole term: when it is zero, FN2 and FN3 are not written either,
            // whatever they hold.
            if (p.FN1[e][t] == 0.0) continue;
            writeRecords(out, "(6X,'DATA GUESS1(',I3,',',I1,')/',F16.7,'D0/')", {element, k, p.FN1[e][t]});
            writeRecords(out, "(6X,'DATA GUESS2(',I3,',',I1,')/',F16.7,'D0/')", {element, k, p.FN2[e][t]});
            writeRecords(out, "(6X,'DATA GUESS3(',I3,',',I1,')/',F16.7,'D0/')", {element, k, p.FN3[e][t]});
        }
    }
}

}  // namespace quorb
