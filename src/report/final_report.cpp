/*
 * Writes the closing report of a job, then a shorter summary of the same results to a file of its
 * own. writeFinalReport sets the order: header, stop on a failed SCF, energies, geometry,
 * orbitals, charges and the analyses asked for. Values needed twice are gathered in a ReportValues
 * on the way, so the summary has to come last. The calculation's state is never changed; routines
 * that alter a state work on copies of it. One routine writes the energy block of both outputs,
 * steered by two layout tables.
 */
#include "report/final_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/calculation_state.h"
#include "common/computation_time.h"
#include "common/file_replacement.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/results.h"
#include "common/run_clock.h"
#include "common/regular_file.h"
#include "common/stop_job.h"
#include "common/upper_case.h"
#include "energy/gradient_driver.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "geometry/geometry_print.h"
#include "geometry/symmetry.h"
#include "energy/atomic_populations.h"
#include "report/bond_orders.h"
#include "report/dipole_moment.h"
#include "report/energy_partition.h"
#include "report/localized_orbitals.h"
#include "report/matrix_printing.h"
#include "report/mulliken_analysis.h"
#include "report/report_texts.h"
#include "report/sigma_pi_bond_orders.h"
#include "scf/density_matrix.h"
#include "scf/meci.h"
#include "scf/mo_two_electron_integral.h"

namespace quorb {

namespace {

// These constants have a limited number of digits. The printed angles and the folding of angles
// depend on them, so other digits could alter the last printed decimals.
constexpr double reportDegreesPerRadian = 57.29577951;
constexpr double reportVersion = 5.00;
constexpr double pi = 3.141592653589;
constexpr double twoPi = 6.283185307178;
constexpr int unexplainedExitReason = 7;  // the exit reason that "should never appear"

// Returns exactly width characters: longer text is cut and shorter text filled with blanks. "AB"
// with width 4 becomes "AB" and two blanks, which keeps the columns of the fixed layouts in place.
std::string padded(std::string_view text, std::size_t width) {
    std::string s(text.substr(0, std::min(text.size(), width)));
    s.resize(width, ' ');
    return s;
}

// Text that is empty or consists of blanks alone gives an empty string. Leading blanks stay, since
// they belong to the line's layout.
std::string withoutTrailingBlanks(std::string_view text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// Every label has seven characters to fill the A7 field of both headings. MNDO leaves the switch
// and takes the final return, which also covers a value outside the enumeration.
std::string reportMethodLabel(Hamiltonian method) {
    switch (method) {
        case Hamiltonian::mindo3: return "MINDO/3";
        case Hamiltonian::am1: return "  AM1  ";
        case Hamiltonian::pm3: return "  PM3  ";
        case Hamiltonian::mndo: break;
    }
    return " MNDO  ";
}

// Local date and time as 24 characters, e.g. "Tue Mar  4 10:15:02 2025".
std::string localDateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own structure instead of a static one shared by the whole
    // process.
    localtime_r(&now, &local);
    char text[64];
    // strftime returns 0 when the text does not fit its buffer; blanks then keep the date field at
    // 24 characters. The padding also cuts longer day or month names that another locale may
    // produce.
    if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) == 0) return std::string(24, ' ');
    return padded(text, 24);
}

// A negative reason becomes a very large number in the unsigned conversion, so the one comparison
// catches values on both sides of the table. Such a reason prints as 58 blanks.
std::string terminationText(int exitReason) {
    const std::size_t k = static_cast<std::size_t>(exitReason);
    return padded(k < terminationMessages.size() ? terminationMessages[k] : std::string_view(), 58);
}

// Applies the same range test as terminationText, so an unknown SCF status also prints as blanks.
std::string scfText(int scfStatus) {
    const std::size_t k = static_cast<std::size_t>(scfStatus);
    return padded(k < scfMessages.size() ? scfMessages[k] : std::string_view(), 58);
}

// Dummy atoms and translation vectors have no net charge, so the atom records of the summary use
// this test to keep their place in the charge list.
bool isRealAtom(int element) { return element != dummyElement && element != translationVectorElement; }

// Value and derivative of the reaction coordinate of a path point.
struct ReactionCoordinate {
    double value = 0.0;  // A or radians
    // In kcal per A or kcal per radian, according to isLength.
    double gradient = 0.0;
    bool isLength = true;
};

// An atom number of 0 means that no path is followed, and the empty result then makes the energy
// block leave out its reaction lines.
std::optional<ReactionCoordinate> reactionCoordinate(const JobSetup& setup, const CalculationState& state, JobIo& io) {
    if (setup.path.pathAtom == 0) return std::nullopt;
    ReactionCoordinate rc;
    rc.value = state.geometry.atom(setup.path.pathAtom).coordinates[static_cast<std::size_t>(setup.path.pathSlot - 1)];
    // In internal coordinates slot 1 is the bond length and the other two are angles; in Cartesian
    // coordinates all three slots are lengths.
    rc.isLength = setup.path.pathSlot == 1 || state.geometry.cartesian;
    // The derivative along the coordinate alone.  DERIV changes the state
    // it is given (coordinates, error terms, SCF results of its full SCFs):
    // it works on a copy with the variable list reduced to the coordinate.
    CalculationState pathPoint = state;
    pathPoint.variables.clear();
    pathPoint.variables.append(setup.path.pathAtom, setup.path.pathSlot, rc.value);
    // One element is enough, because the variable list was just reduced to a single entry.
    std::vector<double> gradient(1, 0.0);
    DERIV(setup, pathPoint, io, pathPoint.geometry, gradient);
    rc.gradient = gradient[0];
    return rc;
}

// The values that the main report and the summary share.
struct ReportValues {
    // The members are filled in stages: headerValues sets the texts and flags, writeFinalReport
    // the reaction, ionization, weight and charge, writeChargesAndCoordinates the dipole and net
    // charges, and writeSpinBlock the two spin values. Before its stage a member still holds its
    // default, so code that prints one must run after that stage.
    std::string method, date;
    int exitReason = 0, scfStatus = 0;  // as printed
    bool uhf = false, ci = false, showGradient = false;
    std::optional<ReactionCoordinate> reaction;
    double ionization = 0.0, molecularWeight = 0.0, dipole = 0.0;
    double sz = 0.0, s2 = 0.0;
    int systemCharge = 0;
    std::vector<double> netCharges;
};

// The geometry as the report prints it: symmetry applied, angles brought
// into range and the variables' values read back from it.  Each
// buildCartesian of it may move it onto the transition-state bar.
struct FinalGeometry {
    GeometryTable geometry;
    OptimizationVariables variables;
    std::vector<Cartesian> positions;  // real atoms, A
};

