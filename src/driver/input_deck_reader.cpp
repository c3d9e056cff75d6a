/*
 * Turns the deck of one job into the settings, geometry, variables and path points held in Job,
 * and writes the opening part of the report on the way. readInputDeck calls the helpers in a fixed
 * order because the deck is read forward, record by record: header lines, geometry, symmetry data,
 * then path points. Results pass from step to step through the Job: angles become radians before
 * coordinate values are copied into variables, and a change to Cartesian form waits until
 * variables, relations and coordinates exist. Input that cannot be used stops the job with a
 * message.
 */
#include "driver/input_deck_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <numbers>
#include <string_view>
#include <vector>

#include "common/number_readers.h"
#include "common/physical_constants.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "driver/keyword_catalogue.h"
#include "geometry/deck_frame.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "geometry/geometry_input.h"
#include "geometry/geometry_print.h"
#include "geometry/symmetry.h"

namespace quorb {

namespace {

constexpr double programVersion = 5.00;
constexpr int atomCapacityFigure = 43;  // printed twice on the capacity line
constexpr int echoRecordLimit = 1000;
// The count includes the starting value taken from the geometry, so the deck can add at most 199
// further points.
constexpr std::size_t maxPathEntries = 200;
// Applied after conversion to internal units: 0.00001 in a length, or 0.00001 radian in an angle,
// which is about 0.00057 degree.
constexpr double identicalPointTolerance = 1.0e-5;
constexpr double radiansPerDegree = std::numbers::pi / 180.0;

constexpr std::string_view siteBanner =
    " **              QUORB SEMI-EMPIRICAL MOLECULAR ORBITAL PROGRAM               **";

// Report layouts.
constexpr std::string_view keywordCorruptedLayout = "(/,/,10X,'WARNING-THE LAST KEYWORD MAY BE CORRUPTED')";
constexpr std::string_view titleWarningLayout = "(/,/,1X,A)";
constexpr std::string_view firstTitleWarning = "WARNING-THE LAST WORD IN FIRST COMMENT LINE MAY BE CORRUPTED";
constexpr std::string_view secondTitleWarning = "WARNING-THE LAST WORD IN SECOND COMMENT LINE MAY BE CORRUPTED";
constexpr std::string_view echoLayout = "(1X,A)";
// A 1 in the first column is the Fortran carriage-control sign for a new page.
constexpr std::string_view pageLayout = "('1')";
constexpr std::string_view starLineLayout = "(1X,15('*****'),'****')";
constexpr std::string_view plainLayout = "(A)";
constexpr std::string_view thinStarLineLayout = "(1X,79('*'))";
constexpr std::string_view methodLayout = "(/,29X,A,' CALCULATION RESULTS',28X,/,/,/,1X,15('*****'),'****')";
// The A24 field matches the 24 characters that localRunDate returns; the doubled apostrophe inside
// the quoted text prints as one.
constexpr std::string_view versionLayout = "(' *',10X,'QUORB:  VERSION ',F5.2,15X,'CALC''D. ',A24)";
constexpr std::string_view noAtomsLayout = "(/,/,10X,'NO ATOMS FOUND IN THE INPUT DECK')";
constexpr std::string_view atomicNumberLayout = "(' ATOMIC NUMBER OF ',I3,' ?')";
constexpr std::string_view illDefinedLayout = "(' ATOM NUMBER ',I3,' IS ILLDEFINED')";
// I3.3 pads with zeros, so 43 prints as 043. After the leading blank the line has 70 + 1 + 8 = 79
// characters, the same width as the star lines of the header.
constexpr std::string_view capacityLayout = "(1X,14('*****'),'*',I3.3,'BY',I3.3)";
constexpr std::string_view oneReactionCoordinateLayout = "(' ONLY ONE REACTION COORDINATE PERMITTED')";
constexpr std::string_view nllsqPathMessage = " NLLSQ USED WITH REACTION PATH; THIS OPTION IS NOT ALLOWED";
constexpr std::string_view sigmaPathMessage = " SIGMA USED WITH REACTION PATH; THIS OPTION IS NOT ALLOWED";
constexpr std::string_view tooManyPointsLayout =
    "(/,/,/,'    ONLY TWO HUNDRED POINTS ALLOWED IN REACTION',' COORDINATE')";
constexpr std::string_view identicalPointsLayout =
    "(/,/,/,' TWO ADJACENT POINTS ARE IDENTICAL:  ',F7.3,2X,F7.3,/,' THIS IS NOT ALLOWED IN A PATH CALCULATION')";
constexpr std::string_view noPointsLayout = "(/,/,10X,' NO POINTS SUPPLIED FOR REACTION PATH')";
constexpr std::string_view geometryAsReadLayout = "(/,/,10X,' GEOMETRY AS READ IN IS AS FOLLOWS')";
constexpr std::string_view pointsHeadingLayout = "(/,/,10X,' POINTS ON REACTION COORDINATE')";
constexpr std::string_view pointsLayout = "(10X,8F8.2)";
constexpr std::string_view cartesianHeadingLayout =
    "(/,/,10X,'CARTESIAN COORDINATES ',/)";
constexpr std::string_view cartesianColumnsLayout = "(4X,'NO.',7X,'ATOM',9X,'X',9X,'Y',9X,'Z',/)";
constexpr std::string_view cartesianAtomLayout = "(I6,8X,A2,4X,3F10.4)";
constexpr std::string_view internalWithSymmetryLayout =
    "(/,/,10X,' INTERNAL COORDINATES READ IN, AND SYMMETRY',/,10X,' SPECIFIED, BUT CALCULATION TO BE RUN IN "
    "CARTESIAN ','COORDINATES')";
constexpr std::string_view internalNotAllMarkedLayout =
    "(/,/,10X,' INTERNAL COORDINATES READ IN, AND',' CALCULATION ',/,10X,'TO BE RUN IN CARTESIAN COORDINATES, "
    "',/,10X,'BUT NOT ALL COORDINATES MARKED FOR OPTIMISATION')";
constexpr std::string_view absurdChoiceLayout =
    "(/,/,10X,' THIS INVOLVES A LOGICALLLY ABSURD CHOICE',/,10X,' SO THE CALCULATION IS TERMINATED AT THIS "
    "POINT')";
constexpr std::string_view cartesianWithSymmetryLayout =
    "(/,/,10X,' CARTESIAN COORDINATES READ IN, AND SYMMETRY',/,10X,' SPECIFIED, BUT CALCULATION TO BE RUN IN "
    "INTERNAL ','COORDINATES')";
constexpr std::string_view cartesianNotAllMarkedLayout =
    "(/,/,10X,' CARTESIAN COORDINATES READ IN, AND',' CALCULATION ',/,10X,'TO BE RUN IN INTERNAL COORDINATES, "
    "',/,10X,'BUT NOT ALL COORDINATES MARKED FOR OPTIMISATION')";
constexpr std::string_view defaultInternalLayout =
    "(/,/,10X,'QUORB, BY DEFAULT, USES INTERNAL COORDINATES',/,10X,'TO SPECIFY CARTESIAN COORDINATES USE "
    "KEY-WORD :XYZ:')";
constexpr std::string_view absurdKeywordsLayout =
    "(10X,'YOUR CURRENT CHOICE OF KEY-WORDS INVOLVES A','LOGICALLLY ',/,10X,'ABSURD CHOICE SO THE CALCULATION "
    "IS TERMINATED AT THIS ','POINT')";

// Rows that fail this test hold a row number in the geometry table but have no entry in the
// Cartesian coordinate list, so row numbers and real-atom numbers part company after the first
// dummy atom.
bool isRealAtom(int element) { return element != dummyElement && element != translationVectorElement; }

// Works in place on ASCII letters and leaves other bytes alone, whatever the locale.
void upperCase(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

// Record 1-3 into the keyword and title lines; a deck that ends early
// leaves the missing lines blank.
void readHeaderLines(Job& job) {
    std::string record;
    // The lines are reset on entry because readInputDeck calls this twice for one deck; nothing of
    // the first reading may survive into the second.
    job.setup.keywords.text.assign(80, ' ');
    job.setup.firstTitle.assign(80, ' ');
    job.setup.secondTitle.assign(80, ' ');
    job.setup.keywordRecord.clear();
    // keywordRecord keeps the record as typed, while the text is upper-cased below and may later
    // be shifted; readJobSettings takes both. The titles keep their case.
    if (job.io.deck.readRecord(record)) job.setup.keywords.text = job.setup.keywordRecord = record;
    if (job.io.deck.readRecord(record)) job.setup.firstTitle = record;
    if (job.io.deck.readRecord(record)) job.setup.secondTitle = record;
    upperCase(job.setup.keywords.text);
}

// Copies at most 1000 records to the report, starting from the first, whatever the deck's position
// on entry.
void echoDeck(Job& job) {
    job.io.deck.rewind();
    std::string record;
    for (int n = 0; n < echoRecordLimit && job.io.deck.readRecord(record); ++n) {
        const auto last = record.find_last_not_of(' ');
        // A blank or empty record is replaced by a single blank, so that it still gives a line in
        // the echo.
        const std::string trimmed = last == std::string::npos ? std::string(" ") : record.substr(0, last + 1);
        writeRecords(job.io.report(), echoLayout, {trimmed});
    }
    // The caller reads the header lines again next, and that reading must start at the first
    // record.
    job.io.deck.rewind();
    writeRecords(job.io.report(), pageLayout);
}

// Has to run before readJobSettings, which is given the shifted keyword line. A warning means that
// a character was pushed past column 80 and lost, so the last word may be cut short.
void applyLeadingBlankRule(Job& job) {
    if (shiftToLeadingBlank(job.setup.keywords.text)) writeRecords(job.io.report(), keywordCorruptedLayout);
    if (shiftToLeadingBlank(job.setup.firstTitle)) writeRecords(job.io.report(), titleWarningLayout, {firstTitleWarning});
    if (shiftToLeadingBlank(job.setup.secondTitle)) writeRecords(job.io.report(), titleWarningLayout, {secondTitleWarning});
}

// The labels are all padded on the left to seven characters, which keeps the method line of the
// header the same width for each Hamiltonian.
void selectMethodLabel(Job& job) {
    switch (job.setup.settings.method) {
        case Hamiltonian::mndo: job.setup.methodLabel = "   MNDO"; break;
        case Hamiltonian::am1: job.setup.methodLabel = "    AM1"; break;
        case Hamiltonian::pm3: job.setup.methodLabel = "    PM3"; break;
        case Hamiltonian::mindo3: job.setup.methodLabel = "MINDO/3"; break;
    }
}

// Needs the settings to have been read, since the label follows from the method. The date and the
// label also stay in job.setup.
void writeHeader(Job& job) {
    job.setup.runDate = localRunDate();
    selectMethodLabel(job);
    auto& out = job.io.report();
    writeRecords(out, starLineLayout);
    writeRecords(out, plainLayout, {siteBanner});
    writeRecords(out, thinStarLineLayout);
    writeRecords(out, methodLayout, {job.setup.methodLabel});
    writeRecords(out, versionLayout, {programVersion, job.setup.runDate});
}

// The first bad atom in input order stops the job. The check comes before the coordinates are
// built and is made whichever form the geometry was typed in.
void checkConnectivity(Job& job) {
    const GeometryTable& geometry = job.state.geometry;
    for (int i = 1; i <= geometry.atomCount(); ++i) {
        const GeometryAtom& atom = geometry.atom(i);
        if (atom.element <= 0) stopWithError(job.io.report(), formatRecords(atomicNumberLayout, {atom.element}));
        const auto [na, nb, nc] = atom.referenceAtoms;
        // References must point to earlier rows. Atom 1 can have only zeros, atom 2 passes with
        // 1,0,0, atom 3 with 2,1,0 and atom 4 with 3,2,1. From atom 4 on no reference may be zero,
        // and 3,2,3 fails because the first and third are the same atom.
        const bool illDefined = (i > 3 && (na == 0 || nb == 0 || nc == 0)) || (i > 2 && (nb == nc || na == nc)) ||
                                (i > 1 && na == nb) || na >= i || nb >= i || nc >= i ||
                                // A negative reference atom would address no atom at all.
                                na < 0 || nb < 0 || nc < 0;
        if (illDefined) stopWithError(job.io.report(), formatRecords(illDefinedLayout, {i}));
    }
}

// Slot 1 is a length and stays as it is; slots 2 and 3 are angles. Must run exactly once for each
// geometry read, as a second call would scale the angles again.
void anglesToRadians(GeometryTable& geometry) {
    for (GeometryAtom& atom : geometry.atoms) {
        atom.coordinates[1] *= radiansPerDegree;
        atom.coordinates[2] *= radiansPerDegree;
    }
}

// Comes before buildVariables, so that the values copied there are those after the relations are
// applied, and before readPathPoints, which takes all the records still left in the deck.
void readAndApplySymmetry(Job& job) {
    job.setup.symmetry.relations.clear();
    if (job.setup.settings.symmetry) readSymmetryData(job.setup, job.io, job.state.geometry);
    if (job.setup.symmetry.count() == 0) return;
    applySymmetry(job.setup, job.io.report(), job.state.geometry);
    announceUnitCellLength(job.setup, job.io.report());
}

// The optimisation variables, the reaction coordinate or the grid, from the
// coordinate flags.
// Returns the factor that turns the path coordinate's deck units into
// internal units (1 for a length, pi/180 for an angle).
double buildVariables(Job& job) {
    // Everything set here is cleared first. A pathAtom of 0 means that there is no single reaction
    // coordinate, and readInputDeck then reads no path points.
    job.state.variables.clear();
    job.setup.path.pathAtom = 0;
    job.setup.path.pathSlot = 0;
    job.setup.grid = GridCoordinates{};
    job.setup.realAtomCount = static_cast<int>(
        std::count_if(job.state.geometry.atoms.begin(), job.state.geometry.atoms.end(),
                      [](const GeometryAtom& a) { return isRealAtom(a.element); }));
    double unitFactor = 1.0;
    for (int i = 1; i <= job.state.geometry.atomCount(); ++i) {
        const GeometryAtom& atom = job.state.geometry.atom(i);
        for (int slot = 1; slot <= 3; ++slot) {
            const double value = atom.coordinates[static_cast<std::size_t>(slot - 1)];
            switch (atom.flags[static_cast<std::size_t>(slot - 1)]) {
                case CoordinateFlag::fixed:
                    break;
                case CoordinateFlag::optimise:
                    job.state.variables.append(i, slot, value);
                    break;
                case CoordinateFlag::reactionCoordinate:
                    // The first flagged coordinate is taken as a path until a second one turns up.
                    // Under the grid setting a lone flagged coordinate therefore remains an
                    // ordinary path.
                    if (job.setup.path.pathAtom == 0) {
                        job.setup.path.pathAtom = i;
                        job.setup.path.pathSlot = slot;
                        // The value in the geometry is the first point of the path and is already
                        // in internal units; the points read later still need unitFactor.
                        job.setup.path.pathPoints.assign(1, value);
                        unitFactor = slot == 1 ? 1.0 : radiansPerDegree;
                    } else if (!job.setup.settings.grid) {
                        stopWithError(job.io.report(), formatRecords(oneReactionCoordinateLayout));
                    } else {
                        // The pair becomes the grid and the path is withdrawn. With flags on atom
                        // 3 slot 1 and atom 4 slot 2, the grid holds atoms {3, 4} and slots {1,
                        // 2}, and pathAtom goes back to 0.
                        job.setup.grid.defined = true;
                        job.setup.grid.atom = {job.setup.path.pathAtom, i};
                        job.setup.grid.slot = {job.setup.path.pathSlot, slot};
                        job.setup.path.pathAtom = 0;
                        job.setup.path.pathSlot = 0;
                    }
                    break;
            }
        }
    }
    return unitFactor;
}

// The points of a reaction path, read from the rest of the deck: each must
// differ from the one before, and one point alone is no path.
void readPathPoints(Job& job, double unitFactor) {
    // These two settings cannot be combined with a path, so the job stops before any point is
    // read.
    if (job.setup.settings.nllsq) stopWithError(job.io.report(), formatRecords(plainLayout, {nllsqPathMessage}));
    if (job.setup.settings.sigma) stopWithError(job.io.report(), formatRecords(plainLayout, {sigmaPathMessage}));

    // Holds at least the starting value from buildVariables, which is why points.back() below is
    // valid for the first number read.
    std::vector<double>& points = job.setup.path.pathPoints;
    std::string record;
    while (job.io.deck.readRecord(record)) {
        for (double number : splitNumbers(record)) {
            const double point = number * unitFactor;
            if (points.size() >= maxPathEntries) stopWithError(job.io.report(), formatRecords(tooManyPointsLayout));
            // Only neighbours are compared, so a path may return to an earlier value: 1.5, 1.6,
            // 1.5 passes. For an angle, 120 followed by 120.0005 differs by about 0.0000087 radian
            // and stops the job.
            if (std::abs(point - points.back()) < identicalPointTolerance) {
                // Divided back, so that the message shows the numbers in the units of the deck.
                stopWithError(job.io.report(), formatRecords(identicalPointsLayout,
                                                             {point / unitFactor, points.back() / unitFactor}));
            }
            points.push_back(point);
        }
    }
    // Just the starting value is there. The geometry has to follow the message in the report, so
    // the records are written and JobStop is thrown here directly; its message carries the records
    // without the geometry.
    if (points.size() == 1) {
        const std::string records = formatRecords(noPointsLayout) + formatRecords(geometryAsReadLayout);
        job.io.report() << records;
        printGeometry(job.setup, job.state, job.io.report(), job.state.geometry);
        job.io.report().flush();
        throw JobStop(ExitStatus::jobError, records);
    }
    writeRecords(job.io.report(), pointsHeadingLayout);
    FormatItems shown;
    const double toDeckUnits = job.setup.path.pathSlot == 1 ? 1.0 : degreesPerRadian;
    for (double p : points) shown.emplace_back(p * toDeckUnits);
    writeRecords(job.io.report(), pointsLayout, shown);
}

// Walks the table and the coordinate list together, moving on in the list only at real atoms. The
// printed number is the real-atom number: an atom in row 3 behind one dummy is printed as 2.
void printCartesianCoordinates(Job& job) {
    auto& out = job.io.report();
    writeRecords(out, cartesianHeadingLayout);
    writeRecords(out, cartesianColumnsLayout);
    std::size_t real = 0;
    for (const GeometryAtom& atom : job.state.geometry.atoms) {
        if (!isRealAtom(atom.element) || real >= job.state.coordinates.size()) continue;
        const Cartesian& xyz = job.state.coordinates[real++];
        writeRecords(out, cartesianAtomLayout,
                     {static_cast<int>(real), printingSymbol(atom.element), xyz[0], xyz[1], xyz[2]});
    }
}

// " XYZ" on a geometry that may be converted: the geometry becomes the
// centred Cartesian coordinates of the real atoms, in input order.
// Dummy atoms are removed.  Translation vectors stay as the last rows and
// hold the vector components themselves (x, y, z in A), so that a polymer
// keeps its cell.  Variables, the reaction coordinate, the grid and the
// symmetry relations follow the renumbering; variables and relations on a
// removed atom are dropped.
void convertToCartesian(Job& job) {
    GeometryTable& geometry = job.state.geometry;
    Cartesian centroid{};
    for (const Cartesian& xyz : job.state.coordinates) {
        for (std::size_t k = 0; k < 3; ++k) centroid[k] += xyz[k];
    }
    // The centre is the plain mean of the positions, not weighted by mass; an empty list would
    // divide by zero.
    if (!job.state.coordinates.empty()) {
        for (double& c : centroid) c /= static_cast<double>(job.state.coordinates.size());
    }

    const int oldCount = geometry.atomCount();
    // Translation vectors are the run of element-107 rows at the end of the list.
    int firstTranslation = oldCount + 1;
    // Walks back from the end: with five rows of which the last two are translation vectors, it
    // goes from 6 to 4. A translation row before that final run is dropped further down.
    while (firstTranslation > 1 && geometry.atom(firstTranslation - 1).element == translationVectorElement) {
        --firstTranslation;
    }

    // Indexed by the old row number, with entry 0 unused. For the rows carbon, dummy, oxygen the
    // entries become 1, 0 and 2.
    std::vector<int> newNumber(static_cast<std::size_t>(oldCount) + 1, 0);  // 0: removed
    std::vector<GeometryAtom> atoms;
    std::vector<Cartesian> centred;
    std::size_t real = 0;
    for (int i = 1; i <= oldCount; ++i) {
        GeometryAtom atom = geometry.atom(i);
        // Cartesian rows are not placed relative to other atoms.
        atom.referenceAtoms = {0, 0, 0};
        if (isRealAtom(atom.element)) {
            if (real >= job.state.coordinates.size()) continue;
            const Cartesian& xyz = job.state.coordinates[real++];
            for (std::size_t k = 0; k < 3; ++k) atom.coordinates[k] = xyz[k] - centroid[k];
            centred.push_back(atom.coordinates);
        } else if (atom.element == translationVectorElement && i >= firstTranslation) {
            const int k = i - firstTranslation;
            if (k >= job.state.translations.count) continue;
            // A vector is a difference between positions, so the centroid is not subtracted. Rows
            // beyond the number of known vectors are left out.
            atom.coordinates = job.state.translations.vectors[static_cast<std::size_t>(k)];
        } else {
            continue;
        }
        atoms.push_back(atom);
        newNumber[static_cast<std::size_t>(i)] = static_cast<int>(atoms.size());
    }
    // Gives 0 for a removed atom and also for a number outside the old table, so callers need one
    // test for both.
    const auto renumbered = [&](int atom) {
        return atom >= 1 && atom <= oldCount ? newNumber[static_cast<std::size_t>(atom)] : 0;
    };

    OptimizationVariables variables;
    for (std::size_t k = 0; k < job.state.variables.count; ++k) {
        const OptimizationVariable& v = job.state.variables.entries[k];
        const int atom = renumbered(v.atom);
        if (atom == 0) continue;
        // The slot number is kept but its meaning changes: slot 2 was an angle and is now y. The
        // starting value is therefore taken from the new row, not from the old variable.
        variables.append(atom, v.slot, atoms[static_cast<std::size_t>(atom - 1)].coordinates[
                                           static_cast<std::size_t>(v.slot - 1)]);
    }

    std::vector<SymmetryRelation> relations;
    for (const SymmetryRelation& r : job.setup.symmetry.relations) {
        const int reference = renumbered(r.referenceAtom);
        const int dependent = renumbered(r.dependentAtom);
        // A relation needs both its atoms; losing either one drops it.
        if (reference != 0 && dependent != 0) relations.push_back({reference, r.functionNumber, dependent});
    }

    // A path or grid coordinate on a removed atom has nothing left to scan.
    const bool pathLost = job.setup.path.pathAtom != 0 && renumbered(job.setup.path.pathAtom) == 0;
    const bool gridLost =
        job.setup.grid.defined && (renumbered(job.setup.grid.atom[0]) == 0 || renumbered(job.setup.grid.atom[1]) == 0);
    if (pathLost || gridLost) stopWithError(job.io.report(), formatRecords(absurdChoiceLayout));

    if (job.setup.path.pathAtom != 0) job.setup.path.pathAtom = renumbered(job.setup.path.pathAtom);
    if (job.setup.grid.defined) {
        job.setup.grid.atom = {renumbered(job.setup.grid.atom[0]), renumbered(job.setup.grid.atom[1])};
    }
    // The new rows are moved in only now, because the variables above took their values from them.
    geometry.atoms = std::move(atoms);
    geometry.cartesian = true;
    job.state.variables = std::move(variables);
    job.setup.symmetry.relations = std::move(relations);
    job.state.coordinates = std::move(centred);
}

// The coordinate system asked for by the keywords against the one the
// geometry was typed in: a partly marked or symmetry-bound geometry cannot
// change form; " XYZ" converts the geometry otherwise.
void reconcileCoordinateSystem(Job& job) {
    const int n = job.setup.realAtomCount;
    const int nv = static_cast<int>(job.state.variables.count);
    const int s = job.setup.symmetry.count();
    // 3n - 6 is the number of internal degrees of freedom of a non-linear molecule. Three real
    // atoms need three variables, so two count as partial; with one or two atoms the limit is not
    // above zero and the test is never true.
    const bool partial = nv < 3 * n - 6;
    if (job.setup.settings.cartesian) {
        // With no variables at all nothing is being optimised, so neither partial marking nor
        // symmetry prevents the conversion. Both reasons are reported when both hold.
        if (job.state.geometry.inputWasInternal && nv > 0 && (partial || s > 0)) {
            std::string records;
            if (s > 0) records += formatRecords(internalWithSymmetryLayout);
            if (partial) records += formatRecords(internalNotAllMarkedLayout);
            records += formatRecords(absurdChoiceLayout);
            stopWithError(job.io.report(), records);
        }
        // Also reached for a geometry typed in Cartesian form, which is then centred and loses its
        // dummy atoms in the same way.
        convertToCartesian(job);
    } else if (!job.state.geometry.inputWasInternal && nv > 0 && (partial || s > 0)) {
        std::string records;
        if (s > 0) records += formatRecords(cartesianWithSymmetryLayout);
        if (partial) records += formatRecords(cartesianNotAllMarkedLayout);
        records += formatRecords(defaultInternalLayout);
        records += formatRecords(absurdKeywordsLayout);
        stopWithError(job.io.report(), records);
    }
}

}  // namespace

// Moves the text one column right until a gap of two blanks takes up the shift, so words behind
// the gap keep their columns: "AB  CD" becomes " AB CD", with C still in column 5. Returns true
// only if no such gap was found and a non-blank character fell off column 80.
bool shiftToLeadingBlank(std::string& line) {
    // Short lines are padded and longer ones cut to 80, which the fixed indices below rely on; a
    // cut made here does not cause a warning.
    line.resize(80, ' ');
    if (line[0] == ' ') return false;
    char carried = line[0];
    line[0] = ' ';
    for (std::size_t i = 1; i < 80; ++i) {
        std::swap(carried, line[i]);
        if (i + 2 < 80 && line[i + 1] == ' ' && line[i + 2] == ' ') {
            line[i + 1] = carried;
            return false;
        }
    }
    return carried != ' ';
}

// The day is padded with a blank by %e, which keeps the columns fixed. If the text does not fit
// the buffer, 24 blanks are returned; the final resize holds the width where a locale's names are
// longer or shorter.
std::string localRunDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) == 0) return std::string(24, ' ');
    std::string date(text);
    date.resize(24, ' ');
    return date;
}

