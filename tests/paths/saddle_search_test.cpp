#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/deck_runs.h"
#include "energy/heat_of_formation.h"
#include "paths/path_fixtures.h"

namespace quorb {
namespace {

using testing_paths::deckOf;
using testing_paths::finalHeats;

using Matrix = std::vector<std::vector<double>>;

// Eigenvalues of a symmetric matrix by Jacobi rotations.
std::vector<double> eigenvalues(Matrix a) {
    const std::size_t n = a.size();
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
        if (off < 1.0e-22) break;
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                if (std::abs(a[p][q]) < 1.0e-30) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t = std::copysign(1.0, theta) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
            }
        }
    }
    std::vector<double> values(n);
    for (std::size_t k = 0; k < n; ++k) values[k] = a[k][k];
    std::sort(values.begin(), values.end());
    return values;
}

// The Cartesian Hessian (kcal/mol/A^2) of the molecule at `positions`, by
// central differences of our gradients, with translations and rotations
// projected out.
Matrix projectedHessian(const std::vector<int>& elements, const std::vector<Cartesian>& positions) {
    // Shifted off the origin so that the deck reads as Cartesian.
    std::string body;
    for (std::size_t a = 0; a < positions.size(); ++a) {
        char line[120];
        std::snprintf(line, sizeof line, " %-2s %14.8f 1 %14.8f 1 %14.8f 1\n",
                      elements[a] == 1 ? "H" : elements[a] == 6 ? "C" : "N", positions[a][0] + 0.1,
                      positions[a][1] + 0.2, positions[a][2] + 0.3);
        body += line;
    }
    Job job;
    testing::buildJob(job, deckOf("MNDO XYZ", "Hessian", body), testing::JobStage::variablesSet);
    const std::size_t n = job.state.variables.count;
    EXPECT_EQ(n, 3 * positions.size());
    std::vector<double> x0(n);
    for (std::size_t k = 0; k < n; ++k) x0[k] = job.state.variables.entries[k].value;
    const double h = 0.005;
    Matrix H(n, std::vector<double>(n, 0.0));
    for (std::size_t k = 0; k < n; ++k) {
        std::array<std::vector<double>, 2> g;
        for (int side = 0; side < 2; ++side) {
            std::vector<double> x = x0;
            x[k] += side == 0 ? h : -h;
            COMPFG(job.setup, job.state, job.io, x, true, true);
            g[static_cast<std::size_t>(side)].assign(job.state.gradientVector.begin(),
                                                      job.state.gradientVector.begin() + static_cast<long>(n));
        }
        for (std::size_t j = 0; j < n; ++j) H[k][j] = (g[0][j] - g[1][j]) / (2.0 * h);
    }
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < k; ++j) H[k][j] = H[j][k] = 0.5 * (H[k][j] + H[j][k]);

    // Translations and rotations about the centroid, orthonormalised, in
    // the frame of the job (the deck reader may turn the molecule).
    std::vector<Cartesian> frame(positions.size());
    for (std::size_t a = 0; a < frame.size(); ++a) frame[a] = {x0[3 * a], x0[3 * a + 1], x0[3 * a + 2]};
    Cartesian centre{};
    for (const Cartesian& p : frame)
        for (int s = 0; s < 3; ++s) centre[static_cast<std::size_t>(s)] += p[static_cast<std::size_t>(s)] / frame.size();
    std::vector<std::vector<double>> rigid;
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<double> t(n, 0.0), r(n, 0.0);
        for (std::size_t a = 0; a < frame.size(); ++a) {
            t[3 * a + static_cast<std::size_t>(axis)] = 1.0;
            const std::size_t u = static_cast<std::size_t>((axis + 1) % 3), v = static_cast<std::size_t>((axis + 2) % 3);
            r[3 * a + u] = -(frame[a][v] - centre[v]);
            r[3 * a + v] = frame[a][u] - centre[u];
        }
        rigid.push_back(t);
        rigid.push_back(r);
    }
    std::vector<std::vector<double>> basis;
    for (std::vector<double> v : rigid) {
        for (const std::vector<double>& b : basis) {
            double d = 0.0;
            for (std::size_t k = 0; k < n; ++k) d += v[k] * b[k];
            for (std::size_t k = 0; k < n; ++k) v[k] -= d * b[k];
        }
        double len = 0.0;
        for (double c : v) len += c * c;
        if (len < 1.0e-10) continue;
        for (double& c : v) c /= std::sqrt(len);
        basis.push_back(v);
    }
    Matrix P(n, std::vector<double>(n, 0.0));
    for (std::size_t k = 0; k < n; ++k) P[k][k] = 1.0;
    for (const std::vector<double>& b : basis)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) P[k][j] -= b[k] * b[j];
    const auto product = [n](const Matrix& A, const Matrix& B) {
        Matrix C(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t j = 0; j < n; ++j) C[i][j] += A[i][k] * B[k][j];
        return C;
    };
    return product(P, product(H, P));
}

double heatOf(const std::string& deckText) {
    const testing::DeckRun run = testing_support::runDeck(deckText);
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    const std::vector<double> heats = finalHeats(run.report);
    return heats.empty() ? 0.0 : heats.back();
}

double highestOfPath(const std::string& deckText) {
    const testing::DeckRun run = testing_support::runDeck(deckText);
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    const std::vector<double> heats = finalHeats(run.report);
    return heats.empty() ? 0.0 : *std::max_element(heats.begin(), heats.end());
}