void writeStatusLines(std::ostream& out, const ReportValues& v) {
    writeRecords(out, "(/,/,4X,A58)", {terminationText(v.exitReason)});
    writeRecords(out, "(4X,A58)", {scfText(v.scfStatus)});
}

void writeHeader(const JobSetup& setup, std::ostream& out, const ReportValues& v) {
    writeRecords(out, "(/,' ----',15('-----'))");
    writeRecords(out, "(A)", {padded(setup.keywords.text, 80)});
    writeRecords(out, "(A)", {padded(setup.firstTitle, 80)});
    writeRecords(out, "(A)", {padded(setup.secondTitle, 80)});
    writeStatusLines(out, v);
    writeRecords(out, "(/,/,30X,A7,'  CALCULATION')", {v.method});
    writeRecords(out, "(55X,'VERSION ',F5.2)", {reportVersion});
    writeRecords(out, "(55X,A24)", {v.date});
}

// The geometry is printed before the exception leaves writeFinalReport, so the user can check it.
// Nothing after the header is computed, and this report adds nothing to the summary file.
[[noreturn]] void stopAfterScfFailure(const JobSetup& setup, const CalculationState& state, JobIo& io,
                                      CalculationState& scratch) {
    std::ostream& out = io.report();
    writeRecords(out,
                 "(/,/,' FOR SOME REASON THE SCF CALCULATION FAILED.',/,' THE RESULTS WOULD BE MEANINGLESS, "
                 "SO WILL NOT BE PRINTED.')");
    writeRecords(out,
                 "(' TRY TO FIND THE REASON FOR THE FAILURE BY USING ','\"PL\".',/,' CHECK YOUR GEOMETRY AND "
                 "ALSO TRY USING SHIFT OR PULAY. ')");
    printGeometry(setup, scratch, out, state.geometry);
    throw JobStop(ExitStatus::jobError, "the SCF calculation failed to reach self-consistency");
}

// The layouts of the energy block, which the report and the summary write
// with their own precisions, spacing and extra lines; an empty layout
// leaves its line out.
struct EnergyBlockLayout {
    // The views do not own their text. Layouts should be built from string literals, which last
    // for the whole run.
    std::string_view heat{}, totalEnergy{}, electronicEnergy{}, coreRepulsion{};
    std::string_view gradientNorm{}, reactionLength{}, reactionAngle{}, reactionGradient{};
    std::string_view dipole{}, sz{}, s2{};
    std::string_view alphaElectrons{}, betaElectrons{}, filledLevels{}, openLevels{};
    std::string_view configurationInteraction{}, systemCharge{};
    std::string_view ionization{};
    // Chooses between two places for the same line: before the electron counts or after them.
    bool ionizationBeforeElectrons = false;
    std::string_view molecularWeight{};
    bool molecularWeightOnlyWhenKnown = false;  // left out up to 0.1
    std::string_view scfCount{};
    // Spacing records, written when no reaction path is followed.
    std::string_view afterHeat{}, afterCoreRepulsion{}, beforeScfCount{};
    // The computation time without the whole millions of seconds that are
    // the operator-stop offset of cpuSeconds.
    bool timeWithoutStopOffset = false;
};

// Designated initializers must follow the order in which the members are declared. The dipole,
// spin, configuration interaction and charge layouts are left empty: this block is written before
// the dipole, spin values and charge are known, and setting their layouts here would print zeros.
constexpr EnergyBlockLayout reportEnergyLayout{
    .heat = "(/,/,/,/,10X,'FINAL HEAT OF FORMATION =',F17.5,' KCAL')",
    .totalEnergy = "(10X,'TOTAL ENERGY            =',F17.5,' EV')",
    .electronicEnergy = "(10X,'ELECTRONIC ENERGY       =',F17.5,' EV')",
    .coreRepulsion = "(10X,'CORE-CORE REPULSION     =',F17.5,' EV')",
    .gradientNorm = "(10X,'GRADIENT NORM           =',F17.5)",
    .reactionLength = "(10X,'FOR REACTION COORDINATE =',F17.5,' ANGSTROMS')",
    .reactionAngle = "(10X,'FOR REACTION COORDINATE =',F17.5,' DEGREES')",
    .reactionGradient = "(10X,'REACTION GRADIENT       =',F17.5,A14)",
    .alphaElectrons = "(10X,'NO. OF ALPHA ELECTRONS  =',I11)",
    .betaElectrons = "(10X,'NO. OF BETA  ELECTRONS  =',I11)",
    .filledLevels = "(10X,'NO. OF FILLED LEVELS    =',I11)",
    .openLevels = "(10X,'AND NO. OF OPEN LEVELS  =',I11)",
    .ionization = "(10X,'IONIZATION POTENTIAL    =',F17.5)",
    .ionizationBeforeElectrons = true,
    .molecularWeight = "(10X,'MOLECULAR WEIGHT        =',F11.3)",
    .molecularWeightOnlyWhenKnown = true,
    .scfCount = "(10X,'SCF CALCULATIONS  =   ',I14)",
    .afterHeat = "(/)",
    .afterCoreRepulsion = "(1X)",
    .beforeScfCount = "(/)",
    .timeWithoutStopOffset = true,
};

// The summary is written last, so the dipole, spin values and charge are available to it. It
// leaves out the total energy and the spacing records, and prints the time with any stop offset
// still in it.
constexpr EnergyBlockLayout summaryEnergyLayout{
    .heat = "(/,/,10X,'HEAT OF FORMATION       =',F17.6,' KCAL')",
    .electronicEnergy = "(10X,'ELECTRONIC ENERGY       =',F17.6,' EV')",
    .coreRepulsion = "(10X,'CORE-CORE REPULSION     =',F17.6,' EV')",
    .gradientNorm = "(10X,'GRADIENT NORM           =',F17.6)",
    .reactionLength = "(10X,'FOR REACTION COORDINATE =',F17.4,' ANGSTROMS')",
    .reactionAngle = "(10X,'FOR REACTION COORDINATE =',F17.4,' DEGREES')",
    .reactionGradient = "(10X,'REACTION GRADIENT       =',F17.6,A14)",
    .dipole = "(10X,'DIPOLE                  =',F16.5,' DEBYE')",
    .sz = "(10X,'(SZ)                    =',F17.6)",
    .s2 = "(10X,'(S**2)                  =',F17.6)",
    .alphaElectrons = "(10X,'NO. OF ALPHA ELECTRONS  =',I10)",
    .betaElectrons = "(10X,'NO. OF BETA  ELECTRONS  =',I10)",
    .filledLevels = "(10X,'NO. OF FILLED LEVELS    =',I10)",
    .openLevels = "(10X,'AND NO. OF OPEN LEVELS  =',I10)",
    .configurationInteraction = "(10X,'CONFIGURATION INTERACTION WAS USED')",
    .systemCharge = "(10X,'CHARGE ON SYSTEM        =',I10)",
    .ionization = "(10X,'IONIZATION POTENTIAL    =',F17.6,' EV')",
    .molecularWeight = "(10X,'MOLECULAR WEIGHT        =',F14.3)",
    .scfCount = "(10X,'SCF CALCULATIONS        =',I10)",
};