void readInputDeck(Job& job) {
    // The keyword and title lines; the keyword line decides whether the
    // deck is echoed, after which they are read again from the start.  Then
    // the rule that each of the three lines starts with a blank.
    job.io.deck.rewind();
    readHeaderLines(job);
    if (echoRequested(job.setup.keywords)) {
        echoDeck(job);
    } else {
        job.io.deck.rewind();
    }
    // Leaves the deck at the fourth record, where the geometry starts.
    readHeaderLines(job);
    applyLeadingBlankRule(job);
    job.setup.settings = readJobSettings(job.setup.keywords, job.setup.keywordRecord);

    // The geometry, angles still in degrees.
    readGeometry(job.setup, job.state, job.io, job.state.geometry);
    // Dummy atoms and translation vectors alone leave nothing to compute.
    const std::vector<GeometryAtom>& read = job.state.geometry.atoms;
    // Also true for an empty table, so a deck without geometry records that gets this far stops
    // here too.
    if (std::none_of(read.begin(), read.end(), [](const GeometryAtom& a) { return isRealAtom(a.element); }))
        stopWithError(job.io.report(), formatRecords(noAtomsLayout));

    // The header, the connectivity check, the keyword explanations and the
    // capacity line.
    writeHeader(job);
    // Runs after the header is written, so a complaint about an atom appears below it in the
    // report.
    checkConnectivity(job);
    explainKeywords(job.setup.keywords, job.io.report());
    writeRecords(job.io.report(), capacityLayout, {atomCapacityFigure, atomCapacityFigure});

    // Radians from here on; the symmetry relations, the variables and the
    // path points refer to the geometry in its final units.
    anglesToRadians(job.state.geometry);
    readAndApplySymmetry(job);
    const double unitFactor = buildVariables(job);
    if (job.setup.path.pathAtom != 0) readPathPoints(job, unitFactor);

    // The lines as they stand, the geometry and its Cartesian coordinates.
    writeRecords(job.io.report(), plainLayout, {job.setup.keywords.text});
    writeRecords(job.io.report(), plainLayout, {job.setup.firstTitle});
    writeRecords(job.io.report(), plainLayout, {job.setup.secondTitle});
    printGeometry(job.setup, job.state, job.io.report(), job.state.geometry);
    job.state.coordinates = buildCartesian(job.setup, job.state, job.io.report(), job.state.geometry);
    if (!job.setup.settings.noCartesianCoordinates) printCartesianCoordinates(job);

    // Last, since the conversion to " XYZ" needs the variables and the
    // symmetry relations.
    reconcileCoordinateSystem(job);
    // Must follow the conversion, which replaces the coordinates with centred ones; a fit made
    // earlier would describe positions no longer in use.
    job.setup.deckFrame = fitRigidMotion(job.state.coordinates, job.setup.deckPositions);
}

}  // namespace quorb
