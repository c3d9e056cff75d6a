#pragma once
// The one way the benchmarks set up a job: a deck of bench/decks read, with
// extra keywords on its first line when asked, and the molecule set up as
// the job driver does; the unit files go to a scratch folder.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"

namespace quorb::bench {

inline void setUpBenchJob(Job& job, const std::string& deckName, std::string_view extraKeywords = {}) {
    const auto scratch = std::filesystem::temp_directory_path() / "quorb_bench";
    std::filesystem::create_directories(scratch);
    job.io.files.stopRequest = scratch / "SHUTDOWN";
    std::ifstream in(std::filesystem::path(QUORB_BENCH_DECKS) / (deckName + ".dat"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.insert(text.find('\n'), extraKeywords);
    job.io.deck = deckFromText(text);
    readInputDeck(job);
    setUpCalculation(job);
}

}  // namespace quorb::bench
