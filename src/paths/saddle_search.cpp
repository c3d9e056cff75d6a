/*
 * Closes in on a transition state from two geometries of one molecule, optimising one at a set
 * distance, the bar, from the other. The entry reads the second geometry, stops the job if the two
 * do not match, brings both to one set of variables and shortens the bar pass by pass, exchanging
 * the sides as it goes. The moving side lives in state and x, the anchor in setup.secondGeometry
 * and otherPoint, and these must change places together. Two reports close the run: the current
 * side, then a point interpolated between both.
 */
#include "paths/saddle_search.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "common/stop_job.h"
#include "energy/heat_of_formation.h"
#include "geometry/element_symbols.h"
#include "geometry/geometry_input.h"
#include "geometry/geometry_print.h"
#include "geometry/symmetry.h"
#include "geometry/coordinates.h"
#include "geometry/deck_frame.h"
#include "optimize/flepo.h"
#include "optimize/line_search.h"
#include "paths/plane_rotation_fit.h"

namespace quorb {

namespace {

constexpr std::string_view connectivityLayout = "(10X,'ERRORS DETECTED IN CONNECTIVITY')";
constexpr std::string_view labelDifferenceLayout = "(A,I3,A,I3,A,I3,A)";
constexpr std::array<const char*, 3> labelTexts = {" THE BOND LABELS ARE DIFFERENT:      ",
                                                   " THE BOND ANGLE LABELS ARE DIFFERENT:",
                                                   " THE DIHEDRAL LABELS ARE DIFFERENT:  "};
constexpr std::string_view resubmitLayout = "(10X,A)";
constexpr std::string_view elementDifferenceLayout = "(' FOR ATOM',I3,' THE ELEMENTS ARE DIFFERENT: ',A2,' AND ',A2)";
constexpr std::string_view countHeadingLayout = "(/,/,10X,' NUMBER OF ATOMS IN SECOND SYSTEM IS ','INCORRECT',/)";
constexpr std::string_view firstCountLayout = "(' NUMBER OF ATOMS IN FIRST  SYSTEM =',I4)";
constexpr std::string_view secondCountLayout = "(' NUMBER OF ATOMS IN SECOND SYSTEM =',I4)";
constexpr std::string_view secondSystemLayout = "(/,/,10X,' GEOMETRY OF SECOND SYSTEM',/)";
constexpr std::string_view noVariablesLayout =
    "(/,/,/,10X,'THERE ARE NO VARIABLES IN THE SADDLE',' CALCULATION!')";
constexpr std::string_view timeLayout = "(' TIME=',F9.2)";
constexpr std::string_view barLayout = "(' CURRENT BAR, STEPMX, GNORM',3F12.7)";
constexpr std::string_view forPointLayout = "(/,/,10X,'FOR POINT',I3)";
constexpr std::string_view distanceLayout = "(' DISTANCE A - B  ',F12.6)";
constexpr std::string_view actualGradientsLayout = "('  ACTUAL GRADIENTS OF THIS POINT')";
constexpr std::string_view gradientValuesLayout = "(8F10.4)";
constexpr std::string_view heatLayout = "(' HEAT            ',F12.6)";
constexpr std::string_view gradientNormLayout = "(' GRADIENT NORM   ',F12.6)";
constexpr std::string_view cosineLayout = "(' DIRECTION COSINE',F12.6)";
constexpr std::string_view swappedLayout = "('  REACTANTS AND PRODUCTS SWAPPED AROUND')";
constexpr std::string_view endLayout = "(' AT END OF REACTION')";
constexpr std::string_view bestEstimateLayout = "(' BEST ESTIMATE GEOMETRY OF THE TRANSITION STATE')";
constexpr std::string_view weightsLayout = "(/,/,10X,' C1=',F8.3,'C2=',F8.3)";
constexpr std::string_view firstCartesianLayout = "(/,/,'  CARTESIAN GEOMETRY OF FIRST SYSTEM',/,/)";
constexpr std::string_view secondCartesianLayout = "(/,/,'  CARTESIAN GEOMETRY OF SECOND SYSTEM',/,/)";
constexpr std::string_view positionLayout = "(3F14.5)";
constexpr std::string_view squaredDistanceLayout = "(/,/,'   \"DISTANCE\":',F13.6)";
constexpr std::string_view reactionVectorLayout = "(/,/,'  REACTION COORDINATE VECTOR',/,/)";

// Applied to the second and third coordinates of an internal-coordinate row, the first being a
// length: 180 becomes 3.14159265.
constexpr double radiansPerDeckDegree = 0.0174532925;
// Bounds the loop, which the shrinking bar alone may not end soon, since some passes take a step
// of zero.
constexpr int mostPasses = 1000;

double norm(const std::vector<double>& v, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n && i < v.size(); ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

// Slots count from 1. One variable entry addresses the same coordinate in either table, which
// makes the two points comparable.
double& slotOf(GeometryTable& geometry, const OptimizationVariable& v) {
    return geometry.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)];
}

// Reference atoms, counts and elements of the two geometries must agree:
// otherwise the two are not the same molecule and the job stops.
void checkSameMolecule(const JobSetup& setup, JobIo& io, const GeometryTable& first, const GeometryTable& second) {
    const auto realAtoms = [](const GeometryTable& g) {
        return static_cast<int>(std::count_if(g.atoms.begin(), g.atoms.end(),
                                              [](const GeometryAtom& a) { return a.element != dummyElement; }));
    };
    const int secondReal = realAtoms(second);
    // The row count must agree as well as the atom count, because the loops below read both tables
    // with one index.
    if (secondReal != setup.realAtomCount || second.atomCount() != first.atomCount()) {
        stopWithError(io, formatRecords(countHeadingLayout) + formatRecords(firstCountLayout, {setup.realAtomCount}) +
                              formatRecords(secondCountLayout, {secondReal}));
    }
    // Differences are gathered over the whole table before the job stops, so one run lists them
    // all; the heading goes in once, ahead of the first label difference.
    std::string errors;
    for (int i = 1; i <= second.atomCount(); ++i) {
        for (std::size_t s = 0; s < 3; ++s) {
            const int a = second.atom(i).referenceAtoms[s];
            const int b = first.atom(i).referenceAtoms[s];
            if (a == b) continue;
            if (errors.empty()) errors += formatRecords(connectivityLayout);
            errors += formatRecords(labelDifferenceLayout, {" FOR ATOM", i, labelTexts[s], a, " AND", b});
        }
    }
    for (int i = 1; i <= second.atomCount(); ++i) {
        const int a = first.atom(i).element;
        const int b = second.atom(i).element;
        if (a != b) errors += formatRecords(elementDifferenceLayout, {i, printingSymbol(a), printingSymbol(b)});
    }
    if (!errors.empty()) stopWithError(io, errors + formatRecords(resubmitLayout, {" CORRECT BEFORE RESUBMISSION"}));
}


bool isRealAtom(int element) { return element != dummyElement && element != translationVectorElement; }

int realAtomsOf(const GeometryTable& g) {
    return static_cast<int>(
        std::count_if(g.atoms.begin(), g.atoms.end(), [](const GeometryAtom& a) { return isRealAtom(a.element); }));
}

// With " XYZ" the reference atoms of the two geometries may differ; the real
// atoms must still be the same elements in the same order.
void checkSameAtoms(const JobSetup& setup, JobIo& io, const GeometryTable& first, const GeometryTable& second) {
    const int secondReal = realAtomsOf(second);
    // Equal counts are needed before the element loop, which indexes both lists by the position in
    // the first.
    if (secondReal != setup.realAtomCount || realAtomsOf(first) != secondReal) {
        stopWithError(io, formatRecords(countHeadingLayout) + formatRecords(firstCountLayout, {setup.realAtomCount}) +
                              formatRecords(secondCountLayout, {secondReal}));
    }
    std::vector<int> firstElements, secondElements;
    for (const GeometryAtom& a : first.atoms)
        if (isRealAtom(a.element)) firstElements.push_back(a.element);
    for (const GeometryAtom& a : second.atoms)
        if (isRealAtom(a.element)) secondElements.push_back(a.element);
    std::string errors;
    for (std::size_t i = 0; i < firstElements.size(); ++i) {
        if (firstElements[i] == secondElements[i]) continue;
        // The number reported is the place among the real atoms, not the table row: with a dummy
        // in row 2, row 3 is named as atom 2.
        errors += formatRecords(elementDifferenceLayout, {static_cast<int>(i + 1), printingSymbol(firstElements[i]),
                                                          printingSymbol(secondElements[i])});
    }
    if (!errors.empty()) stopWithError(io, errors + formatRecords(resubmitLayout, {" CORRECT BEFORE RESUBMISSION"}));
}

std::vector<Cartesian> realPositions(const GeometryTable& g) {
    std::vector<Cartesian> positions;
    for (const GeometryAtom& a : g.atoms)
        if (isRealAtom(a.element)) positions.push_back(a.coordinates);
    return positions;
}

// Hands the positions out in table order, the order in which realPositions collects them; dummies
// and translation vectors keep their values.
void setRealPositions(GeometryTable& g, const std::vector<Cartesian>& positions) {
    std::size_t next = 0;
    for (GeometryAtom& a : g.atoms)
        if (isRealAtom(a.element) && next < positions.size()) a.coordinates = positions[next++];
}

void writePositions(std::ostream& out, const std::vector<Cartesian>& positions) {
    for (const Cartesian& p : positions) writeRecords(out, positionLayout, {p[0], p[1], p[2]});
}

// The Cartesian treatment: the product (`product`, internal coordinates in
// radians) and the reactant (setup.secondGeometry, Cartesian) are centred,
// the reactant is turned to fit the product, and the variables become every
// Cartesian coordinate of the real atoms of the current geometry, which
// takes the product's positions.
void alignCartesianGeometries(JobSetup& setup, CalculationState& state, std::ostream& out, GeometryTable& product) {
    std::vector<Cartesian> current = buildCartesian(setup, state, out, product);
    centreOnCentroid(current);
    writeRecords(out, firstCartesianLayout);
    writePositions(out, current);

    // This copy stays uncentred and unturned, because the motion back to the deck's frame is
    // fitted between the turned copy and it.
    const std::vector<Cartesian> reactant = realPositions(setup.secondGeometry);
    std::vector<Cartesian> other = reactant;
    centreOnCentroid(other);
    // Both centroids are at the origin by now, so only a rotation is left to find; `other` is
    // turned in place.
    const double squaredDistance = fitByPlaneRotations(current, other);
    writeRecords(out, secondCartesianLayout);
    writePositions(out, other);
    writeRecords(out, squaredDistanceLayout, {squaredDistance});
    writeRecords(out, reactionVectorLayout);
    std::vector<Cartesian> difference(current.size());
    for (std::size_t i = 0; i < current.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) difference[i][k] = other[i][k] - current[i][k];
    writePositions(out, difference);

    setRealPositions(state.geometry, current);
    setRealPositions(setup.secondGeometry, other);
    // The walk runs in the product's frame; the results files carry its
    // points back into the frame of the deck's first geometry.
    setup.deckFrame = setup.deckFrame.after(fitRigidMotion(other, reactant));
    state.geometry.cartesian = true;
    setup.secondGeometry.cartesian = true;
    // Kept from before the list is cleared, to tell below whether the optimiser is already set up
    // for the new number.
    const std::size_t deckVariables = state.variables.count;
    state.variables.clear();
    for (int i = 1; i <= state.geometry.atomCount(); ++i) {
        const GeometryAtom& atom = state.geometry.atom(i);
        if (!isRealAtom(atom.element)) continue;
        for (int slot = 1; slot <= 3; ++slot)
            state.variables.append(i, slot, atom.coordinates[static_cast<std::size_t>(slot - 1)]);
    }
    // A deck without marked coordinates had an optimiser set up for none.
    if (state.variables.count != deckVariables) {
        // Three real atoms give nine variables; had the deck marked two, the optimiser and line
        // search would still be set up for two.
        setUpOptimizer(setup, state.optimizer, out, state.variables.count);
        setUpLineSearch(setup, state.optimizer);
    }
}

}  // namespace

