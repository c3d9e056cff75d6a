/*
 * Sums squared density elements over the orbital blocks of atom pairs, turns the diagonal of the
 * result into valences, and prints the packed matrix.
 */
#include "report/bond_orders.h"

#include "common/output_layout.h"
#include "report/matrix_printing.h"

namespace quorb {

PackedMatrix bondIndexMatrix(const MoleculeBasis& basis, const PackedMatrix& P) {
    const int atoms = basis.realAtomCount;
    PackedMatrix B(static_cast<std::size_t>(atoms));
    for (int a = 0; a < atoms; ++a)
        for (int b = 0; b <= a; ++b) {
            double sum = 0.0;
            for (int mu = basis.firstOrbital[a]; mu <= basis.lastOrbital[a]; ++mu)
                for (int nu = basis.firstOrbital[b]; nu <= basis.lastOrbital[b]; ++nu) sum += P(mu, nu) * P(mu, nu);
            B(a, b) = sum;
        }
    // The first loop left each atom's own sum of squares on the diagonal, which the valence needs,
    // so this pass must follow it and run once: a second pass would subtract valences instead.
    for (int a = 0; a < atoms; ++a) {
        double population = 0.0;
        for (int mu = basis.firstOrbital[a]; mu <= basis.lastOrbital[a]; ++mu) population += P(mu, mu);
        B(a, a) = 2.0 * population - B(a, a);
    }
    return B;
}

void bondOrders(const MoleculeBasis& basis, std::ostream& out, const PackedMatrix& P) {
    writeRecords(out, "(/,/,20X,'BOND ORDERS AND VALENCIES',/,/)");
    const PackedMatrix B = bondIndexMatrix(basis, P);
    printPackedMatrix(basis, out, B, basis.realAtomCount);
}

}  // namespace quorb
