#include "geometry/coordinates.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "common/output_layout.h"
#include "common/stop_job.h"
#include "geometry/geometry_print.h"

namespace quorb {

namespace {

// Largest distance from the line of its nearly straight reference atoms at
// which an atom is placed without a well-defined dihedral frame.
constexpr double offLineToleranceAngstrom = 1.0e-3;

constexpr double twoPi = 2.0 * std::numbers::pi;

// Names of a system with one, two and three translation vectors.
constexpr std::array<const char*, 3> periodicKinds = {"POLYMER        ", "LAYER STRUCTURE", "SOLID          "};

double squaredDistance(const Cartesian& p, const Cartesian& q) {
    const double dx = p[0] - q[0];
    const double dy = p[1] - q[1];
    const double dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

bool isRealAtom(int element) { return element != dummyElement && element != translationVectorElement; }

// Moves `geometry` along its difference from setup.secondGeometry so that the
// two are exactly setup.barLength apart.
void applyBar(const JobSetup& setup, GeometryTable& geometry) {
    const double bar = setup.barLength;
    if (std::abs(bar) <= 1.0e-4) return;
    const std::size_t atoms = std::min(geometry.atoms.size(), setup.secondGeometry.atoms.size());
    double sumSquares = 0.0;
    for (std::size_t i = 0; i < atoms; ++i) {
        for (int s = 0; s < 3; ++s) {
            const double d = geometry.atoms[i].coordinates[s] - setup.secondGeometry.atoms[i].coordinates[s];
            sumSquares += d * d;
        }
    }
    const double distance = std::sqrt(sumSquares);
    // Identical geometries give no direction to move along.
    if (distance == 0.0) return;
    const double shrink = (distance - bar) / distance;
    for (std::size_t i = 0; i < atoms; ++i) {
        for (int s = 0; s < 3; ++s) {
            const double d = geometry.atoms[i].coordinates[s] - setup.secondGeometry.atoms[i].coordinates[s];
            geometry.atoms[i].coordinates[s] -= shrink * d;
        }
    }
}

[[noreturn]] void stopIllDefined(std::ostream& report, int atom) {
    stopWithError(report, formatRecords("(' ATOM NUMBER ',I3,' IS ILLDEFINED')", {atom}));
}

[[noreturn]] void stopNearlyStraight(const JobSetup& setup, CalculationState& state, std::ostream& report,
                                     const GeometryTable& geometry, const std::vector<Cartesian>& placed,
                                     int atom, const std::array<int, 3>& refs, double yza) {
    std::string text;
    text += formatRecords("(/,/,10X,' THREE ATOMS BEING USED TO DEFINE THE',/,10X,"
                          "' COORDINATES OF A FOURTH ATOM, WHOSE BOND-ANGLE IS')");
    text += formatRecords("(10X,' NOT ZERO OR 180 DEGREEES, ARE ','IN AN ALMOST STRAIGHT')");
    text += formatRecords("(10X,' LINE.  THERE IS A HIGH PROBABILITY THAT THE',/,10X,"
                          "' COORDINATES OF THE ATOM WILL BE INCORRECT.')");
    text += formatRecords("(/,/,20X,'THE FAULTY ATOM IS ATOM NUMBER',I4)", {atom});
    text += formatGeometry(setup, state, geometry);
    text += formatRecords("(/,/,20X,'CARTESIAN COORDINATES UP TO FAULTY ATOM')");
    text += formatRecords("(/,/,5X,'I',12X,'X',12X,'Y',12X,'Z')");
    for (int k = 1; k < atom; ++k) {
        const Cartesian& p = placed[static_cast<std::size_t>(k - 1)];
        text += formatRecords("(I6,F16.5,2F13.5)", {k, p[0], p[1], p[2]});
    }
    text += formatRecords("(/,/,6X,' ATOMS',I3,',',I3,', AND',I3,' ARE WITHIN',F7.4,' ANGSTROMS OF A STRAIGHT LINE')",
                          {refs[0], refs[1], refs[2], yza});
    stopWithError(report, text);
}

// Places every atom of an internal-coordinate table, dummies included.
void placeAtoms(const JobSetup& setup, CalculationState& state, std::ostream& report, const GeometryTable& geometry,
                std::vector<Cartesian>& position) {
    const int n = geometry.atomCount();
    if (n >= 1) position[0] = {0.0, 0.0, 0.0};
    if (n >= 2) position[1] = {geometry.atoms[1].coordinates[0], 0.0, 0.0};
    if (n >= 3) {
        const GeometryAtom& third = geometry.atoms[2];
        const double r = third.coordinates[0];
        const double theta = third.coordinates[1];
        const double along = r * std::cos(theta);
        const double x = third.referenceAtoms[0] == 2 ? position[1][0] - along : along;
        position[2] = {x, r * std::sin(theta), 0.0};
    }
    for (int i = 4; i <= n; ++i) {
        const GeometryAtom& atom = geometry.atoms[static_cast<std::size_t>(i - 1)];
        const auto [na, nb, nc] = atom.referenceAtoms;
        if (na < 1 || na >= i || nb < 1 || nb >= i || nc < 1 || nc >= i) stopIllDefined(report, i);
        const Cartesian& pa = position[static_cast<std::size_t>(na - 1)];
        const Cartesian& pb = position[static_cast<std::size_t>(nb - 1)];
        const Cartesian& pc = position[static_cast<std::size_t>(nc - 1)];
        const double r = atom.coordinates[0];
        const double alpha = atom.coordinates[1];
        const double delta = atom.coordinates[2];
        const double cosAlpha = std::cos(alpha);

        double xb = pb[0] - pa[0];
        double yb = pb[1] - pa[1];
        double zb = pb[2] - pa[2];
        const double rbc = 1.0 / std::sqrt(xb * xb + yb * yb + zb * zb);
        Cartesian& p = position[static_cast<std::size_t>(i - 1)];
        if (std::abs(cosAlpha) >= 0.999999999999) {
            // Straight angle: on the line through NB and NA, whatever the dihedral.
            const double scale = r * cosAlpha * rbc;
            p = {pa[0] + scale * xb, pa[1] + scale * yb, pa[2] + scale * zb};
            continue;
        }
        double xa = pc[0] - pa[0];
        const double ya = pc[1] - pa[1];
        double za = pc[2] - pa[2];
        double xyb = std::sqrt(xb * xb + yb * yb);
        // With NB-NA close to the z axis the rotation about z is ill-defined:
        // work in a frame with x and z exchanged.
        const bool exchanged = xyb <= 0.1;
        if (exchanged) {
            const double t = xa;
            xa = za;
            za = -t;
            const double u = xb;
            xb = zb;
            zb = -u;
            xyb = std::sqrt(xb * xb + yb * yb);
        }
        const double cosTheta = xb / xyb;
        const double sinTheta = yb / xyb;
        const double xpa = xa * cosTheta + ya * sinTheta;
        const double ypa = ya * cosTheta - xa * sinTheta;
        const double sinPhi = zb * rbc;
        const double cosPhi = std::sqrt(std::max(0.0, 1.0 - sinPhi * sinPhi));
        const double zqa = za * cosPhi - xpa * sinPhi;
        const double yza = std::sqrt(ypa * ypa + zqa * zqa);
        double cosKappa = 1.0;
        double sinKappa = 0.0;
        if (yza >= 1.0e-4) {
            // The frame of nearly straight reference atoms is ill-defined,
            // which matters only for an atom that stands off their line: one
            // within offLineToleranceAngstrom of it (an angle a hair short of
            // 180 degrees, as format converters write linear molecules)
            // moves by at most twice that whatever the frame.
            const double offLine = std::abs(r * std::sin(alpha));
            if (!state.conversionHasRun && yza < 0.02 && offLine >= offLineToleranceAngstrom)
                stopNearlyStraight(setup, state, report, geometry, position, i, atom.referenceAtoms, yza);
            cosKappa = ypa / yza;
            sinKappa = zqa / yza;
        }
        const double sinAlpha = std::sin(alpha);
        const double xd = r * cosAlpha;
        const double yd = r * sinAlpha * std::cos(delta);
        const double zd = -r * sinAlpha * std::sin(delta);
        const double ypd = yd * cosKappa - zd * sinKappa;
        const double zpd = zd * cosKappa + yd * sinKappa;
        const double xpd = xd * cosPhi - zpd * sinPhi;
        double zqd = zpd * cosPhi + xd * sinPhi;
        double xqd = xpd * cosTheta - ypd * sinTheta;
        const double yqd = ypd * cosTheta + xpd * sinTheta;
        if (exchanged) {
            const double t = xqd;
            xqd = -zqd;
            zqd = t;
        }
        p = {pa[0] + xqd, pa[1] + yqd, pa[2] + zqd};
    }
}

// Translation vectors are the run of element-107 atoms that ends the list.
// In internal coordinates a vector is its atom's position minus that of its
// NA; a Cartesian table holds the components themselves in the vector rows.
void findTranslationVectors(TranslationVectors& tv, std::ostream& out, const GeometryTable& geometry,
                            const std::vector<Cartesian>& position) {
    const int n = geometry.atomCount();
    if (n == 0 || geometry.atoms.back().element != translationVectorElement) return;
    int first = n;  // 1-based number of the first atom of the run
    while (first > 1 && geometry.atoms[static_cast<std::size_t>(first - 2)].element == translationVectorElement) --first;
    // At most three directions exist; a longer run keeps its first three.
    const int count = std::min(n - first + 1, 3);
    tv.count = count;
    for (int k = 0; k < count; ++k) {
        const int atom = first + k;
        const int na = geometry.atoms[static_cast<std::size_t>(atom - 1)].referenceAtoms[0];
        const Cartesian& p = position[static_cast<std::size_t>(atom - 1)];
        const Cartesian origin = (!geometry.cartesian && na >= 1 && na <= n)
                                     ? position[static_cast<std::size_t>(na - 1)]
                                     : Cartesian{0.0, 0.0, 0.0};
        for (int s = 0; s < 3; ++s) tv.vectors[static_cast<std::size_t>(k)][s] = p[s] - origin[s];
    }
    if (tv.announced) return;
    tv.announced = true;
    writeRecords(out, "(/,10X,'    THE SYSTEM IS A ',A15,/)", {periodicKinds[static_cast<std::size_t>(count - 1)]});
    writeRecords(out, "(/,'                UNIT CELL TRANSLATION VECTORS',/,/,"
                      "'              X              Y              Z')");
    for (int k = 0; k < count; ++k) {
        const auto& v = tv.vectors[static_cast<std::size_t>(k)];
        writeRecords(out, "('    T',I1,' = ',F11.7,'    ',F11.7,'    ',F11.7)", {k + 1, v[0], v[1], v[2]});
    }
}

// Replacement NC for atom a-b when the given one lies within `tolerance` of
// the line through a and b: the atom nearest to b that makes a proper angle.
std::optional<int> replacementDihedralAtom(const std::vector<Cartesian>& positions, int i, int a, int b) {
    for (const double tolerance : {0.2617994, 0.087266}) {
        double best = 100.0;
        std::optional<int> choice;
        for (int m = 1; m < i; ++m) {
            if (m == a || m == b) continue;
            const double r2 = squaredDistance(positions[static_cast<std::size_t>(m - 1)],
                                              positions[static_cast<std::size_t>(b - 1)]);
            if (r2 >= best) continue;
            const double angle = bondAngle(positions, a - 1, b - 1, m - 1);
            if (angle > tolerance && angle < std::numbers::pi - tolerance) {
                choice = m;
                best = r2;
            }
        }
        if (choice) return choice;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Cartesian> buildCartesian(const JobSetup& setup, CalculationState& state, std::ostream& report,
                                      GeometryTable& geometry) {
    applyBar(setup, geometry);
    const int n = geometry.atomCount();
    std::vector<Cartesian> position(static_cast<std::size_t>(n));
    if (geometry.cartesian) {
        for (int i = 0; i < n; ++i) position[static_cast<std::size_t>(i)] = geometry.atoms[static_cast<std::size_t>(i)].coordinates;
    } else {
        placeAtoms(setup, state, report, geometry, position);
    }
    // A placement from coinciding reference atoms or from values too large
    // for the arithmetic has no position.
    for (int i = 0; i < n; ++i) {
        const Cartesian& p = position[static_cast<std::size_t>(i)];
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) continue;
        const std::string message =
            formatRecords("(/,/,10X,'THE CARTESIAN COORDINATES OF ATOM',I4,' ARE NOT FINITE NUMBERS',/,10X,"
                          "'ITS REFERENCE ATOMS COINCIDE OR A GEOMETRY VALUE IS TOO LARGE')",
                          {i + 1});
        stopWithError(report, message + formatGeometry(setup, state, geometry));
    }
    // The cell follows the vector rows in either form, so that their
    // coordinates, when optimised, move the images.
    findTranslationVectors(state.translations, report, geometry, position);
    // Drop dummy atoms and translation vectors in place.
    std::size_t kept = 0;
    for (int i = 0; i < n; ++i) {
        if (isRealAtom(geometry.atoms[static_cast<std::size_t>(i)].element)) position[kept++] = position[static_cast<std::size_t>(i)];
    }
    position.resize(kept);
    return position;
}

void cartesianToInternal(CalculationState& state, const std::vector<Cartesian>& positions, GeometryTable& geometry,
                         double angleFactor, ReferenceAtomRequest request) {
    const int n = static_cast<int>(positions.size());
    geometry.atoms.resize(positions.size());
    bool generate = true;
    if (request == ReferenceAtomRequest::keepAfterFirst) {
        generate = !state.keepReferenceAtoms;
        state.keepReferenceAtoms = true;
    }
    auto refs = [&](int atom) -> std::array<int, 3>& { return geometry.atom(atom).referenceAtoms; };
    if (generate) {
        for (int i = 1; i <= n; ++i) {
            refs(i) = {2, 3, 4};
            if (i == 1) continue;
            double best = 1.0e30;
            std::optional<int> nearest;
            for (int j = 1; j < i; ++j) {
                if (refs(j)[0] == j || refs(j)[1] == j) continue;
                const double r2 = squaredDistance(positions[static_cast<std::size_t>(i - 1)],
                                                  positions[static_cast<std::size_t>(j - 1)]);
                if (r2 < best) {
                    best = r2;
                    nearest = j;
                }
            }
            if (!nearest) continue;
            const int j = *nearest;
            refs(i)[0] = j;
            if (i > 2) refs(i)[1] = refs(j)[0];
            if (i > 3) refs(i)[2] = refs(j)[1];
        }
    }
    if (n >= 1) refs(1) = {0, 0, 0};
    if (n >= 2) refs(2) = {1, 0, 0};
    if (n >= 3) refs(3)[2] = 0;
    state.conversionHasRun = true;
    geometry.cartesian = false;
    internalFromPositions(positions, geometry, angleFactor);
}

void internalFromPositions(const std::vector<Cartesian>& positions, GeometryTable& geometry, double angleFactor) {
    const int n = std::min(static_cast<int>(positions.size()), geometry.atomCount());
    auto valid = [](int ref, int i) { return ref >= 1 && ref < i; };
    for (int i = 2; i <= n; ++i) {
        GeometryAtom& atom = geometry.atom(i);
        auto& [a, b, c] = atom.referenceAtoms;
        // Reference atoms that do not precede the atom define nothing.
        if (!valid(a, i)) continue;
        if (i > 2 && valid(b, i)) {
            atom.coordinates[1] = bondAngle(positions, i - 1, a - 1, b - 1) * angleFactor;
            if (i > 3 && valid(c, i)) {
                const double abc = bondAngle(positions, a - 1, b - 1, c - 1);
                if (abc < 0.2617994 || abc > 2.8797932) {
                    if (const auto m = replacementDihedralAtom(positions, i, a, b)) c = *m;
                }
                atom.coordinates[2] = dihedralAngle(positions, i - 1, a - 1, b - 1, c - 1) * angleFactor;
            }
        }
        atom.coordinates[0] = std::sqrt(squaredDistance(positions[static_cast<std::size_t>(i - 1)],
                                                        positions[static_cast<std::size_t>(a - 1)]));
    }
}

double bondAngle(const std::vector<Cartesian>& positions, int i, int j, int k) {
    const Cartesian& pi = positions[static_cast<std::size_t>(i)];
    const Cartesian& pj = positions[static_cast<std::size_t>(j)];
    const Cartesian& pk = positions[static_cast<std::size_t>(k)];
    const double dij = squaredDistance(pi, pj);
    const double djk = squaredDistance(pj, pk);
    const double dik = squaredDistance(pi, pk);
    const double denominator = 2.0 * std::sqrt(dij * djk);
    // Coincident atoms define no angle.
    if (denominator == 0.0) return 0.0;
    const double cosine = std::clamp((dij + djk - dik) / denominator, -1.0, 1.0);
    return std::acos(cosine);
}

double dihedralAngle(const std::vector<Cartesian>& positions, int i, int j, int k, int l) {
    const Cartesian& pk = positions[static_cast<std::size_t>(k)];
    auto relative = [&](int atom) {
        const Cartesian& p = positions[static_cast<std::size_t>(atom)];
        return Cartesian{p[0] - pk[0], p[1] - pk[1], p[2] - pk[2]};
    };
    const auto [xj, yj, zj] = relative(j);
    const auto [xi, yi, zi] = relative(i);
    const auto [xl, yl, zl] = relative(l);
    const double rjk = std::sqrt(xj * xj + yj * yj + zj * zj);
    const double cosa = rjk > 0.0 ? std::clamp(zj / rjk, -1.0, 1.0) : 1.0;
    const double ddd = 1.0 - cosa * cosa;
    double xi2 = xi;
    double xl2 = xl;
    double yi2 = yi;
    double yl2 = yl;
    double sina = 0.0;
    if (ddd > 0.0) {
        const double q = rjk * std::sqrt(ddd);
        if (q > 1.0e-9) {
            const double cosph = yj / q;
            const double sinph = xj / q;
            xi2 = xi * cosph - yi * sinph;
            xl2 = xl * cosph - yl * sinph;
            sina = (yj * cosph + xj * sinph) / rjk;
            yi2 = yi * cosph + xi * sinph;
            yl2 = yl * cosph + xl * sinph;
        }
    }
    const double yi3 = cosa * yi2 - sina * zi;
    const double yl3 = cosa * yl2 - sina * zl;
    double angle = planeAngle(xl2, yl3, xi2, yi3);
    if (angle < 0.0) angle += twoPi;
    if (angle >= 6.2831853) angle = 0.0;
    return angle;
}

double planeAngle(double a1, double a2, double b1, double b2) {
    if ((std::abs(a1) < 1.0e-6 && std::abs(a2) < 1.0e-6) || (std::abs(b1) < 1.0e-6 && std::abs(b2) < 1.0e-6)) return 0.0;
    const double ra = std::hypot(a1, a2);
    const double rb = std::hypot(b1, b2);
    a1 /= ra;
    a2 /= ra;
    b1 /= rb;
    b2 /= rb;
    // The angle from both its cosine and its sine: acos alone loses half the
    // digits near 0 and pi.  Small angles are kept as they are (rounding
    // those below 0.0004 rad to 0 moved atoms of Cartesian input by up to
    // 3e-4 A on the way to internal coordinates and back).
    const double c = a1 * b1 + a2 * b2;
    const double s = a1 * b2 - a2 * b1;
    const double theta = std::atan2(std::abs(s), c);
    return s > 0.0 ? -(twoPi - theta) : -theta;
}

}  // namespace quorb
