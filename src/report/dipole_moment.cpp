#include "report/dipole_moment.h"

#include <cmath>
#include <cstddef>

#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/stop_job.h"

namespace quorb {

double dipoleMoment(const JobSetup& setup, std::ostream& out, const PackedMatrix& P, const std::vector<double>& charges,
                    std::vector<Cartesian>& coordinates, std::array<double, 3>& vector) {
    const DipoleTable t = dipoleComponents(setup, P, charges, coordinates);
    // A charged system without mass has no centre to refer the dipole to,
    // and coordinates too large for the arithmetic give none either.
    if (!std::isfinite(t.sum[0]) || !std::isfinite(t.sum[1]) || !std::isfinite(t.sum[2]) || !std::isfinite(t.sum[3])) {
        stopWithError(out, formatRecords("(/,/,10X,'THE DIPOLE MOMENT IS NOT A FINITE NUMBER')"));
    }
    if (setup.settings.ircAnywhere || setup.settings.force) {
        vector = {t.sum[0], t.sum[1], t.sum[2]};
    } else {
        FormatItems items;
        appendItems(items, t.pointCharge);
        appendItems(items, t.hybrid);
        appendItems(items, t.sum);
        writeRecords(out,
                     "(' DIPOLE',11X,'X ',8X,'Y ',8X,'Z ',6X,'TOTAL',/,' POINT-CHG.',4F10.3,/,' HYBRID',4X,4F10.3,/,"
                     "' SUM',7X,4F10.3)",
                     items);
    }
    return t.sum[3];
}

}  // namespace quorb
