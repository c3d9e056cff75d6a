/*
 * Computes a molecule's dipole, polarizability and higher field responses by repeating the SCF in
 * small uniform fields and differencing the results. The molecule is first turned to its principal
 * axes and solved without a field, and that solution is kept as the common start of the field
 * points. Twelve points along the axes and twenty-four in the axis planes then give two
 * independent sets of values, one from the heats (E4) and one from the dipoles (DIP), which are
 * printed side by side. The steps share CalculationState, so their order matters: each field point
 * overwrites its density, orbitals and external field.
 */
#include "optimize/polarizability.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/physical_constants.h"
#include "common/stop_job.h"
#include "energy/dipole_components.h"
#include "energy/heat_of_formation.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "integrals/core_hamiltonian.h"
#include "scf/density_matrix.h"
#include "scf/eigen_solvers.h"

namespace quorb {

namespace {

constexpr double kcalPerHartree = 627.5059527;
constexpr double debyePerAtomicUnit = 2.541563;
constexpr double cubicAngstromPerAtomicUnit = 0.14818;
constexpr double esuPerAtomicUnitPolarizability = 2.96352e-25;
constexpr double esuPerAtomicUnitBeta = 0.0086571;     // x 1e-30 esu
constexpr double esuPerAtomicUnitGamma = 0.000505116;  // x 1e-36 esu
constexpr double atomicPolarisationFactor = 6.748340129852295;
// An upper limit for the density criterion; finiteFieldPolarizability keeps a tighter one if the
// job has it.
constexpr double fieldDensityCriterion = 1.0e-9;

using Vector3 = std::array<double, 3>;

// Heat (kcal/mol, nuclei's field energy included) and dipole (debye) at one field.
struct FieldPoint {
    double heat = 0.0;
    Vector3 dipole{};
};

// Holds references, so the setup, state and job passed in must outlive it. Before the first call
// of at, keepStart must have stored the field-free solution and nuclearFieldEnergy must have its
// three values. The object is filled by a braced list, so the order of the members matters.
struct FieldRun {
    const JobSetup& setup;
    CalculationState& state;
    JobIo& io;
    std::vector<double> nuclearFieldEnergy;  // per axis, kcal/mol, with the hook's field vector +F

    // Every field point starts from the field-free SCF: points related by
    // symmetry then take the same path, and their residual errors cancel
    // where the responses cancel.
    DensityMatrices startDensity;
    MolecularOrbitals startOrbitals;
    FockMatrices startFock;
    ScfState startScf;

    // To be called straight after the field-free SCF, while state still holds its solution.
    void keepStart() {
        startDensity = state.density;
        startOrbitals = state.orbitals;
        startFock = state.fock;
        startScf = state.scf;
    }