// The energy block from the heat of formation to the computation time.
void writeEnergyBlock(std::ostream& out, const EnergyBlockLayout& layout, const JobSetup& setup,
                      const CalculationState& state, const Results& results, const JobIo& io,
                      const ReportValues& v, double referenceTime) {
    const auto line = [&out](std::string_view format, std::initializer_list<FormatItem> items = {}) {
        if (!format.empty()) writeRecords(out, format, items);
    };
    const MoleculeBasis& b = setup.basis;
    const bool path = setup.path.pathAtom != 0;
    // Captures path by reference, so path has to be declared before this helper and outlive it.
    const auto spacing = [&](std::string_view format) {
        if (!path) line(format);
    };
    const double eN = state.core.coreRepulsion, eEl = results.electronicEnergy;

    line(layout.heat, {results.heatOfFormation});
    spacing(layout.afterHeat);
    line(layout.totalEnergy, {eEl + eN});
    line(layout.electronicEnergy, {eEl});
    line(layout.coreRepulsion, {eN});
    spacing(layout.afterCoreRepulsion);
    if (v.showGradient) line(layout.gradientNorm, {results.GNORM});
    if (v.reaction) {
        const ReactionCoordinate& rc = *v.reaction;
        if (rc.isLength) {
            line(layout.reactionLength, {rc.value});
        } else {
            // Only the value is turned into degrees. The gradient below stays per radian, as its
            // unit text says.
            line(layout.reactionAngle, {rc.value * reportDegreesPerRadian});
        }
        // Both unit texts are 14 characters long, the width of the A14 field, so the trailing
        // blanks belong there.
        line(layout.reactionGradient, {rc.gradient, rc.isLength ? " KCAL/ANGSTROM" : " KCAL/RADIAN  "});
    }
    line(layout.dipole, {v.dipole});
    if (layout.ionizationBeforeElectrons) line(layout.ionization, {v.ionization});
    if (v.uhf) {
        line(layout.sz, {v.sz});
        line(layout.s2, {v.s2});
        line(layout.alphaElectrons, {b.alphaElectrons});
        line(layout.betaElectrons, {b.betaElectrons});
    } else {
        line(layout.filledLevels, {b.closedLevels});
        // Levels above the closed ones up to lastOpenLevel are open. With closedLevels = 4 and
        // lastOpenLevel = 5 the line reports 1; with both at 4 it is left out.
        if (b.lastOpenLevel - b.closedLevels != 0) line(layout.openLevels, {b.lastOpenLevel - b.closedLevels});
    }
    if (v.ci) line(layout.configurationInteraction);
    if (v.systemCharge != 0) line(layout.systemCharge, {v.systemCharge});
    if (!layout.ionizationBeforeElectrons) line(layout.ionization, {v.ionization});
    if (!layout.molecularWeightOnlyWhenKnown || v.molecularWeight > 0.1)
        line(layout.molecularWeight, {v.molecularWeight});
    spacing(layout.beforeScfCount);
    line(layout.scfCount, {results.scfCount});

    // The clock is read anew at each call, so the summary's time also covers the work done since
    // the main report's energy block.
    double t = cpuSeconds(io.clock) - referenceTime;
    // For t = 2000123.4 the truncated quotient is 2, and 123.4 seconds remain. A time below one
    // million seconds is unchanged.
    if (layout.timeWithoutStopOffset) t -= 1.0e6 * std::trunc(t * 1.0e-6);
    printComputationTime(out, t);
}

void writeVariableTable(std::ostream& out, const CalculationState& state, const FinalGeometry& finalPoint) {
    const bool cartesian = finalPoint.geometry.cartesian;
    const double angleFactor = cartesian ? 1.0 : reportDegreesPerRadian;
    writeRecords(out, "(/,/,/,7X,'FINAL  POINT  AND  DERIVATIVES',/)");
    writeRecords(out, "('   PARAMETER     ATOM    TYPE  ','          VALUE       GRADIENT')");
    for (std::size_t k = 0; k < finalPoint.variables.count; ++k) {
        const OptimizationVariable& var = finalPoint.variables.entries[k];
        // coordinateTypeLabels is indexed by the slot number itself, without subtracting 1. In
        // Cartesian coordinates the label is replaced by blanks of the same width.
        const std::string label = cartesian ? std::string(11, ' ')
                                            : padded(coordinateTypeLabels[static_cast<std::size_t>(var.slot)], 11);
        // Slot 1 is never converted. For the other slots angleFactor is 1 in Cartesian
        // coordinates, so lengths pass through unchanged there too.
        const double value = var.slot != 1 ? var.value * angleFactor : var.value;
        // Entry k of the gradient belongs to entry k of the variable list, so both must keep the
        // same order. A gradient shorter than the list shows 0 for the rest.
        const double gradient = k < state.gradientVector.size() ? state.gradientVector[k] : 0.0;
        const char* unit = var.slot != 1 && !cartesian ? "KCAL/RADIAN  " : "KCAL/ANGSTROM";
        writeRecords(out, "(I7,I11,1X,A2,4X,A11,F13.6,F13.6,2X,A13)",
                     {static_cast<int>(k + 1), var.atom, printingSymbol(finalPoint.geometry.atom(var.atom).element),
                      label, value, gradient, unit});
    }
}

// The positions must hold one entry for each real atom, in the order of the basis. Only pairs with
// b < a are computed, as the packed matrix stores one triangle.
void writeInteratomicDistances(const MoleculeBasis& basis, std::ostream& out, const std::vector<Cartesian>& positions) {
    const int n = basis.realAtomCount;
    PackedMatrix d(static_cast<std::size_t>(n));
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < a; ++b) {
            double r2 = 0.0;
            for (int k = 0; k < 3; ++k) r2 += (positions[a][k] - positions[b][k]) * (positions[a][k] - positions[b][k]);
            d(a, b) = std::sqrt(r2);
        }
    writeRecords(out, "(/,/,10X,'  INTERATOMIC DISTANCES')");
    printPackedMatrix(basis, out, d, n);
}

// Orbital energies outside -999..1000 eV are printed as 0.
std::vector<double> clippedEnergies(std::vector<double> energies) {
    // The limits keep the numbers within the F10.5 field: -999.00000 and 1000.00000 both take
    // exactly ten characters. The list is passed by value, so the energies in the state keep their
    // true values.
    for (double& e : energies)
        if (e < -999.0 || e > 1000.0) e = 0.0;
    return energies;
}

