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

#include "common/computation_time.h"
#include "common/dot_product.h"
#include "common/job.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "common/stop_job.h"
#include "energy/gradient_driver.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"
#include "geometry/geometry_print.h"
#include "geometry/symmetry.h"
#include "report/atomic_populations.h"
#include "report/bond_orders.h"
#include "report/dipole_moment.h"
#include "report/matrix_printing.h"
#include "report/mulliken_analysis.h"
#include "report/report_texts.h"
#include "report/sigma_pi_bond_orders.h"
#include "scf/density_matrix.h"
#include "scf/mo_two_electron_integral.h"

namespace quorb {

namespace {

constexpr double reportDegreesPerRadian = 57.29577951;
constexpr double reportVersion = 5.00;
constexpr double pi = 3.141592653589;
constexpr double twoPi = 6.283185307178;

std::string padded(std::string_view text, std::size_t width) {
    std::string s(text.substr(0, std::min(text.size(), width)));
    s.resize(width, ' ');
    return s;
}

std::string withoutTrailingBlanks(std::string_view text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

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
    localtime_r(&now, &local);
    char text[64];
    if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) == 0) return std::string(24, ' ');
    return padded(text, 24);
}

std::string terminationText(int exitReason) {
    const std::size_t k = static_cast<std::size_t>(exitReason);
    return padded(k < terminationMessages.size() ? terminationMessages[k] : std::string_view(), 58);
}

std::string scfText(int scfStatus) {
    const std::size_t k = static_cast<std::size_t>(scfStatus);
    return padded(k < scfMessages.size() ? scfMessages[k] : std::string_view(), 58);
}

bool isRealAtom(int element) { return element != dummyElement && element != translationVectorElement; }

// Value and derivative of the reaction coordinate of a path point.
struct ReactionCoordinate {
    double value = 0.0;  // A or radians
    double gradient = 0.0;
    bool isLength = true;
};

std::optional<ReactionCoordinate> reactionCoordinate(Job& job) {
    if (job.setup.path.pathAtom == 0) return std::nullopt;
    ReactionCoordinate rc;
    rc.value = job.state.geometry.atom(job.setup.path.pathAtom).coordinates[static_cast<std::size_t>(job.setup.path.pathSlot - 1)];
    rc.isLength = job.setup.path.pathSlot == 1 || job.state.geometry.cartesian;
    // The derivative along the coordinate alone: the variable list is
    // reduced to it for one DERIV call and then put back.
    const OptimizationVariables saved = job.state.variables;
    job.state.variables.clear();
    job.state.variables.append(job.setup.path.pathAtom, job.setup.path.pathSlot, rc.value);
    std::vector<double> gradient(1, 0.0);
    try {
        DERIV(job, job.state.geometry, gradient);
    } catch (...) {
        job.state.variables = saved;
        throw;
    }
    job.state.variables = saved;
    rc.gradient = gradient[0];
    return rc;
}

// The values that the main report and the summary share.
struct ReportValues {
    std::string method, date;
    bool uhf = false, xyz = false, ci = false, showGradient = false;
    std::optional<ReactionCoordinate> reaction;
    double ionization = 0.0, molecularWeight = 0.0, dipole = 0.0;
    double sz = 0.0, s2 = 0.0;
    int systemCharge = 0;
    std::vector<double> netCharges;
};

void writeHeader(Job& job, const ReportValues& v) {
    std::ostream& out = job.io.report();
    writeRecords(out, "(/,' ----',15('-----'))");
    writeRecords(out, "(A)", {padded(job.setup.keywords.text, 80)});
    writeRecords(out, "(A)", {padded(job.setup.firstTitle, 80)});
    writeRecords(out, "(A)", {padded(job.setup.secondTitle, 80)});
    writeRecords(out, "(/,/,4X,A58)", {terminationText(job.state.exitReason)});
    if (job.state.scfStatus < 1) job.state.scfStatus = 1;
    writeRecords(out, "(4X,A58)", {scfText(job.state.scfStatus)});
    writeRecords(out, "(/,/,30X,A7,'  CALCULATION')", {v.method});
    writeRecords(out, "(55X,'VERSION ',F5.2)", {reportVersion});
    writeRecords(out, "(55X,A24)", {v.date});
}