    // The heat and dipole in the field fieldSteps * F.  The core
    // Hamiltonian's field term lowers the electrons' energy along the
    // vector it is given, as the field of the opposite direction does: the
    // physical field f enters as -f, and the nuclei's energy in it is
    // -(steps) times their energy at +F along the vector.  Then the heat
    // falls along the dipole, E(f) = E0 - mu f - alpha f^2 / 2 - ..., with
    // the dipole as the report prints it, and the energies and the dipoles
    // give the same signs.
    FieldPoint at(const Vector3& fieldSteps) {
        state.density = startDensity;
        state.orbitals = startOrbitals;
        state.fock = startFock;
        state.scf = startScf;
        state.core.externalField = {-fieldSteps[0] * polarizabilityFieldStep, -fieldSteps[1] * polarizabilityFieldStep,
                                    -fieldSteps[2] * polarizabilityFieldStep};
        state.GNORM = 0.0;  // the SCF criterion stays at its tightest
        FieldPoint p;
        p.heat = COMPFG(setup, state, io, {}, true, false);
        // The dipole is formed from the orbitals now in state, so it must be taken before another
        // point replaces them.
        p.dipole = fieldDipole(setup, state);
        // Adds the nuclei's part with the sign explained above: for steps (2, 0, 0) it subtracts
        // twice the x energy.
        for (int k = 0; k < 3; ++k) p.heat -= fieldSteps[k] * nuclearFieldEnergy[static_cast<std::size_t>(k)];
        // Clears the field so that a later evaluation does not run in it by accident.
        state.core.externalField = {0.0, 0.0, 0.0};
        return p;
    }
};

Vector3 axisSteps(int axis, double steps) {
    Vector3 v{};
    v[static_cast<std::size_t>(axis)] = steps;
    return v;
}

// i and j must differ, otherwise sj overwrites si.
Vector3 pairSteps(int i, int j, double si, double sj) {
    Vector3 v{};
    v[static_cast<std::size_t>(i)] = si;
    v[static_cast<std::size_t>(j)] = sj;
    return v;
}

// Index of beta_jii in the printed order XXX, XYY, XZZ, YYY, YXX, YZZ, ZZZ, ZXX, ZYY.
std::size_t betaIndex(int j, int i) {
    // The row is the dipole component j and the column the doubled field axis i: j = 1, i = 0
    // gives 4, which is YXX. Row j fills places 3j to 3j + 2, and printResults relies on this when
    // it sums each row.
    static constexpr int order[3][3] = {{0, 1, 2}, {4, 3, 5}, {7, 8, 6}};
    return static_cast<std::size_t>(order[j][i]);
}

// Index of gamma_iijj (i < j) after the three gamma_iiii.
std::size_t gammaPairIndex(int i, int j) { return static_cast<std::size_t>(i == 0 ? 2 + j : 5); }

// Principal values (ascending) of a packed 3 x 3 tensor, with vectors.
void principalValues(const PackedMatrix& tensor, std::vector<double>& values, std::vector<double>& vectors) {
    // diagonalize gets a copy, so the tensor is still intact for the caller whatever the solver
    // does with its input.
    std::vector<double> work = tensor.values;
    diagonalize(work, 3, true, values, vectors);
}

// The rotation (rows: the principal axes of inertia, ascending moments)
// and the centre of mass.
void principalAxes(const std::vector<Cartesian>& x, const std::vector<double>& mass, std::array<Vector3, 3>& rotation,
                   Vector3& centre) {
    double total = 0.0;
    centre = {0.0, 0.0, 0.0};
    for (std::size_t a = 0; a < x.size(); ++a) {
        total += mass[a];
        for (int k = 0; k < 3; ++k) centre[k] += mass[a] * x[a][k];
    }
    // The total mass must not be zero, or the centre and everything derived from it become
    // undefined.
    for (double& c : centre) c /= total;
    PackedMatrix inertia(3);
    for (std::size_t a = 0; a < x.size(); ++a) {
        const Vector3 r = {x[a][0] - centre[0], x[a][1] - centre[1], x[a][2] - centre[2]};
        // Each atom adds m (r2 - ri ri) on the diagonal and -m ri rj off it. A mass of 2 at (1, 0,
        // 0) adds 0 to xx and 2 to both yy and zz.
        const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j <= i; ++j) inertia(i, j) += mass[a] * ((i == j ? r2 : 0.0) - r[i] * r[j]);
    }
    std::vector<double> values, vectors;
    principalValues(inertia, values, vectors);
    // The eigenvectors lie one after another, three values each, so vector number row becomes that
    // row of the rotation.
    for (std::size_t row = 0; row < 3; ++row)
        for (std::size_t k = 0; k < 3; ++k) rotation[row][k] = vectors[row * 3 + k];
}

// The molecule in the principal-axis frame (unless " LET"), as a Cartesian
// geometry of its real atoms with nothing to optimise.
void orientMolecule(const JobSetup& setup, CalculationState& state, JobIo& io) {
    std::ostream& out = io.report();
    const std::vector<Cartesian> x = state.coordinates;
    // With " LET" this copy is used as it stands, neither turned nor moved to the centre of mass.
    std::vector<Cartesian> turned = x;
    if (!setup.settings.letWord) {
        std::vector<double> mass(x.size());
        // A mass given with the geometry is preferred; the element table serves atoms beyond the
        // end of that list.
        for (std::size_t a = 0; a < x.size(); ++a)
            mass[a] = a < state.geometry.atomicMass.size()
                          ? state.geometry.atomicMass[a]
                          : setup.parameters.atomicMassTable[static_cast<std::size_t>(setup.basis.atomElement[a])];
        std::array<Vector3, 3> rotation{};
        Vector3 centre{};
        principalAxes(x, mass, rotation, centre);
        writeRecords(out, "(/,' ROTATION MATRIX FOR ORIENTATION OF MOLECULE:',/)");
        for (const Vector3& row : rotation) writeRecords(out, "(5X,3F12.6)", {row[0], row[1], row[2]});
        for (std::size_t a = 0; a < x.size(); ++a)
            for (std::size_t i = 0; i < 3; ++i) {
                double v = 0.0;
                // The centre is subtracted before turning, which puts the origin at the centre of
                // mass. The nuclear field energies computed later depend on this origin.
                for (std::size_t k = 0; k < 3; ++k) v += rotation[i][k] * (x[a][k] - centre[k]);
                turned[a][i] = v;
            }
        writeRecords(out, "(/,/,10X,'CARTESIAN COORDINATES ',/)");
        writeRecords(out, "(4X,'NO.',7X,'ATOM',9X,'X',9X,'Y',9X,'Z',/)");
        for (std::size_t a = 0; a < turned.size(); ++a) {
            writeRecords(out, "(I6,8X,A2,4X,3F10.4)",
                         {static_cast<int>(a) + 1, printingSymbol(setup.basis.atomElement[a]), turned[a][0],
                          turned[a][1], turned[a][2]});
        }
    }

    GeometryTable geometry;
    geometry.cartesian = true;
    geometry.inputWasInternal = false;
    for (std::size_t a = 0; a < turned.size(); ++a) {
        GeometryAtom atom;
        atom.element = setup.basis.atomElement[a];
        atom.coordinates = turned[a];
        geometry.atoms.push_back(atom);
        geometry.atomicMass.push_back(a < state.geometry.atomicMass.size() ? state.geometry.atomicMass[a] : 0.0);
    }
    // The caller's geometry and coordinates are replaced for good; nothing here puts them back.
    state.geometry = geometry;
    state.coordinates = turned;
    // The variables refer to atoms and slots of the old geometry table. With none left, COMPFG can
    // be called with an empty parameter list.
    state.variables.clear();
    state.lastScf = 1;
}

void printColumns(std::ostream& out, std::string_view layout, std::string_view label, double e4, double dip) {
    writeRecords(out, layout, {label, e4, dip});
}

// The differences assume E(f) = E0 - mu f - alpha f^2/2 - beta f^3/6 - gamma f^4/24 and its
// counterpart mu(f) = mu + alpha f + beta f^2/2 + gamma f^3/6. Points at F and 2F are combined so
// that the unwanted terms of these series cancel.
Polarizabilities fieldDerivatives(FieldRun& run, double E0, double atomicPolarisation) {
    std::ostream& out = run.io.report();
    const JobSetup& setup = run.setup;
    const bool debug = setup.settings.debug;
    const double atomicContribution = atomicPolarisationFactor * atomicPolarisation;
    writeRecords(out, "(/,/,' APPLIED ELECTRIC FIELD MAGNITUDE: ',F15.5)", {polarizabilityFieldStep});
    writeRecords(out, "(/,/,' ATOMIC CONTRIBUTION TO THE POLARIZABILITY: ',F15.6)", {atomicContribution});

    // Energy of the nuclei in the field +F along each axis.
    run.nuclearFieldEnergy.assign(3, 0.0);
    // Uses the coordinates as orientMolecule left them, and must be done before the first field
    // point because at reads the result.
    for (int axis = 0; axis < 3; ++axis) {
        double sum = 0.0;
        for (int a = 0; a < setup.basis.realAtomCount; ++a) {
            const double Z = setup.parameters.coreCharge[static_cast<std::size_t>(setup.basis.atomElement[a])];
            sum += run.state.coordinates[static_cast<std::size_t>(a)][axis] * polarizabilityFieldStep * Z * fieldFactor;
        }
        run.nuclearFieldEnergy[static_cast<std::size_t>(axis)] = kcalPerEv * sum;
    }

    Polarizabilities result;
    result.fieldFreeHeat = E0;
    FieldResponse& e4 = result.energies;
    FieldResponse& dip = result.dipoles;
    // The factors 1000, 1e6, 1e9 and 1e12 stand for 1/F to 1/F^4 with a step of 0.001 in atomic
    // units. They do not follow polarizabilityFieldStep, so the two must be changed together.
    const double toEnergy1 = 1000.0 / kcalPerHartree, toEnergy2 = 1.0e6 / kcalPerHartree;
    const double toEnergy3 = 1.0e9 / kcalPerHartree, toEnergy4 = 1.0e12 / kcalPerHartree;
    const double toDipole0 = 1.0 / debyePerAtomicUnit, toDipole1 = 1000.0 / debyePerAtomicUnit;
    const double toDipole2 = 1.0e6 / debyePerAtomicUnit, toDipole3 = 1.0e9 / debyePerAtomicUnit;

    // Kept from the axis points for the pair loop, which needs the values of both its axes; the
    // axis loop must therefore finish first.
    std::array<double, 3> D1{}, S1{};
    std::array<Vector3, 3> dipolePlus{}, dipoleMinus{};  // at +F and -F along each axis
    static constexpr std::array<char, 3> axisLetters = {'X', 'Y', 'Z'};
    for (int i = 0; i < 3; ++i) {
        const FieldPoint p1 = run.at(axisSteps(i, 1.0)), m1 = run.at(axisSteps(i, -1.0));
        const FieldPoint p2 = run.at(axisSteps(i, 2.0)), m2 = run.at(axisSteps(i, -2.0));
        if (debug) {
            writeRecords(out, "(/,/,' ****** ',A1,' DIRECTION *****',/)", {std::string(1, axisLetters[static_cast<std::size_t>(i)])});
            writeRecords(out, "(' ENERGIES AT: ',5X,'F',21X,'2F',21X,'3F',/)");
            // No point is run at 3F, so that column is printed as zero.
            writeRecords(out, "('   + ',3(F20.10,3X),/,'   - ',3(F20.10,3X))", {p1.heat, p2.heat, 0.0, m1.heat, m2.heat, 0.0});
        }
        const auto ui = static_cast<std::size_t>(i);
        // Differences of opposite fields hold only the odd terms, mu and beta; the sums below hold
        // only the even ones, E0, alpha and gamma.
        const double d1 = p1.heat - m1.heat, d2 = p2.heat - m2.heat;
        const double s1 = p1.heat + m1.heat, s2 = p2.heat + m2.heat;
        D1[ui] = d1;
        S1[ui] = s1;
        dipolePlus[ui] = p1.dipole;
        dipoleMinus[ui] = m1.dipole;
        // The weights cancel the beta term. If mu F = 6 and the rest is zero, d1 = -12 and d2 =
        // -24, giving -2 + 8 = 6.
        e4.dipole[ui] = (d2 / 12.0 - 2.0 * d1 / 3.0) * toEnergy1;
        // E0 cancels, since 1/6 + 5/2 - 8/3 = 0, and so does the gamma term. If alpha F^2 = 3 with
        // E0 = 0, s1 = -3 and s2 = -12 give -1 + 4 = 3. The atomic contribution enters the
        // diagonal elements only.
        e4.alpha(ui, ui) = (s2 / 12.0 + 2.5 * E0 - 4.0 * s1 / 3.0) * toEnergy2 + atomicContribution;
        // Here the mu terms cancel: beta F^3 = 3 gives d1 = -1 and d2 = -8, and -1 + 4 = 3.
        e4.beta[betaIndex(i, i)] = (d1 - d2 / 2.0) * toEnergy3;
        // E0 and alpha cancel: gamma F^4 = 12 gives s1 = -1 and s2 = -16, and -4 + 16 = 12. This
        // is a tiny remainder of large heats, so it is the energy value most sensitive to SCF
        // error.
        e4.gamma[ui] = (4.0 * s1 - s2 - 6.0 * E0) * toEnergy4;

        // The mean of opposite fields removes alpha, and the weights 2/3 and 1/6 remove beta and
        // leave mu once.
        dip.dipole[ui] = (2.0 / 3.0 * (p1.dipole[ui] + m1.dipole[ui]) - (p2.dipole[ui] + m2.dipole[ui]) / 6.0) * toDipole0;
        for (int j = 0; j < 3; ++j) {
            const auto uj = static_cast<std::size_t>(j);
            // Response of dipole component j to field i, with the gamma term cancelled by the 2F
            // points.
            const double slope = 2.0 / 3.0 * (p1.dipole[uj] - m1.dipole[uj]) - (p2.dipole[uj] - m2.dipole[uj]) / 12.0;
            // Only the lower triangle is stored, so each off-diagonal element is taken once, from
            // the field along the lower-numbered axis.
            if (j >= i) dip.alpha(uj, ui) = slope * toDipole1 + (i == j ? atomicContribution : 0.0);
            // Every j is filled here, so the DIP betas are complete after the axis loop, while the
            // mixed E4 betas need the pair points.
            dip.beta[betaIndex(j, i)] = (p2.dipole[uj] + m2.dipole[uj] - p1.dipole[uj] - m1.dipole[uj]) / 3.0 * toDipole2;
        }
        dip.gamma[ui] = ((p2.dipole[ui] - m2.dipole[ui]) / 2.0 - (p1.dipole[ui] - m1.dipole[ui])) * toDipole3;
    }

    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            const FieldPoint pp = run.at(pairSteps(i, j, 1, 1)), pm = run.at(pairSteps(i, j, 1, -1));
            const FieldPoint mp = run.at(pairSteps(i, j, -1, 1)), mm = run.at(pairSteps(i, j, -1, -1));
            const FieldPoint pp2 = run.at(pairSteps(i, j, 2, 2)), pm2 = run.at(pairSteps(i, j, 2, -2));
            const FieldPoint mp2 = run.at(pairSteps(i, j, -2, 2)), mm2 = run.at(pairSteps(i, j, -2, -2));
            if (debug) {
                writeRecords(out, "(/,' ',12X,'+,+',15X,'+,-',15X,'-,+',15X,'-,-')");
                writeRecords(out, "('  E ',4F15.6)", {pp.heat, pm.heat, mp.heat, mm.heat});
                writeRecords(out, "(' 2E ',4F15.6)", {pp2.heat, pm2.heat, mp2.heat, mm2.heat});
            }
            const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
            // Only terms odd in both fields survive the signs. The F points give -4 alpha F^2 and
            // the 2F points -16 alpha F^2, so -16/48 + 4/3 = 1 leaves alpha, while the
            // fourth-order terms cancel.
            e4.alpha(uj, ui) = ((pp2.heat - pm2.heat - mp2.heat + mm2.heat) / 48.0 -
                                (pp.heat - pm.heat - mp.heat + mm.heat) / 3.0) * toEnergy2;
            // The four heats are differenced in the sign of field j, which gives the pure j terms
            // twice over F plus beta_jii F^3; adding D1 of axis j takes the pure terms out. The
            // next statement does the same with i and j exchanged.
            e4.beta[betaIndex(j, i)] = ((mm.heat - pp.heat + pm.heat - mp.heat) / 2.0 + D1[uj]) * toEnergy3;
            e4.beta[betaIndex(i, j)] = ((mm.heat - pp.heat + mp.heat - pm.heat) / 2.0 + D1[ui]) * toEnergy3;
            // The pairs (0,1), (0,2) and (1,2) go to places 3, 4 and 5. Twice the axis sums less
            // the four corner heats removes alpha and the pure gamma terms, and 8 - 4 - 4 = 0
            // removes E0.
            e4.gamma[gammaPairIndex(i, j)] =
                (2.0 * S1[ui] + 2.0 * S1[uj] - (pp.heat + mm.heat + pm.heat + mp.heat) - 4.0 * E0) * toEnergy4;
            // d_i at (s, t) less the axis-i slope: the d_i response to the j field squared.
            dip.gamma[gammaPairIndex(i, j)] = ((pp.dipole[ui] - mp.dipole[ui] + pm.dipole[ui] - mm.dipole[ui]) / 2.0 -
                                               (dipolePlus[ui][ui] - dipoleMinus[ui][ui])) *
                                              toDipole3;
        }
    }
    return result;
}