void writeOrbitalEnergies(const JobSetup& setup, const CalculationState& state, std::ostream& out, bool uhf) {
    const MolecularOrbitals& mo = state.orbitals;
    const MoleculeBasis& b = setup.basis;
    const int n = b.orbitalTotal;
    // The beta list is read only when uhf is set; in a restricted calculation it may be empty.
    const std::vector<double> alpha = clippedEnergies(mo.EIGS), beta = clippedEnergies(mo.betaEigenvalues);
    const std::string spinLabel = uhf ? "ALPHA" : "     ";
    if (setup.settings.printVectors) {
        writeRecords(out, "(/,/,10X,A5,' EIGENVECTORS  ')", {spinLabel});
        printVectors(b, out, mo.C, alpha, n, n, n);
        if (uhf) {
            writeRecords(out, "(/,/,10X,' BETA EIGENVECTORS  ')");
            printVectors(b, out, mo.betaVectors, beta, n, n, n);
        }
    } else {
        // Without the vectors only the energies appear, eight to a record. The label is always
        // five characters wide, blank in the restricted case, so the heading keeps its position.
        writeRecords(out, "(/,/,10X,A5,'   EIGENVALUES',/)", {spinLabel});
        FormatItems values;
        for (int i = 0; i < n; ++i) values.emplace_back(alpha[static_cast<std::size_t>(i)]);
        writeRecords(out, "(8F10.5)", values);
        if (uhf) {
            writeRecords(out, "(/,/,10X,' BETA EIGENVALUES ')");
            FormatItems betaValues;
            for (int i = 0; i < n; ++i) betaValues.emplace_back(beta[static_cast<std::size_t>(i)]);
            writeRecords(out, "(8F10.5)", betaValues);
        }
    }
}

// Spin density, <Sz>, <S**2> and hyperfine couplings of an unrestricted
// wave function.
void writeSpinBlock(const JobSetup& setup, const CalculationState& state, std::ostream& out, ReportValues& v) {
    const MoleculeBasis& b = setup.basis;
    const DensityMatrices& d = state.density;
    const int n = b.orbitalTotal;
    // Half the number of unpaired electrons, taken as positive whichever spin is in excess.
    v.sz = std::abs(b.alphaElectrons - b.betaElectrons) * 0.5;
    // Alpha minus beta density gives the spin density. Both matrices are packed alike, so they can
    // be subtracted value by value.
    PackedMatrix s = d.PA;
    for (std::size_t k = 0; k < s.values.size(); ++k) s.values[k] -= d.PB.values[k];
    // Half the sum of all squared spin density elements is added to sz squared. Off-diagonal
    // elements are visited once and stand for two, so they enter with weight 1 and diagonal ones
    // with 0.5. One alpha electron alone in one orbital gives 0.25 + 0.5 = 0.75, the value of S(S
    // + 1) for S = 1/2.
    double s2 = v.sz * v.sz;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) s2 += s(i, j) * s(i, j);
        s2 += 0.5 * s(i, i) * s(i, i);
    }
    v.s2 = s2;
    writeRecords(out, "(/,/,20X,'(SZ)    =',F10.6)", {v.sz});
    writeRecords(out, "(20X,'(S**2)  =',F10.6)", {v.s2});
    if (setup.settings.printSpin) {
        writeRecords(out, "(/,/,10X,'SPIN DENSITY MATRIX')");
        printPackedMatrix(b, out, s, n);
    } else {
        writeRecords(out, "(/,/,10X,'ATOMIC ORBITAL SPIN POPULATIONS',/)");
        FormatItems diagonal;
        for (int i = 0; i < n; ++i) diagonal.emplace_back(s(i, i));
        writeRecords(out, "(8F10.5)", diagonal);
    }
    if (setup.settings.printHyperfine) {
        writeRecords(out, "(/,/,10X,'    HYPERFINE COUPLING COEFFICIENTS',/)");
        FormatItems items;
        const auto un = static_cast<std::size_t>(n);
        for (int a = 0; a < b.realAtomCount; ++a) {
            const int f = b.firstOrbital[a];
            // The coupling comes from the atom's first orbital: a third of its spin population,
            // plus two thirds of its squared coefficient in the highest occupied alpha orbital.
            double coefficient = 0.3333333 * s(f, f);
            if (b.alphaElectrons >= 1) {
                // The orbitals lie one after another in C, n coefficients each. With 9 alpha
                // electrons, n = 12 and f = 4 the coefficient is element 8 * 12 + 4 = 100. Without
                // alpha electrons the index would be negative, hence the test above.
                const double c = state.orbitals.C[static_cast<std::size_t>(b.alphaElectrons - 1) * un + f];
                coefficient += 0.66666666 * c * c;
            }
            items.emplace_back(printingSymbol(b.atomElement[a]));
            items.emplace_back(a + 1);
            items.emplace_back(coefficient);
        }
        writeRecords(out, "(5(2X,A2,I2,F9.5,1X))", items);
    }
}

void writeMatricesAndAnalyses(const JobSetup& setup, const CalculationState& state, JobIo& io, ReportValues& v,
                              FinalGeometry& finalPoint, CalculationState& scratch) {
    std::ostream& out = io.report();
    const JobSettings& kw = setup.settings;
    const MoleculeBasis& b = setup.basis;
    const int n = b.orbitalTotal;
    if (kw.printFock) {
        writeRecords(out, "(' FOCK MATRIX IS ')");
        printPackedMatrix(b, out, state.fock.F, n);
    }
    if (kw.printDensityMatrix) {
        writeRecords(out, "(/,/,20X,' DENSITY MATRIX IS ')");
        printPackedMatrix(b, out, state.density.P, n);
    } else {
        writeRecords(out, "(/,/,10X,'ATOMIC ORBITAL ELECTRON POPULATIONS',/)");
        FormatItems diagonal;
        for (int i = 0; i < n; ++i) diagonal.emplace_back(state.density.P(i, i));
        writeRecords(out, "(8F10.5)", diagonal);
    }
    if (kw.printSigmaPi) {
        writeRecords(out, "(/,/,10X,'SIGMA-PI BOND-ORDER MATRIX')");
        // buildCartesian takes the final geometry by reference and may move it, so later users of
        // finalPoint see the moved geometry.
        sigmaPiBondOrders(setup, state, io, buildCartesian(setup, scratch, out, finalPoint.geometry));
    }
    // This runs for every unrestricted wave function, whatever is to be printed, because the
    // summary needs the spin values it stores in v.
    if (v.uhf) writeSpinBlock(setup, state, out, v);
    if (kw.printBonds) {
        // With no beta electrons there is one set of orbitals, weighted by 2. Otherwise the alpha
        // and beta orbitals are listed separately with weight 1, both against the total density.
        if (b.betaElectrons == 0) {
            writeRecords(out, "(/,10X,'BONDING CONTRIBUTION OF EACH M.O.',/)");
            bondingContributions(b, out, state.orbitals.C, state.density.P, n, 2.0);
        } else {
            writeRecords(out, "(/,10X,'BONDING CONTRIBUTION OF EACH ALPHA M.O.',/)");
            bondingContributions(b, out, state.orbitals.C, state.density.P, n, 1.0);
            writeRecords(out, "(/,10X,'BONDING CONTRIBUTION OF EACH BETA  M.O.',/)");
            bondingContributions(b, out, state.orbitals.betaVectors, state.density.P, n, 1.0);
        }
        bondOrders(b, out, state.density.P);
    }
    if (kw.printLocalizedOrbitals) {
        // The occupied orbitals number closedLevels in a restricted calculation and alphaElectrons
        // in an unrestricted one. The sum serves both as long as the count not in use is zero.
        printLocalizedOrbitals(b, out, state.orbitals.C, b.closedLevels + b.alphaElectrons, state.orbitals.EIGS);
        if (b.betaElectrons != 0) {
            writeRecords(out, "(/,/,10X,' LOCALIZED BETA MOLECULAR ORBITALS')");
            printLocalizedOrbitals(b, out, state.orbitals.betaVectors, b.betaElectrons, state.orbitals.betaEigenvalues);
        }
    }
    if (kw.printOneElectronMatrix) {
        writeRecords(out, "(' FINAL ONE-ELECTRON MATRIX ')");
        printPackedMatrix(b, out, state.core.H, n);
    }
    if (kw.printEnergyPartition) printEnergyPartition(setup, state, out);
}

