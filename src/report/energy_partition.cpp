/*
 * Splits the SCF energy into contributions of single atoms and of atom pairs, and prints them. The
 * partition reads the densities and the one-electron matrix from the state and obtains the
 * two-electron integrals anew: one-centre ones from the parameter tables, two-centre ones pair by
 * pair from the coordinates. A pair fills one element in the lower triangle of each matrix and
 * adds to a running sum, so that the grand total is the one-centre sum plus the two-centre sum.
 * The printing routine turns away systems with translation vectors before it asks for the
 * partition, then adds up the lower triangles for its summary.
 */
#include "report/energy_partition.h"

#include <array>
#include <cstddef>

#include "common/calculation_state.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "integrals/one_electron_pair_block.h"
#include "integrals/two_electron.h"
#include "report/matrix_printing.h"

namespace quorb {

namespace {

// Packed position of a charge distribution (i, j) of an atom's s and p
// orbitals, 0-based local orbital numbers: ss, pxs, pxpx, pys, ...
std::size_t distribution(int i, int j) {
    // Ordering the two numbers first gives (i, j) and (j, i) the same position. For i = 1 and j =
    // 2, hi = 2 and lo = 1 lead to 2 * 3 / 2 + 1 = 4, the place of pypx after pys at 3.
    const int hi = i > j ? i : j;
    const int lo = i > j ? j : i;
    return static_cast<std::size_t>(hi * (hi + 1) / 2 + lo);
}

// One-centre integral (mu nu|lambda sigma) of an atom of s and p orbitals
// (local numbers 0 = s, 1-3 = p).
double oneCentreIntegral(const ParameterSet& p, int element, int mu, int nu, int lambda, int sigma) {
    const auto e = static_cast<std::size_t>(element);
    // The exchange integral between two different p orbitals has no table of its own: rotational
    // invariance fixes it as half the difference of GPP and GP2.
    const double hpp = 0.5 * (p.GPP[e] - p.GP2[e]);
    // With both pairs in ascending order, (mu nu) and (nu mu) compare equal in the tests below.
    const auto sorted = [](int a, int b) { return std::array<int, 2>{a < b ? a : b, a < b ? b : a}; };
    const std::array<int, 2> first = sorted(mu, nu), second = sorted(lambda, sigma);
    const bool firstDiagonal = first[0] == first[1], secondDiagonal = second[0] == second[1];
    // Both pairs are orbital densities here, so this is a Coulomb integral, chosen by how many of
    // the two orbitals are s.
    if (firstDiagonal && secondDiagonal) {
        const int a = first[0], b = second[0];
        if (a == 0 && b == 0) return p.GSS[e];
        if (a == 0 || b == 0) return p.GSP[e];
        return a == b ? p.GPP[e] : p.GP2[e];
    }
    // Exchange-type integrals (mu nu|mu nu) with mu != nu.
    if (first == second) return first[0] == 0 ? p.HSP[e] : hpp;
    // The remaining combinations vanish by symmetry in an s and p basis. The caller tests for
    // exactly this zero to skip the density products.
    return 0.0;
}

}  // namespace

EnergyPartition partitionEnergy(const JobSetup& setup, const CalculationState& state) {
    const MoleculeBasis& b = setup.basis;
    const ParameterSet& par = setup.parameters;
    const int atoms = b.realAtomCount;
    const bool uhf = b.uhf;
    const PackedMatrix& P = state.density.P;
    const PackedMatrix& H = state.core.H;
    const PackedMatrix& Pa = state.density.PA;
    // The restricted case has one total density, so each spin gets half of it. PA and PB below are
    // references, and halfP must therefore live as long as they are used.
    PackedMatrix halfP = P;
    if (!uhf)
        for (double& v : halfP.values) v *= 0.5;
    const PackedMatrix& PA = uhf ? Pa : halfP;
    const PackedMatrix& PB = uhf ? state.density.PB : halfP;

    EnergyPartition e;
    // All matrices need their packed size before the loops index them. Apart from total, they are
    // assigned only for A > B.
    for (PackedMatrix* m : {&e.resonance, &e.exchange, &e.resonancePlusExchange, &e.electronRepulsion,
                            &e.nuclearAttraction, &e.nuclearRepulsion, &e.coulomb, &e.total})
        m->resize(static_cast<std::size_t>(atoms));
    e.oneElectron.assign(static_cast<std::size_t>(atoms), 0.0);
    e.twoElectron.assign(static_cast<std::size_t>(atoms), 0.0);

    // Counts an atom's orbitals up to its last s or p orbital; orbitals beyond that take no part
    // in the integrals that use this count.
    const auto spOrbitals = [&](int atom) { return b.lastSpOrbital[atom] - b.firstOrbital[atom] + 1; };

    // One-centre terms.
    for (int A = 0; A < atoms; ++A) {
        const int element = b.atomElement[A];
        const int f = b.firstOrbital[A];
        double e1 = 0.0;
        // This holds the electrons' energy in the field of their own core. Their attraction to
        // other cores is counted in the pair loop.
        for (int mu = f; mu <= b.lastOrbital[A]; ++mu) e1 += b.orbitalEnergies[static_cast<std::size_t>(mu)] * P(mu, mu);
        double e2 = 0.0;
        // Elements 1 and 2 enter with one s orbital, or with none if they carry no orbitals.
        const int n = element <= 2 ? (b.orbitalCountOf(A) > 0 ? 1 : 0) : spOrbitals(A);
        for (int mu = 0; mu < n; ++mu)
            for (int nu = 0; nu < n; ++nu)
                for (int la = 0; la < n; ++la)
                    for (int si = 0; si < n; ++si) {
                        const double g = oneCentreIntegral(par, element, mu, nu, la, si);
                        if (g == 0.0) continue;
                        // Coulomb minus same-spin exchange. For a doubly occupied s orbital, P = 2
                        // and PA = PB = 1 give (4 - 1 - 1) * GSS = 2 GSS; the factor 0.5 applied
                        // after the loop leaves GSS, the repulsion of one electron pair.
                        e2 += (P(f + mu, f + nu) * P(f + la, f + si) - PA(f + mu, f + la) * PA(f + nu, f + si) -
                               PB(f + mu, f + la) * PB(f + nu, f + si)) * g;
                    }
        e.oneElectron[static_cast<std::size_t>(A)] = e1;
        e.twoElectron[static_cast<std::size_t>(A)] = 0.5 * e2;
        e.total(A, A) = e1 + 0.5 * e2;
        e.oneCentreSum += e1 + 0.5 * e2;
    }

    // Two-centre terms, from the pair integrals of the same geometry.
    const IntegralMethod method = integralMethod(b.hamiltonian);
    // Four s and p orbitals make 4 * 5 / 2 = 10 charge distributions, so a pair of such atoms
    // needs 10 * 10 = 100 integrals.
    std::array<double, 100> block{};
    for (int A = 0; A < atoms; ++A) {
        const IntegralAtom atomA = integralAtom(par, b.atomElement[A]);
        for (int B = 0; B < A; ++B) {
            const IntegralAtom atomB = integralAtom(par, b.atomElement[B]);
            // Each pair starts again at the front of block, where the lookup below expects it.
            // Clearing the block keeps values of the previous pair from being read where this one
            // stores nothing.
            std::size_t next = 0;
            block.fill(0.0);
            const PairIntegralTerms terms = pairIntegrals(method, par, atomA, atomB, state.coordinates[A],
                                                          state.coordinates[B], block.data(), next,
                                                          moleculeCutoffAngstrom);
            const int fa = b.firstOrbital[A], fb = b.firstOrbital[B];
            const int na = method.mindo ? b.orbitalCountOf(A) : spOrbitals(A);
            const int nb = method.mindo ? b.orbitalCountOf(B) : spOrbitals(B);
            // The distributions on B run fastest. With four orbitals on B the row length is 10,
            // and (px px|s s) lies at 2 * 10 + 0 = 20.
            const std::size_t distributionsB = static_cast<std::size_t>(nb * (nb + 1) / 2);
            // (mu nu|lambda sigma) with mu, nu on A and lambda, sigma on B;
            // MINDO/3 has the one Coulomb integral between orbital densities.
            const auto integral = [&](int mu, int nu, int la, int si) {
                if (method.mindo) return mu == nu && la == si ? block[0] : 0.0;
                return block[distribution(mu, nu) * distributionsB + distribution(la, si)];
            };
            const double ZA = par.coreCharge[static_cast<std::size_t>(b.atomElement[A])];
            const double ZB = par.coreCharge[static_cast<std::size_t>(b.atomElement[B])];

            // The factor 2 stands for the mirrored element (la, mu), which the loops do not visit.
            // A pair with a capped bond keeps a resonance of zero, while its other terms are still
            // summed.
            double resonance = 0.0;
            if (b.atomElement[A] != cappedBondElement && b.atomElement[B] != cappedBondElement)
                for (int mu = fa; mu <= b.lastOrbital[A]; ++mu)
                    for (int la = fb; la <= b.lastOrbital[B]; ++la) resonance += 2.0 * P(mu, la) * H(mu, la);

            double exchange = 0.0, repulsion = 0.0, attraction = 0.0;
            for (int mu = 0; mu < na; ++mu)
                for (int nu = 0; nu < na; ++nu)
                    for (int la = 0; la < nb; ++la)
                        for (int si = 0; si < nb; ++si) {
                            const double g = integral(mu, nu, la, si);
                            if (g == 0.0) continue;
                            // No factor 0.5 appears here, unlike in the one-centre part: the pair
                            // is visited once as (A, B), and the equal contribution of (B, A)
                            // cancels the half.
                            exchange -= (PA(fa + mu, fb + la) * PA(fa + nu, fb + si) +
                                         PB(fa + mu, fb + la) * PB(fa + nu, fb + si)) * g;
                            repulsion += P(fa + mu, fa + nu) * P(fb + la, fb + si) * g;
                        }
            // The core of one atom attracts the electrons of the other as if its charge were
            // spread like its s orbital, hence the fixed local indices 0, 0. The next loop does
            // the same with the atoms exchanged.
            for (int mu = 0; mu < na; ++mu)
                for (int nu = 0; nu < na; ++nu) attraction -= ZB * P(fa + mu, fa + nu) * integral(mu, nu, 0, 0);
            for (int la = 0; la < nb; ++la)
                for (int si = 0; si < nb; ++si) attraction -= ZA * P(fb + la, fb + si) * integral(0, 0, la, si);

            e.resonance(A, B) = resonance;
            e.exchange(A, B) = exchange;
            e.resonancePlusExchange(A, B) = resonance + exchange;
            e.electronRepulsion(A, B) = repulsion;
            e.nuclearAttraction(A, B) = attraction;
            e.nuclearRepulsion(A, B) = terms.coreRepulsion;
            // The three electrostatic parts are combined first, because the pair total on the next
            // line reads this element back.
            e.coulomb(A, B) = repulsion + attraction + terms.coreRepulsion;
            e.total(A, B) = resonance + exchange + e.coulomb(A, B);
            e.twoCentreSum += e.total(A, B);
        }
    }
    return e;
}

void printEnergyPartition(const JobSetup& setup, const CalculationState& state, std::ostream& out) {
    const MoleculeBasis& b = setup.basis;
    switch (setup.settings.method) {
        case Hamiltonian::mindo3: writeRecords(out, "(/,/,/,10X,'TOTAL ENERGY PARTITIONING IN MINDO/3')"); break;
        case Hamiltonian::pm3: writeRecords(out, "(/,/,/,10X,'TOTAL ENERGY PARTITIONING IN PM3')"); break;
        case Hamiltonian::am1: writeRecords(out, "(/,/,/,10X,'TOTAL ENERGY PARTITIONING IN AM1')"); break;
        case Hamiltonian::mndo: writeRecords(out, "(/,/,/,10X,'TOTAL ENERGY PARTITIONING IN MNDO')"); break;
    }
    // The method heading is already written, so the notice appears beneath it and no partition is
    // computed.
    if (state.translations.count > 0) {
        writeRecords(out, "(/,10X,'NOT AVAILABLE FOR SYSTEMS WITH TRANSLATION VECTORS')");
        return;
    }
    const EnergyPartition e = partitionEnergy(setup, state);
    const int atoms = b.realAtomCount;
    writeRecords(out, "(/,/,'       ONE AND TWO CENTER ENERGIES (EV) ')");
    // The table holds pointers into e, which must stay alive and unmoved until the loop below has
    // printed them.
    const std::array<std::pair<std::string_view, const PackedMatrix*>, 8> matrices = {{
        {"(/,'  [RESONANCE TERM] (EV)')", &e.resonance},
        {"(/,'  [EXCHANGE TERM] (EV)')", &e.exchange},
        {"(/,'  [RESONANCE + EXCHANGE] (EV)')", &e.resonancePlusExchange},
        {"(/,'  [ELECTRON - ELECTRON REPULSION] (EV)')", &e.electronRepulsion},
        {"(/,'  [ELECTRON-NUCLEAR ATTRACTION] (EV)')", &e.nuclearAttraction},
        {"(/,'  [NUCLEAR-NUCLEAR REPULSION] (EV)')", &e.nuclearRepulsion},
        {"(/,'  [TOTAL COULOMB TERM (E-E, E-N, AND N-N)] (EV)')", &e.coulomb},
        {"(/,'  [TWO-CENTER SUM (OFF-DIAGONAL), AND  ','ONE-CENTER SUM (DIAGONAL)] (EV)')", &e.total},
    }};
    for (const auto& [title, matrix] : matrices) {
        writeRecords(out, title);
        printPackedMatrix(b, out, *matrix, atoms);
    }

    // The partition keeps only the combined one-centre sum, so the one-electron and two-electron
    // parts are added up separately here.
    double sumE1 = 0.0, sumE2 = 0.0;
    for (int a = 0; a < atoms; ++a) {
        sumE1 += e.oneElectron[static_cast<std::size_t>(a)];
        sumE2 += e.twoElectron[static_cast<std::size_t>(a)];
    }
    // Taking j < i counts each pair once and leaves the diagonal out, which holds no two-centre
    // energy.
    const auto offDiagonalSum = [atoms](const PackedMatrix& m) {
        double sum = 0.0;
        for (int i = 0; i < atoms; ++i)
            for (int j = 0; j < i; ++j) sum += m(i, j);
        return sum;
    };
    const double resonance = offDiagonalSum(e.resonance), exchange = offDiagonalSum(e.exchange);
    const double repulsion = offDiagonalSum(e.electronRepulsion), attraction = offDiagonalSum(e.nuclearAttraction);
    const double nuclear = offDiagonalSum(e.nuclearRepulsion);
    writeRecords(out, "(/,/,/,'***  SUMMARY OF ENERGY PARTITION  ***')");
    writeRecords(out, "(' ','---------------------------------------')");
    writeRecords(out, "('     ONE-CENTER TERMS')");
    writeRecords(out, "(/,' ELECTRON-NUCLEAR  (ONE-ELECTRON) ',F17.4,' EV')", {sumE1});
    writeRecords(out, "(' ELECTRON-ELECTRON (TWO-ELECTRON) ',F17.4,' EV')", {sumE2});
    writeRecords(out, "(/,' TOTAL OF ONE-CENTER TERMS        ',18X,F15.4,' EV')", {e.oneCentreSum});
    writeRecords(out, "(' ','---------------------------------------')");
    writeRecords(out, "('     TWO-CENTER TERMS')");
    writeRecords(out, "(/,' RESONANCE ENERGY',8X,F15.4,' EV')", {resonance});
    writeRecords(out, "(' EXCHANGE ENERGY ',8X,F15.4,' EV')", {exchange});
    writeRecords(out, "(/,' EXCHANGE + RESONANCE ENERGY:       ',F15.4,' EV')", {resonance + exchange});
    writeRecords(out, "(/,' ELECTRON-ELECTRON REPULSION',F12.4,' EV')", {repulsion});
    writeRecords(out, "(' ELECTRON-NUCLEAR ATTRACTION',F12.4,' EV')", {attraction});
    writeRecords(out, "(' NUCLEAR-NUCLEAR REPULSION  ',F12.4,' EV')", {nuclear});
    writeRecords(out, "(/,' TOTAL ELECTROSTATIC INTERACTION    ',F15.4,' EV',/)", {repulsion + attraction + nuclear});
    writeRecords(out, "(' GRAND TOTAL OF TWO-CENTER TERMS   ',17X,F15.4,' EV')", {e.twoCentreSum});
    writeRecords(out, "(' ','---------------------------------------')");
    // This sum is the total energy, electronic energy plus core repulsion, and can be compared
    // with the TOTAL ENERGY of the main report.
    writeRecords(out, "(' ETOT (EONE + ETWO)   ',30X,F15.4,' EV',/,/)", {e.oneCentreSum + e.twoCentreSum});
}

}  // namespace quorb