void printResults(JobIo& io, const Polarizabilities& r) {
    std::ostream& out = io.report();
    const FieldResponse& e4 = r.energies;
    const FieldResponse& dip = r.dipoles;
    static constexpr std::array<std::string_view, 3> axes = {"X", "Y", "Z"};

    writeRecords(out, "(/,/,' ',30('*'),' DIPOLE ',30('*'),/,/)");
    writeRecords(out, "(21X,'E4',13X,'DIP',/)");
    for (std::size_t k = 0; k < 3; ++k) printColumns(out, "(5X,A1,7X,2F15.6)", axes[k], e4.dipole[k], dip.dipole[k]);
    const auto length = [](const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    writeRecords(out, "(/,/,' MAGNITUDE:  ',2F15.6,'  (A.U.)',/,' ',12X,2F15.6,'  (DEBYE)')",
                 {length(e4.dipole), length(dip.dipole), length(e4.dipole) * debyePerAtomicUnit,
                  length(dip.dipole) * debyePerAtomicUnit});

    writeRecords(out, "(/,/,' ',30('*'),' POLARIZABILITY ',20('*'),/,/)");
    // The average is a third of the sum of the principal values, so the tensors are diagonalised
    // even when there is no trace to print them.
    std::array<double, 2> average{};
    for (int column = 0; column < 2; ++column) {
        const PackedMatrix& alpha = column == 0 ? e4.alpha : dip.alpha;
        writeRecords(out, column == 0 ? "(/,' E4 POLARIZABILITY TENSOR:')" : "(/,' DIP POLARIZABILITY TENSOR:')");
        if (io.trace) io.trace->packedMatrix(alpha, -3);
        std::vector<double> values, vectors;
        principalValues(alpha, values, vectors);
        if (io.trace) io.trace->vectors(vectors, values, 3, -3, 3);
        average[static_cast<std::size_t>(column)] = (values[0] + values[1] + values[2]) / 3.0;
    }
    writeRecords(out,
                 "(/,/,' AVERAGE POLARIZABILITY:',8X,'E4',13X,'DIP',/,' ',24X,2F15.6,'  A.U.',/,' ',24X,2F15.6,"
                 "'  ANG.**3',/,' ',24X,2(1P,D15.6),'  ESU')",
                 {average[0], average[1], average[0] * cubicAngstromPerAtomicUnit,
                  average[1] * cubicAngstromPerAtomicUnit, average[0] * esuPerAtomicUnitPolarizability,
                  average[1] * esuPerAtomicUnitPolarizability});

    writeRecords(out, "(/,/,' ',30('*'),' SECOND-ORDER ',25('*'),/,/)");
    writeRecords(out, "('  COMPONENT',12X,'E4',13X,'DIP',/)");
    static constexpr std::array<std::string_view, 9> betaNames = {"XXX", "XYY", "XZZ", "YYY", "YXX",
                                                                  "YZZ", "ZZZ", "ZXX", "ZYY"};
    for (std::size_t k = 0; k < betaNames.size(); ++k)
        printColumns(out, "(' ',5X,A4,5X,2F15.6)", betaNames[k], e4.beta[k], dip.beta[k]);
    writeRecords(out, "(/)");
    std::array<Vector3, 2> vectorPart{};
    for (int column = 0; column < 2; ++column) {
        const std::array<double, 9>& b = column == 0 ? e4.beta : dip.beta;
        // Each component is 3/5 of one row of beta: k = 1 adds places 3, 4 and 5, which are YYY,
        // YXX and YZZ. This depends on the order set by betaIndex.
        for (std::size_t k = 0; k < 3; ++k) vectorPart[static_cast<std::size_t>(column)][k] = 0.6 * (b[3 * k] + b[3 * k + 1] + b[3 * k + 2]);
    }
    static constexpr std::array<std::string_view, 3> vectorNames = {"BX", "BY", "BZ"};
    for (std::size_t k = 0; k < 3; ++k)
        printColumns(out, "(' ',6X,A2,6X,2F15.6)", vectorNames[k], vectorPart[0][k], vectorPart[1][k]);
    // These are lengths of the vectors above, so the sign of beta shows only in the BX, BY and BZ
    // lines.
    const double betaE4 = length(vectorPart[0]), betaDip = length(vectorPart[1]);
    writeRecords(out, "(' ',4X,'B(AU)',5X,2F15.6,/,' ',4X,'B(ESU)',4X,2F15.6,3X,'(X10-30)')",
                 {betaE4, betaDip, betaE4 * esuPerAtomicUnitBeta, betaDip * esuPerAtomicUnitBeta});

    writeRecords(out, "(/,/,' ',30('*'),' THIRD-ORDER ',25('*'),/,/)");
    writeRecords(out, "(' ',17X,'E4',13X,'DIP',/)");
    static constexpr std::array<std::string_view, 6> gammaNames = {"XXXX", "YYYY", "ZZZZ", "XXYY", "XXZZ", "YYZZ"};
    for (std::size_t k = 0; k < gammaNames.size(); ++k)
        printColumns(out, "(5X,A4,2F15.6)", gammaNames[k], e4.gamma[k], dip.gamma[k]);
    const auto gammaAverage = [](const std::array<double, 6>& g) {
        // The mixed terms count twice because XXYY also stands for YYXX. With diagonal values of 3
        // and mixed values of 1 the result is (9 + 6) / 5 = 3.
        return (g[0] + g[1] + g[2] + 2.0 * (g[3] + g[4] + g[5])) / 5.0;
    };
    const double gE4 = gammaAverage(e4.gamma), gDip = gammaAverage(dip.gamma);
    writeRecords(out,
                 "(/,/,' GAMMA = ',1P,D15.6,1P,D15.6,'  A.U.',/,' ',8X,1P,D15.6,1P,D15.6,'  ESU (X10-36)')",
                 {gE4, gDip, gE4 * esuPerAtomicUnitGamma, gDip * esuPerAtomicUnitGamma});
}

}  // namespace

