#pragma once
// Timing a peer program that times itself: the command prints one duration
// in seconds per sample it ran, whitespace-separated.

#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/temp_dir.hpp"

namespace bench_peer {

// Runs `command` once per iteration of `state`, appends every sample it
// prints to `times` and takes the mean of that run's samples as the
// iteration's time. False, with the benchmark skipped as "<peer> failed",
// when the command fails.
inline bool time_peer_samples(benchmark::State& state, const std::string& command, const std::string& peer,
                              std::vector<double>& times) {
    for (auto _ : state) {
        std::string out;
        if (kelvor::test::run_command(command, &out) != 0) {
            state.SkipWithError((peer + " failed").c_str());
            return false;
        }
        std::istringstream lines(out);
        double total = 0;
        size_t count = 0;
        for (double seconds; lines >> seconds; ++count) {
            times.push_back(seconds);
            total += seconds;
        }
        state.SetIterationTime(count ? total / static_cast<double>(count) : 0.0);
    }
    return true;
}

}  // namespace bench_peer