// The first final report of the run starts the summary file, later ones
// add to it; the file is replaced whole each time, so that a failed write
// keeps what it held (common/file_replacement.h).
void writeSummaryText(JobIo& io, const std::string& text) {
    // The wait must come before the read and the replacement, or the removal of earlier results
    // could collide with them.
    awaitEarlierResultsRemoval(io);
    std::string bytes;
    if (!io.summaryFirstCall) bytes = readRegularFile(io.files.summary).bytes;
    io.summaryFirstCall = false;
    bytes += text;
    // An empty text means success. Otherwise the text describes the problem and the job stops with
    // it, the path being printed as it is and the reason in upper case.
    const std::string problem = replaceFile(io.files.summary, bytes);
    if (!problem.empty())
        stopWithError(io, formatRecords("(/,/,10X,'SUMMARY FILE ',A,' COULD NOT BE WRITTEN: ',A)",
                                        {io.files.summary.string(), upperCaseText(problem)}));
}

void writeSummaryHeader(const JobSetup& setup, std::ostream& out, const ReportValues& v) {
    writeRecords(out, "(/,/,20X,' SUMMARY OF ',A7,' CALCULATION',/)", {v.method});
    writeRecords(out, "(60X,'VERSION ',F5.2)", {reportVersion});
    FormatItems formula;
    // An entry consists of four characters, two for the symbol and two for the count, and is split
    // here to match the A2,A1,A1 groups. A shorter entry would be read beyond its end, so
    // empiricalFormula has to keep that length.
    for (const std::string& entry : empiricalFormula(setup.basis)) {
        formula.emplace_back(entry.substr(0, 2));
        formula.emplace_back(entry[2]);
        formula.emplace_back(entry[3]);
    }
    writeRecords(out, "(/,/,1X,17(A2,A1,A1))", formula);
    writeRecords(out, "(55X,A24)", {v.date});
    writeRecords(out, "(A)", {withoutTrailingBlanks(setup.firstTitle)});
    writeRecords(out, "(A)", {withoutTrailingBlanks(setup.secondTitle)});
    writeStatusLines(out, v);
}

void writeSummaryGeometry(const JobSetup& setup, std::ostream& out, const ReportValues& v,
                          const FinalGeometry& finalPoint) {
    writeRecords(out, "(/,/,10X,'FINAL GEOMETRY OBTAINED',36X,'CHARGE')");
    writeRecords(out, "(A)", {withoutTrailingBlanks(setup.keywords.text)});
    writeRecords(out, "(A)", {withoutTrailingBlanks(setup.firstTitle)});
    writeRecords(out, "(A)", {withoutTrailingBlanks(setup.secondTitle)});
    // The net charges must have been set by writeChargesAndCoordinates before this; an empty list
    // would print zero charges for the atoms.
    out << formatSummaryAtomRecords(setup, finalPoint.geometry, finalPoint.variables, v.netCharges);
    for (const SymmetryRelation& r : setup.symmetry.relations)
        writeRecords(out, "(3(I4,','))", {r.referenceAtom, r.functionNumber, r.dependentAtom});
    writeRecords(out, "(/,/,/)");
}

void writeSummary(const JobSetup& setup, const CalculationState& state, const Results& results, JobIo& io,
                  const ReportValues& v, const FinalGeometry& finalPoint, double referenceTime) {
    // The whole text is built in memory first, so the file is touched once, and only after
    // everything in it has been formatted.
    std::ostringstream out;
    writeSummaryHeader(setup, out, v);
    writeEnergyBlock(out, summaryEnergyLayout, setup, state, results, io, v, referenceTime);
    writeSummaryGeometry(setup, out, v, finalPoint);
    writeSummaryText(io, out.str());
}

ReportValues headerValues(const JobSetup& setup, const Results& results) {
    ReportValues v;
    const JobSettings& kw = setup.settings;
    v.uhf = kw.uhf;
    v.ci = kw.configurationInteraction;
    v.method = reportMethodLabel(kw.method);
    v.date = localDateText();
    // A reason of 0 means that none was recorded, and it is reported as the unexplained one.
    v.exitReason = results.exitReason == 0 ? unexplainedExitReason : results.exitReason;
    // A status below 1 is raised to 1. Only 2 makes writeFinalReport stop, so an unset status
    // counts as a usable SCF.
    v.scfStatus = std::max(results.scfStatus, 1);
    return v;
}

double molecularWeight(const MoleculeBasis& basis, const GeometryTable& geometry) {
    double weight = 0.0;
    // The loop ends at the shorter of the two counts. Without any masses the weight stays 0, and
    // the main report then leaves the line out.
    for (int a = 0; a < basis.realAtomCount && a < static_cast<int>(geometry.atomicMass.size()); ++a)
        weight += geometry.atomicMass[static_cast<std::size_t>(a)];
    return weight;
}

