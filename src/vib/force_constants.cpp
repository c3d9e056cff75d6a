/*
 * Carries out a force calculation in two stages. The first evaluates heat and gradient at the
 * current geometry and tells the caller when the gradient is too large to go on. The second
 * rewrites the state as a Cartesian geometry of the real atoms, turns a molecule into its
 * principal axes, obtains the force matrix and derives modes, frequencies, intensities and
 * optional thermodynamics from it. The stages are linked by the heat and gradient norm in the
 * state and by the timings handed over. The report is written along the way, so the order of the
 * steps is also the order of the printed output.
 */
#include "vib/force_constants.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "common/stop_job.h"
#include "energy/heat_of_formation.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "scf/eigen_solvers.h"
#include "vib/principal_axes.h"
#include "vib/thermodynamic_properties.h"
#include "vib/trivial_modes.h"
#include "vib/vibration_description.h"
#include "vib/vibrational_analysis.h"

namespace quorb {

namespace {

constexpr double largeGradient = 10.0;         // kcal/mol per A or radian
// Gradient norm above which a thermo job prints its accuracy warning; the calculation still goes
// on.
constexpr double largeThermoGradient = 1.0;
constexpr double zeroPointPerWavenumber = 0.0014295718;  // kcal/mol per cm^-1: N_A h c / 2
constexpr double forceDensityCriterion = 1.0e-10;
// 1 amu is 1.66053e-24 g and 1 A^2 is 1e-16 cm^2, so a moment in amu A^2 times this factor is in
// units of 10^-40 g cm^2.
constexpr double gramCm2PerAmuA2 = 1.66053;
// N_A pi / (3 c^2) for dipole derivatives in (debye/A)^2 per amu, in km/mol.
constexpr double kmPerMolPerDebye2PerAngstrom2Amu = 42.2561;      // 10^-40 g cm^2 per amu A^2

// The layouts are Fortran formats: a slash ends a record, and the values handed to writeRecords
// must follow the order and types of the edit descriptors. Changing a layout therefore means
// checking its calls as well.
constexpr std::string_view heatLayout = "(/,/,10X,'HEAT OF FORMATION =',F12.6,' KCALS/MOLE')";
constexpr std::string_view derivativesHeadLayout =
    "(/,/,10X,'INTERNAL COORDINATE DERIVATIVES',/,/,3X,'ATOM  AT. NO.',2X,'BOND',9X,'ANGLE',8X,'DIHEDRAL',/)";
constexpr std::string_view derivativeRowLayout = "(I6,4X,A2,F13.6,2F10.6)";
constexpr std::string_view gradientNormLayout = "(/,/,10X,'GRADIENT NORM =',F10.5)";
constexpr std::string_view letLayout =
    "(/,/,/,1X,'** GRADIENT IS VERY LARGE, BUT SINCE \"LET\"',' IS USED, CALCULATION WILL CONTINUE')";
constexpr std::string_view tooLargeLayout =
    "(/,/,/,1X,'** GRADIENT IS TOO LARGE TO ALLOW ','FORCE MATRIX TO BE CALCULATED, (LIMIT=10) **',/,/)";
constexpr std::string_view optimisedFirstLayout = "(/,/,10X,' GEOMETRY WILL BE OPTIMIZED FIRST')";
constexpr std::string_view usingFlepoLayout = "(15X,'USING FLEPO')";
constexpr std::string_view thermoWarningLayouts[] = {
    "(/,/,30X,'**** WARNING ****',/,/,10X,' GRADIENT IS VERY LARGE FOR A THERMO CALCULATION',/,10X,"
    "' RESULTS ARE LIKELY TO BE INACCURATE IF THERE ARE')",
    "(10X,' ANY LOW-LYING VIBRATIONS (LESS THAN ABOUT ','400CM-1)')",
    "(10X,' GRADIENT NORM SHOULD BE LESS THAN ABOUT ','0.2 FOR THERMO',/,10X,' TO GIVE ACCURATE RESULTS')"};
constexpr std::string_view scfTimeLayout = "(/,/,10X,'TIME FOR SCF CALCULATION =',F8.2)";
constexpr std::string_view derivativeTimeLayout = "(/,/,10X,'TIME FOR DERIVATIVES     =',F8.2)";
constexpr std::string_view symmetryOffLayout = "(/,/,10X,'SYMMETRY WAS SPECIFIED, BUT ','CANNOT BE USED HERE')";
constexpr std::string_view weightLayout = "(/,10X,'MOLECULAR WEIGHT =',F8.2,/)";
constexpr std::string_view momentsWavenumberLayout = "(/,/,10X,' PRINCIPAL MOMENTS OF INERTIA IN CM(-1)',/)";
constexpr std::string_view momentsRowLayout = "(10X,'A =',F12.6,'   B =',F12.6,'   C =',F12.6,/)";
constexpr std::string_view momentsGramLayout =
    "(/,/,10X,' PRINCIPAL MOMENTS OF INERTIA IN ','UNITS OF 10**(-40)*GRAM-CM**2',/)";
constexpr std::string_view orientationLayout = "(/,9X,'ORIENTATION OF MOLECULE IN FORCE CALCULATION')";
constexpr std::string_view orientationHeadLayout = "(/,4X,'NO.',7X,'ATOM',9X,'X',9X,'Y',9X,'Z',/)";
constexpr std::string_view orientationRowLayout = "(I6,7X,I3,4X,3F10.4)";
constexpr std::string_view fullMatrixLayout = "(/,/,10X,' FULL FORCE MATRIX, INVOKED BY \"DFORCE\"')";
constexpr std::string_view condensedLayout = "(/,/,10X,' FORCE MATRIX IN MILLIDYNES/ANGSTROM')";
constexpr std::string_view trivialHeadLayout = "(/,/,10X,'TRIVIAL VIBRATIONS, SHOULD BE ZERO')";
constexpr std::string_view trivialRowLayout = "(/,F9.4,'=TX',F9.4,'=TY',F9.4,'=TZ',F9.4,'=RX',F9.4,'=RY',F9.4,'=RZ')";
constexpr std::string_view forceConstantsHeadLayout =
    "(/,/,10X,'FORCE CONSTANTS IN MILLIDYNES/ANGSTROM',' (= 10**5 DYNES/CM)',/)";
constexpr std::string_view forceConstantsRowLayout = "(8F10.5)";
constexpr std::string_view associatedLayout = "(/,/,10X,' ASSOCIATED EIGENVECTORS')";
constexpr std::string_view zeroPointLayout = "(/,/,10X,' ZERO POINT ENERGY',F12.3,' KILOCALORIES PER MOLE')";
constexpr std::string_view lastModesLayout =
    "(/,/,3X,' THE LAST',I2,' VIBRATIONS ARE THE',' TRANSLATION AND ROTATION MODES')";
constexpr std::string_view firstThreeLayout =
    "(3X,' THE FIRST THREE OF THESE BEING TRANSLATIONS',' IN X, Y, AND Z, RESPECTIVELY')";
constexpr std::string_view frequencyTableLayout =
    "(/,/,10X,' FREQUENCIES, REDUCED MASSES AND ','VIBRATIONAL DIPOLES',/)";
constexpr std::string_view normalCoordinatesLayout = "(/,/,10X,' NORMAL COORDINATE ANALYSIS')";
constexpr std::string_view massWeightedLayout = "(/,/,10X,' MASS-WEIGHTED COORDINATE ANALYSIS')";
constexpr std::string_view groundStateLayout = "(/,/,10X,'SYSTEM IS A GROUND STATE')";
constexpr std::string_view transitionStateLayout = "(/,/,10X,'SYSTEM IS A TRANSITION STATE')";
constexpr std::string_view lowestLeftOutLayout =
    "(/,/,1X,'THE LOWEST',I3,' VIBRATIONS ARE NOT',/,' TO BE USED IN THE THERMO CALCULATION')";
constexpr std::string_view badSymmetryNumberLayout =
    "(/,/,10X,' THE SYMMETRY NUMBER \"ROT\" MUST BE A POSITIVE NUMBER')";

// Dummy atoms and translation vectors share the atom table with the real atoms but get no rows in
// the force matrix.
bool isRealAtom(int element) { return element != dummyElement && element != translationVectorElement; }

// Keeps the table order, as realAtomMasses does, so that index i means the same atom in both
// lists.
std::vector<int> realAtomElements(const GeometryTable& geometry) {
    std::vector<int> elements;
    for (const GeometryAtom& a : geometry.atoms)
        if (isRealAtom(a.element)) elements.push_back(a.element);
    return elements;
}

// Only the first v.count entries are in use, hence the loop by count rather than over entries.
std::vector<double> values(const OptimizationVariables& v) {
    std::vector<double> x;
    for (std::size_t i = 0; i < v.count; ++i) x.push_back(v.entries[i].value);
    return x;
}

// Every coordinate of the real atoms that moves them relative to each
// other: internal coordinates from atom 2 on (one for atom 2, two for atom
// 3, three after), or all three of a Cartesian geometry.
OptimizationVariables derivativeVariables(const GeometryTable& geometry) {
    OptimizationVariables list;
    for (int i = 1; i <= geometry.atomCount(); ++i) {
        const GeometryAtom& a = geometry.atom(i);
        if (!isRealAtom(a.element)) continue;
        // Four atoms without dummies give 0 + 1 + 2 + 3 = 6 variables, which is 3N - 6. The
        // position i counts dummies too, so a real atom that follows a dummy still gets the slots
        // of its place in the table.
        const int slots = geometry.cartesian ? 3 : std::min(i - 1, 3);
        for (int s = 1; s <= slots; ++s) list.append(i, s, a.coordinates[static_cast<std::size_t>(s - 1)]);
    }
    return list;
}

// Walks the atoms and the variable list in step, which works only while the list is in ascending
// atom order, as derivativeVariables builds it. An entry out of order would hold up next, and the
// rows after it would be printed without values.
void printDerivatives(std::ostream& out, const GeometryTable& geometry, const OptimizationVariables& list,
                      const std::vector<double>& gradient) {
    writeRecords(out, derivativesHeadLayout);
    std::size_t next = 0;
    int number = 0;
    for (int i = 1; i <= geometry.atomCount(); ++i) {
        const GeometryAtom& a = geometry.atom(i);
        if (a.element == dummyElement) continue;
        // The printed number skips dummies, so it can be lower than the table position i.
        // Translation vectors are counted and get a row without derivatives.
        ++number;
        FormatItems items{number, printingSymbol(a.element)};
        while (next < list.count && list.entries[next].atom == i) items.emplace_back(gradient[next++]);
        writeRecords(out, derivativeRowLayout, items);
    }
}

// The geometry as the real atoms in Cartesian form, translation vectors
// after them, with all 3N coordinates of the real atoms as variables.
void useCartesianRealAtoms(const JobSetup& setup, CalculationState& state, std::ostream& report) {
    // The positions are taken from the old table, so this has to come before state.geometry is
    // replaced.
    const std::vector<Cartesian> positions = buildCartesian(setup, state, report, state.geometry);
    const GeometryTable& g = state.geometry;
    GeometryTable table;
    table.cartesian = true;
    table.inputWasInternal = g.inputWasInternal;
    // atomicMass runs over the atoms that are not dummies, vectors included.
    std::vector<double> vectorMasses;
    std::size_t nonDummy = 0;
    for (const GeometryAtom& a : g.atoms) {
        if (a.element == dummyElement) continue;
        // The mass index moves on for vectors as well as real atoms. A mass list that is too short
        // gives 0 instead of a read past its end.
        const double mass = nonDummy < g.atomicMass.size() ? g.atomicMass[nonDummy] : 0.0;
        ++nonDummy;
        if (a.element == translationVectorElement) {
            vectorMasses.push_back(mass);
            continue;
        }
        GeometryAtom atom;
        atom.element = a.element;
        // table.atoms holds only real atoms during this loop, so its size is the index of the
        // current one in positions.
        atom.coordinates = positions[table.atoms.size()];
        atom.flags = {CoordinateFlag::optimise, CoordinateFlag::optimise, CoordinateFlag::optimise};
        table.atoms.push_back(atom);
        table.atomicMass.push_back(mass);
    }
    // Vectors go in after the last real atom, so that atoms 0 to N - 1 of the table are the real
    // ones; forceConstants indexes them that way.
    for (int k = 0; k < state.translations.count; ++k) {
        GeometryAtom vector;
        vector.element = translationVectorElement;
        vector.coordinates = state.translations.vectors[static_cast<std::size_t>(k)];
        table.atoms.push_back(vector);
        table.atomicMass.push_back(static_cast<std::size_t>(k) < vectorMasses.size() ? vectorMasses[static_cast<std::size_t>(k)] : 0.0);
    }
    // g refers to state.geometry, so the new table may be stored only after the loop over g is
    // done.
    state.geometry = table;
    // Appended atom by atom in the order x, y, z, which puts coordinate c of atom i, both counted
    // from 0, at entry 3 * i + c.
    state.variables.clear();
    for (std::size_t i = 0; i < positions.size(); ++i)
        for (int s = 1; s <= 3; ++s)
            state.variables.append(static_cast<int>(i + 1), s, positions[i][static_cast<std::size_t>(s - 1)]);
    state.coordinates = positions;
}

// Half the 3 x 3 block norms of the force matrix: the stiffness between atoms.
PackedMatrix condensedMatrix(const PackedMatrix& F) {
    const std::size_t atoms = F.order / 3;
    PackedMatrix c(atoms);
    for (std::size_t i = 0; i < atoms; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            // A diagonal block is symmetric and is read through its lower triangle, so each
            // element off its diagonal counts twice. With 3 at (0,0), 2 at (1,0) and zeros
            // elsewhere the sum is 9 + 2 * 4 = 17 and the norm about 4.12.
            if (i == j) {
                for (std::size_t a = 0; a < 3; ++a)
                    for (std::size_t b = 0; b <= a; ++b) {
                        const double v = F(3 * i + a, 3 * i + b);
                        sum += (a == b ? 1.0 : 2.0) * v * v;
                    }
            } else {
                for (std::size_t a = 0; a < 3; ++a)
                    for (std::size_t b = 0; b < 3; ++b) sum += F(3 * i + a, 3 * j + b) * F(3 * i + a, 3 * j + b);
            }
            // The root of the summed squares does not change when the axes are rotated, but it
            // loses the sign and direction of the coupling.
            c(i, j) = std::sqrt(sum);
        }
    return c;
}

// Prints the modes in blocks of six columns; 14 modes give blocks of 6, 6 and 2.
void printFrequencyTable(std::ostream& out, const VibrationResults& v) {
    writeRecords(out, frequencyTableLayout);
    const std::size_t n = v.frequencies.size();
    for (std::size_t start = 0; start < n; start += 6) {
        const std::size_t end = std::min(start + 6, n);
        // A Fortran format stops at the first number it has no value for, so a short block would
        // never reach a slash at the end of its row. Full blocks therefore put the blank line
        // after a row, short ones before the next row, and both look alike.
        const bool full = end - start == 6;
        FormatItems numbers, freq, mass, dx, dy, dz, dt;
        for (std::size_t k = start; k < end; ++k) {
            numbers.emplace_back(static_cast<int>(k + 1));
            freq.emplace_back(v.frequencies[k]);
            mass.emplace_back(v.reducedMasses[k]);
            dx.emplace_back(v.transitionDipoles[k][0]);
            dy.emplace_back(v.transitionDipoles[k][1]);
            dz.emplace_back(v.transitionDipoles[k][2]);
            dt.emplace_back(v.transitionDipoleTotals[k]);
        }
        writeRecords(out, "(/)");
        writeRecords(out, "(3X,'I',10I10)", numbers);
        writeRecords(out, full ? "(' FREQ(I)',6F10.4,/)" : "(' FREQ(I)',6F10.4)", freq);
        writeRecords(out, full ? "(' MASS(I)',6F10.5,/)" : "(/,' MASS(I)',6F10.5)", mass);
        writeRecords(out, full ? "(' DIPX(I)',6F10.5)" : "(/,' DIPX(I)',6F10.5)", dx);
        writeRecords(out, "(' DIPY(I)',6F10.5)", dy);
        writeRecords(out, full ? "(' DIPZ(I)',6F10.5,/)" : "(' DIPZ(I)',6F10.5)", dz);
        writeRecords(out, full ? "(' DIPT(I)',6F10.5)" : "(/,' DIPT(I)',6F10.5)", dt);
    }
}

}  // namespace

// atomicMass has no entries for dummies but does have them for translation vectors. For C, dummy,
// H the mass of H is thus at index 1, not 2, and a vector uses up an index without adding to the
// result.
std::vector<double> realAtomMasses(const GeometryTable& geometry) {
    std::vector<double> masses;
    std::size_t nonDummy = 0;
    for (const GeometryAtom& a : geometry.atoms) {
        if (a.element == dummyElement) continue;
        if (a.element != translationVectorElement)
            masses.push_back(nonDummy < geometry.atomicMass.size() ? geometry.atomicMass[nonDummy] : 0.0);
        ++nonDummy;
    }
    return masses;
}

void announceOptimisationFirst(std::ostream& report) {
    writeRecords(report, optimisedFirstLayout);
    writeRecords(report, usingFlepoLayout);
}

// Replaces state.variables by the full set of internal or Cartesian coordinates, whatever the
// optimisation flags say, because the gradient norm has to cover every relative motion of the real
// atoms. optimiseFirst is set only for a large gradient without LET; acting on it is left to the
// caller.
ForceStart prepareForceCalculation(const JobSetup& setup, CalculationState& state, JobIo& io) {
    const JobSettings& k = setup.settings;
    std::ostream& out = io.report();
    // Written as a negation so that a NaN is rejected along with zero and negative numbers.
    if (k.thermo && !(k.symmetryNumber > 0.0)) stopWithError(io, formatRecords(badSymmetryNumberLayout));

    ForceStart start;
    state.variables = derivativeVariables(state.geometry);
    // A restart gets the new variable list but no SCF or gradient, so the heat and gradient norm
    // in the state stay as they are.
    if (k.restart) return start;
    // With a reaction coordinate value set, the tables are left out, but the gradient messages
    // further down are still written.
    const bool print = !k.reactionCoordinateValue;
    std::vector<double> x = values(state.variables);
    double t0 = cpuSeconds(io.clock);
    // Heat and gradient come from separate calls, which lets each be timed by itself.
    state.heatOfFormation = COMPFG(setup, state, io, x, true, false);
    if (print) writeRecords(out, heatLayout, {state.heatOfFormation});
    double t1 = cpuSeconds(io.clock);
    start.times.scfSeconds = t1 - t0;
    state.gradientVector.assign(state.variables.count, 0.0);
    // The returned heat is dropped here; the call is made for the derivatives, which are read from
    // state.gradientVector.
    COMPFG(setup, state, io, x, true, true);
    start.times.derivativeSeconds = cpuSeconds(io.clock) - t1;
    const std::vector<double>& g = state.gradientVector;
    if (print) printDerivatives(out, state.geometry, state.variables, g);
    // The norm mixes kcal/mol per A with kcal/mol per radian for internal coordinates. Components
    // 6 and 8 give exactly 10, which already counts as too large because the test below includes
    // the limit.
    double squared = 0.0;
    for (std::size_t i = 0; i < state.variables.count; ++i) squared += g[i] * g[i];
    state.GNORM = std::sqrt(squared);
    if (print) writeRecords(out, gradientNormLayout, {state.GNORM});
    if (state.GNORM >= largeGradient) {
        if (k.letWholeWord) {
            writeRecords(out, letLayout);
        } else {
            writeRecords(out, tooLargeLayout);
            start.optimiseFirst = true;
        }
    }
    return start;
}

// Returns the modes one after another, n = 3N numbers each, with the genuine vibrations first and
// the translations and rotations behind them. The geometry, variables and coordinates in the state
// are overwritten and not put back. Symmetry and SCF settings are changed on a local copy, so the
// job's own setup keeps its values.
VibrationResults forceConstants(const JobSetup& jobSetup, CalculationState& state, JobIo& io,
                                const ForceStepTimes& times) {
    // Symmetry relations tie internal coordinates; the Cartesian force
    // matrix moves every atom on its own.
    JobSetup setup = jobSetup;
    setup.symmetry = {};
    // The force matrix differences gradients 1/60 A apart, and a gradient is
    // linear in the error of its density: soft modes (torsions) need the
    // densities tighter than a heat does, and frequencies that do not depend
    // on the atom order or orientation to 1e-3 cm^-1 need them at 1e-10 (at
    // 1e-8 methanol or formic acid still move by 0.01 cm^-1).  Nor may the
    // orbitals stop improving where the pseudo-diagonalisation stops
    // rotating: the density would settle, unchanged from one iteration to the
    // next, with an occupied-virtual residual of about 1e-7 of the level
    // gaps that depends on the atom order and moves gradients by 1e-5
    // kcal/mol/A, whatever the criterion.
    setup.scf.densityCriterion = std::min(setup.scf.densityCriterion, forceDensityCriterion);
    setup.scf.rotateSmallCouplings = true;
    const JobSettings& k = setup.settings;
    std::ostream& out = io.report();
    const bool print = !k.reactionCoordinateValue;

    // Elements, masses and all 3 * i + c indexing below rest on the table this call leaves, so it
    // has to come before them.
    useCartesianRealAtoms(setup, state, out);
    if (k.thermo && state.GNORM > largeThermoGradient)
        for (std::string_view layout : thermoWarningLayouts) writeRecords(out, layout);
    if (times.scfSeconds > 0.0) {
        writeRecords(out, scfTimeLayout, {times.scfSeconds});
        writeRecords(out, derivativeTimeLayout, {times.derivativeSeconds});
    }
    // This has to ask jobSetup, since the relations in the local copy were cleared above and the
    // notice would never appear.
    if (jobSetup.symmetry.count() >= 1) writeRecords(out, symmetryOffLayout);

    VibrationResults v;
    v.elements = realAtomElements(state.geometry);
    v.masses = realAtomMasses(state.geometry);
    const std::size_t atoms = v.elements.size();
    const std::size_t n = 3 * atoms;
    const int count = static_cast<int>(n);
    std::vector<Cartesian> r = state.coordinates;
    const PrincipalAxes axes = principalAxes(r, v.masses);
    // A molecule is turned into its principal axes, so that the displaced
    // points, and with them the small anharmonic part of the differences,
    // do not depend on how the deck happened to orient it.  A polymer
    // keeps the orientation of its translation vector.
    if (state.translations.count == 0) {
        for (Cartesian& p : r) {
            // q[a] is the projection of p on axis a, held in row a of the matrix. It needs its own
            // storage because each component reads all three old values of p.
            Cartesian q{};
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t c = 0; c < 3; ++c) q[a] += axes.axes[a][c] * p[c];
            p = q;
        }
    }
    // The geometry table, the variables and state.coordinates hold the same positions and must be
    // changed together, or the displaced points would start from different orientations.
    for (std::size_t i = 0; i < atoms; ++i) {
        state.geometry.atoms[i].coordinates = r[i];
        for (std::size_t c = 0; c < 3; ++c) state.variables.entries[3 * i + c].value = r[i][c];
    }
    state.coordinates = r;
    v.molecularWeight = axes.weight;
    v.rotationalConstants = axes.rotationalConstants;
    v.principalMoments = axes.moments;
    v.polymer = state.translations.count > 0;
    v.linear = std::abs(axes.rotationalConstants[0]) < 1.0e-20;
    // Water has 9 - 6 = 3 vibrations and carbon dioxide 9 - 5 = 4; a polymer gives up three
    // coordinates. A single atom would come out negative, so the count is held at 0.
    v.genuineVibrationCount = std::max(0, v.polymer ? count - 3 : v.linear ? count - 5 : count - 6);
    // 99999.99 is the widest value that fits the F8.2 field; the cap touches the printed number
    // only.
    writeRecords(out, weightLayout, {std::min(axes.weight, 99999.99)});
    if (print) {
        writeRecords(out, momentsWavenumberLayout);
        writeRecords(out, momentsRowLayout, {axes.rotationalConstants[0], axes.rotationalConstants[1],
                                             axes.rotationalConstants[2]});
        writeRecords(out, momentsGramLayout);
        writeRecords(out, momentsRowLayout, {axes.moments[0] * gramCm2PerAmuA2, axes.moments[1] * gramCm2PerAmuA2,
                                             axes.moments[2] * gramCm2PerAmuA2});
        writeRecords(out, orientationLayout);
        writeRecords(out, orientationHeadLayout);
        for (std::size_t i = 0; i < atoms; ++i)
            writeRecords(out, orientationRowLayout, {static_cast<int>(i + 1), v.elements[i], r[i][0], r[i][1], r[i][2]});
    }