struct Reaction {
    const char* name;
    std::string reactant, product;  // atom records
    std::string pathDeck;            // a fine scan over the reaction
    double largestGradient;          // kcal/mol/A at the estimate
};

const std::string hcn = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                        " N    1.160  1    0.000  0    0.000  0    1  0  0\n"
                        " H    1.070  1  179.000  1    0.000  0    1  2  0\n";
const std::string hnc = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                        " N    1.170  1    0.000  0    0.000  0    1  0  0\n"
                        " H    2.150  1    1.000  1    0.000  0    1  2  0\n";

std::string ammonia(double angle, const char* flag) {
    char text[400];
    std::snprintf(text, sizeof text,
                  " N    0.000  0    0.000  0    0.000  0    0  0  0\n"
                  " XX   1.000  0    0.000  0    0.000  0    1  0  0\n"
                  " H    1.010  1  %7.3f %s    0.000  0    1  2  0\n"
                  " H    1.010  1  %7.3f  1  120.000  1    1  2  3\n"
                  " H    1.010  1  %7.3f  1  240.000  1    1  2  3\n",
                  angle, flag, angle, angle);
    return text;
}

TEST(SaddleSearch, EndsNearTheTopOfTheReactionWithOneNegativeCurvature) {
    // The ammonia scan keeps the three hydrogens alike with symmetry data.
    const Reaction reactions[] = {
        {"HCN to HNC", hcn, hnc,
         deckOf("MNDO", "HCN scan",
                " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                " N    1.160  1    0.000  0    0.000  0    1  0  0\n"
                " H    1.070  1   80.000 -1    0.000  0    1  2  0\n\n"
                " 78 76 74 72 70 69 68 67 66 65 64 62 60 58\n"),
         6.0},
        {"ammonia inversion", ammonia(112.0, " 1"), ammonia(68.0, " 1"),
         deckOf("MNDO SYMMETRY", "Ammonia scan",
                " N    0.000  0    0.000  0    0.000  0    0  0  0\n"
                " XX   1.000  0    0.000  0    0.000  0    1  0  0\n"
                " H    1.010  1   94.000 -1    0.000  0    1  2  0\n"
                " H    1.010  0   94.000  0  120.000  0    1  2  3\n"
                " H    1.010  0   94.000  0  240.000  0    1  2  3\n\n"
                " 3 1 4 5\n 3 2 4 5\n\n 92 91 90 89 88 86\n"),
         2.0},
    };
    for (const Reaction& r : reactions) {
        Job job;
        const testing::DeckRun run = testing::buildJobCatchingStops(
            job, deckOf("MNDO SADDLE", r.name, r.reactant + "\n" + r.product + "\n"), testing::JobStage::finished);
        ASSERT_FALSE(run.stopStatus) << r.name << run.stopMessage;
        ASSERT_NE(run.report.find("BEST ESTIMATE GEOMETRY OF THE TRANSITION STATE"), std::string::npos);
        const double heat = job.results.heatOfFormation;
        EXPECT_LT(job.results.GNORM, r.largestGradient) << r.name;

        const double top = highestOfPath(r.pathDeck);
        EXPECT_NEAR(heat, top, 0.5) << r.name;
        EXPECT_GT(heat, heatOf(deckOf("MNDO", "reactant", r.reactant)) + 1.0) << r.name;
        EXPECT_GT(heat, heatOf(deckOf("MNDO", "product", r.product)) + 1.0) << r.name;

        const std::vector<int>& elements = job.setup.basis.atomElement;
        const std::vector<double> curvatures = eigenvalues(projectedHessian(elements, job.state.coordinates));
        const long negative = std::count_if(curvatures.begin(), curvatures.end(), [](double c) { return c < -1.0; });
        const long positive = std::count_if(curvatures.begin(), curvatures.end(), [](double c) { return c > 1.0; });
        std::string shown;
        for (double c : curvatures) shown += " " + std::to_string(c);
        EXPECT_EQ(negative, 1) << r.name << shown;
        EXPECT_EQ(static_cast<std::size_t>(positive), curvatures.size() - 6 - 1) << r.name << shown;
    }
}

TEST(SaddleSearch, GeometriesOfDifferentMoleculesStop) {
    const std::string nitrogenFirst = " N    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                      " C    1.170  1    0.000  0    0.000  0    1  0  0\n"
                                      " H    2.150  1    1.000  1    0.000  0    1  2  0\n";
    const std::string otherReference = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                       " N    1.170  1    0.000  0    0.000  0    1  0  0\n"
                                       " H    2.150  1    1.000  1    0.000  0    2  1  0\n";
    const std::string extraAtom = hnc + " H    1.000  1   90.000  1    0.000  0    1  2  0\n";
    const struct {
        std::string second, message;
    } cases[] = {
        {nitrogenFirst, "THE ELEMENTS ARE DIFFERENT"},
        {otherReference, "THE BOND LABELS ARE DIFFERENT"},
        {extraAtom, "NUMBER OF ATOMS IN SECOND SYSTEM IS INCORRECT"},
    };
    for (const auto& c : cases) {
        const testing::DeckRun run = testing_support::runDeck(deckOf("MNDO SADDLE", "HCN", hcn + "\n" + c.second + "\n"));
        ASSERT_TRUE(run.stopStatus) << c.message;
        EXPECT_EQ(*run.stopStatus, ExitStatus::jobError) << c.message;
        EXPECT_NE(run.report.find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos) << c.message;
    }
}

}  // namespace
}  // namespace quorb