void runSaddleSearch(JobSetup& setup, CalculationState& state, JobIo& io, const PointReport& report) {
    std::ostream& out = io.report();
    const bool cartesian = setup.settings.cartesian;
    GeometryTable second;
    // The results files keep the frame of the first geometry.
    const std::vector<Cartesian> firstDeckPositions = setup.deckPositions;
    readGeometry(setup, state, io, second);
    setup.deckPositions = firstDeckPositions;
    if (cartesian)
        checkSameAtoms(setup, io, state.geometry, second);
    else
        checkSameMolecule(setup, io, state.geometry, second);
    const double startTime = cpuSeconds(io.clock);

    // The product becomes the current geometry, the reactant the anchor.
    setup.secondGeometry = state.geometry;
    if (cartesian) {
        // The angles in `second` are still in degrees, so a converted copy is used; state.geometry
        // keeps the reactant until the alignment fills in the product.
        GeometryTable product = second;
        for (GeometryAtom& atom : product.atoms) {
            atom.coordinates[1] *= radiansPerDeckDegree;
            atom.coordinates[2] *= radiansPerDeckDegree;
        }
        writeRecords(out, secondSystemLayout);
        printGeometry(setup, state, out, product);
        alignCartesianGeometries(setup, state, out, product);
    } else {
        for (int i = 1; i <= second.atomCount(); ++i) {
            GeometryAtom& atom = state.geometry.atom(i);
            atom.coordinates = second.atom(i).coordinates;
            atom.coordinates[1] *= radiansPerDeckDegree;
            atom.coordinates[2] *= radiansPerDeckDegree;
        }
        writeRecords(out, secondSystemLayout);
        if (setup.symmetry.count() > 0) applySymmetry(setup, out, state.geometry);
        printGeometry(setup, state, out, state.geometry);
    }

    const std::size_t n = state.variables.count;
    if (n == 0) stopWithError(io, formatRecords(noVariablesLayout));

    if (state.gradientVector.size() < n) state.gradientVector.resize(n, 0.0);
    std::vector<double> x(n), otherPoint(n), lastSideGradient(n, 1.0);
    for (std::size_t k = 0; k < n; ++k) {
        x[k] = slotOf(state.geometry, state.variables.entries[k]);
        otherPoint[k] = slotOf(setup.secondGeometry, state.variables.entries[k]);
    }
    // The bar is the Euclidean distance over the variables, with lengths and radians summed
    // unweighted in internal coordinates: differences of 0.3 and 0.4 give 0.5.
    double R = 0.0;
    for (std::size_t k = 0; k < n; ++k) R += (x[k] - otherPoint[k]) * (x[k] - otherPoint[k]);
    R = std::sqrt(R);

    // A cap of zero makes the first pass optimise the product at the full distance. A first heat
    // above -2000 then forces a swap, so the reactant side is treated next.
    double stepCap = 0.0, stepLimit = 0.1, otherEnergy = -2000.0, otherGradientNorm = 0.0, cosineSign = 1.0;
    double heat = 0.0;
    DensityMatrices otherDensity;
    double clock = cpuSeconds(io.clock);
    for (int point = 1, pass = 0; pass < mostPasses; ++pass) {
        const double now = cpuSeconds(io.clock);
        writeRecords(out, timeLayout, {now - clock});
        clock = now;
        // GNORM divides below, and after the first swap it holds the other side's initial zero;
        // the floor turns that into a limit of 6000, which never binds.
        state.GNORM = std::max(state.GNORM, 0.001);
        writeRecords(out, barLayout, {R, setup.settings.barFraction, state.GNORM});

        // The smallest limit wins. With a bar fraction of 0.15 and R at 2.0 the first term is
        // 0.305, but on the second pass stepLimit is 0.2, so R becomes 1.8 unless GNORM exceeds
        // 30. The 0.005 keeps a short bar shrinking.
        const double step = std::min({setup.settings.barFraction * R + 0.005, stepLimit, 6.0 / state.GNORM, 0.5,
                                      stepCap});
        // stepCap also counts the passes on one side, for the test against 2.9 below. stepLimit is
        // never reset, so the fixed 0.5 takes over from about the fifth pass.
        stepCap += 1.0;
        stepLimit += 0.1;
        R -= step;
        if (R < 0.01) break;
        setup.barLength = R;

        // The bar must be in setup before this call and is cleared before COMPFG, so that only the
        // optimisation is held to the distance.
        FLEPO(setup, state, io, x, heat);
        // The other side has no density of its own yet; without this copy the first swap would
        // hand over an empty one.
        if (pass == 0) otherDensity = state.density;
        for (std::size_t k = 0; k < n; ++k) x[k] = slotOf(state.geometry, state.variables.entries[k]);
        writeRecords(out, forPointLayout, {point});
        writeRecords(out, distanceLayout, {setup.barLength});
        setup.barLength = 0.0;

        // The gradient of the point itself, without the constraint.
        std::copy(lastSideGradient.begin(), lastSideGradient.end(), state.gradientVector.begin());
        // The comparison of the two sides uses FLEPO's `heat`; this energy, E, is only printed.
        const double E = COMPFG(setup, state, io, x, false, true);
        std::copy_n(state.gradientVector.begin(), n, lastSideGradient.begin());
        if (setup.settings.allGradients) {
            writeRecords(out, actualGradientsLayout);
            FormatItems g;
            appendItems(g, lastSideGradient);
            writeRecords(out, gradientValuesLayout, g);
        }
        writeRecords(out, heatLayout, {E});
        state.GNORM = norm(lastSideGradient, n);
        writeRecords(out, gradientNormLayout, {state.GNORM});
        // On the pass after a swap the sign is -1, so a cosine of -0.9 becomes 0.9 and does not by
        // itself cause another swap.
        state.searchCosine *= cosineSign;
        writeRecords(out, cosineLayout, {state.searchCosine});
        printGeometry(setup, state, out, state.geometry);

        // The lower side moves next; a side is left after three passes
        // and when its gradient turns round.
        if (heat > otherEnergy || stepCap > 2.9 || (point >= 4 && state.searchCosine < 0.0)) {
            // Either value allows the new side three passes at most: 0 rises to 1, 2, 3 and 0.5 to
            // 1.5, 2.5, 3.5. After 0 its first pass leaves the bar unchanged; after 0.5 it may
            // shorten it at once.
            stepCap = stepCap > 2.9 ? 0.0 : 0.5;
            writeRecords(out, swappedLayout);
            cosineSign = -1.0;
            otherEnergy = heat;
            // Norm, table, vector and density must move together, or a point would be paired with
            // the other side's data. R is common to both sides, and lastSideGradient stays with
            // the last point evaluated.
            std::swap(state.GNORM, otherGradientNorm);
            std::swap(state.geometry, setup.secondGeometry);
            std::swap(x, otherPoint);
            std::swap(state.density, otherDensity);
        } else {
            cosineSign = 1.0;
        }
        ++point;
    }

    writeRecords(out, endLayout);
    setup.barLength = 0.0;
    // If the last pass ended in a swap, this norm belongs to the side now held in otherPoint.
    const double lastGradientNorm = norm(lastSideGradient, n);
    state.lastScf = 1;
    heat = COMPFG(setup, state, io, x, true, true);
    const double currentGradientNorm = norm(state.gradientVector, n);
    state.GNORM = currentGradientNorm;
    // report is given just the heat and the start time, so the point and its results are stored in
    // state first.
    for (std::size_t k = 0; k < n; ++k) state.variables.entries[k].value = x[k];
    state.heatOfFormation = heat;
    report(heat, startTime);

    const double sum = lastGradientNorm + currentGradientNorm;
    // Norms of 3 (last) and 1 (current) give c1 = 0.75 and c2 = 0.25, so after a final swap the
    // point with the smaller gradient counts more. Two zero norms give equal halves instead of a
    // division by zero.
    const double c1 = sum > 0.0 ? lastGradientNorm / sum : 0.5;
    const double c2 = 1.0 - c1;
    writeRecords(out, bestEstimateLayout);
    writeRecords(out, weightsLayout, {c1, c2});
    // x is overwritten with the mixture, which is evaluated once without further optimisation.
    for (std::size_t k = 0; k < n; ++k) x[k] = c1 * x[k] + c2 * otherPoint[k];
    heat = COMPFG(setup, state, io, x, true, true);
    state.GNORM = norm(state.gradientVector, n);
    for (std::size_t k = 0; k < n; ++k) state.variables.entries[k].value = x[k];
    state.heatOfFormation = heat;
    report(heat, startTime);
}

}  // namespace quorb
