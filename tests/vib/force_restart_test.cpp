// A force calculation cut short by its time limit or a stop request and
// resumed with "RESTART"; restart files that cannot be the state of this
// force calculation.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "optimize/restart_file.h"
#include "support/sealed_restart.h"
#include "support/stop_after_report.h"
#include "vib/force_constants.h"
#include "vib/vib_fixtures.h"

namespace quorb::testing {
namespace {

// A force job whose restart file is `restart` (left as it is).  With a
// `stopAfter` text, a stop request appears once the report has shown it.
ForceJob runWithRestartFile(const std::string& deck, const std::string& tag, const std::filesystem::path& restart,
                            const std::string& stopAfter = "") {
    ForceJob f;
    useScratchFiles(*f.job, tag);
    // Set after useScratchFiles so that this path stands whatever that call puts there; two runs
    // with different tags can then share one restart file.
    f.job->io.files.restart = restart;
    if (stopAfter.empty()) {
        f.run = buildJobCatchingStops(*f.job, deck, JobStage::finished);
        return f;
    }
    // The buffer collects the report and writes the stop request once stopAfter has passed through
    // it, which ties the interruption to a point in the output rather than to the clock.
    ActionOnReport console(stopAfter, writeStopRequest(f.job->io.files.stopRequest));
    std::ostream report(&console);
    f.job->io.files.report = &report;
    f.run = buildJobCatchingStops(*f.job, deck, JobStage::finished);
    report.flush();
    // console and report are locals but the Job outlives them, so the pointer must be set back
    // before the return. The Job sits behind a unique_ptr, so the address of capturedReport
    // survives a move of f.
    f.job->io.files.report = &f.job->io.capturedReport;
    // The text went to console instead of capturedReport, so it is copied from there and callers
    // can search run.report after either branch.
    f.run.report = console.str();
    return f;
}

// ASSERT_EQ leaves this helper only, so the calling test goes on after a size mismatch. The
// tolerance is absolute, and entries past the genuine vibrations are not compared.
void expectSameFrequencies(const VibrationResults& a, const VibrationResults& b, double tolerance) {
    ASSERT_EQ(a.frequencies.size(), b.frequencies.size());
    for (int k = 0; k < a.genuineVibrationCount; ++k)
        EXPECT_NEAR(a.frequencies[static_cast<std::size_t>(k)], b.frequencies[static_cast<std::size_t>(k)], tolerance)
            << "mode " << k + 1;
}

TEST(ForceRestart, TimeLimitAndStopRequestResumeToTheSameFrequencies) {
    const std::string deck = referenceForceDeck("ammonia", "PM3", "FORCE");
    const ForceJob whole = runForceDeck(deck, "whole");
    ASSERT_FALSE(whole.run.stopStatus) << whole.run.stopMessage;

    struct Interruption {
        std::string tag, keywords, stopAfter;
    };
    // The stop request appears before the first step, which it ends.
    for (const Interruption& cut : {Interruption{"time", "FORCE T=5", ""},
                                    Interruption{"stop", "FORCE", "FIRST DERIVATIVES WILL BE USED"}}) {
        const std::filesystem::path restart = scratchPath(cut.tag + ".force.restart");
        const ForceJob first =
            runWithRestartFile(referenceForceDeck("ammonia", "PM3", cut.keywords), cut.tag + "1", restart, cut.stopAfter);
        ASSERT_EQ(first.run.stopStatus, ExitStatus::stoppedEarly) << cut.tag << ": " << first.run.stopMessage;
        EXPECT_NE(first.run.report.find(" == QUORB STOPPED, RESTART WRITTEN =="), std::string::npos) << cut.tag;
        EXPECT_NE(first.run.report.find("RESTART USING KEY-WORD \"RESTART\""), std::string::npos) << cut.tag;
        EXPECT_NE(first.run.report.find("POINT REACHED =   1"), std::string::npos) << cut.tag;
        EXPECT_FALSE(first.job->results.vibrations);
        // The resumed deck drops T=5 and gives no stopAfter, so neither interruption is repeated;
        // the tag is new but the restart path is the one just written.
        const ForceJob resumed =
            runWithRestartFile(referenceForceDeck("ammonia", "PM3", "FORCE RESTART"), cut.tag + "2", restart);
        ASSERT_FALSE(resumed.run.stopStatus) << cut.tag << ": " << resumed.run.stopMessage;
        EXPECT_NE(resumed.run.report.find("STARTING AGAIN AT LINE                     2"), std::string::npos)
            << cut.tag;
        expectSameFrequencies(whole.vibrations(), resumed.vibrations(), 0.01);
    }
}

TEST(ForceRestart, IsotopeKeepsTheMatrixForOtherMasses) {
    const std::filesystem::path restart = scratchPath(".water.restart");
    const ForceJob water = runWithRestartFile(referenceForceDeck("water", "AM1", "FORCE ISOTOPE"), "H2O", restart);
    ASSERT_FALSE(water.run.stopStatus) << water.run.stopMessage;
    std::string heavy = referenceForceDeck("water", "AM1", "FORCE RESTART");
    // The pattern runs from the newline to the blank after H, so hydrogens on neighbouring lines
    // are both found. The new text does not contain the pattern, so searching on from at + 1
    // cannot match it again.
    for (std::size_t at = heavy.find("\n H "); at != std::string::npos; at = heavy.find("\n H ", at + 1))
        heavy.replace(at, 4, "\n H2.0141 ");
    const ForceJob reused = runWithRestartFile(heavy, "D2O reused", restart);
    ASSERT_FALSE(reused.run.stopStatus) << reused.run.stopMessage;
    EXPECT_EQ(reused.run.report.find(" STEP:"), std::string::npos) << "no gradient is computed again";
    // Blanking the seven letters leaves a plain FORCE deck with the same heavy atoms, which
    // computes its own matrix for the comparison.
    heavy.replace(heavy.find("RESTART"), 7, "       ");
    const ForceJob direct = runForceDeck(heavy, "D2O direct");
    ASSERT_FALSE(direct.run.stopStatus) << direct.run.stopMessage;
    expectSameFrequencies(direct.vibrations(), reused.vibrations(), 0.01);
    // Catches the case where both heavy runs ignore the new masses and so still agree. For
    // hydrogen moving alone the ratio would be sqrt(1.008 / 2.0141), about 0.71; the oxygen's
    // share raises it a little, and 0.8 leaves room for that.
    EXPECT_LT(reused.vibrations().frequencies[2], 0.8 * water.vibrations().frequencies[2]);
}

TEST(ForceRestart, FilesThatAreNotThisForceCalculationStop) {
    const std::filesystem::path restart = scratchPath(".water.restart");
    const ForceJob water = runWithRestartFile(referenceForceDeck("water", "MNDO", "FORCE ISOTOPE"), "written", restart);
    ASSERT_FALSE(water.run.stopStatus) << water.run.stopMessage;
    const std::string written = readText(restart);

    // With an empty content no file is written; an empty message is found in any text, so such a
    // case only asks that some message was given.
    struct Damage {
        std::string tag, content, deck, message;
    };
    std::string optimiser;
    {
        std::ostringstream out;
        // Method and elements are those of the water deck, so the refusal has to come from the
        // FLEPO kind; sealing the text keeps a bad checksum from being the reason.
        writeRestartHeader(out, {"FLEPO", 3, 3, "MNDO", {8, 1, 1}});
        optimiser = sealed(out.str());
    }
    std::string flipped = written;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x7f);
    const std::string waterDeck = referenceForceDeck("water", "MNDO", "FORCE RESTART");
    // Ammonia differs from water in its number of atoms, while hydrogen sulfide has the same
    // number and differs in an element only. The trailing "x" is added before sealing, so the
    // checksum covers it and the extra data itself must be noticed.
    const std::vector<Damage> cases = {
        {"missing", "", waterDeck, "NO RESTART FILE EXISTS!"},
        {"truncated", written.substr(0, written.size() - 100), waterDeck, ""},
        {"foreign", "not a restart file at all", waterDeck, ""},
        {"optimiser", optimiser, waterDeck, "INSUFFICIENT DATA ON DISK FILES FOR A FORCE CALCULATION"},
        {"other molecule", written, referenceForceDeck("ammonia", "MNDO", "FORCE RESTART"), ""},
        {"other elements", written, referenceForceDeck("hydrogen_sulfide", "MNDO", "FORCE RESTART"), "OTHER ELEMENTS"},
        {"trailing data", sealed(withoutChecksum(written) + "x"), waterDeck, "DATA AFTER ITS LAST RECORD"},
    };
    for (const Damage& d : cases) {
        const std::filesystem::path path = scratchPath("." + d.tag + ".restart");
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the run opens it.
        if (!d.content.empty()) std::ofstream(path, std::ios::binary) << d.content;
        const ForceJob f = runWithRestartFile(d.deck, d.tag, path);
        EXPECT_EQ(f.run.stopStatus, ExitStatus::jobError) << d.tag;
        EXPECT_FALSE(f.run.stopMessage.empty()) << d.tag;
        EXPECT_NE(f.run.stopMessage.find(d.message), std::string::npos) << d.tag << ": " << f.run.stopMessage;
        EXPECT_EQ(f.run.report.find("NORMAL COORDINATE ANALYSIS"), std::string::npos) << d.tag;
    }
}

}  // namespace
}  // namespace quorb::testing