    // The heat goes in with the call and is copied back to the state afterwards, so that both hold
    // the value FMAT leaves.
    v.heatOfFormation = state.heatOfFormation;
    const ForceMatrix fm = FMAT(setup, state, io, v.genuineVibrationCount, times, v.masses, v.heatOfFormation);
    state.heatOfFormation = v.heatOfFormation;
    v.coordinates = state.coordinates;
    const PackedMatrix& F = fm.matrix;
    v.forceMatrix = F.values;

    if (k.printHessian && io.trace) {
        writeRecords(out, fullMatrixLayout);
        io.trace->packedMatrix(F, -count);
    }
    if (print) {
        writeRecords(out, condensedLayout);
        if (io.trace) io.trace->packedMatrix(condensedMatrix(F), static_cast<int>(atoms));
        writeRecords(out, heatLayout, {v.heatOfFormation});
    }
    // This is 6 for a bent molecule, 5 for a linear one and 3 for a polymer or a single atom.
    const int trivialCount = count - v.genuineVibrationCount;
    if (k.large) {
        // The projection works on a copy because the analysis further down needs the matrix as
        // FMAT returned it. The eigenvalues found here serve the printed force constants and do
        // not enter v.
        PackedMatrix work = F;
        projectTrivialModes(work, v.coordinates, v.masses, false, v.polymer);
        std::vector<double> lambda, vectors;
        diagonalize(work.values, count, true, lambda, vectors);
        // Counts on the projected trivial modes coming after the genuine ones in the eigenvalue
        // order; they are turned into residuals that should print as zero.
        for (std::size_t i = static_cast<std::size_t>(v.genuineVibrationCount); i < n; ++i)
            lambda[i] = trivialResidual(lambda[i]);
        if (print) {
            writeRecords(out, trivialHeadLayout);
            FormatItems trivial;
            for (std::size_t i = static_cast<std::size_t>(v.genuineVibrationCount); i < n; ++i) trivial.emplace_back(lambda[i]);
            writeRecords(out, trivialRowLayout, trivial);
            writeRecords(out, forceConstantsHeadLayout);
            FormatItems constants;
            for (int i = 0; i < v.genuineVibrationCount; ++i) constants.emplace_back(lambda[static_cast<std::size_t>(i)]);
            writeRecords(out, forceConstantsRowLayout, constants);
            writeRecords(out, associatedLayout);
            if (io.trace) io.trace->vectors(vectors, lambda, v.genuineVibrationCount, -count, count);
        }
    }