// Works from the orbitals in state and not from state.density, so it describes whichever SCF ran
// last.
std::array<double, 3> fieldDipole(const JobSetup& setup, const CalculationState& state) {
    const MoleculeBasis& b = setup.basis;
    PackedMatrix P(static_cast<std::size_t>(b.orbitalTotal));
    {
        const int n = b.orbitalTotal;
        int last = b.uhf ? b.alphaElectrons : b.lastOpenLevel;
        // With UHF this is the alpha density alone, one electron per level; otherwise the closed
        // levels and the open ones with their own occupancy are covered in one call.
        densityFromOrbitals(state.orbitals.C, n, n, b.uhf ? 0 : b.closedLevels, last, b.uhf ? 1.0 : b.openOccupancy, P, false);
        if (b.uhf) {
            PackedMatrix PB(static_cast<std::size_t>(n));
            int lastBeta = b.betaElectrons;
            densityFromOrbitals(state.orbitals.betaVectors, n, n, 0, lastBeta, 1.0, PB, false);
            // The total density is needed for the populations, so the beta part is added to the
            // alpha part.
            for (std::size_t k = 0; k < P.values.size(); ++k) P.values[k] += PB.values[k];
        }
    }
    std::vector<double> charges(static_cast<std::size_t>(b.realAtomCount));
    for (int a = 0; a < b.realAtomCount; ++a) {
        double population = 0.0;
        for (int mu = b.firstOrbital[a]; mu <= b.lastOrbital[a]; ++mu) population += P(mu, mu);
        // Net charge is core charge less the sum of the atom's diagonal elements: a core of 4 with
        // a population of 4.2 gives -0.2.
        charges[static_cast<std::size_t>(a)] = setup.parameters.coreCharge[static_cast<std::size_t>(b.atomElement[a])] - population;
    }
    std::vector<Cartesian> coordinates = state.coordinates;
    const DipoleTable t = dipoleComponents(setup, P, charges, coordinates);
    return {t.sum[0], t.sum[1], t.sum[2]};
}