FinalGeometry finalGeometry(const JobSetup& setup, const CalculationState& state, std::ostream& out,
                            CalculationState& scratch) {
    // The steps depend on their order. Symmetry sets dependent coordinates, so it comes before the
    // folding of angles, and the variables are read back after both to agree with the printed
    // geometry. Angles are folded only for internal coordinates, since in Cartesian ones the
    // second and third slots are lengths.
    FinalGeometry finalPoint{state.geometry, state.variables, {}};
    if (setup.symmetry.count() > 0) applySymmetry(setup, out, finalPoint.geometry);
    if (!finalPoint.geometry.cartesian) bringAnglesIntoRange(finalPoint.geometry);
    for (std::size_t k = 0; k < finalPoint.variables.count; ++k) {
        OptimizationVariable& var = finalPoint.variables.entries[k];
        var.value = finalPoint.geometry.atom(var.atom).coordinates[static_cast<std::size_t>(var.slot - 1)];
    }
    finalPoint.positions = buildCartesian(setup, scratch, out, finalPoint.geometry);
    return finalPoint;
}

// Net atomic charges, the dipole and (unless "NOXYZ") the Cartesian
// coordinates, which a charged system shows about its centre of mass.
void writeChargesAndCoordinates(const JobSetup& setup, const CalculationState& state, std::ostream& out,
                                ReportValues& v, std::vector<Cartesian> positions) {
    const MoleculeBasis& b = setup.basis;
    writeRecords(out, "(/,/,13X,' NET ATOMIC CHARGES AND DIPOLE ','CONTRIBUTIONS',/)");
    writeRecords(out, "(8X,' ATOM NO.   TYPE          CHARGE        ATOM','  ELECTRON DENSITY')");
    const std::vector<double> populations = atomicPopulations(b, state.density.P);
    // Kept in v because the dipole below and the atom records of the summary both use these
    // charges.
    v.netCharges = netAtomicCharges(b, setup.parameters, populations);
    for (int a = 0; a < b.realAtomCount; ++a)
        writeRecords(out, "(I12,9X,A2,4X,F13.4,F16.4)",
                     {a + 1, printingSymbol(b.atomElement[a]), v.netCharges[static_cast<std::size_t>(a)],
                      populations[static_cast<std::size_t>(a)]});
    std::array<double, 3> dipoleVector{};
    // The call may shift positions, so the table below has to follow it to show the shifted
    // coordinates. The list is this function's own copy, and the caller's positions stay as they
    // were. The vector it may fill is not used here.
    v.dipole = dipoleMoment(setup, out, state.density.P, v.netCharges, positions, dipoleVector);

    if (setup.settings.noCartesianCoordinates) return;
    writeRecords(out, "(/,/,10X,'CARTESIAN COORDINATES ',/)");
    writeRecords(out, "(4X,'NO.',7X,'ATOM',15X,'X',9X,'Y',9X,'Z',/)");
    for (int a = 0; a < b.realAtomCount; ++a) {
        const Cartesian& r = positions[static_cast<std::size_t>(a)];
        writeRecords(out, "(I6,8X,A2,14X,3F10.4)", {a + 1, printingSymbol(b.atomElement[a]), r[0], r[1], r[2]});
    }
}

void writeDensity(const JobSetup& setup, const CalculationState& state, JobIo& io) {
    // A fresh state with nothing but the density is enough for the file, and the change to PA
    // below then cannot reach the job's own matrices.
    CalculationState written;
    written.density = state.density;
    // An unrestricted calculation's file holds PA recomputed as P - PB,
    // which can differ from the SCF's PA in the last bit, as it always has.
    if (setup.settings.uhf && setup.basis.orbitalTotal > 0) {
        PackedMatrix& PA = written.density.PA;
        for (std::size_t k = 0; k < PA.values.size(); ++k)
            PA.values[k] = state.density.P.values[k] - state.density.PB.values[k];
    }
    writeDensityFile(setup, written, io);
}

void writeMullikenAnalysis(const JobSetup& setup, const CalculationState& state, JobIo& io, FinalGeometry& finalPoint,
                           CalculationState& scratch) {
    const JobSettings& kw = setup.settings;
    if (kw.printMulliken) writeRecords(io.report(), "(/,10X,' MULLIKEN POPULATION ANALYSIS')");
    if (kw.writeGraphics) writeRecords(io.report(), "(/,10X,' DATA FOR GRAPH WRITTEN TO DISK')");
    // Positions are built for the graphics data alone; for a printed analysis the list is passed
    // on empty.
    std::vector<Cartesian> positions;
    if (kw.writeGraphics && setup.basis.orbitalTotal > 0) positions = buildCartesian(setup, scratch, io.report(), finalPoint.geometry);
    mullikenAnalysis(setup, state, io, positions);
}

}  // namespace

// What the geometry routines the report calls (symmetry, Cartesian
// coordinates, the geometry printout) read and may change: the geometry,
// the variables, the translation vectors and the conversion flags.
CalculationState geometryScratch(const CalculationState& state) {
    // Everything not copied here keeps its default. A routine that needs densities, orbitals or
    // integrals must be given the full state instead.
    CalculationState scratch;
    scratch.geometry = state.geometry;
    scratch.variables = state.variables;
    scratch.translations = state.translations;
    scratch.conversionHasRun = state.conversionHasRun;
    scratch.keepReferenceAtoms = state.keepReferenceAtoms;
    scratch.coordinates = state.coordinates;
    return scratch;
}

int systemCharge(const JobSetup& setup) {
    const MoleculeBasis& b = setup.basis;
    double coreSum = 0.0;
    for (int element : b.atomElement) coreSum += setup.parameters.coreCharge[static_cast<std::size_t>(element)];
    // A closed level is counted in both closedLevels and lastOpenLevel, thus as two electrons, and
    // an open level once. Water has a core sum of 6 + 1 + 1 = 8: with both levels at 4 the charge
    // is 8 - 4 - 4 = 0, and with closedLevels = 3 it is 1. Adding 0.5 before truncation rounds the
    // sum to the nearest whole number.
    return static_cast<int>(std::trunc(0.5 + coreSum)) - b.closedLevels - b.lastOpenLevel - b.alphaElectrons -
           b.betaElectrons;
}


