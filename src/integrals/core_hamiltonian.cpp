#include "integrals/core_hamiltonian.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/job.h"
#include "common/output_layout.h"
#include "integrals/two_electron.h"

namespace quorb {

namespace {

constexpr double cappedBondReachAngstrom = static_cast<double>(1.8f);
constexpr double moleculeCutoffAngstrom = 1.0e10;
constexpr double polymerCutoffAngstrom = 60.0;
constexpr std::size_t printedIntegralLimit = 400;

int shellsOfOrbitals(int orbitals) { return orbitals <= 0 ? 0 : orbitals == 1 ? 1 : orbitals <= 4 ? 2 : 3; }

// Everything about one atom that the pair loop needs, prepared once.
struct AtomSetup {
    int element = 0;
    int first = 0, lastSp = 0, last = 0;  // orbital range, 0-based inclusive
    int orbitals = 0;
    OverlapAtom overlap;
    IntegralAtom integrals;
    std::array<double, 9> beta{};  // resonance factor per orbital (MINDO/3: ionisation energy)
};

struct BuildContext {
    const Job& job;
    IntegralMethod method;
    bool analytic = false;
    int translationCount = 0;
};

AtomSetup atomSetup(const Job& job, int atom, bool mindo) {
    const ParameterSet& p = job.parameters;
    const MoleculeBasis& basis = job.basis;
    AtomSetup s;
    s.element = basis.atomElement[atom];
    s.first = basis.firstOrbital[atom];
    s.lastSp = basis.lastSpOrbital[atom];
    s.last = basis.lastOrbital[atom];
    s.orbitals = s.last - s.first + 1;
    s.overlap = overlapAtom(p, s.element, true);
    s.overlap.shells = std::min(s.overlap.shells, shellsOfOrbitals(s.orbitals));
    s.integrals = integralAtom(p, s.element);
    const auto z = static_cast<std::size_t>(s.element);
    for (int mu = 0; mu < 9; ++mu) {
        if (mindo) s.beta[mu] = mu == 0 ? p.valenceIonisationS[z] : p.valenceIonisationP[z];
        else s.beta[mu] = 0.5 * (mu == 0 ? p.BETAS[z] : mu < 4 ? p.BETAP[z] : p.BETAD[z]);
    }
    return s;
}

double distanceBetween(const Cartesian& a, const Cartesian& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Overlaps of A at xi with B at xj, summed over B's periodic images.
void imageOverlaps(const BuildContext& c, const AtomSetup& A, const AtomSetup& B, const Cartesian& xi,
                   const Cartesian& xj, PairOverlapBlock& S) {
    const Job& job = c.job;
    if (c.translationCount == 0) {
        pairOverlaps(c.analytic, job.gaussians, A.element, B.element, A.overlap, B.overlap, xi, xj, S);
        return;
    }
    S.values.fill(0.0);
    const auto& T = job.translations.vectors;
    const int r1 = c.translationCount >= 1, r2 = c.translationCount >= 2, r3 = c.translationCount >= 3;
    PairOverlapBlock image;
    for (int c1 = -r1; c1 <= r1; ++c1)
        for (int c2 = -r2; c2 <= r2; ++c2)
            for (int c3 = -r3; c3 <= r3; ++c3) {
                Cartesian moved = xj;
                for (int a = 0; a < 3; ++a) moved[a] += c1 * T[0][a] + c2 * T[1][a] + c3 * T[2][a];
                pairOverlaps(c.analytic, job.gaussians, A.element, B.element, A.overlap, B.overlap, xi, moved, image);
                for (std::size_t k = 0; k < S.values.size(); ++k) S.values[k] += image.values[k];
            }
}

// Resonance integrals of the pair into `out` (orbital counts of A and B).
void resonance(const BuildContext& c, const AtomSetup& A, const AtomSetup& B, const Cartesian& xi,
               const Cartesian& xj, PairOverlapBlock& out) {
    if ((A.element == cappedBondElement || B.element == cappedBondElement) &&
        distanceBetween(xi, xj) > cappedBondReachAngstrom) {
        out.values.fill(0.0);
        return;
    }
    PairOverlapBlock S;
    imageOverlaps(c, A, B, xi, xj, S);
    std::array<double, 9> bA = A.beta, bB = B.beta;
    if (c.method.mindo) {
        const bool pairParameters = A.element <= 17 && B.element <= 17;
        const double beta3 =
            pairParameters
                ? c.job.parameters.mindoPairResonance[static_cast<std::size_t>(mindoPairIndex(A.element, B.element))]
                : 0.0;
        for (double& b : bA) b *= beta3;
        for (double& b : bB) b *= beta3;
    }
    const bool geometricMean = A.orbitals == 9 || B.orbitals == 9;
    for (int nu = 0; nu < 9; ++nu)
        for (int mu = 0; mu < 9; ++mu)
            out(mu, nu) = geometricMean ? -2.0 * S(mu, nu) * std::sqrt(std::max(0.0, bA[mu] * bB[nu]))
                                        : S(mu, nu) * (bA[mu] + bB[nu]);
}

// Adds w times an electron-core block to the one-centre block of an atom.
void addElectronCore(PackedMatrix& H, const AtomSetup& A, const ElectronCoreBlock& core, double w) {
    if (A.orbitals <= 0) return;
    if (A.orbitals == 1) {
        H(A.first, A.first) += w * core[0];
        return;
    }
    for (int i = A.first, k = 0; i <= A.lastSp; ++i)
        for (int j = A.first; j <= i; ++j, ++k) H(i, j) += w * core[k];
    for (int d = A.lastSp + 1; d <= A.last; ++d) H(d, d) += w * core[0];
}

void printCoreHamiltonian(Job& job) {
    std::ostream& out = job.report();
    writeRecords(out, "(/,/,10X,'ONE-ELECTRON MATRIX FROM HCORE')");
    if (job.trace) job.trace->packedMatrix(job.core.H, job.basis.orbitalTotal);
    const auto printValues = [&](const auto& values) {
        FormatItems items;
        const std::size_t n = std::min(values.size(), printedIntegralLimit);
        for (std::size_t k = 0; k < n; ++k) items.emplace_back(static_cast<double>(values[k]));
        writeRecords(out, "(10F8.4)", items);
    };
    if (job.translations.count == 0) {
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON MATRIX IN HCORE',/)");
        printValues(job.twoElectron.values);
    } else {
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON J MATRIX IN HCORE',/)");
        printValues(job.twoElectron.coulombValues);
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON K MATRIX IN HCORE',/)");
        printValues(job.twoElectron.exchangeValues);
    }
}

}  // namespace

PairOverlapBlock resonanceBlock(const Job& job, int ni, int nj, const Cartesian& xi, const Cartesian& xj) {
    const BuildContext c{job, integralMethod(job), job.settings.analyticDerivatives, job.translations.count};
    const auto prepared = [&](int element) {
        AtomSetup s;
        s.element = element;
        s.orbitals = job.parameters.orbitalCount[static_cast<std::size_t>(element)];
        s.overlap = overlapAtom(job.parameters, element, true);
        const ParameterSet& p = job.parameters;
        const auto z = static_cast<std::size_t>(element);
        for (int mu = 0; mu < 9; ++mu) {
            if (c.method.mindo) s.beta[mu] = mu == 0 ? p.valenceIonisationS[z] : p.valenceIonisationP[z];
            else s.beta[mu] = 0.5 * (mu == 0 ? p.BETAS[z] : mu < 4 ? p.BETAP[z] : p.BETAD[z]);
        }
        return s;
    };
    PairOverlapBlock block;
    resonance(c, prepared(ni), prepared(nj), xi, xj, block);
    return block;
}

void buildCoreHamiltonian(Job& job) {
    const MoleculeBasis& basis = job.basis;
    const int atoms = basis.realAtomCount;
    const BuildContext c{job, integralMethod(job), job.settings.analyticDerivatives, job.translations.count};
    const bool polymer = c.translationCount > 0;
    const double cutoff = polymer ? polymerCutoffAngstrom : moleculeCutoffAngstrom;

    std::vector<AtomSetup> setup;
    setup.reserve(static_cast<std::size_t>(atoms));
    for (int i = 0; i < atoms; ++i) setup.push_back(atomSetup(job, i, c.method.mindo));

    PackedMatrix& H = job.core.H;
    if (H.order != static_cast<std::size_t>(basis.orbitalTotal)) H.resize(static_cast<std::size_t>(basis.orbitalTotal));
    else std::fill(H.values.begin(), H.values.end(), 0.0);
    double coreRepulsion = 0.0;

    TwoElectronStore& store = job.twoElectron;
    const std::size_t count = twoElectronIntegralCount(job);
    store.values.resize(count);
    if (polymer) {
        store.coulombValues.resize(count);
        store.exchangeValues.resize(count);
    } else {
        store.coulombValues.clear();
        store.exchangeValues.clear();
    }
    store.localIntegralRecords.clear();
    const bool keepLocal = c.analytic && !c.method.mindo;
    if (keepLocal) store.localIntegralRecords.reserve(static_cast<std::size_t>(atoms * (atoms - 1) / 2));

    const auto& field = job.core.externalField;
    const bool withField = field[0] != 0.0 || field[1] != 0.0 || field[2] != 0.0;

    std::size_t nextIndex = 0;
    PairOverlapBlock B;
    std::array<double, 100> coulomb{}, exchange{};
    LocalIntegralSet local;
    for (int i = 0; i < atoms; ++i) {
        const AtomSetup& A = setup[static_cast<std::size_t>(i)];
        const Cartesian& xi = job.coordinates[static_cast<std::size_t>(i)];
        for (int mu = A.first; mu <= A.last; ++mu) H(mu, mu) = basis.orbitalEnergies[static_cast<std::size_t>(mu)];
        if (withField) {
            const double potential = fieldFactor * (field[0] * xi[0] + field[1] * xi[1] + field[2] * xi[2]);
            for (int mu = A.first; mu <= A.last; ++mu) H(mu, mu) -= potential;
            if (A.orbitals >= 4)
                for (int k = 0; k < 3; ++k)
                    H(A.first + 1 + k, A.first) =
                        -job.parameters.DD[static_cast<std::size_t>(A.element)] * fieldBohrAngstrom * field[k] * fieldFactor;
        }
        const int lastPartner = polymer ? i : i - 1;
        for (int j = 0; j <= lastPartner; ++j) {
            const AtomSetup& Bj = setup[static_cast<std::size_t>(j)];
            const Cartesian& xj = job.coordinates[static_cast<std::size_t>(j)];
            const double w = j == i ? 0.5 : 1.0;

            if (A.orbitals > 0 && Bj.orbitals > 0) {
                resonance(c, A, Bj, xi, xj, B);
                for (int mu = 0; mu < A.orbitals; ++mu)
                    for (int nu = 0; nu < Bj.orbitals; ++nu) {
                        const int row = A.first + mu, column = Bj.first + nu;
                        if (row >= column) H(row, column) += B(mu, nu);
                    }
            }

            PairIntegralTerms terms;
            if (polymer) {
                const int length = periodicPairIntegrals(c.method, job.parameters, A.integrals, Bj.integrals, xi, xj,
                                                         job.translations.vectors, c.translationCount, coulomb,
                                                         exchange, terms, cutoff);
                for (int k = 0; k < length; ++k) {
                    store.values[nextIndex + static_cast<std::size_t>(k)] = coulomb[k];
                    store.coulombValues[nextIndex + static_cast<std::size_t>(k)] = static_cast<float>(coulomb[k]);
                    store.exchangeValues[nextIndex + static_cast<std::size_t>(k)] = static_cast<float>(exchange[k]);
                }
                nextIndex += static_cast<std::size_t>(length);
            } else {
                terms = pairIntegrals(c.method, job.parameters, A.integrals, Bj.integrals, xi, xj, store.values.data(),
                                      nextIndex, cutoff, keepLocal ? &local : nullptr);
                if (keepLocal) store.localIntegralRecords.push_back(local.LI);
            }
            coreRepulsion += terms.coreRepulsion;
            addElectronCore(H, A, terms.coreA, w);
            addElectronCore(H, Bj, terms.coreB, w);
        }
    }
    job.core.coreRepulsion = coreRepulsion;
    if (job.settings.printCoreHamiltonian) printCoreHamiltonian(job);
}

}  // namespace quorb
