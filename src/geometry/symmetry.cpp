/*
 * Ties geometry coordinates to one another through relations of reference atom, function number
 * and dependent atom. readSymmetryData fills setup.symmetry.relations from the deck; applySymmetry
 * later walks that list, asks symmetryFunction for a value and the coordinate slot it belongs to,
 * and writes it into the dependent atom. Atom numbers are 1-based and angles are in radians.
 * Function numbers are stored as read, so an undefined one stops the job only when
 * symmetryFunction is asked for it.
 */
#include "geometry/symmetry.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_layout.h"
#include "common/stop_job.h"
#include "common/number_readers.h"
#include "geometry/deck_integer.h"

namespace quorb {

namespace {

constexpr int functionCount = 18;
constexpr int unitCellFunction = 18;  // the "DEPVAR" multiple of the reference bond length

// Printed descriptions of the symmetry functions 1..18, 60 characters each.
constexpr std::array<std::string_view, functionCount> symmetryDescriptions = {
    " BOND LENGTH    IS SET EQUAL TO THE REFERENCE BOND LENGTH   ",
    " BOND ANGLE     IS SET EQUAL TO THE REFERENCE BOND ANGLE    ",
    " DIHEDRAL ANGLE IS SET EQUAL TO THE REFERENCE DIHEDRAL ANGLE",
    " DIHEDRAL ANGLE VARIES AS  90 DEGREES - REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS  90 DEGREES + REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS 120 DEGREES - REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS 120 DEGREES + REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS 180 DEGREES - REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS 180 DEGREES + REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS 240 DEGREES - REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS 240 DEGREES + REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS 270 DEGREES - REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS 270 DEGREES + REFERENCE DIHEDRAL  ",
    " DIHEDRAL ANGLE VARIES AS - REFERENCE DIHEDRAL              ",
    " BOND LENGTH VARIES AS HALF THE REFERENCE BOND LENGTH       ",
    " BOND ANGLE VARIES AS HALF THE REFERENCE BOND ANGLE         ",
    " BOND ANGLE VARIES AS 180 DEGREES - REFERENCE BOND ANGLE    ",
    " THE USER HAS TO SUPPLY THIS FUNCTION IN DEPVAR             ",
};

[[noreturn]] void stopAtomOutside(std::ostream& report, int atom) {
    stopWithError(report, formatRecords("(/,/,/,10X,'ATOM',I4,' OF THE SYMMETRY DATA IS NOT IN THE GEOMETRY')", {atom}));
}

// The "DEPVAR" factor of symmetry function 18; stops when the keywords
// give none.
double depvarFactor(const JobSetup& setup, std::ostream& report) {
    if (!setup.settings.depvarFactor) {
        stopWithError(report, formatRecords("(/,/,/,10X,'SYMMETRY FUNCTION',I3,' NEEDS \"DEPVAR=N\" IN THE KEYWORDS')",
                                            {unitCellFunction}));
    }
    return *setup.settings.depvarFactor;
}

// Rejects zero and negative numbers as well as those above the atom count, so it has to run before
// geometry.atom is called with a number from the deck.
void requireAtom(std::ostream& report, int atom, const GeometryTable& geometry) {
    if (atom < 1 || atom > geometry.atomCount()) stopAtomOutside(report, atom);
}

}  // namespace

void readSymmetryData(JobSetup& setup, JobIo& io, const GeometryTable& geometry) {
    std::ostream& out = io.report();
    writeRecords(out, "(/,/,/,5X,'PARAMETER DEPENDENCE DATA',/,/,"
                      "'        REFERENCE ATOM      FUNCTION NO.    DEPENDENT ATOM(S)')");
    // A second call replaces the list instead of extending it.
    setup.symmetry.relations.clear();
    // Numbers of earlier records stay where a shorter record does not reach.
    std::vector<int> v(3, 0);
    std::string record;
    while (io.deck.readRecord(record)) {
        const std::vector<double> numbers = splitNumbers(record);
        const std::size_t n = numbers.size();
        if (v.size() < n) v.resize(n, 0);
        for (std::size_t k = 0; k < n; ++k) v[k] = deckInteger(numbers[k]);
        // An empty record ends the data, and so does a zero first dependent atom. Since v keeps
        // earlier numbers, a record of one or two numbers ends the data only while v[2] is still
        // zero; after a full record it adds no relation and reading goes on.
        if (n == 0 || v[2] == 0) break;
        FormatItems items{v[0], v[1]};
        // The bound is n, not v.size(), so dependents carried over from a longer record are not
        // used again. A record 1 2 3 4 gives the relations (1,2,3) and (1,2,4); a zero ends the
        // list early.
        for (std::size_t j = 2; j < n && v[j] != 0; ++j) {
            requireAtom(out, v[0], geometry);
            requireAtom(out, v[j], geometry);
            setup.symmetry.relations.push_back({v[0], v[1], v[j]});
            items.emplace_back(v[j]);
        }
        writeRecords(out, "(I13,I19,I14,20I3)", items);
    }
    writeRecords(out, "(/,10X,'   DESCRIPTIONS OF THE FUNCTIONS USED',/)");
    std::array<bool, functionCount + 1> used{};
    for (const SymmetryRelation& r : setup.symmetry.relations) {
        // Numbers outside 1..18 are passed over because they would index outside the array.
        if (r.functionNumber >= 1 && r.functionNumber <= functionCount) used[static_cast<std::size_t>(r.functionNumber)] = true;
    }
    for (int i = 1; i <= functionCount; ++i) {
        if (used[static_cast<std::size_t>(i)]) {
            writeRecords(out, "(I4,5X,A)", {i, symmetryDescriptions[static_cast<std::size_t>(i - 1)]});
        }
    }
    // Called for its stop alone: a missing factor is reported while the data are read, before
    // applySymmetry needs it.
    if (used[unitCellFunction]) depvarFactor(setup, out);
}

void announceUnitCellLength(const JobSetup& setup, std::ostream& report) {
    for (const SymmetryRelation& r : setup.symmetry.relations) {
        if (r.functionNumber != unitCellFunction) continue;
        writeRecords(report, "('  UNIT CELL LENGTH =',F14.7,' TIMES BOND LENGTH')", {depvarFactor(setup, report)});
        return;
    }
}

void applySymmetry(const JobSetup& setup, std::ostream& report, GeometryTable& geometry) {
    for (const SymmetryRelation& r : setup.symmetry.relations) {
        // Relations act in list order on the geometry being changed, so a reference atom that was
        // itself set by an earlier relation passes on its new value.
        const auto [value, slot] = symmetryFunction(setup, report, r.functionNumber, r.referenceAtom, geometry);
        requireAtom(report, r.dependentAtom, geometry);
        geometry.atom(r.dependentAtom).coordinates[static_cast<std::size_t>(slot - 1)] = value;
    }
}

std::pair<double, int> symmetryFunction(const JobSetup& setup, std::ostream& report, int number, int referenceAtom,
                                        const GeometryTable& geometry) {
    if (number < 1 || number > functionCount) {
        stopWithError(report, formatRecords("(/,/,/,10X,'UNDEFINED SYMMETRY FUNCTION USED')"));
    }
    requireAtom(report, referenceAtom, geometry);
    const auto [r, a, d] = geometry.atom(referenceAtom).coordinates;
    switch (number) {
        case 1: return {r, 1};
        case 2: return {a, 2};
        case 3: return {d, 3};
        case 4: return {1.5707963268 - d, 3};
        case 5: return {d + 1.5707963268, 3};
        // The radian constants are the degrees named in symmetryDescriptions: 120 degrees is
        // 2.0943951024, so a reference dihedral of 0.5 gives 1.5943951024 for slot 3. Results are
        // not wrapped back into one turn.
        case 6: return {2.0943951024 - d, 3};
        case 7: return {d + 2.0943951024, 3};
        case 8: return {3.1415926536 - d, 3};
        case 9: return {d + 3.1415926536, 3};
        case 10: return {4.1887902048 - d, 3};
        case 11: return {d + 4.1887902048, 3};
        case 12: return {4.7123889804 - d, 3};
        case 13: return {d + 4.7123889804, 3};
        case 14: return {-d, 3};
        case 15: return {0.5 * r, 1};
        case 16: return {0.5 * a, 2};
        case 17: return {3.1415926536 - a, 2};
        // Only 18 gets here, because the range test above has stopped the job for numbers outside
        // 1..18.
        default: return {depvarFactor(setup, report) * r, 1};
    }
}

}  // namespace quorb