std::vector<double> bondingContributionValues(const MoleculeBasis& b, const std::vector<double>& C,
                                              const PackedMatrix& P, int n, double factor) {
    const auto order = static_cast<std::size_t>(b.orbitalTotal);
    // A negative n gives an empty list. C must hold at least n orbitals of orbitalTotal
    // coefficients each, as no length is tested here.
    std::vector<double> values(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    for (int M = 0; M < n; ++M) {
        const double* c = C.data() + static_cast<std::size_t>(M) * order;
        double sum = 0.0;
        for (int A = 0; A < b.realAtomCount; ++A)
            for (int B = 0; B < b.realAtomCount; ++B) {
                // Each pair of different atoms is visited in both orders and so counts twice. For
                // a closed shell with factor 2, the values of the occupied orbitals add up to the
                // sum of squared density elements between atoms, which is twice the sum of the
                // bond indices.
                if (A == B) continue;
                for (int i = b.firstOrbital[A]; i <= b.lastOrbital[A]; ++i)
                    for (int k = b.firstOrbital[B]; k <= b.lastOrbital[B]; ++k) sum += c[i] * c[k] * P(i, k);
            }
        values[static_cast<std::size_t>(M)] = factor * sum;
    }
    return values;
}

void bondingContributions(const MoleculeBasis& basis, std::ostream& out, const std::vector<double>& C,
                          const PackedMatrix& P, int n, double factor) {
    FormatItems items;
    appendItems(items, bondingContributionValues(basis, C, P, n, factor));
    writeRecords(out, "(10F8.4)", items);
}

double ionizationPotential(const JobSetup& setup, const CalculationState& state) {
    const MoleculeBasis& b = setup.basis;
    const std::vector<double>& eigs = state.orbitals.EIGS;
    const std::vector<double>& betaEigs = state.orbitals.betaEigenvalues;
    // The highest of the orbital energies of the given levels (1-based);
    // levels below 1 or beyond the list take no part.
    const auto highest = [](const std::vector<double>& e, std::initializer_list<int> levels) {
        std::optional<double> top;
        for (int k : levels)
            if (k >= 1 && static_cast<std::size_t>(k) <= e.size())
                top = std::max(top.value_or(e[static_cast<std::size_t>(k - 1)]), e[static_cast<std::size_t>(k - 1)]);
        return top;
    };

    std::optional<double> top;
    // Alpha electrons mark an unrestricted calculation, where the higher of the top alpha and top
    // beta levels counts. Without beta electrons the beta level is 0 and drops out. A single
    // electron in a restricted calculation sits in level 1; otherwise the last closed and last
    // open levels compete.
    if (b.alphaElectrons > 0) {
        top = highest(eigs, {b.alphaElectrons});
        if (const auto beta = highest(betaEigs, {b.betaElectrons}); beta && (!top || *beta > *top)) top = beta;
    } else if (b.electronCount == 1) {
        top = highest(eigs, {1});
    } else if (b.electronCount > 1) {
        top = highest(eigs, {b.closedLevels, b.lastOpenLevel});
    }
    // The potential is the negative of the highest occupied energy: -10.5 eV gives 10.5. If no
    // level qualifies it starts from 0.
    double I = top ? -*top : 0.0;
    // With one half-filled level the orbital energy contains half of that electron's repulsion
    // with itself, which is added back here. Counting from 0, the level has index closedLevels, so
    // C must hold closedLevels + 1 orbitals before the pointer is formed.
    if (b.lastOpenLevel - b.closedLevels == 1 &&
        state.orbitals.C.size() >= static_cast<std::size_t>(b.closedLevels + 1) * b.orbitalTotal) {
        const double* c = state.orbitals.C.data() + static_cast<std::size_t>(b.closedLevels) * b.orbitalTotal;
        I += 0.5 * moTwoElectronIntegral(setup, state, c, c, c, c);
    }
    return I;
}

void bringAnglesIntoRange(GeometryTable& geometry) {
    for (GeometryAtom& atom : geometry.atoms) {
        double& angle = atom.coordinates[1];
        double& dihedral = atom.coordinates[2];
        // Whole turns are removed first, then a negative remainder is lifted into the range from 0
        // to twoPi. An angle of -0.5 becomes about 5.78.
        angle -= twoPi * std::trunc(angle / twoPi);
        if (angle < 0.0) angle += twoPi;
        // An angle beyond pi describes the same position as its mirror angle with the dihedral
        // turned by half a circle. The 5.78 from above becomes 0.5 again, and the dihedral grows
        // by pi. This must precede the folding of the dihedral, which it changes.
        if (angle > pi) {
            dihedral += pi;
            angle = twoPi - angle;
        }
        const double t = dihedral / twoPi;
        // Counts the turns to remove so that the dihedral ends near the range from -pi to pi. For
        // 4.0, t = 0.637 gives k = 1 and the result -2.28; for 3.0, t = 0.477 gives k = 0. A
        // positive dihedral is left alone up to t = 0.5002, about 180.07 degrees, so rounding near
        // 180 does not flip its sign.
        const double k = dihedral >= 0.0 ? std::trunc(t + 0.4999 - 0.0001) : std::trunc(t - 0.4999 - 0.0001);
        dihedral -= twoPi * k;
    }
}

std::vector<std::string> empiricalFormula(const MoleculeBasis& basis) {
    std::array<int, elementSlots> counts{};
    // Numbers outside the table are passed over, which also keeps the index within counts.
    for (int element : basis.atomElement)
        if (element >= 1 && element < elementSlots) ++counts[static_cast<std::size_t>(element)];
    constexpr std::string_view digits = "0123456789";
    std::vector<std::string> entries;
    const auto add = [&](int element) {
        const int count = counts[static_cast<std::size_t>(element)];
        std::string entry(printingSymbol(element));
        // A count of 1 is left blank, as usual in formulas, 4 becomes "4" and a blank, and 12
        // becomes "12". Every branch adds two characters, which the split in writeSummaryHeader
        // relies on.
        if (count == 1) {
            entry += "  ";
        } else if (count < 10) {
            entry += digits[static_cast<std::size_t>(count)];
            entry += ' ';
        } else {
            entry += digits[static_cast<std::size_t>((count / 10) % 10)];
            entry += digits[static_cast<std::size_t>(count % 10)];
        }
        entries.push_back(entry);
    };
    constexpr int carbon = 6;
    // Carbon comes first and the other elements follow by atomic number; the loop skips carbon so
    // that it is not listed twice.
    if (counts[carbon] > 0) add(carbon);
    for (int element = 1; element < elementSlots; ++element)
        if (element != carbon && counts[static_cast<std::size_t>(element)] > 0) add(element);
    return entries;
}

std::string formatSummaryAtomRecords(const JobSetup& setup, const GeometryTable& geometry,
                                     const OptimizationVariables& variables, const std::vector<double>& netCharges) {
    const int atoms = geometry.atomCount();
    // Without atoms the text is just the closing record of zeros that also ends a normal list.
    if (atoms == 0) return formatRecords("(I3,3(F12.6,I3),I5,2I5)", {0, 0.0, 0, 0.0, 0, 0.0, 0, 0, 0, 0});

    std::vector<std::array<double, 3>> G(static_cast<std::size_t>(atoms));
    std::vector<std::array<int, 3>> references(static_cast<std::size_t>(atoms));
    const bool cartesian = geometry.cartesian;
    if (cartesian) {
        // Internal coordinates (radians) with generated reference atoms.
        // cartesianToInternal marks the conversion as run in the state it is
        // given; it gets one of its own, as nothing else of a state is read.
        std::vector<Cartesian> positions;
        for (const GeometryAtom& a : geometry.atoms) positions.push_back(a.coordinates);
        GeometryTable internal = geometry;
        const auto conversion = std::make_unique<CalculationState>();
        cartesianToInternal(*conversion, positions, internal, 1.0);
        for (int i = 0; i < atoms; ++i) {
            G[static_cast<std::size_t>(i)] = internal.atoms[static_cast<std::size_t>(i)].coordinates;
            references[static_cast<std::size_t>(i)] = internal.atoms[static_cast<std::size_t>(i)].referenceAtoms;
        }
        // The first atom has no internal coordinates, the second only a distance and the third no
        // dihedral. Whatever the conversion left in those places is set to zero.
        G[0] = {0.0, 0.0, 0.0};
        if (atoms > 1) G[1][1] = G[1][2] = 0.0;
        if (atoms > 2) G[2][2] = 0.0;
    } else {
        for (int i = 0; i < atoms; ++i) {
            G[static_cast<std::size_t>(i)] = geometry.atoms[static_cast<std::size_t>(i)].coordinates;
            references[static_cast<std::size_t>(i)] = geometry.atoms[static_cast<std::size_t>(i)].referenceAtoms;
        }
    }
    references[0][0] = 0;

    const std::vector<OptimizationVariable>& list = variables.entries;
    const std::size_t listEnd = list.size();
    // This index only moves forward, so the variables must be sorted by atom. An entry for an
    // earlier atom would halt it, and later atoms would then show no flags.
    std::size_t k = 0;
    std::size_t real = 0;
    std::string records;
    for (int i = 1; i <= atoms; ++i) {
        const GeometryAtom& atom = geometry.atom(i);
        // A flag is 1 for an optimized coordinate, 0 for a fixed one and -1 for the reaction
        // coordinate.
        std::array<int, 3> flag{};
        while (k < listEnd && list[k].atom == i) {
            if (list[k].slot >= 1 && list[k].slot <= 3) flag[static_cast<std::size_t>(list[k].slot - 1)] = 1;
            ++k;
        }
        // Coordinates that the first three atoms do not have cannot be optimized, so their flags
        // are cleared even if the variable list names them, as it may for Cartesian input.
        if (i < 4) flag[2] = 0;
        if (i < 3) flag[1] = 0;
        if (i < 2) flag[0] = 0;
        // Set after the flags from the list and after the clearing, so that the mark of the path
        // wins over both.
        if (i == setup.path.pathAtom && setup.path.pathSlot >= 1 && setup.path.pathSlot <= 3)
            flag[static_cast<std::size_t>(setup.path.pathSlot - 1)] = -1;
        const std::array<double, 3>& g = G[static_cast<std::size_t>(i - 1)];
        const std::array<int, 3>& refs = references[static_cast<std::size_t>(i - 1)];
        FormatItems items{printingSymbol(atom.element),
                          g[0],
                          flag[0],
                          g[1] * reportDegreesPerRadian,
                          flag[1],
                          g[2] * reportDegreesPerRadian,
                          flag[2],
                          refs[0],
                          refs[1],
                          refs[2]};
        // The charge index advances for real atoms only, which keeps it in step when dummy atoms
        // stand between them. Dummy atoms and translation vectors get no charge item, and a real
        // atom beyond the list shows 0.
        if (isRealAtom(atom.element)) items.emplace_back(real < netCharges.size() ? netCharges[real++] : 0.0);
        records += formatRecords("(1X,A2,3(F12.6,I3),I5,2I5,F13.4)", items);
    }
    records += formatRecords("(I3,3(F12.6,I3),I5,2I5)", {0, 0.0, 0, 0.0, 0, 0.0, 0, 0, 0, 0});
    return records;
}

void writeFinalReport(const JobSetup& setup, const CalculationState& state, const Results& results, JobIo& io,
                      double referenceTime) {
    const JobSettings& kw = setup.settings;
    const MoleculeBasis& b = setup.basis;
    std::ostream& out = io.report();
    // The geometry routines work on a copy, so that the job's own state stays
    // as the calculation left it.
    CalculationState scratch = geometryScratch(state);

    ReportValues v = headerValues(setup, results);
    writeHeader(setup, out, v);
    // Status 2 ends the report here by an exception, before any value that depends on a converged
    // SCF is computed.
    if (v.scfStatus == 2) stopAfterScfFailure(setup, state, io, scratch);

    // The gradient is shown on request, and also unasked when its norm exceeds 2.0. The flag
    // controls the norm in both outputs and the table of variables.
    v.showGradient = kw.printGradients || results.GNORM > 2.0;
    v.reaction = reactionCoordinate(setup, state, io);
    v.ionization = ionizationPotential(setup, state);
    v.molecularWeight = molecularWeight(b, state.geometry);
    writeEnergyBlock(out, reportEnergyLayout, setup, state, results, io, v, referenceTime);

    // From here on the report uses this adjusted copy of the geometry. The reaction coordinate
    // above was read from the state's own geometry.
    FinalGeometry finalPoint = finalGeometry(setup, state, out, scratch);
    if (v.showGradient) writeVariableTable(out, state, finalPoint);
    v.systemCharge = systemCharge(setup);

    writeRecords(out, "(/,/,/)");
    printGeometry(setup, scratch, out, finalPoint.geometry);
    if (!kw.noInteratomicDistances) writeInteratomicDistances(b, out, finalPoint.positions);
    // Without orbitals, as for bare cores, there are no vectors or matrices to print, hence this
    // test here and below.
    if (b.orbitalTotal > 0) writeOrbitalEnergies(setup, state, out, v.uhf);
    writeChargesAndCoordinates(setup, state, out, v, finalPoint.positions);

    if (b.orbitalTotal > 0) writeMatricesAndAnalyses(setup, state, io, v, finalPoint, scratch);
    if (kw.writeDensity) writeDensity(setup, state, io);
    // "ESR"/"MECI": the configuration interaction once more, with its working
    // and spin densities printed; it corrects P towards the C.I. state, on a
    // copy of the state, which the Mulliken analysis then reads.
    std::optional<CalculationState> ciState;
    // ciState stays empty unless the configuration interaction runs, so the large copy of the
    // state is made only when it is needed.
    if ((kw.esr || kw.printMeci) && setup.ci.active && b.orbitalTotal > 0) {
        writeRecords(out, "(/,/,10X,'MULTI-ELECTRON CONFIGURATION INTERACTION CALCULATION',/,/)");
        ciState.emplace(state);
        MECI(setup, *ciState, io, false, true);
    }
    if (kw.writeGraphics || kw.printMulliken)
        writeMullikenAnalysis(setup, ciState ? *ciState : state, io, finalPoint, scratch);

    // The summary takes the unchanged state, not the copy corrected by the configuration
    // interaction, along with the values collected in v.
    writeSummary(setup, state, results, io, v, finalPoint, referenceTime);
}

}  // namespace quorb
