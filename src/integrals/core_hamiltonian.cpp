/*
 * Builds the one-electron matrix, the two-electron store and the core repulsion in one sweep over
 * atom pairs. buildCoreHamiltonian checks the cell, prepares the atoms, and sets the one-centre
 * energies and field terms of atom i; for each partner j it then checks the distance, evaluates
 * the integrals and hands the resulting terms to addOneElectronPairBlock. Integrals are stored in
 * pair order, so changing the loops changes the layout of the store. resonanceBlock gives the
 * resonance integrals of a single pair through the same pair model.
 */
#include "integrals/core_hamiltonian.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "integrals/one_electron_pair_block.h"
#include "integrals/two_electron.h"

namespace quorb {

namespace {

// At ten values to a line this caps a listing at 40 lines.
constexpr std::size_t printedIntegralLimit = 400;

struct BuildContext {
    const JobSetup& setup;
    const TranslationVectors& translations;
    IntegralMethod method;
    bool analytic = false;
};

BuildContext buildContext(const JobSetup& setup, const TranslationVectors& translations) {
    return {setup, translations, integralMethod(setup.basis.hamiltonian), setup.settings.analyticDerivatives};
}

// The pointers lead into the setup and translations behind c, not into c itself, so the model
// outlives c but not those two.
PairBlockModel pairBlockModel(const BuildContext& c) {
    return {c.method, &c.setup.parameters, &c.setup.gaussians, c.analytic, &c.translations.vectors, c.translations.count};
}

// The shortest separation of atom i at xi from atom j at xj and its images
// (polymers), leaving out an atom's own place in its own cell.
double closestSeparationAngstrom(const Cartesian& xi, const Cartesian& xj, const TranslationVectors& translations,
                                 bool selfPair) {
    // Each range is 1 for a translation in use and 0 otherwise, so the loops visit 1, 3, 9 or 27
    // cells for zero to three translations.
    const int r1 = translations.count >= 1, r2 = translations.count >= 2, r3 = translations.count >= 3;
    const auto& T = translations.vectors;
    double closest = 0.0;
    bool found = false;
    for (int c1 = -r1; c1 <= r1; ++c1)
        for (int c2 = -r2; c2 <= r2; ++c2)
            for (int c3 = -r3; c3 <= r3; ++c3) {
                if (selfPair && c1 == 0 && c2 == 0 && c3 == 0) continue;
                double R2 = 0.0;
                for (std::size_t a = 0; a < 3; ++a) {
                    const double d = xi[a] - xj[a] - (c1 * T[0][a] + c2 * T[1][a] + c3 * T[2][a]);
                    R2 += d * d;
                }
                // Squares are compared and one root is taken at the end. The flag lets the first
                // distance replace the starting 0.0, which no later distance could undercut.
                if (!found || R2 < closest) closest = R2;
                found = true;
            }
    return std::sqrt(closest);
}

// Two atoms (or an atom and its image) closer than the pair formulas allow
// stop the job, in an optimisation as in a single point.
void stopOnCoincidentPair(JobIo& io, int first, int second, double separationAngstrom) {
    if (separationAngstrom >= minimumPairSeparationAngstrom) return;
    // Atom indices count from 0 in the code and from 1 in the report.
    stopWithError(io, formatRecords("(/,/,'   ATOMS',I4,' AND',I4,' ARE ONLY',F9.5,' ANGSTROMS APART.',/,"
                                    "'   BELOW',F6.3,' ANGSTROMS NO TWO-CENTRE INTEGRALS CAN BE EVALUATED')",
                                    {first + 1, second + 1, separationAngstrom, minimumPairSeparationAngstrom}));
}

// A cell too short for the periodic model stops the job, in an optimisation
// as in a single point, unless "GEO-OK" asks for the model as it stands.
void stopOnShortCell(JobIo& io, const TranslationVectors& translations, bool geometryOk) {
    if (geometryOk) return;
    for (int k = 0; k < translations.count; ++k) {
        const auto& v = translations.vectors[static_cast<std::size_t>(k)];
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length >= minimumCellLengthAngstrom) continue;
        stopWithError(io, formatRecords("(/,/,'   TRANSLATION VECTOR',I2,' IS ONLY',F9.5,' ANGSTROMS LONG.',/,"
                                        "'   THE UNIT CELL MUST BE AT LEAST',F5.1,' ANGSTROMS LONG:',"
                                        "' REPEAT THE MONOMER IN THE CELL')",
                                        {k + 1, length, minimumCellLengthAngstrom}));
    }
}

void printCoreHamiltonian(const JobSetup& setup, const CalculationState& state, JobIo& io) {
    std::ostream& out = io.report();
    writeRecords(out, "(/,/,10X,'ONE-ELECTRON MATRIX FROM HCORE')");
    if (io.trace) io.trace->packedMatrix(state.core.H, setup.basis.orbitalTotal);
    // Generic so that one lambda serves the store's arrays whatever their element type.
    const auto printValues = [&](const auto& values) {
        FormatItems items;
        const std::size_t n = std::min(values.size(), printedIntegralLimit);
        for (std::size_t k = 0; k < n; ++k) items.emplace_back(static_cast<double>(values[k]));
        writeRecords(out, "(10F8.4)", items);
    };
    if (state.translations.count == 0) {
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON MATRIX IN HCORE',/)");
        printValues(state.twoElectron.values);
    } else {
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON J MATRIX IN HCORE',/)");
        printValues(state.twoElectron.coulombValues);
        writeRecords(out, "(/,/,10X,'TWO-ELECTRON K MATRIX IN HCORE',/)");
        printValues(state.twoElectron.exchangeValues);
    }
}

}  // namespace

