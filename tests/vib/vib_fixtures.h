/*
 * Builds input decks, runs them as complete force jobs in scratch files and hands back the job
 * together with its report and stop status. A deck comes either from a stored reference deck with
 * its keyword exchanged or from a list of atoms, and goes as text into runForceDeck. Callers check
 * run.stopStatus first and only then read the vibrations. The eigenvalue solver stands apart from
 * the jobs and uses nothing but the matrix passed to it.
 */
#pragma once
// Force jobs on the reference molecules and the independent pieces the
// vibration tests check them with.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/vibration_results.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"
#include "support/xyz_file.h"

namespace quorb::testing {

// The reference single-point deck of `name` and `method` with its "1SCF"
// replaced by `keywords`.
inline std::string referenceForceDeck(const std::string& name, const std::string& method,
                                      const std::string& keywords) {
    std::string deck = readText(referenceDirectory() / "decks" / (name + "." + method + ".dat"));
    // The deck must contain "1SCF": without it, find gives npos and replace throws
    // std::out_of_range.
    const std::size_t at = deck.find("1SCF");
    deck.replace(at, 4, keywords);
    return deck;
}

// A Cartesian deck of `atoms` (symbol with an optional isotopic mass).
inline std::string cartesianDeck(const std::string& keywords, const std::vector<XyzAtom>& atoms) {
    std::string deck = " " + keywords + " XYZ\n title\n\n";
    char line[160];
    for (const XyzAtom& a : atoms) {
        std::snprintf(line, sizeof line, " %-8s %.9f 1 %.9f 1 %.9f 1\n", a.symbol.c_str(), a.position[0],
                      a.position[1], a.position[2]);
        deck += line;
    }
    return deck + "\n";
}

struct ForceJob {
    std::unique_ptr<Job> job = std::make_unique<Job>();
    DeckRun run;
    // Dereferences without a check, so it may be called only after a run that has stored its
    // vibrations.
    const VibrationResults& vibrations() const { return *job->results.vibrations; }
};

inline ForceJob runForceDeck(const std::string& deck, const std::string& tag = "") {
    ForceJob f;
    useScratchFiles(*f.job, tag);
    f.run = buildJobCatchingStops(*f.job, deck, JobStage::finished);
    return f;
}

inline std::vector<double> genuineFrequencies(const VibrationResults& v) {
    return {v.frequencies.begin(), v.frequencies.begin() + v.genuineVibrationCount};
}

// Eigenvalues of a dense symmetric matrix (row-major, order n) by cyclic
// Jacobi rotations, ascending.
inline std::vector<double> jacobiEigenvalues(std::vector<double> a, std::size_t n) {
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
        if (off < 1.0e-22) break;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                // An element this small counts as zero already, and skipping it avoids the
                // division by zero in theta.
                if (std::abs(apq) < 1.0e-300) continue;
                const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
                // The smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation within 45
                // degrees. For the matrix 2 1 / 1 2, theta is 0 and t is 1, and the diagonal
                // becomes 1 and 3.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    const double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                // The columns were rotated first; rotating the rows as well completes the
                // similarity transformation, which keeps the eigenvalues and makes element pq
                // vanish.
                for (std::size_t k = 0; k < n; ++k) {
                    const double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
            }
    }
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = a[i * n + i];
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace quorb::testing