[[noreturn]] void stopAfterScfFailure(Job& job) {
    std::ostream& out = job.io.report();
    writeRecords(out,
                 "(/,/,' FOR SOME REASON THE SCF CALCULATION FAILED.',/,' THE RESULTS WOULD BE MEANINGLESS, "
                 "SO WILL NOT BE PRINTED.')");
    writeRecords(out,
                 "(' TRY TO FIND THE REASON FOR THE FAILURE BY USING ','\"PL\".',/,' CHECK YOUR GEOMETRY AND "
                 "ALSO TRY USING SHIFT OR PULAY. ')");
    printGeometry(job);
    throw JobStop(ExitStatus::jobError, "the SCF calculation failed to reach self-consistency");
}

// Electron-count and energy lines from the heat of formation to the SCF count.
void writeEnergies(Job& job, const ReportValues& v, double heat, double referenceTime) {
    std::ostream& out = job.io.report();
    const MoleculeBasis& b = job.setup.basis;
    const bool path = job.setup.path.pathAtom != 0;
    const double eN = job.state.core.coreRepulsion, eEl = job.state.electronicEnergy;

    writeRecords(out, "(/,/,/,/,10X,'FINAL HEAT OF FORMATION =',F17.5,' KCAL')", {heat});
    if (!path) writeRecords(out, "(/)");
    writeRecords(out, "(10X,'TOTAL ENERGY            =',F17.5,' EV')", {eEl + eN});
    writeRecords(out, "(10X,'ELECTRONIC ENERGY       =',F17.5,' EV')", {eEl});
    writeRecords(out, "(10X,'CORE-CORE REPULSION     =',F17.5,' EV')", {eN});
    if (!path) writeRecords(out, "(1X)");
    if (v.showGradient) writeRecords(out, "(10X,'GRADIENT NORM           =',F17.5)", {job.state.GNORM});
    if (v.reaction) {
        const ReactionCoordinate& rc = *v.reaction;
        if (rc.isLength) {
            writeRecords(out, "(10X,'FOR REACTION COORDINATE =',F17.5,' ANGSTROMS')", {rc.value});
        } else {
            writeRecords(out, "(10X,'FOR REACTION COORDINATE =',F17.5,' DEGREES')", {rc.value * reportDegreesPerRadian});
        }
        writeRecords(out, "(10X,'REACTION GRADIENT       =',F17.5,A14)",
                     {rc.gradient, rc.isLength ? " KCAL/ANGSTROM" : " KCAL/RADIAN  "});
    }
    writeRecords(out, "(10X,'IONIZATION POTENTIAL    =',F17.5)", {v.ionization});
    if (v.uhf) {
        writeRecords(out, "(10X,'NO. OF ALPHA ELECTRONS  =',I11)", {b.alphaElectrons});
        writeRecords(out, "(10X,'NO. OF BETA  ELECTRONS  =',I11)", {b.betaElectrons});
    } else {
        writeRecords(out, "(10X,'NO. OF FILLED LEVELS    =',I11)", {b.closedLevels});
        if (b.lastOpenLevel - b.closedLevels != 0)
            writeRecords(out, "(10X,'AND NO. OF OPEN LEVELS  =',I11)", {b.lastOpenLevel - b.closedLevels});
    }
    if (v.molecularWeight > 0.1) writeRecords(out, "(10X,'MOLECULAR WEIGHT        =',F11.3)", {v.molecularWeight});
    if (!path) writeRecords(out, "(/)");
    writeRecords(out, "(10X,'SCF CALCULATIONS  =   ',I14)", {job.state.scfCount});

    // Whole millions of seconds are the operator-stop offset of cpuSeconds.
    double t = cpuSeconds(job.io.clock) - referenceTime;
    t -= 1.0e6 * std::trunc(t * 1.0e-6);
    printComputationTime(out, t);
}

