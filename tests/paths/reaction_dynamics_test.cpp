/*
 * Runs trajectories of stretched water and of the HCN/HNC pair and judges them almost entirely by
 * their printed reports. A deck goes through runTrajectory, which builds the job up to its
 * variables and integrates for a given number of passes, or through runStoppable, which runs the
 * whole job. The report text is then parsed back into points or kept as raw energy lines. Physical
 * checks use the parsed numbers: energy balance, damping, turning points and downhill paths.
 * Restart checks compare raw lines, and there the interrupted run must come first, since it leaves
 * the restart file that the second run reads through the same unit files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "driver/deck_runs.h"
#include "energy/heat_of_formation.h"
#include "paths/hessian.h"
#include "paths/path_fixtures.h"
#include "paths/reaction_dynamics.h"
#include "support/sealed_restart.h"

namespace quorb {
namespace {

using testing_paths::deckOf;
using testing_paths::finalHeats;
using testing_paths::numbersOf;

// Water with one O-H bond stretched by 0.05 A: letter flags mark what the
// reporter watches (atom 1: the potential energy; atom 2: its bond length).
std::string stretchedWater(const char* atom1Flag = "F", const char* atom2Flag = "F") {
    // The body already ends in a blank line, so callers pass it to deckOf without adding one.
    return std::string(" O    0.000  ") + atom1Flag + "   0.000  F    0.000  F    0  0  0\n" +
           " H    1.000  " + atom2Flag + "   0.000  F    0.000  F    1  0  0\n" +
           " H    0.950  F  105.000  F    0.000  F    1  2  0\n\n";
}

// One printed point, as drcPoints reads it back. geometryValue stays 0 when no geometry record
// follows the energy line.
struct TrajectoryPoint {
    double time = 0.0, potential = 0.0, kinetic = 0.0, total = 0.0;
    std::string label;  // "MIN", "MAX" or blank
    std::string kind;   // "BL", "BA", "DI" or blank
    double geometryValue = 0.0;  // the bond length of atom 2 at the point
};

// The energy lines of a DRC report ("%" separates the numbers from the
// turning-point label) with the first value of atom 2's geometry record.
std::vector<TrajectoryPoint> drcPoints(const std::string& report) {
    std::vector<TrajectoryPoint> points;
    std::istringstream in(report);
    std::string line;
    bool inGeometry = false;
    int atomLine = 0;
    // Two kinds of record alternate here: an energy line opens a new point, and a geometry block
    // after it fills in that point's bond length.
    while (std::getline(in, line)) {
        const std::size_t mark = line.find('%');
        if (mark != std::string::npos && line.find("REF") == std::string::npos) {
            // Lines with fewer than six numbers before the mark are passed over, so the fixed
            // column indices below stay in range. numbersOf drops words that are not wholly
            // numeric, so these indices count numbers and not words.
            const std::vector<double> v = numbersOf(line.substr(0, mark));
            if (v.size() < 6) continue;
            TrajectoryPoint p;
            p.time = v[0];
            p.potential = v[2];
            p.kinetic = v[3];
            p.total = v[4];
            const std::string tail = line.substr(mark + 1);
            // The text after the mark is read by position: "MAXBL" gives the label "MAX" and the
            // kind "BL". A tail shorter than five characters has no kind and gets two blanks.
            p.label = tail.substr(0, std::min<std::size_t>(3, tail.size()));
            p.kind = tail.size() >= 5 ? tail.substr(3, 2) : "  ";
            points.push_back(p);
            inGeometry = false;
        } else if (line.find("FINAL GEOMETRY OBTAINED") != std::string::npos) {
            inGeometry = true;
            atomLine = 0;
        } else if (inGeometry && line.size() > 4 && (line.find("*") != std::string::npos)) {
            // Lines with an asterisk are counted from the heading on, and the second one belongs
            // to atom 2. The first four characters are cut off so that the atom number is not
            // taken for the bond length. The rest must hold at least one number. A geometry
            // printed before the first energy line has no point to go to and is dropped.
            if (++atomLine == 2 && !points.empty()) points.back().geometryValue = numbersOf(line.substr(4))[0];
        }
    }
    return points;
}

// The energy lines of a trajectory as printed, DRC or IRC layout.
std::vector<std::string> energyLines(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    std::string line;
    // The lines are kept as text, so a comparison covers each printed digit and the labels too.
    while (std::getline(in, line))
        if (line.find('%') != std::string::npos && line.find("REF") == std::string::npos) lines.push_back(line);
    return lines;
}

// What a test needs after the job itself is gone. The member end has no default and must be set
// from the run's result.
struct Trajectory {
    std::string report;
    DynamicsEnd end;
    double heat = 0.0;
};

// Runs a deck's trajectory for at most the given number of passes. Passing the same files to two
// calls lets the second, with RESTART in its deck, continue from what the first wrote; without
// files the job keeps its own defaults.
Trajectory runTrajectory(const std::string& deckText, int passes, const UnitFiles* files = nullptr) {
    Job job;
    if (files) {
        job.io.files = *files;
        // The assignment above replaced the report pointer along with the file names, so it is
        // turned back to this job's own stream, from which the report is read below.
        job.io.files.report = &job.io.capturedReport;
        job.io.trace = reportTraceSink(job.setup, job.io);
    }
    testing::buildJob(job, deckText, testing::JobStage::variablesSet);
    Trajectory t;
    t.end = runDynamicsFromDeck(job.setup, job.state, job.io, passes);
    t.report = job.io.capturedReport.str();
    t.heat = job.state.heatOfFormation;
    return t;
}

// Smallest and largest value of one member over the points. An empty list gives 1e300 and -1e300,
// a difference that would pass an upper bound, so the callers check the number of points first.
std::pair<double, double> range(const std::vector<TrajectoryPoint>& points, double TrajectoryPoint::*field) {
    double low = 1.0e300, high = -1.0e300;
    for (const TrajectoryPoint& p : points) {
        low = std::min(low, p.*field);
        high = std::max(high, p.*field);
    }
    return {low, high};
}

TEST(ReactionDynamics, TheTotalEnergyOfAFreeTrajectoryStaysConstant) {
    const Trajectory t = runTrajectory(deckOf("MNDO DRC GEO-OK", "Water", stretchedWater()), 1500);
    // With nothing to end a free trajectory, the run uses up its 1500 passes and closes by writing
    // the restart file.
    EXPECT_EQ(t.end, DynamicsEnd::restartWritten);
    const std::vector<TrajectoryPoint> points = drcPoints(t.report);
    ASSERT_GT(points.size(), 1400u);
    // Printing lags two steps behind the integration: point 1 is the start.
    EXPECT_EQ(points.front().time, 0.0);
    EXPECT_EQ(points.front().kinetic, 0.0);
    const auto [lowTotal, highTotal] = range(points, &TrajectoryPoint::total);
    // This bound on the drift means something because of the kinetic check below: the total must
    // hold within 0.05 while more than 1 kcal/mol changes form.
    EXPECT_LT(highTotal - lowTotal, 0.05);
    // The bond does vibrate: about two kcal/mol go back and forth.
    const auto [lowKinetic, highKinetic] = range(points, &TrajectoryPoint::kinetic);
    EXPECT_GT(highKinetic - lowKinetic, 1.0);
    // Potential plus kinetic at every point is the start's potential.
    EXPECT_NEAR(0.5 * (lowTotal + highTotal), points.front().potential, 0.05);
}

TEST(ReactionDynamics, KineticEnergyGivenIsAddedExactly) {
    // The start is at rest: the energy enters as the motion starts, at
    // once with GEO-OK, else when the gradient first exceeds 3 kcal/mol/A.
    for (const char* keywords : {"MNDO DRC GEO-OK KINETIC=5", "MNDO DRC KINETIC=5"}) {
        const Trajectory t = runTrajectory(deckOf(keywords, "Water", stretchedWater()), 1500);
        const std::vector<TrajectoryPoint> points = drcPoints(t.report);
        ASSERT_GT(points.size(), 1000u) << keywords;
        EXPECT_NE(t.report.find("EXCESS KINETIC ENERGY ENTERED INTO SYSTEM =    5.000000"), std::string::npos);
        // The first 500 points are left out because the energy may enter late, as without GEO-OK.
        // The size check above leaves at least 501 points here.
        const std::vector<TrajectoryPoint> later(points.begin() + 500, points.end());
        const auto [low, high] = range(later, &TrajectoryPoint::total);
        EXPECT_NEAR(low, points.front().potential + 5.0, 0.05) << keywords;
        EXPECT_NEAR(high, points.front().potential + 5.0, 0.05) << keywords;
    }
}

TEST(ReactionDynamics, DampingRemovesKineticEnergyWithTheStatedHalfLife) {
    // The kinetic energy is halved every 20 fs while the atoms move:
    // dE/dt = -(ln 2 / 20 fs) K, so the total energy falls by ln 2 / 20
    // times the integral of the kinetic energy over time.
    const double halfLife = 20.0;
    const Trajectory t = runTrajectory(deckOf("MNDO DRC=20 GEO-OK KINETIC=10", "Water", stretchedWater()), 600);
    EXPECT_NE(t.report.find("DAMPING FACTOR FOR KINETIC ENERGY =   20.000000"), std::string::npos);
    const std::vector<TrajectoryPoint> points = drcPoints(t.report);
    ASSERT_GT(points.size(), 500u);
    // From a point where the motion (and the damping) is under way.
    const std::size_t first = 100;
    double integral = 0.0;
    // Trapezoid rule over the printed points, which need not be evenly spaced in time. A steady 10
    // kcal/mol over 2 fs would add 20 to the integral and account for a loss of ln 2 / 20 * 20 =
    // 0.69 kcal/mol.
    for (std::size_t k = first + 1; k < points.size(); ++k)
        integral += 0.5 * (points[k].kinetic + points[k - 1].kinetic) * (points[k].time - points[k - 1].time);
    const double lost = points[first].total - points.back().total;
    // The tolerance below is 3% of the loss itself, so a loss near zero would make that comparison
    // meaningless; this rules it out.
    EXPECT_GT(lost, 1.0);
    EXPECT_NEAR(lost, std::log(2.0) / halfLife * integral, 0.03 * lost);
}

TEST(ReactionDynamics, TurningPointsAreReportedWhereTheMonitoredQuantityReverses) {
    const Trajectory t = runTrajectory(deckOf("MNDO DRC GEO-OK", "Water", stretchedWater("T", "T")), 600);
    EXPECT_NE(t.report.find("HALF-CYCLE TIME ="), std::string::npos);
    // Both the potential energy and the bond are watched, so the turns of the energy have to be
    // filtered out before alternation can be checked.
    std::vector<TrajectoryPoint> bondTurns;
    for (const TrajectoryPoint& p : drcPoints(t.report))
        if (p.kind == "BL") bondTurns.push_back(p);
    ASSERT_GE(bondTurns.size(), 4u);
    double lowestMaximum = 1.0e300, highestMinimum = -1.0e300;
    for (std::size_t k = 0; k < bondTurns.size(); ++k) {
        // Maxima and minima of the bond length alternate.
        if (k > 0) {
            EXPECT_NE(bondTurns[k].label, bondTurns[k - 1].label) << k;
        }
        // The least extended maximum and the least compressed minimum are kept, so the two bounds
        // at the end hold for every swing and not just for the widest.
        if (bondTurns[k].label == "MAX") lowestMaximum = std::min(lowestMaximum, bondTurns[k].geometryValue);
        if (bondTurns[k].label == "MIN") highestMinimum = std::max(highestMinimum, bondTurns[k].geometryValue);
    }
    // The stretched bond swings about its equilibrium length (0.95 A).
    EXPECT_GT(lowestMaximum, 0.96);
    EXPECT_LT(highestMinimum, 0.94);
}

TEST(ReactionDynamics, PrioritiesPrintAtWholeStepsOfTimeAndEnergy) {
    const Trajectory time = runTrajectory(deckOf("MNDO DRC GEO-OK T-PRIORITY=0.5", "Water", stretchedWater()), 400);
    EXPECT_NE(time.report.find("TIME PRIORITY, INTERVAL = 0.5 FEMTOSECONDS"), std::string::npos);
    const std::vector<TrajectoryPoint> timed = drcPoints(time.report);
    ASSERT_GT(timed.size(), 50u);
    // std::remainder gives the signed distance to the nearest multiple, so a time just short of a
    // step also counts as close: 1.9998 gives -0.0002, where fmod would give 0.4998.
    for (const TrajectoryPoint& p : timed) EXPECT_NEAR(std::remainder(p.time, 0.5), 0.0, 1.0e-3) << p.time;

    const Trajectory energy = runTrajectory(deckOf("MNDO DRC GEO-OK H-PRIORITY=0.2", "Water", stretchedWater()), 400);
    const std::vector<TrajectoryPoint> stepped = drcPoints(energy.report);
    ASSERT_GT(stepped.size(), 20u);
    // The potential itself has to fall on multiples of 0.2, not its change since the start. The
    // sign of the potential does not matter to std::remainder.
    for (const TrajectoryPoint& p : stepped) EXPECT_NEAR(std::remainder(p.potential, 0.2), 0.0, 2.0e-3) << p.potential;
}

TEST(ReactionDynamics, AStoppedTrajectoryResumesWithTheSamePoints) {
    // The IRC of the stretched water reaches the bottom after some 120 passes.
    const struct {
        const char* keywords;
        int passes;
    } cases[] = {{"MNDO DRC GEO-OK", 150}, {"MNDO IRC", 50}};
    // The uninterrupted run gets twice the passes of each part. For the IRC that is 100, still
    // short of the bottom at some 120, so the first part stops because its passes run out and not
    // because the path is complete.
    for (const auto& [keywords, passes] : cases) {
        const std::string fresh = deckOf(keywords, "Water", stretchedWater());
        const std::string resumed = deckOf(std::string(keywords) + " RESTART", "Water", stretchedWater());
        const Trajectory whole = runTrajectory(fresh, 2 * passes);
        // Fresh files for each case, so the second case cannot pick up the restart file of the
        // first.
        const UnitFiles files = testing_paths::scratchUnitFiles("");
        const Trajectory part = runTrajectory(fresh, passes, &files);
        ASSERT_EQ(part.end, DynamicsEnd::restartWritten) << keywords;
        EXPECT_NE(part.report.find("RUNNING OUT OF TIME, RESTART FILE WRITTEN"), std::string::npos);
        const Trajectory rest = runTrajectory(resumed, passes, &files);
        EXPECT_NE(rest.report.find("CALCULATION RESTARTED, CURRENT KINETIC ENERGY="), std::string::npos);

        std::vector<std::string> joined = energyLines(part.report);
        for (const std::string& line : energyLines(rest.report)) joined.push_back(line);
        // Equality of the joined text shows that no point is lost, repeated or changed in its
        // printed digits where the two runs meet.
        EXPECT_EQ(joined, energyLines(whole.report)) << keywords;
    }
}

TEST(ReactionDynamics, AnOperatorStopWritesTheRestartFileAndTheJobResumes) {
    const std::string fresh = deckOf("MNDO IRC", "Water", stretchedWater());
    const std::string resumed = deckOf("MNDO IRC RESTART", "Water", stretchedWater());
    Job reference;
    // Separate tags keep the files of the uninterrupted run apart from those that the stopped and
    // the resumed run share.
    const testing_paths::StoppableRun whole =
        testing_paths::runStoppable(reference, fresh, testing_paths::scratchUnitFiles("whole"));
    ASSERT_FALSE(whole.stopStatus) << whole.stopMessage;
    EXPECT_NE(whole.report.find("IRC CALCULATION COMPLETE"), std::string::npos);

    const UnitFiles files = testing_paths::scratchUnitFiles("parts");
    Job first;
    // The stop is requested once "ENERGY LOST" has appeared 40 times, well into the path.
    // runStoppable deletes the request file afterwards, so the resumed run is not stopped by it
    // again.
    const testing_paths::StoppableRun part = testing_paths::runStoppable(first, fresh, files, "ENERGY LOST", 40);
    ASSERT_TRUE(part.stopStatus);
    EXPECT_EQ(*part.stopStatus, ExitStatus::stoppedEarly);
    EXPECT_NE(part.report.find(" == QUORB STOPPED, RESTART WRITTEN =="), std::string::npos);
    EXPECT_NE(part.report.find("RUNNING OUT OF TIME, RESTART FILE WRITTEN"), std::string::npos);
    EXPECT_EQ(part.report.find("== QUORB DONE =="), std::string::npos);
    Job second;
    const testing_paths::StoppableRun rest = testing_paths::runStoppable(second, resumed, files);
    ASSERT_FALSE(rest.stopStatus) << rest.stopMessage;
    EXPECT_NE(rest.report.find("== QUORB DONE =="), std::string::npos);

    std::vector<std::string> joined = energyLines(part.report);
    for (const std::string& line : energyLines(rest.report)) joined.push_back(line);
    // Guards the comparison below against two nearly empty lists that would agree trivially.
    ASSERT_GT(joined.size(), 40u);
    EXPECT_EQ(joined, energyLines(whole.report));
}

TEST(ReactionDynamics, ADamagedOrForeignRestartFileStops) {
    const std::string fresh = deckOf("MNDO DRC GEO-OK", "Water", stretchedWater());
    const std::string resumed = deckOf("MNDO DRC GEO-OK RESTART", "Water", stretchedWater());
    const UnitFiles files = testing_paths::scratchUnitFiles("");
    // A short real run supplies a valid restart file, from which the damaged ones are made.
    runTrajectory(fresh, 20, &files);
    // The damage is sealed with a fresh checksum, so that the checks of the text behind it are reached.
    const std::string good = testing::withoutChecksum(testing::readText(files.restart));
    std::string badNumber = good;
    // The search starts 60 characters past the heading, so the letter changed lies in the data
    // behind it and not in the heading itself.
    badNumber.replace(badNumber.find("E", badNumber.find("GRADIENTS") + 60), 1, "X");
    std::string otherMolecule = good;
    // Water has 3 atoms with 3 coordinates each, hence 9. The replacement has the same length, so
    // the rest of the text keeps its place. If the phrase were not found, replace would throw and
    // the test would fail instead of using an unchanged file.
    otherMolecule.replace(otherMolecule.find("COORDINATES: 9"), 14, "COORDINATES: 6");
    // The first three texts carry a valid checksum and fail on their contents; the last two are
    // written without one and must be turned down for what they are.
    const struct {
        std::string contents, message;
    } cases[] = {
        {testing::sealed(good.substr(0, good.size() / 2)), "IT IS DAMAGED AT THE"},
        {testing::sealed(badNumber), "IT IS DAMAGED AT THE"},
        {testing::sealed(otherMolecule), "IT WAS WRITTEN FOR 6 COORDINATES, THIS MOLECULE HAS 9"},
        {"QUORBRST binary\n", "IT IS NOT A TRAJECTORY RESTART FILE"},
        {"", "THE FILE IS EMPTY"},
    };
    for (const auto& c : cases) {
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // before the job reads it.
        std::ofstream(files.restart, std::ios::trunc) << c.contents;
        Job job;
        job.io.files = files;
        job.io.files.report = &job.io.capturedReport;
        // Kept outside the try block: the stop is expected from the dynamics run, and one thrown
        // while the deck is being read would fail the test.
        testing::buildJob(job, resumed, testing::JobStage::variablesSet);
        try {
            runDynamicsFromDeck(job.setup, job.state, job.io, 5);
            ADD_FAILURE() << "no stop: " << c.message;
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError) << c.message;
            EXPECT_NE(stop.message.find(c.message), std::string::npos) << c.message << "\n" << stop.message;
        }
    }
}

// The hydrogen sits on the carbon, almost opposite the nitrogen. The text has no closing blank
// line, so callers that need one add it.
const std::string hcn = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                        " N    1.160  1    0.000  0    0.000  0    1  0  0\n"
                        " H    1.070  1  179.000  1    0.000  0    1  2  0\n";
// Same atom order and reference atoms as above, as both ends of one saddle search. At 2.150 A from
// carbon and 1 degree off the C-N axis, the hydrogen lies beyond the nitrogen, about 2.15 - 1.17 =
// 0.98 A from it.
const std::string hnc = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                        " N    1.170  1    0.000  0    0.000  0    1  0  0\n"
                        " H    2.150  1    1.000  1    0.000  0    1  2  0\n";

// Heat of the minimum reached from a starting geometry, taken as the last one printed.
// GoogleTest's ASSERT macros need a function returning void, so a stop is recorded with EXPECT and
// a report without heats gives 0.
double optimisedHeat(const std::string& body) {
    const testing::DeckRun run = testing_support::runDeck(deckOf("MNDO", "minimum", body));
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    const std::vector<double> heats = finalHeats(run.report);
    return heats.empty() ? 0.0 : heats.back();
}

// The potentials an IRC printed, in order.
std::vector<double> ircPotentials(const std::string& report) {
    std::vector<double> potentials;
    for (const std::string& line : testing_paths::linesStartingWith(report, "    ")) {
        const std::size_t mark = line.find('%');
        if (mark == std::string::npos || line.find("REF") != std::string::npos) continue;
        // The IRC layout has the potential as its second number, where the DRC layout read by
        // drcPoints has it third. Lines that do not hold exactly six numbers are skipped.
        const std::vector<double> v = numbersOf(line.substr(0, mark));
        if (v.size() == 6) potentials.push_back(v[1]);
    }
    return potentials;
}

// Checks that a path is complete, never climbs and ends at one of the given minima, whichever is
// nearest. A failed ASSERT leaves this helper but not the calling test.
void expectDownhillTo(const Trajectory& t, const std::vector<double>& minima, const char* what) {
    EXPECT_EQ(t.end, DynamicsEnd::ircComplete) << what;
    EXPECT_NE(t.report.find("IRC CALCULATION COMPLETE"), std::string::npos) << what;
    const std::vector<double> potentials = ircPotentials(t.report);
    ASSERT_GT(potentials.size(), 10u) << what;
    // The small allowance absorbs rounding in the printed potentials; a real climb would exceed
    // it.
    for (std::size_t k = 1; k < potentials.size(); ++k) EXPECT_LE(potentials[k], potentials[k - 1] + 1.0e-5) << k;
    double nearest = 1.0e300;
    for (double m : minima) nearest = std::min(nearest, std::abs(t.heat - m));
    EXPECT_LT(nearest, 0.1) << what << " ends at " << t.heat;
}

TEST(ReactionDynamics, IntrinsicReactionCoordinatesRunFromTheSaddleDownToTheMinima) {
    Job saddle;
    const testing::DeckRun search = testing::buildJobCatchingStops(
        saddle, deckOf("MNDO SADDLE", "HCN to HNC", hcn + "\n" + hnc + "\n"), testing::JobStage::finished);
    ASSERT_FALSE(search.stopStatus) << search.stopMessage;
    std::string body = testing_paths::cartesianBody(saddle.setup.basis.atomElement, saddle.state.coordinates);
    // Turns flags of 1 into the letter T, first those followed by a blank, then those at a line's
    // end. The search resumes at the same place and not behind the match, because neighbouring
    // flags share a blank: in " 1 1 " the second match starts where the first one ends.
    for (std::size_t at = body.find(" 1 "); at != std::string::npos; at = body.find(" 1 ", at)) body[at + 1] = 'T';
    for (std::size_t at = body.find(" 1\n"); at != std::string::npos; at = body.find(" 1\n", at)) body[at + 1] = 'T';
    const std::vector<double> minima = {optimisedHeat(hcn), optimisedHeat(hnc)};
    // The ends are matched to a minimum within 0.1, so the two minima must lie clearly further
    // apart for the match to tell them from each other.
    ASSERT_GT(std::abs(minima[0] - minima[1]), 1.0);

    // From rest: the gradient left at the estimate starts the slide.
    expectDownhillTo(runTrajectory(deckOf("MNDO IRC XYZ", "IRC", body + "\n"), dynamicsPassesPerRun), minima,
                     "from rest");

    // Along the mode of negative curvature, both ways: the two minima.
    std::vector<double> ends;
    for (const char* keywords : {"MNDO IRC=1 XYZ", "MNDO IRC=-1 XYZ"}) {
        Job job;
        testing::buildJob(job, deckOf(keywords, "IRC", body + "\n"), testing::JobStage::variablesSet);
        const std::size_t n = job.state.variables.count;
        // Three atoms with all their Cartesian coordinates free. The fixed 9 in the gradient copy
        // below relies on this.
        ASSERT_EQ(n, 9u);
        std::vector<double> x0(n);
        for (std::size_t k = 0; k < n; ++k) x0[k] = job.state.variables.entries[k].value;
        // Newton steps with our Hessian take the estimate to the saddle
        // point itself, where the gradient vanishes.
        testing_paths::Eigen modes;
        for (int step = 0; step < 6; ++step) {
            modes = testing_paths::eigenSystem(testing_paths::projectedHessian(job));
            // Brings the gradient to the current x0, the point for which the modes were just
            // computed.
            COMPFG(job.setup, job.state, job.io, x0, true, true);
            const std::vector<double> g(job.state.gradientVector.begin(), job.state.gradientVector.begin() + 9);
            for (std::size_t m = 0; m < n; ++m) {
                // Modes of almost no curvature, such as shifts and turns of the whole molecule,
                // are left alone: dividing by their tiny eigenvalues would throw the atoms far
                // off.
                if (std::abs(modes.values[m]) < 1.0) continue;
                double along = 0.0;
                for (std::size_t k = 0; k < n; ++k) along += modes.vectors[k][m] * g[k];
                // Along a mode of negative curvature this climbs instead of descending: a gradient
                // of 3 and an eigenvalue of -50 move the point by +0.06 along the mode, towards
                // the maximum a saddle has in that direction.
                for (std::size_t k = 0; k < n; ++k) x0[k] -= along / modes.values[m] * modes.vectors[k][m];
            }
            // The next Hessian is computed from the job alone, so the moved point has to be stored
            // there before the loop goes round.
            for (std::size_t k = 0; k < n; ++k) job.state.variables.entries[k].value = x0[k];
        }
        // The first mode supplies the starting direction below, so it must be the one that curves
        // downwards. It was computed before the last Newton step, which is small once the search
        // has converged.
        ASSERT_LT(modes.values[0], -1.0);
        // x0 has moved since the last gradient, so it is computed again before its norm is judged.
        COMPFG(job.setup, job.state, job.io, x0, true, true);
        double gradientNorm = 0.0;
        for (std::size_t k = 0; k < n; ++k) gradientNorm += job.state.gradientVector[k] * job.state.gradientVector[k];
        ASSERT_LT(std::sqrt(gradientNorm), 0.05);
        // The integrator starts from the geometry table.
        for (std::size_t k = 0; k < n; ++k) {
            // Slots count from 1, the coordinate array from 0.
            const OptimizationVariable& v = job.state.variables.entries[k];
            job.state.geometry.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)] = x0[k];
        }
        DynamicsStart start;
        // The second index selects the mode, so this collects the nine components of the first
        // one. Both keywords start from the same deck body, which leaves the sign in the keyword
        // to choose the direction.
        for (std::size_t k = 0; k < n; ++k) start.modeVectors.push_back(modes.vectors[k][0]);
        Trajectory t;
        // Called directly, and not through runDynamicsFromDeck, so that the start can carry the
        // mode computed here.
        t.end = runReactionDynamics(job.setup, job.state, job.io, start);
        t.report = job.io.capturedReport.str();
        t.heat = job.state.heatOfFormation;
        expectDownhillTo(t, minima, keywords);
        ends.push_back(t.heat);
    }
    ASSERT_EQ(ends.size(), 2u);
    // Each path alone may end at either minimum, so this comparison is what shows that the two
    // directions lead to different ones.
    EXPECT_GT(std::abs(ends[0] - ends[1]), 1.0) << "both directions end in the same minimum";
}

}  // namespace
}  // namespace quorb