Polarizabilities finiteFieldPolarizability(const JobSetup& setup, CalculationState& state, JobIo& io) {
    std::ostream& out = io.report();
    writeRecords(out, "('1',20('*'),' FINITE-FIELD POLARIZABILITIES ',20('*'),/,/)");
    if (state.translations.count > 0) {
        stopWithError(io, formatRecords("(/,10X,'POLARIZABILITIES NEED A MOLECULE: A UNIFORM FIELD HAS NO PERIODIC',"
                                        "/,10X,'POTENTIAL, SO SYSTEMS WITH TRANSLATION VECTORS ARE NOT ALLOWED')"));
    }
    // orientMolecule reads state.coordinates, so they must be built from the geometry first.
    state.coordinates = buildCartesian(setup, state, out, state.geometry);
    orientMolecule(setup, state, io);

    // The turned molecule is a plain list of atoms: no symmetry relation,
    // path or bar may move it any more.
    JobSetup plain = setup;
    plain.symmetry = SymmetryRelations{};
    plain.path = ReactionPath{};
    plain.barLength = 0.0;
    // Derivatives of third order from the dipoles difference values of
    // about 1e-7 of the dipole: the density must settle beyond that.
    plain.scf.densityCriterion = std::min(plain.scf.densityCriterion, fieldDensityCriterion);

    // The run refers to plain and not to setup, so every field point uses the tightened criterion
    // and the setup without symmetry.
    FieldRun run{plain, state, io, {}, {}, {}, {}, {}};
    state.core.externalField = {0.0, 0.0, 0.0};
    state.GNORM = 0.0;
    // The reference for all energy differences; it must use the same setup as the field points, or
    // E0 would not cancel in them.
    const double E0 = COMPFG(plain, state, io, {}, true, false);
    writeRecords(out, "(/,/,' ENERGY OF \"REORIENTED\" SYSTEM WITHOUT FIELD:',F20.10)", {E0});
    run.keepStart();

    double atomicPolarisation = 0.0;
    // One term per atom, so an element that occurs twice counts twice.
    for (int element : setup.basis.atomElement) atomicPolarisation += setup.parameters.polarisationParameter[static_cast<std::size_t>(element)];
    const Polarizabilities result = fieldDerivatives(run, E0, atomicPolarisation);
    printResults(io, result);
    return result;
}

}  // namespace quorb