void writeVariableTable(Job& job) {
    std::ostream& out = job.io.report();
    const bool cartesian = job.state.geometry.cartesian;
    const double angleFactor = cartesian ? 1.0 : reportDegreesPerRadian;
    writeRecords(out, "(/,/,/,7X,'FINAL  POINT  AND  DERIVATIVES',/)");
    writeRecords(out, "('   PARAMETER     ATOM    TYPE  ','          VALUE       GRADIENT')");
    for (std::size_t k = 0; k < job.state.variables.count; ++k) {
        const OptimizationVariable& var = job.state.variables.entries[k];
        const std::string label = cartesian ? std::string(11, ' ')
                                            : padded(coordinateTypeLabels[static_cast<std::size_t>(var.slot)], 11);
        const double value = var.slot != 1 ? var.value * angleFactor : var.value;
        const double gradient = k < job.state.gradientVector.size() ? job.state.gradientVector[k] : 0.0;
        const char* unit = var.slot != 1 && !cartesian ? "KCAL/RADIAN  " : "KCAL/ANGSTROM";
        writeRecords(out, "(I7,I11,1X,A2,4X,A11,F13.6,F13.6,2X,A13)",
                     {static_cast<int>(k + 1), var.atom, printingSymbol(job.state.geometry.atom(var.atom).element), label,
                      value, gradient, unit});
    }
}

void writeInteratomicDistances(Job& job, const std::vector<Cartesian>& positions) {
    const int n = job.setup.basis.realAtomCount;
    PackedMatrix& d = job.state.distances;
    d.resize(static_cast<std::size_t>(n));
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < a; ++b) {
            double r2 = 0.0;
            for (int k = 0; k < 3; ++k) r2 += (positions[a][k] - positions[b][k]) * (positions[a][k] - positions[b][k]);
            d(a, b) = std::sqrt(r2);
        }
    writeRecords(job.io.report(), "(/,/,10X,'  INTERATOMIC DISTANCES')");
    printPackedMatrix(job, d, n);
}

void writeOrbitalEnergies(Job& job, bool uhf) {
    std::ostream& out = job.io.report();
    MolecularOrbitals& mo = job.state.orbitals;
    const int n = job.setup.basis.orbitalTotal;
    const std::string spinLabel = uhf ? "ALPHA" : "     ";
    if (job.setup.settings.printVectors) {
        writeRecords(out, "(/,/,10X,A5,' EIGENVECTORS  ')", {spinLabel});
        printVectors(job, mo.C, mo.EIGS, n, n, n);
        if (uhf) {
            writeRecords(out, "(/,/,10X,' BETA EIGENVECTORS  ')");
            printVectors(job, mo.betaVectors, mo.betaEigenvalues, n, n, n);
        }
    } else {
        writeRecords(out, "(/,/,10X,A5,'   EIGENVALUES',/)", {spinLabel});
        FormatItems values;
        for (int i = 0; i < n; ++i) values.emplace_back(mo.EIGS[static_cast<std::size_t>(i)]);
        writeRecords(out, "(8F10.5)", values);
        if (uhf) {
            writeRecords(out, "(/,/,10X,' BETA EIGENVALUES ')");
            FormatItems beta;
            for (int i = 0; i < n; ++i) beta.emplace_back(mo.betaEigenvalues[static_cast<std::size_t>(i)]);
            writeRecords(out, "(8F10.5)", beta);
        }
    }
}

// Spin density, <Sz>, <S**2> and hyperfine couplings of an unrestricted
// wave function; PA holds the spin density meanwhile and is rebuilt after.
void writeSpinBlock(Job& job, ReportValues& v) {
    std::ostream& out = job.io.report();
    const MoleculeBasis& b = job.setup.basis;
    DensityMatrices& d = job.state.density;
    const int n = b.orbitalTotal;
    v.sz = std::abs(b.alphaElectrons - b.betaElectrons) * 0.5;
    for (std::size_t k = 0; k < d.PA.values.size(); ++k) d.PA.values[k] -= d.PB.values[k];
    const PackedMatrix& s = d.PA;
    double s2 = v.sz * v.sz;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) s2 += s(i, j) * s(i, j);
        s2 += 0.5 * s(i, i) * s(i, i);
    }
    v.s2 = s2;
    writeRecords(out, "(/,/,20X,'(SZ)    =',F10.6)", {v.sz});
    writeRecords(out, "(20X,'(S**2)  =',F10.6)", {v.s2});
    if (job.setup.settings.printSpin) {
        writeRecords(out, "(/,/,10X,'SPIN DENSITY MATRIX')");
        printPackedMatrix(job, s, n);
    } else {
        writeRecords(out, "(/,/,10X,'ATOMIC ORBITAL SPIN POPULATIONS',/)");
        FormatItems diagonal;
        for (int i = 0; i < n; ++i) diagonal.emplace_back(s(i, i));
        writeRecords(out, "(8F10.5)", diagonal);
    }
    if (job.setup.settings.printHyperfine) {
        writeRecords(out, "(/,/,10X,'    HYPERFINE COUPLING COEFFICIENTS',/)");
        FormatItems items;
        const auto un = static_cast<std::size_t>(n);
        for (int a = 0; a < b.realAtomCount; ++a) {
            const int f = b.firstOrbital[a];
            double coefficient = 0.3333333 * s(f, f);
            if (b.alphaElectrons >= 1) {
                const double c = job.state.orbitals.C[static_cast<std::size_t>(b.alphaElectrons - 1) * un + f];
                coefficient += 0.66666666 * c * c;
            }
            items.emplace_back(printingSymbol(b.atomElement[a]));
            items.emplace_back(a + 1);
            items.emplace_back(coefficient);
        }
        writeRecords(out, "(5(2X,A2,I2,F9.5,1X))", items);
    }
    for (std::size_t k = 0; k < d.PA.values.size(); ++k) d.PA.values[k] = d.P.values[k] - d.PB.values[k];
}