    const NormalModeAnalysis a = vibrationalAnalysis(F, v.coordinates, v.masses, v.polymer);
    v.frequencies = a.frequencies;
    v.reducedMasses = a.reducedMasses;
    v.forceConstants = a.forceConstants;
    v.travels = a.travels;
    v.normalModes = a.cartesianModes;
    v.massWeightedModes = a.massWeightedModes;
    v.zeroPointEnergy = 0.0;
    // The sum takes in all 3N modes. One at 1000 cm^-1 adds about 1.43 kcal/mol, while
    // translations and rotations near zero add next to nothing.
    for (double nu : v.frequencies) v.zeroPointEnergy += zeroPointPerWavenumber * nu;
    if (print) writeRecords(out, zeroPointLayout, {v.zeroPointEnergy});

    for (std::size_t m = 0; m < n; ++m) {
        const double* c = &v.normalModes[m * n];
        // The small starting value keeps the division below finite for a mode whose components are
        // all zero.
        double squared = 1.0e-20;
        for (std::size_t j = 0; j < n; ++j) squared += c[j] * c[j];
        const double s = 1.0 / std::sqrt(squared);
        std::array<double, 3> d{};
        // Projects the dipole derivatives on the mode scaled to unit length in Cartesian space,
        // giving the dipole change per unit step along it.
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t q = 0; q < 3; ++q) d[q] += s * c[j] * fm.dipoleDerivatives[j][q];
        v.transitionDipoles.push_back(d);
        v.transitionDipoleTotals.push_back(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        // d mu / dQ = sum_j d mu / d x_j  c_j / sqrt(m_j), c the mass-weighted mode.
        const double* q = &v.massWeightedModes[m * n];
        std::array<double, 3> slope{};
        // j / 3 turns a coordinate into its atom, so coordinates 3 to 5 use the mass of atom 1,
        // counted from 0. A zero mass would make the slope infinite or NaN.
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t c = 0; c < 3; ++c)
                slope[c] += 2.0 * fm.dipoleDerivatives[j][c] * q[j] / std::sqrt(v.masses[j / 3]);
        // The intensity grows with the square of the slope: length 1 gives 42.2561 km/mol, length
        // 2 four times that.
        v.infraredIntensities.push_back(kmPerMolPerDebye2PerAngstrom2Amu *
                                        (slope[0] * slope[0] + slope[1] * slope[1] + slope[2] * slope[2]));
    }
    if (print) {
        writeRecords(out, lastModesLayout, {trivialCount});
        writeRecords(out, firstThreeLayout);
        if (k.large) printFrequencyTable(out, v);
    }
    writeRecords(out, normalCoordinatesLayout);
    if (io.trace) io.trace->vectors(v.normalModes, v.frequencies, count, -count, count);
    // IRC and DRC jobs leave here with frequencies, modes and dipoles filled in, but without the
    // vibration descriptions and thermodynamics.
    if (k.ircAnywhere || k.drcAnywhere) return v;

    writeRecords(out, massWeightedLayout);
    if (io.trace) io.trace->vectors(v.massWeightedModes, v.frequencies, count, -count, count);
    describeVibrations(out, v, a.massWeightedMatrix);

    if (k.thermo) {
        // first counts from 1 and names the lowest vibration that enters the thermodynamics.
        int first = 1;
        if (!k.transitionState) {
            writeRecords(out, groundStateLayout);
        } else if (!k.thermoVibrationsSkipped) {
            writeRecords(out, transitionStateLayout);
            // A transition state has one mode along the reaction path, which is not a bound
            // vibration and is therefore left out.
            first = 2;
        } else {
            // The given number is cut to a whole one: 3 leaves out three vibrations and starts at
            // the fourth, and 2.7 leaves out two.
            first = static_cast<int>(*k.thermoVibrationsSkipped + 1.0);
            writeRecords(out, lowestLeftOutLayout, {first - 1});
        }
        // A negative number would put first below 1 and the index i - 1 before the start of the
        // list.
        first = std::max(first, 1);
        std::vector<double> used;
        // Ends at the last genuine vibration, since translations and rotations near zero would
        // make the vibrational terms blow up. If first lies beyond the end, the list stays empty.
        for (int i = first; i <= v.genuineVibrationCount; ++i) used.push_back(v.frequencies[static_cast<std::size_t>(i - 1)]);
        const auto& c = v.rotationalConstants;
        ThermoInput in;
        // The constants are handed over in reverse order, so c[0], the one that vanishes for a
        // linear molecule, comes last.
        in.rotationalConstants = {c[2], c[1], c[0]};
        // One vanishing constant is enough to bring the product to zero and mark the molecule as
        // linear.
        in.linear = std::abs(c[0] * c[1] * c[2]) < 1.0e-10;
        in.symmetryNumber = k.symmetryNumber;
        in.molecularWeight = v.molecularWeight;
        in.frequencies = used;
        in.heatOfFormation = v.heatOfFormation;
        v.thermo = thermodynamicProperties(setup, out, in);
    }
    return v;
}

}  // namespace quorb
