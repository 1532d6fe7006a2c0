// The application's turn loop: the cost per message of a turn, the drop rule
// on large drops and the header icon's corner rounding.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app_harness.hpp"

namespace {

using namespace kelvor;

class NullPerformer final : public TaskPerformer {
public:
    void perform(Task, AppState&) override {}
    void sync(const AppState&) override {}
};

// One turn per iteration of state.range(0) messages, message i made by
// `message(i)`. The turn takes its messages over, so each iteration's are
// built before it, outside the timing: only the turn is measured.
template <class MakeMessage>
void time_turns(benchmark::State& state, test::Harness& h, MakeMessage message) {
    const auto count = static_cast<size_t>(state.range(0));
    auto build = [&] {
        std::vector<Message> messages;
        messages.reserve(count);
        for (size_t i = 0; i < count; ++i) messages.push_back(message(i));
        return messages;
    };
    std::vector<Message> messages = build();
    for (auto _ : state) {
        h.turn(std::move(messages));
        state.PauseTiming();
        messages = build();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// One turn of export progress messages, as a busy export sends them.
void BM_TurnOfProgressMessages(benchmark::State& state) {
    test::Harness h;
    time_turns(state, h, [](size_t i) { return Message{Message::ExportProgress{uint32_t(i % 100), false}}; });
}
BENCHMARK(BM_TurnOfProgressMessages)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Key presses that chain a second message in the same turn (arrow keys move
// a one-row selection and scroll it into view).
void BM_TurnOfChainedKeys(benchmark::State& state) {
    test::Harness h(std::vector<std::string>(100000, "asset"));
    h.desc().selection = {0};
    time_turns(state, h, [&](size_t i) { return h.named_key(i % 2 ? Key::Named::ArrowUp : Key::Named::ArrowDown); });
}
BENCHMARK(BM_TurnOfChainedKeys)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_DropRule(benchmark::State& state) {
    const std::vector<FileFilter> filters = {FileFilter{"Evil Within Files", {"tangoresource", "ptr"}}};
    std::vector<std::filesystem::path> dropped;
    for (int64_t i = 0; i < state.range(0); ++i)
        dropped.emplace_back("/games/tew/base/chunk_" + std::to_string(i) + (i % 3 ? ".ptr" : ".txt"));
    for (auto _ : state) benchmark::DoNotOptimize(dropped_files_to_load(filters, dropped));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DropRule)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RoundIconCorners(benchmark::State& state) {
    const auto side = static_cast<uint32_t>(state.range(0));
    const RgbaIcon icon{side, side, std::vector<uint8_t>(size_t(side) * side * 4, 255)};
    for (auto _ : state) benchmark::DoNotOptimize(round_icon_corners(icon));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}
BENCHMARK(BM_RoundIconCorners)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
