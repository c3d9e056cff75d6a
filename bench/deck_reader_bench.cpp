// Reading input decks into memory: a plain deck, and one followed by many
// blank lines or one very long line (what a careless or hostile file
// holds).  The counters show the records and the entries kept for them,
// and the bytes those entries hold.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "common/input_deck.h"

namespace {

const std::string water =
    " PM3 1SCF\n title\n title\n"
    " O   0.00  0    0.0  0    0.0  0    0  0  0\n"
    " H   0.96  1    0.0  0    0.0  0    1  0  0\n"
    " H   0.96  1  104.5  1    0.0  0    1  2  0\n";

void readDeck(benchmark::State& state, const std::string& text) {
    std::size_t entries = 0, records = 0, keptBytes = 0;
    for (auto _ : state) {
        quorb::InputDeck deck = quorb::deckFromText(text);
        entries = deck.stored.size();
        records = deck.recordCount;
        keptBytes = 0;
        for (const quorb::InputDeck::Stored& s : deck.stored) keptBytes += s.text.capacity() + sizeof s;
        benchmark::DoNotOptimize(deck.stored.data());
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["keptBytes"] = static_cast<double>(keptBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void plainDeck(benchmark::State& state) { readDeck(state, water); }
void blankTail(benchmark::State& state) {
    readDeck(state, water + std::string(static_cast<std::size_t>(state.range(0)), '\n'));
}
void longLine(benchmark::State& state) {
    readDeck(state, water + std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\n");
}

BENCHMARK(plainDeck);
BENCHMARK(blankTail)->Arg(20 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(longLine)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