void writeMatricesAndAnalyses(Job& job, ReportValues& v) {
    std::ostream& out = job.io.report();
    const JobSettings& kw = job.setup.settings;
    const MoleculeBasis& b = job.setup.basis;
    const int n = b.orbitalTotal;
    if (kw.printFock) {
        writeRecords(out, "(' FOCK MATRIX IS ')");
        printPackedMatrix(job, job.state.fock.F, n);
    }
    if (kw.printDensityMatrix) {
        writeRecords(out, "(/,/,20X,' DENSITY MATRIX IS ')");
        printPackedMatrix(job, job.state.density.P, n);
    } else {
        writeRecords(out, "(/,/,10X,'ATOMIC ORBITAL ELECTRON POPULATIONS',/)");
        FormatItems diagonal;
        for (int i = 0; i < n; ++i) diagonal.emplace_back(job.state.density.P(i, i));
        writeRecords(out, "(8F10.5)", diagonal);
    }
    if (kw.printSigmaPi) {
        writeRecords(out, "(/,/,10X,'SIGMA-PI BOND-ORDER MATRIX')");
        sigmaPiBondOrders(job);
    }
    if (v.uhf) writeSpinBlock(job, v);
    if (kw.printBonds) {
        if (b.betaElectrons == 0) {
            writeRecords(out, "(/,10X,'BONDING CONTRIBUTION OF EACH M.O.',/)");
            bondingContributions(job, job.state.orbitals.C, job.state.density.P, n, 2.0);
        } else {
            writeRecords(out, "(/,10X,'BONDING CONTRIBUTION OF EACH ALPHA M.O.',/)");
            bondingContributions(job, job.state.orbitals.C, job.state.density.P, n, 1.0);
            writeRecords(out, "(/,10X,'BONDING CONTRIBUTION OF EACH BETA  M.O.',/)");
            bondingContributions(job, job.state.orbitals.betaVectors, job.state.density.P, n, 1.0);
        }
        bondOrders(job, job.state.density.P);
    }
    // "LOCAL": the localised orbitals are printed here once they exist.
    if (kw.printOneElectronMatrix) {
        writeRecords(out, "(' FINAL ONE-ELECTRON MATRIX ')");
        printPackedMatrix(job, job.state.core.H, n);
    }
    // "ENPART": the energy partitioning is printed here once it exists.
}