PairOverlapBlock resonanceBlock(const JobSetup& setup, const TranslationVectors& translations, int ni, int nj,
                                const Cartesian& xi, const Cartesian& xj) {
    const BuildContext c = buildContext(setup, translations);
    const auto prepared = [&](int element) {
        // The orbital count comes from the parameter tables by element, as there is no atom index
        // to look up in the basis.
        return pairAtom(setup.parameters, c.method, element, setup.parameters.orbitalCount[static_cast<std::size_t>(element)]);
    };
    PairOverlapBlock block;
    pairResonance(pairBlockModel(c), prepared(ni), prepared(nj), xi, xj, block);
    return block;
}

void buildCoreHamiltonian(const JobSetup& setup, CalculationState& state, JobIo& io) {
    const MoleculeBasis& basis = setup.basis;
    const int atoms = basis.realAtomCount;
    const TranslationVectors& translations = state.translations;
    const BuildContext c = buildContext(setup, translations);
    const bool polymer = translations.count > 0;
    const double cutoff = polymer ? polymerCutoffAngstrom : moleculeCutoffAngstrom;
    // Runs before H and the store are touched, so a stop here leaves both as they were.
    stopOnShortCell(io, translations, setup.settings.geometryOk);

    const PairBlockModel model = pairBlockModel(c);
    std::vector<PairAtom> prepared;
    prepared.reserve(static_cast<std::size_t>(atoms));
    for (int i = 0; i < atoms; ++i)
        prepared.push_back(pairAtom(setup.parameters, c.method, basis.atomElement[i], basis.orbitalCountOf(i)));

    PackedMatrix& H = state.core.H;
    // The pair blocks are added to H, so values left from the previous geometry have to be
    // cleared. The storage is reused while the order stays the same.
    if (H.order != static_cast<std::size_t>(basis.orbitalTotal)) H.resize(static_cast<std::size_t>(basis.orbitalTotal));
    else std::fill(H.values.begin(), H.values.end(), 0.0);
    double coreRepulsion = 0.0;

    TwoElectronStore& store = state.twoElectron;
    const std::size_t count = twoElectronIntegralCount(basis, polymer);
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
    // Room for one record per pair of different atoms: 5 atoms give 10. Records are added in loop
    // order, so pair (i, j) with j < i is at i(i-1)/2 + j, for example 4 for (3, 1). The periodic
    // branch adds none.
    if (keepLocal) store.localIntegralRecords.reserve(static_cast<std::size_t>(atoms * (atoms - 1) / 2));

    const auto& field = state.core.externalField;
    const bool withField = field[0] != 0.0 || field[1] != 0.0 || field[2] != 0.0;

    std::size_t nextIndex = 0;
    std::array<double, 100> coulomb{}, exchange{};
    LocalIntegralSet local;
    for (int i = 0; i < atoms; ++i) {
        const PairAtom& A = prepared[static_cast<std::size_t>(i)];
        const int first = basis.firstOrbital[i], last = basis.lastOrbital[i];
        const Cartesian& xi = state.coordinates[static_cast<std::size_t>(i)];
        // Plain assignment works only at this point: the pairs handled so far involve atoms before
        // i, so nothing has been added to this diagonal yet. After the partner loop it would wipe
        // out the electron-core terms.
        for (int mu = first; mu <= last; ++mu) H(mu, mu) = basis.orbitalEnergies[static_cast<std::size_t>(mu)];
        if (withField) {
            // A field of 0.01 along z and an atom at z = 1 A give 0.514257 eV, taken off the
            // diagonal for each orbital of the atom. The value depends on where the coordinates
            // have their origin.
            const double potential = fieldFactor * (field[0] * xi[0] + field[1] * xi[1] + field[2] * xi[2]);
            for (int mu = first; mu <= last; ++mu) H(mu, mu) -= potential;
            // The field also couples s with p on one atom. The rows first+1 to first+3 lie below
            // the s column, within the stored triangle.
            if (A.orbitals >= 4)
                for (int k = 0; k < 3; ++k)
                    H(first + 1 + k, first) =
                        -setup.parameters.DD[static_cast<std::size_t>(A.element)] * fieldBohrAngstrom * field[k] * fieldFactor;
        }
        // In a periodic system an atom also interacts with its own images, so the pair (i, i) is
        // included.
        const int lastPartner = polymer ? i : i - 1;
        for (int j = 0; j <= lastPartner; ++j) {
            const PairAtom& Bj = prepared[static_cast<std::size_t>(j)];
            const Cartesian& xj = state.coordinates[static_cast<std::size_t>(j)];
            // For the pair (i, i) both electron-core blocks go to the same one-centre block, so
            // each enters with half weight. The weight is not applied to the resonance integrals
            // or to the core repulsion summed below.
            const double w = j == i ? 0.5 : 1.0;
            stopOnCoincidentPair(io, j, i, closestSeparationAngstrom(xi, xj, translations, j == i));

            PairIntegralTerms terms;
            if (polymer) {
                const int length = periodicPairIntegrals(c.method, setup.parameters, A.integrals, Bj.integrals, xi, xj,
                                                         translations.vectors, translations.count, coulomb, exchange,
                                                         terms, cutoff);
                // The Coulomb integrals are kept twice, as doubles in values and converted to
                // float beside the exchange integrals.
                for (int k = 0; k < length; ++k) {
                    store.values[nextIndex + static_cast<std::size_t>(k)] = coulomb[k];
                    store.coulombValues[nextIndex + static_cast<std::size_t>(k)] = static_cast<float>(coulomb[k]);
                    store.exchangeValues[nextIndex + static_cast<std::size_t>(k)] = static_cast<float>(exchange[k]);
                }
                nextIndex += static_cast<std::size_t>(length);
            } else {
                // The local set is asked for only when it is to be recorded; otherwise a null
                // pointer is passed.
                terms = pairIntegrals(c.method, setup.parameters, A.integrals, Bj.integrals, xi, xj, store.values.data(),
                                      nextIndex, cutoff, keepLocal ? &local : nullptr);
                if (keepLocal) store.localIntegralRecords.push_back(local.LI);
            }
            coreRepulsion += terms.coreRepulsion;
            addOneElectronPairBlock(model, A, Bj, xi, xj, terms, w, first, basis.firstOrbital[j], H.values.data());
        }
    }
    state.core.coreRepulsion = coreRepulsion;
    if (setup.settings.printCoreHamiltonian) printCoreHamiltonian(setup, state, io);
}

}  // namespace quorb