namespace quorb::testing {
namespace {

// Systems whose gradient is not exact (restricted open shells, C.I.)
// replace the curvature along each normal direction by a five-point
// difference of energies: on a closed shell, whose gradient is exact, both
// must give the same frequencies.
TEST(ForceSecondStage, EnergyCurvaturesAlongTheModesReproduceTheFrequencies) {
    const ForceJob exact = runForceDeck(referenceForceDeck("water", "PM3", "FORCE"), "exact");
    ASSERT_FALSE(exact.run.stopStatus) << exact.run.stopMessage;

    // Built by hand because the C.I. flag has to be set between the setup and the force
    // calculation, where runForceDeck would go straight through to the end.
    auto job = std::make_unique<Job>();
    useScratchFiles(*job, "energies");
    buildJob(*job, referenceForceDeck("water", "PM3", "FORCE FMAT"), JobStage::variablesSet);
    job->setup.settings.configurationInteraction = true;  // as the gradient test of the force calculation reads it
    const ForceStart start = prepareForceCalculation(job->setup, job->state, job->io);
    ASSERT_FALSE(start.optimiseFirst);
    const VibrationResults v = forceConstants(job->setup, job->state, job->io, start.times);
    const std::string report = job->io.capturedReport.str();
    EXPECT_NE(report.find("STARTING TO CALCULATE FORCE CONSTANTS"), std::string::npos);
    EXPECT_NE(report.find("EIGENVECTORS FROM FIRST CALCULATION"), std::string::npos);
    // The tolerance is relative here, 0.2 per cent: a mode at 1500 may differ by 3.
    for (int k = 0; k < v.genuineVibrationCount; ++k)
        EXPECT_NEAR(v.frequencies[static_cast<std::size_t>(k)], exact.vibrations().frequencies[static_cast<std::size_t>(k)],
                    2.0e-3 * exact.vibrations().frequencies[static_cast<std::size_t>(k)])
            << "mode " << k + 1;
}

}  // namespace
}  // namespace quorb::testing

namespace quorb::testing {
namespace {

TEST(ForceRestart, PeriodicDumpIsAnnouncedOnTheNextStep) {
    const std::filesystem::path restart = scratchPath(".dumped.restart");
    const ForceJob f = runWithRestartFile(referenceForceDeck("hydrogen_fluoride", "PM3", "FORCE DUMP=-1"), "dump", restart);
    ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
    const std::string& r = f.run.report;
    EXPECT_NE(r.find(" STEP:   1 TIME ="), std::string::npos);
    // The dump shows up one step late: step 1 prints its usual TIME line and the line of step 2
    // reports the file.
    EXPECT_NE(r.find(" STEP:   2 RESTART FILE WRITTEN, INTEGRAL ="), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(restart));
}

}  // namespace
}  // namespace quorb::testing