void writeSummary(Job& job, const ReportValues& v, double heat, double referenceTime) {
    std::ofstream out;
    if (job.io.summaryFirstCall) {
        out.open(job.io.files.summary, std::ios::out | std::ios::trunc);
        job.io.summaryFirstCall = false;
    } else {
        out.open(job.io.files.summary, std::ios::out | std::ios::app);
    }
    const MoleculeBasis& b = job.setup.basis;

    writeRecords(out, "(/,/,20X,' SUMMARY OF ',A7,' CALCULATION',/)", {v.method});
    writeRecords(out, "(60X,'VERSION ',F5.2)", {reportVersion});
    FormatItems formula;
    for (const std::string& entry : empiricalFormula(job)) {
        formula.emplace_back(entry.substr(0, 2));
        formula.emplace_back(entry[2]);
        formula.emplace_back(entry[3]);
    }
    writeRecords(out, "(/,/,1X,17(A2,A1,A1))", formula);
    writeRecords(out, "(55X,A24)", {v.date});
    writeRecords(out, "(A)", {withoutTrailingBlanks(job.setup.firstTitle)});
    writeRecords(out, "(A)", {withoutTrailingBlanks(job.setup.secondTitle)});
    writeRecords(out, "(/,/,4X,A58)", {terminationText(job.state.exitReason)});
    writeRecords(out, "(4X,A58)", {scfText(job.state.scfStatus)});

    writeRecords(out, "(/,/,10X,'HEAT OF FORMATION       =',F17.6,' KCAL')", {heat});
    writeRecords(out, "(10X,'ELECTRONIC ENERGY       =',F17.6,' EV')", {job.state.electronicEnergy});
    writeRecords(out, "(10X,'CORE-CORE REPULSION     =',F17.6,' EV')", {job.state.core.coreRepulsion});
    if (v.showGradient) writeRecords(out, "(10X,'GRADIENT NORM           =',F17.6)", {job.state.GNORM});
    if (v.reaction) {
        const ReactionCoordinate& rc = *v.reaction;
        if (rc.isLength) {
            writeRecords(out, "(10X,'FOR REACTION COORDINATE =',F17.4,' ANGSTROMS')", {rc.value});
        } else {
            writeRecords(out, "(10X,'FOR REACTION COORDINATE =',F17.4,' DEGREES')", {rc.value * reportDegreesPerRadian});
        }
        writeRecords(out, "(10X,'REACTION GRADIENT       =',F17.6,A14)",
                     {rc.gradient, rc.isLength ? " KCAL/ANGSTROM" : " KCAL/RADIAN  "});
    }
    writeRecords(out, "(10X,'DIPOLE                  =',F16.5,' DEBYE')", {v.dipole});
    if (v.uhf) {
        writeRecords(out, "(10X,'(SZ)                    =',F17.6)", {v.sz});
        writeRecords(out, "(10X,'(S**2)                  =',F17.6)", {v.s2});
        writeRecords(out, "(10X,'NO. OF ALPHA ELECTRONS  =',I10)", {b.alphaElectrons});
        writeRecords(out, "(10X,'NO. OF BETA  ELECTRONS  =',I10)", {b.betaElectrons});
    } else {
        writeRecords(out, "(10X,'NO. OF FILLED LEVELS    =',I10)", {b.closedLevels});
        if (b.lastOpenLevel - b.closedLevels != 0)
            writeRecords(out, "(10X,'AND NO. OF OPEN LEVELS  =',I10)", {b.lastOpenLevel - b.closedLevels});
    }
    if (v.ci) writeRecords(out, "(10X,'CONFIGURATION INTERACTION WAS USED')");
    if (v.systemCharge != 0) writeRecords(out, "(10X,'CHARGE ON SYSTEM        =',I10)", {v.systemCharge});
    writeRecords(out, "(10X,'IONIZATION POTENTIAL    =',F17.6,' EV')", {v.ionization});
    writeRecords(out, "(10X,'MOLECULAR WEIGHT        =',F14.3)", {v.molecularWeight});
    writeRecords(out, "(10X,'SCF CALCULATIONS        =',I10)", {job.state.scfCount});
    printComputationTime(out, cpuSeconds(job.io.clock) - referenceTime);

    writeRecords(out, "(/,/,10X,'FINAL GEOMETRY OBTAINED',36X,'CHARGE')");
    writeRecords(out, "(A)", {withoutTrailingBlanks(job.setup.keywords.text)});
    writeRecords(out, "(A)", {withoutTrailingBlanks(job.setup.firstTitle)});
    writeRecords(out, "(A)", {withoutTrailingBlanks(job.setup.secondTitle)});
    out << formatSummaryAtomRecords(job, v.netCharges);
    for (const SymmetryRelation& r : job.setup.symmetry.relations)
        writeRecords(out, "(3(I4,','))", {r.referenceAtom, r.functionNumber, r.dependentAtom});
    writeRecords(out, "(/,/,/)");
    out.flush();
    if (!out)
        stopWithError(job, formatRecords("(/,/,10X,'SUMMARY FILE ',A,' COULD NOT BE WRITTEN')",
                                         {job.io.files.summary.string()}));
}

}  // namespace

