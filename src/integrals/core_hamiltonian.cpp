#include "integrals/core_hamiltonian.h"

#include <algorithm>
#include <vector>

#include "common/job.h"
#include "common/output_layout.h"
#include "integrals/one_electron_pair_block.h"
#include "integrals/two_electron.h"

namespace quorb {

namespace {

constexpr std::size_t printedIntegralLimit = 400;

struct BuildContext {
    const Job& job;
    IntegralMethod method;
    bool analytic = false;
    int translationCount = 0;
};

PairBlockModel pairBlockModel(const BuildContext& c) {
    return {c.method, &c.job.setup.parameters, &c.job.setup.gaussians, c.analytic, &c.job.state.translations.vectors, c.translationCount};
}

void printCoreHamiltonian(Job& job) {
    std::ostream& out = job.io.report();
    writeRecords(out, "(/,/,10X,'ONE-ELECTRON MATRIX FROM HCORE')");
    if (job.io.trace) job.io.trace->packedMatrix(job.state.core.H, job.setup.basis.orbitalTotal);
    const auto printValues = [&](const auto& values) {
        FormatItems items;
        const std::size_t n = std::min(values.size(), printedIntegralLimit);
        for (std::size_t k = 0; k < n; ++k) items.emplace_back(static_cast<double>(values[k]));
        writeRecords(out, "(10F8.4)", items);
    };
    if (job.state.translations.count == 0) {
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON MATRIX IN HCORE',/)");
        printValues(job.state.twoElectron.values);
    } else {
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON J MATRIX IN HCORE',/)");
        printValues(job.state.twoElectron.coulombValues);
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON K MATRIX IN HCORE',/)");
        printValues(job.state.twoElectron.exchangeValues);
    }
}

}  // namespace

PairOverlapBlock resonanceBlock(const Job& job, int ni, int nj, const Cartesian& xi, const Cartesian& xj) {
    const BuildContext c{job, integralMethod(job), job.setup.settings.analyticDerivatives, job.state.translations.count};
    const auto prepared = [&](int element) {
        return pairAtom(job.setup.parameters, c.method, element,
                        job.setup.parameters.orbitalCount[static_cast<std::size_t>(element)]);
    };
    PairOverlapBlock block;
    pairResonance(pairBlockModel(c), prepared(ni), prepared(nj), xi, xj, block);
    return block;
}

void buildCoreHamiltonian(Job& job) {
    const MoleculeBasis& basis = job.setup.basis;
    const int atoms = basis.realAtomCount;
    const BuildContext c{job, integralMethod(job), job.setup.settings.analyticDerivatives, job.state.translations.count};
    const bool polymer = c.translationCount > 0;
    const double cutoff = polymer ? polymerCutoffAngstrom : moleculeCutoffAngstrom;

    const PairBlockModel model = pairBlockModel(c);
    std::vector<PairAtom> setup;
    setup.reserve(static_cast<std::size_t>(atoms));
    for (int i = 0; i < atoms; ++i)
        setup.push_back(pairAtom(job.setup.parameters, c.method, basis.atomElement[i], basis.orbitalCountOf(i)));

    PackedMatrix& H = job.state.core.H;
    if (H.order != static_cast<std::size_t>(basis.orbitalTotal)) H.resize(static_cast<std::size_t>(basis.orbitalTotal));
    else std::fill(H.values.begin(), H.values.end(), 0.0);
    double coreRepulsion = 0.0;

    TwoElectronStore& store = job.state.twoElectron;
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

    const auto& field = job.state.core.externalField;
    const bool withField = field[0] != 0.0 || field[1] != 0.0 || field[2] != 0.0;

    std::size_t nextIndex = 0;
    std::array<double, 100> coulomb{}, exchange{};
    LocalIntegralSet local;
    for (int i = 0; i < atoms; ++i) {
        const PairAtom& A = setup[static_cast<std::size_t>(i)];
        const int first = basis.firstOrbital[i], last = basis.lastOrbital[i];
        const Cartesian& xi = job.state.coordinates[static_cast<std::size_t>(i)];
        for (int mu = first; mu <= last; ++mu) H(mu, mu) = basis.orbitalEnergies[static_cast<std::size_t>(mu)];
        if (withField) {
            const double potential = fieldFactor * (field[0] * xi[0] + field[1] * xi[1] + field[2] * xi[2]);
            for (int mu = first; mu <= last; ++mu) H(mu, mu) -= potential;
            if (A.orbitals >= 4)
                for (int k = 0; k < 3; ++k)
                    H(first + 1 + k, first) =
                        -job.setup.parameters.DD[static_cast<std::size_t>(A.element)] * fieldBohrAngstrom * field[k] * fieldFactor;
        }
        const int lastPartner = polymer ? i : i - 1;
        for (int j = 0; j <= lastPartner; ++j) {
            const PairAtom& Bj = setup[static_cast<std::size_t>(j)];
            const Cartesian& xj = job.state.coordinates[static_cast<std::size_t>(j)];
            const double w = j == i ? 0.5 : 1.0;

            PairIntegralTerms terms;
            if (polymer) {
                const int length = periodicPairIntegrals(c.method, job.setup.parameters, A.integrals, Bj.integrals, xi, xj,
                                                         job.state.translations.vectors, c.translationCount, coulomb,
                                                         exchange, terms, cutoff);
                for (int k = 0; k < length; ++k) {
                    store.values[nextIndex + static_cast<std::size_t>(k)] = coulomb[k];
                    store.coulombValues[nextIndex + static_cast<std::size_t>(k)] = static_cast<float>(coulomb[k]);
                    store.exchangeValues[nextIndex + static_cast<std::size_t>(k)] = static_cast<float>(exchange[k]);
                }
                nextIndex += static_cast<std::size_t>(length);
            } else {
                terms = pairIntegrals(c.method, job.setup.parameters, A.integrals, Bj.integrals, xi, xj, store.values.data(),
                                      nextIndex, cutoff, keepLocal ? &local : nullptr);
                if (keepLocal) store.localIntegralRecords.push_back(local.LI);
            }
            coreRepulsion += terms.coreRepulsion;
            addOneElectronPairBlock(model, A, Bj, xi, xj, terms, w, first, basis.firstOrbital[j], H.values.data());
        }
    }
    job.state.core.coreRepulsion = coreRepulsion;
    if (job.setup.settings.printCoreHamiltonian) printCoreHamiltonian(job);
}

}  // namespace quorb
