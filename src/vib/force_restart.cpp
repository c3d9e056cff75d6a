/*
 * Saves the progress of a force calculation and loads it again, as a header followed by seven
 * binary records. Writer and reader agree only through the order and sizes of those records. The
 * reader works the sizes out from the atom list and, for the dipoles, from the point reached, so a
 * change on one side needs the same change on the other. Bad content ends the job instead of
 * returning an error, and progress is handed back only after the ranges, the finiteness of the
 * numbers and the end of the file have been tested.
 */
#include "vib/force_restart.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "optimize/restart_file.h"
#include "scf/density_matrix.h"

namespace quorb {

namespace {

constexpr std::string_view optimizerFileLayout =
    "('INSUFFICIENT DATA ON DISK FILES FOR A FORCE ','CALCULATION',/,10X,'RESTART. PERHAPS THIS STARTED OF AS A ',"
    "'FORCE CALCULATION ')";
constexpr std::string_view optimizeFirstLayout =
    "(10X,'BUT THE GEOMETRY HAD TO BE OPTIMIZED FIRST, ','IN WHICH CASE ',/,10X,'REMOVE THE KEY-WORD \"FORCE\".')";
constexpr std::string_view badContentLayout =
    "(/,/,10X,'RESTART FILE ',A,' DOES NOT HOLD THE STATE OF A FORCE CALCULATION:',/,10X,A)";
constexpr double stopOffsetSeconds = 1.0e6;

// Values are appended as raw bytes in the machine's own byte order and without padding, so the
// length of a record is just the sum of its parts.
struct Bytes {
    std::vector<unsigned char> data;
    void put(const void* p, std::size_t n) {
        // An empty vector may give a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (n == 0) return;
        const std::size_t at = data.size();
        data.resize(at + n);
        std::memcpy(data.data() + at, p, n);
    }
    void putInt(std::int32_t v) { put(&v, sizeof v); }
    void putDouble(double v) { put(&v, sizeof v); }
    void putDoubles(const std::vector<double>& v) { put(v.data(), v.size() * sizeof(double)); }
};

// Takes values back in the order Bytes put them. There is no bounds check, so the record must
// already hold what is taken. The cursor refers to the shared buffer, so it must be used up before
// the next record is read into it.
struct Cursor {
    const std::vector<unsigned char>& data;
    std::size_t at = 0;
    std::int32_t getInt() {
        std::int32_t v = 0;
        std::memcpy(&v, data.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    double getDouble() {
        double v = 0.0;
        std::memcpy(&v, data.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
};

void writeRecord(std::ostream& out, const Bytes& bytes) { writeRestartRecord(out, bytes.data); }

// A second-stage dump has a point reached of 3N + 2, but there are just 3N dipole rows: with n =
// 9, point 4 gives 4 rows and point 11 gives 9. Writer and reader both use this count, so the
// length of the record follows from the point reached.
std::size_t dipoleCount(int pointReached, std::size_t n) {
    return std::min(static_cast<std::size_t>(std::max(pointReached, 0)), n);
}

[[noreturn]] void stopBadContent(JobIo& io, const std::string& what) {
    stopWithError(io, formatRecords(badContentLayout, {io.files.restart.string(), what}));
}

// The header of a force restart: the Hamiltonian, and the real atoms with
// their three Cartesian coordinates each.
RestartFileHeader forceHeader(const JobSetup& setup, const CalculationState& state, const std::vector<int>& elements) {
    RestartFileHeader header = restartHeaderFor(setup, state, forceLayout);
    header.variableCount = static_cast<std::int32_t>(3 * elements.size());
    header.atomCount = static_cast<std::int32_t>(elements.size());
    header.elements.assign(elements.begin(), elements.end());
    return header;
}

bool allFinite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

void writeForceRestart(const JobSetup& setup, const CalculationState& state, JobIo& io, ForceProgress& p) {
    // The offset comes off the caller's own progress, so 1000250 s becomes 250 s there as well as
    // in the file.
    if (p.timeUsed > stopOffsetSeconds) p.timeUsed -= stopOffsetSeconds;
    const std::size_t n = 3 * p.elements.size();
    std::ostringstream out(std::ios::binary);
    writeRestartHeader(out, forceHeader(setup, state, p.elements));
    Bytes elements;
    for (int e : p.elements) elements.putInt(e);
    writeRecord(out, elements);
    Bytes first;
    first.putDouble(p.timeUsed);
    first.putInt(p.pointReached);
    first.putDouble(p.heatOfFormation);
    writeRecord(out, first);
    Bytes coordinates;
    for (const Cartesian& r : p.coordinates)
        for (double c : r) coordinates.putDouble(c);
    writeRecord(out, coordinates);
    Bytes matrix;
    matrix.putDoubles(p.forceMatrix.values);
    writeRecord(out, matrix);
    Bytes dipoles;
    for (std::size_t i = 0; i < dipoleCount(p.pointReached, n); ++i)
        for (double c : p.dipoleDerivatives[i]) dipoles.putDouble(c);
    writeRecord(out, dipoles);
    Bytes vectors;
    // The reader asks for n * n vector components and n curvatures whatever the point reached, so
    // both arrays need their full size even in a first-stage dump.
    vectors.putDoubles(p.stageTwoVectors);
    writeRecord(out, vectors);
    Bytes stageTwo;
    stageTwo.putInt(p.stageTwoStart);
    stageTwo.putDoubles(p.stageTwoCurvatures);
    writeRecord(out, stageTwo);
    writeRestartFiles(io, std::move(out).str(), {{io.files.density, densityFileBytes(setup, state)}});
}

ForceProgress readForceRestart(const JobSetup& setup, const CalculationState& state, JobIo& io,
                               const std::vector<int>& elements) {
    const std::size_t atoms = elements.size();
    const std::size_t n = 3 * atoms;
    const std::string file = readRestartFileBytes(io);
    // The restart file of an optimisation holds no force matrix.
    if (file.size() >= 16) {
        // The layout name is taken from bytes 8 to 15, and the length test above keeps substr
        // within the file. This comes ahead of the general header check so that an optimisation
        // file gets its own advice.
        const std::string layout = file.substr(8, 8);
        if (layout.starts_with(optimizerLayout) || layout.starts_with(pathLayout))
            stopWithError(io, formatRecords(optimizerFileLayout) + formatRecords(optimizeFirstLayout));
    }
    std::istringstream in(file, std::ios::binary);
    checkRestartHeader(io, in, forceHeader(setup, state, elements));
    std::vector<unsigned char> bytes;
    ForceProgress p;

    readRestartRecord(io, in, 1, atoms * sizeof(std::int32_t), bytes);
    Cursor e{bytes};
    for (std::size_t i = 0; i < atoms; ++i) p.elements.push_back(e.getInt());
    if (p.elements != elements) stopBadContent(io, "IT WAS WRITTEN FOR OTHER ELEMENTS");

    // The record is 8 + 4 + 8 = 20 bytes, less than a struct of the same members would usually
    // occupy, because nothing is aligned.
    readRestartRecord(io, in, 2, 2 * sizeof(double) + sizeof(std::int32_t), bytes);
    Cursor first{bytes};
    p.timeUsed = first.getDouble();
    p.pointReached = first.getInt();
    p.heatOfFormation = first.getDouble();
    const int count = static_cast<int>(n);
    // A NaN fails every ordered comparison, so the sign test alone would let it through.
    if (!std::isfinite(p.timeUsed) || p.timeUsed < 0.0 || !std::isfinite(p.heatOfFormation))
        stopBadContent(io, "ITS TIME OR HEAT OF FORMATION IS NOT A FINITE NUMBER");
    // For three atoms count is 9: points 1 to 9 and 11 pass, while 0 and 10 are refused. The test
    // must precede the dipole record, whose size depends on this value.
    if (p.pointReached < 1 || (p.pointReached > count && p.pointReached != count + 2))
        stopBadContent(io, "THE POINT REACHED IS OUTSIDE THE COORDINATES");

    readRestartRecord(io, in, 3, n * sizeof(double), bytes);
    Cursor c{bytes};
    p.coordinates.resize(atoms);
    for (Cartesian& r : p.coordinates)
        for (double& x : r) x = c.getDouble();

    p.forceMatrix = PackedMatrix(n);
    readRestartRecord(io, in, 4, p.forceMatrix.values.size() * sizeof(double), bytes);
    // The copy takes its length from the record, so it relies on the size asked for in the read
    // just before.
    std::memcpy(p.forceMatrix.values.data(), bytes.data(), bytes.size());

    const std::size_t dipoles = dipoleCount(p.pointReached, n);
    readRestartRecord(io, in, 5, dipoles * 3 * sizeof(double), bytes);
    Cursor d{bytes};
    // Rows beyond the point reached are not in the file and stay zero.
    p.dipoleDerivatives.assign(n, {0.0, 0.0, 0.0});
    for (std::size_t i = 0; i < dipoles; ++i)
        for (double& x : p.dipoleDerivatives[i]) x = d.getDouble();

    p.stageTwoVectors.resize(n * n);
    readRestartRecord(io, in, 6, n * n * sizeof(double), bytes);
    std::memcpy(p.stageTwoVectors.data(), bytes.data(), bytes.size());

    readRestartRecord(io, in, 7, sizeof(std::int32_t) + n * sizeof(double), bytes);
    Cursor s{bytes};
    p.stageTwoStart = s.getInt();
    p.stageTwoCurvatures.resize(n);
    for (double& x : p.stageTwoCurvatures) x = s.getDouble();
    // Zero is accepted and means that no eigenvector has been finished yet.
    if (p.stageTwoStart < 0 || p.stageTwoStart > count) stopBadContent(io, "ITS SECOND-STAGE POINT IS OUTSIDE THE MODES");

    std::vector<double> values;
    for (const Cartesian& r : p.coordinates) values.insert(values.end(), r.begin(), r.end());
    for (const auto& r : p.dipoleDerivatives) values.insert(values.end(), r.begin(), r.end());
    if (!allFinite(values) || !allFinite(p.forceMatrix.values) || !allFinite(p.stageTwoVectors) ||
        !allFinite(p.stageTwoCurvatures))
        stopBadContent(io, "IT HOLDS VALUES THAT ARE NOT FINITE NUMBERS");
    if (in.peek() != std::istringstream::traits_type::eof()) stopBadContent(io, "IT HAS DATA AFTER ITS LAST RECORD");
    return p;
}

}  // namespace quorb