std::vector<double> bondingContributionValues(const Job& job, const std::vector<double>& C, const PackedMatrix& P,
                                              int n, double factor) {
    const MoleculeBasis& b = job.setup.basis;
    const auto order = static_cast<std::size_t>(b.orbitalTotal);
    std::vector<double> values(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    for (int M = 0; M < n; ++M) {
        const double* c = C.data() + static_cast<std::size_t>(M) * order;
        double sum = 0.0;
        for (int A = 0; A < b.realAtomCount; ++A)
            for (int B = 0; B < b.realAtomCount; ++B) {
                if (A == B) continue;
                for (int i = b.firstOrbital[A]; i <= b.lastOrbital[A]; ++i)
                    for (int k = b.firstOrbital[B]; k <= b.lastOrbital[B]; ++k) sum += c[i] * c[k] * P(i, k);
            }
        values[static_cast<std::size_t>(M)] = factor * sum;
    }
    return values;
}

void bondingContributions(Job& job, const std::vector<double>& C, const PackedMatrix& P, int n, double factor) {
    FormatItems items;
    appendItems(items, bondingContributionValues(job, C, P, n, factor));
    writeRecords(job.io.report(), "(10F8.4)", items);
}

double ionizationPotential(const Job& job) {
    const MoleculeBasis& b = job.setup.basis;
    const std::vector<double>& eigs = job.state.orbitals.EIGS;
    const std::vector<double>& betaEigs = job.state.orbitals.betaEigenvalues;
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
    if (b.alphaElectrons > 0) {
        top = highest(eigs, {b.alphaElectrons});
        if (const auto beta = highest(betaEigs, {b.betaElectrons}); beta && (!top || *beta > *top)) top = beta;
    } else if (b.electronCount == 1) {
        top = highest(eigs, {1});
    } else if (b.electronCount > 1) {
        top = highest(eigs, {b.closedLevels, b.lastOpenLevel});
    }
    double I = top ? -*top : 0.0;
    if (b.lastOpenLevel - b.closedLevels == 1 &&
        job.state.orbitals.C.size() >= static_cast<std::size_t>(b.closedLevels + 1) * b.orbitalTotal) {
        const double* c = job.state.orbitals.C.data() + static_cast<std::size_t>(b.closedLevels) * b.orbitalTotal;
        I += 0.5 * moTwoElectronIntegral(job, c, c, c, c);
    }
    return I;
}

void bringAnglesIntoRange(GeometryTable& geometry) {
    for (GeometryAtom& atom : geometry.atoms) {
        double& angle = atom.coordinates[1];
        double& dihedral = atom.coordinates[2];
        angle -= twoPi * std::trunc(angle / twoPi);
        if (angle < 0.0) angle += twoPi;
        if (angle > pi) {
            dihedral += pi;
            angle = twoPi - angle;
        }
        const double t = dihedral / twoPi;
        const double k = dihedral >= 0.0 ? std::trunc(t + 0.4999 - 0.0001) : std::trunc(t - 0.4999 - 0.0001);
        dihedral -= twoPi * k;
    }
}

std::vector<std::string> empiricalFormula(const Job& job) {
    std::array<int, elementSlots> counts{};
    for (int element : job.setup.basis.atomElement)
        if (element >= 1 && element < elementSlots) ++counts[static_cast<std::size_t>(element)];
    constexpr std::string_view digits = "0123456789";
    std::vector<std::string> entries;
    const auto add = [&](int element) {
        const int count = counts[static_cast<std::size_t>(element)];
        std::string entry(printingSymbol(element));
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
    if (counts[carbon] > 0) add(carbon);
    for (int element = 1; element < elementSlots; ++element)
        if (element != carbon && counts[static_cast<std::size_t>(element)] > 0) add(element);
    return entries;
}

std::string formatSummaryAtomRecords(Job& job, const std::vector<double>& netCharges) {
    GeometryTable& geometry = job.state.geometry;
    const int atoms = geometry.atomCount();
    if (atoms == 0) return formatRecords("(I3,3(F12.6,I3),I5,2I5)", {0, 0.0, 0, 0.0, 0, 0.0, 0, 0, 0, 0});
    const int firstNa = geometry.atoms[0].referenceAtoms[0];

    std::vector<std::array<double, 3>> G(static_cast<std::size_t>(atoms));
    const bool cartesian = geometry.cartesian;
    if (cartesian) {
        // Internal coordinates (radians) with generated reference atoms.
        std::vector<Cartesian> positions;
        for (const GeometryAtom& a : geometry.atoms) positions.push_back(a.coordinates);
        GeometryTable internal = geometry;
        cartesianToInternal(job, positions, internal, 1.0);
        for (int i = 0; i < atoms; ++i) {
            G[static_cast<std::size_t>(i)] = internal.atoms[static_cast<std::size_t>(i)].coordinates;
            geometry.atoms[static_cast<std::size_t>(i)].referenceAtoms =
                internal.atoms[static_cast<std::size_t>(i)].referenceAtoms;
        }
        G[0] = {0.0, 0.0, 0.0};
        if (atoms > 1) G[1][1] = G[1][2] = 0.0;
        if (atoms > 2) G[2][2] = 0.0;
    }
    geometry.atoms[0].referenceAtoms[0] = 0;

    const std::vector<OptimizationVariable>& list = job.state.variables.entries;
    const std::size_t listEnd = std::min<std::size_t>(list.size(), maxVariables);
    std::size_t k = 0;
    std::size_t real = 0;
    std::string records;
    for (int i = 1; i <= atoms; ++i) {
        const GeometryAtom& atom = geometry.atom(i);
        std::array<int, 3> flag{};
        if (!cartesian) G[static_cast<std::size_t>(i - 1)] = atom.coordinates;
        while (k < listEnd && list[k].atom == i) {
            if (list[k].slot >= 1 && list[k].slot <= 3) flag[static_cast<std::size_t>(list[k].slot - 1)] = 1;
            ++k;
        }
        if (i < 4) flag[2] = 0;
        if (i < 3) flag[1] = 0;
        if (i < 2) flag[0] = 0;
        if (i == job.setup.path.pathAtom && job.setup.path.pathSlot >= 1 && job.setup.path.pathSlot <= 3)
            flag[static_cast<std::size_t>(job.setup.path.pathSlot - 1)] = -1;
        const std::array<double, 3>& g = G[static_cast<std::size_t>(i - 1)];
        FormatItems items{printingSymbol(atom.element),
                          g[0],
                          flag[0],
                          g[1] * reportDegreesPerRadian,
                          flag[1],
                          g[2] * reportDegreesPerRadian,
                          flag[2],
                          atom.referenceAtoms[0],
                          atom.referenceAtoms[1],
                          atom.referenceAtoms[2]};
        if (isRealAtom(atom.element)) items.emplace_back(real < netCharges.size() ? netCharges[real++] : 0.0);
        records += formatRecords("(1X,A2,3(F12.6,I3),I5,2I5,F13.4)", items);
    }
    records += formatRecords("(I3,3(F12.6,I3),I5,2I5)", {0, 0.0, 0, 0.0, 0, 0.0, 0, 0, 0, 0});
    geometry.atoms[0].referenceAtoms[0] = firstNa;
    return records;
}

void writeFinalReport(Job& job, double referenceTime, double heat) {
    const JobSettings& kw = job.setup.settings;
    MoleculeBasis& b = job.setup.basis;
    MolecularOrbitals& mo = job.state.orbitals;
    const int n = b.orbitalTotal;

    ReportValues v;
    v.uhf = kw.uhf;
    v.xyz = kw.cartesian;
    v.ci = kw.configurationInteraction;
    v.method = reportMethodLabel(kw.method);
    v.date = localDateText();

    if (job.state.exitReason == 0) job.state.exitReason = 7;
    const std::size_t variableCount = std::min(job.state.variables.count, job.state.gradientVector.size());
    job.state.GNORM = job.state.variables.count > 0
                    ? std::sqrt(dotProduct(job.state.gradientVector.data(), job.state.gradientVector.data(),
                                           static_cast<int>(variableCount)))
                    : 0.0;

    writeHeader(job, v);
    if (job.state.scfStatus == 2) stopAfterScfFailure(job);

    v.showGradient = kw.printGradients || job.state.GNORM > 2.0;
    v.reaction = reactionCoordinate(job);
    v.ionization = ionizationPotential(job);
    for (int a = 0; a < b.realAtomCount && a < static_cast<int>(job.state.geometry.atomicMass.size()); ++a)
        v.molecularWeight += job.state.geometry.atomicMass[static_cast<std::size_t>(a)];
    writeEnergies(job, v, heat, referenceTime);

    if (job.setup.symmetry.count() > 0) applySymmetry(job, job.state.geometry);
    if (!job.state.geometry.cartesian) bringAnglesIntoRange(job.state.geometry);
    for (std::size_t k = 0; k < job.state.variables.count; ++k) {
        OptimizationVariable& var = job.state.variables.entries[k];
        var.value = job.state.geometry.atom(var.atom).coordinates[static_cast<std::size_t>(var.slot - 1)];
    }
    std::vector<Cartesian> reportCoordinates = buildCartesian(job, job.state.geometry);
    if (v.showGradient) writeVariableTable(job);

    double coreSum = 0.0;
    for (int element : b.atomElement) coreSum += job.setup.parameters.coreCharge[static_cast<std::size_t>(element)];
    v.systemCharge = static_cast<int>(std::trunc(0.5 + coreSum)) - b.closedLevels - b.lastOpenLevel -
                     b.alphaElectrons - b.betaElectrons;

    writeRecords(job.io.report(), "(/,/,/)");
    printGeometry(job);
    if (!kw.noInteratomicDistances) writeInteratomicDistances(job, reportCoordinates);

    for (std::vector<double>* energies : {&mo.EIGS, &mo.betaEigenvalues})
        for (double& e : *energies)
            if (e < -999.0 || e > 1000.0) e = 0.0;
    if (n > 0) writeOrbitalEnergies(job, v.uhf);

    std::ostream& out = job.io.report();
    writeRecords(out, "(/,/,13X,' NET ATOMIC CHARGES AND DIPOLE ','CONTRIBUTIONS',/)");
    writeRecords(out, "(8X,' ATOM NO.   TYPE          CHARGE        ATOM','  ELECTRON DENSITY')");
    const std::vector<double> populations = atomicPopulations(b, job.state.density.P);
    v.netCharges = netAtomicCharges(b, job.setup.parameters, populations);
    for (int a = 0; a < b.realAtomCount; ++a)
        writeRecords(out, "(I12,9X,A2,4X,F13.4,F16.4)",
                     {a + 1, printingSymbol(b.atomElement[a]), v.netCharges[static_cast<std::size_t>(a)],
                      populations[static_cast<std::size_t>(a)]});
    std::array<double, 3> dipoleVector{};
    v.dipole = dipoleMoment(job, job.state.density.P, v.netCharges, reportCoordinates, dipoleVector);

    if (!kw.noCartesianCoordinates) {
        writeRecords(out, "(/,/,10X,'CARTESIAN COORDINATES ',/)");
        writeRecords(out, "(4X,'NO.',7X,'ATOM',15X,'X',9X,'Y',9X,'Z',/)");
        for (int a = 0; a < b.realAtomCount; ++a) {
            const Cartesian& r = reportCoordinates[static_cast<std::size_t>(a)];
            writeRecords(out, "(I6,8X,A2,14X,3F10.4)", {a + 1, printingSymbol(b.atomElement[a]), r[0], r[1], r[2]});
        }
    }

    if (n > 0) writeMatricesAndAnalyses(job, v);
    if (kw.writeDensity) writeDensityFile(job);
    // "ESR"/"MECI": the configuration-interaction printout (MECI with its
    // report flag) comes here once configuration interaction exists;
    // restricted open shells and "C.I." are refused before the SCF until then.
    if (kw.writeGraphics || kw.printMulliken) {
        if (kw.printMulliken) writeRecords(out, "(/,10X,' MULLIKEN POPULATION ANALYSIS')");
        if (kw.writeGraphics) writeRecords(out, "(/,10X,' DATA FOR GRAPH WRITTEN TO DISK')");
        mullikenAnalysis(job);
    }

    writeSummary(job, v, heat, referenceTime);
    job.state.scfCount = 0;
}

}  // namespace quorb
