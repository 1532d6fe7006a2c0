// Loading a synthetic game through GameAssetManager.
//
// Medium: about 20,000 resources in 8 index files (the tests smoke-run it).
// Large: about 300,000 resources in 40 index files, a mix of kinds, sizes and
// packed entries, loaded warm (the files are read once before timing). Its
// list's sort keys are also sorted alone (ListSort).
// EntryRead: one large entry read whole, into zeroed or unzeroed memory.
//
// Counters: resources per second, microseconds of parsing per resource, the
// time of each phase, and the process's resident memory kept after the load
// and its peak during the load, per listed asset (Linux: /proc/self); the
// pages a load touched for the first time (minor faults) per listed asset;
// the threads a load kept busy on average; and a digest of the loaded list,
// map and search results, which a change that only makes the load faster
// must leave as it was.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <tbb/task_arena.h>

#include "catalogue/asset_order.hpp"
#include "game/evil_within.hpp"
#include "catalogue/game_files.hpp"
#include "catalogue/resource_file.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace evil_within;
using kelvor::test::game::Flavour;

struct Game {
    kelvor::test::TempDir dir;
    kelvor::test::game::SyntheticGame files;
};

const Game& game(bool large, Flavour flavour) {
    static std::map<std::pair<bool, Flavour>, std::unique_ptr<Game>> games;
    auto& slot = games[{large, flavour}];
    if (!slot) {
        slot = std::make_unique<Game>();
        slot->files = kelvor::test::game::generate_game(slot->dir.path(), flavour, large ? 300000 : 20000,
                                                        large ? 40 : 8);
    }
    return *slot;
}

// The process's resident memory in bytes, as the system counts it: freed
// memory the allocator keeps (per-thread arenas included) counts too.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The highest resident memory since the last reset_peak_resident().
size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Seconds of processor time the process has used, on all its threads.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory of one load: what it keeps once done and the highest it
// reached, both above the resident memory before it. Freed memory is given
// back to the system first, so the load cannot reuse pages it did not pay for.
class ResidentGrowth {
public:
    ResidentGrowth() {
        malloc_trim(0);
        base_ = resident_bytes();
        reset_peak_resident();
        faults_ = minor_faults();
    }
    void stop() {
        faults_ = minor_faults() - faults_;
        kept_ = resident_bytes() - std::min(base_, resident_bytes());
        const size_t peak = std::max(peak_resident_bytes(), resident_bytes());
        peak_ = peak > base_ ? peak - base_ : 0;
    }
    size_t kept() const noexcept { return kept_; }
    size_t peak() const noexcept { return peak_; }
    // Pages the load touched for the first time (minor faults, all threads).
    size_t faults() const noexcept { return faults_; }

private:
    static size_t minor_faults() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<size_t>(usage.ru_minflt);
    }
    size_t base_ = 0, kept_ = 0, peak_ = 0, faults_ = 0;
};

// A digest of what a load shows: the list's ids in order with each asset's
// kind, name and information, and the rows a few searches keep. Equal
// digests before and after a change show it changed no result.
double list_digest(const GameAssetManager& m) {
    std::string all;
    {
        auto ids = m.store().asset_ids->read();
        auto assets = m.store().assets->read();
        const auto add = [&](uint64_t id) {
            const GameAsset& a = assets->at(id);
            all.append(reinterpret_cast<const char*>(&id), sizeof id);
            const std::string name = a.display_name(), info = a.info_text();
            for (const std::string_view text : {a.kind_text(), std::string_view(name), std::string_view(info)}) {
                all += text;
                all += '\0';
            }
        };
        for (uint64_t id : *ids) add(id);
        // Every asset of the map, listed or not, by id.
        std::vector<uint64_t> stored;
        stored.reserve(assets->size());
        for (const auto& [id, a] : *assets) stored.push_back(id);
        std::sort(stored.begin(), stored.end());
        for (uint64_t id : stored) add(id);
    }
    for (const char* text : {"a", "model", "se -de", "x_1", "1"}) {
        m.search_assets(kelvor::parse_search_query(text));
        auto filter = m.store().search_filter->read();
        if (!*filter) continue;
        for (size_t row : **filter) all.append(reinterpret_cast<const char*>(&row), sizeof row);
        all += '\n';
    }
    m.search_assets(std::nullopt);
    // 48 bits: a double holds them exactly.
    return static_cast<double>(hash_text(all) >> 16);
}

void load_game(benchmark::State& state, bool large, Flavour flavour) {
    const Game& g = game(large, flavour);
    // Argument 0: the program's own pool (as the application loads); else an
    // arena of that many threads.
    const int threads = static_cast<int>(state.range(0));
    tbb::task_arena own(std::max(threads, 1));
    tbb::task_arena& arena = threads == 0 ? kelvor::worker_pool() : own;
    state.counters["threads"] = arena.max_concurrency();
    kelvor::Settings settings;
    settings.load_settings = 0x3F;
    size_t listed = 0, stored = 0, kept = 0, peak = 0, faults = 0;
    double digest = 0, cpu = 0, wall = 0;
    {
        GameAssetManager warm;  // reads every file once so the timed loads are warm
        arena.execute([&] { (void)warm.load_game_files(settings, g.files.files); });
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<GameAssetManager>();
        ResidentGrowth memory;
        state.ResumeTiming();
        const double cpu_before = process_cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        auto error = arena.execute([&] { return m->load_game_files(settings, g.files.files); });
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        cpu += process_cpu_seconds() - cpu_before;
        state.PauseTiming();
        memory.stop();
        if (error) state.SkipWithError(error->c_str());
        kept = memory.kept();
        peak = memory.peak();
        faults = memory.faults();
        listed = m->total_count();
        stored = m->store().assets->read()->size();
        if (!digest) digest = list_digest(*m);
        m.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.files.resources));
    state.counters["resources"] = static_cast<double>(g.files.resources);
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["kept_B_per_listed"] = listed ? static_cast<double>(kept) / listed : 0;
    state.counters["peak_B_per_listed"] = listed ? static_cast<double>(peak) / listed : 0;
    state.counters["list_digest"] = digest;
    state.counters["faults_per_listed"] = listed ? static_cast<double>(faults) / listed : 0;
    // Threads kept busy on average: processor time over wall time of the loads.
    state.counters["busy_threads"] = wall > 0 ? cpu / wall : 0;
}

// The phases of one load, timed one after another on `threads` threads.
void load_phases(benchmark::State& state, bool large, Flavour flavour) {
    const Game& g = game(large, flavour);
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    const IndexFlavour f = flavour == Flavour::Ptr ? IndexFlavour::Ptr : IndexFlavour::TangoResource;
    auto files = index_files_to_load(g.files.files, find_game_root(g.files.files.front(), f), f);
    using Clock = std::chrono::steady_clock;
    double parse_s = 0, walk_s = 0, sort_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const auto& file : files) benchmark::DoNotOptimize(read_resource_index(file, f));
        auto t1 = Clock::now();
        kelvor::AssetMap<GameAsset> map;
        arena.execute([&] {
            for (const auto& file : files) {
                auto assets = read_index_assets(file, f, 0x3F);
                for (auto& a : *assets) {
                    uint64_t id = asset_id(a);
                    map.insert_or_assign(id, std::move(a));
                }
            }
        });
        auto t2 = Clock::now();
        std::vector<uint64_t> ids;
        arena.execute([&] { ids = listed_asset_ids(map, 0x3F); });
        auto t3 = Clock::now();
        benchmark::DoNotOptimize(ids.data());
        parse_s += std::chrono::duration<double>(t1 - t0).count();
        walk_s += std::chrono::duration<double>(t2 - t1).count();
        sort_s += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parse_ms"] = parse_s / n * 1e3;
    state.counters["parse_us_per_resource"] = parse_s / n * 1e6 / static_cast<double>(g.files.resources);
    // Parsing again, head reads, ids and inserts.
    state.counters["index_assets_ms"] = walk_s / n * 1e3;
    state.counters["heads_ms"] = (walk_s - parse_s) / n * 1e3;
    state.counters["sort_ms"] = sort_s / n * 1e3;
}

// The key sort of a load alone: the listed assets of the large game's map,
// their keys sorted into list order, on one thread (argument 1) or the
// program's own pool (0). A fresh copy of the unsorted keys each time.
void list_sort(benchmark::State& state, Flavour flavour) {
    const Game& g = game(true, flavour);
    kelvor::Settings settings;
    settings.load_settings = 0x3F;
    GameAssetManager m;
    if (auto error = m.load_game_files(settings, g.files.files)) {
        state.SkipWithError(error->c_str());
        return;
    }
    auto assets = m.store().assets->read();
    std::deque<std::string> built_names;
    const std::vector<AssetSortKey> keys = listed_sort_keys(*assets, settings.load_settings, built_names);
    std::vector<AssetSortKey> work(keys.size());
    tbb::task_arena one(1);
    tbb::task_arena& arena = state.range(0) == 0 ? kelvor::worker_pool() : one;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(keys.begin(), keys.end(), work.begin());
        state.ResumeTiming();
        arena.execute([&] { sort_in_list_order(work.data(), work.data() + work.size()); });
    }
    state.counters["keys"] = static_cast<double>(keys.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

// Reading one 72 MiB entry whole, as a model's decode reads it: stored
// (argument 0) or zlib-packed (1), into a std::vector<uint8_t> (zeroed when
// it is sized, then read into; argument 0) or into EntryBytes (not zeroed
// first; 1). The buffer is fresh each time, as a preview job's is.
struct BigEntry {
    kelvor::test::TempDir dir;
    ResourceEntry stored, packed;
    BigEntry() {
        constexpr size_t kSize = size_t{72} << 20;
        std::vector<uint8_t> bytes(kSize);
        uint32_t x = 1;
        for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 28);
        const auto packed_bytes = kelvor::test::game::zlib_compress(bytes);
        const auto entry_of = [&](const std::vector<uint8_t>& file_bytes, const char* name) {
            const fs::path file = dir.path() / name;
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(file_bytes.data()), static_cast<std::streamsize>(file_bytes.size()));
            ResourceEntry e;
            e.name = name;
            e.container = std::make_shared<const fs::path>(file);
            e.stored_size = static_cast<uint32_t>(file_bytes.size());
            e.size = static_cast<uint32_t>(kSize);
            return e;
        };
        stored = entry_of(bytes, "stored.tangoresource");
        packed = entry_of(packed_bytes, "packed.tangoresource");
    }
};

void BM_EntryRead(benchmark::State& state) {
    static const BigEntry big;
    const ResourceEntry& entry = state.range(0) ? big.packed : big.stored;
    const bool unwritten = state.range(1) != 0;
    for (auto _ : state) {
        bool ok = false;
        if (unwritten) {
            auto bytes = read_resource_entry<EntryBytes>(entry, false);
            ok = bytes && bytes->size() == entry.size;
            benchmark::DoNotOptimize(bytes);
        } else {
            auto bytes = read_resource_entry<std::vector<uint8_t>>(entry, false);
            ok = bytes && bytes->size() == entry.size;
            benchmark::DoNotOptimize(bytes);
        }
        if (!ok) {
            state.SkipWithError("entry read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * entry.size);
    state.SetLabel(std::string(state.range(0) ? "packed" : "stored") + (unwritten ? ", not zeroed" : ", zeroed"));
}

void BM_LargeListSortTango(benchmark::State& s) { list_sort(s, Flavour::TangoResource); }
void BM_LargeListSortPtr(benchmark::State& s) { list_sort(s, Flavour::Ptr); }

void BM_MediumLoadTango(benchmark::State& s) { load_game(s, false, Flavour::TangoResource); }
void BM_MediumLoadPtr(benchmark::State& s) { load_game(s, false, Flavour::Ptr); }
void BM_MediumPhasesPtr(benchmark::State& s) { load_phases(s, false, Flavour::Ptr); }
void BM_LargeLoadTango(benchmark::State& s) { load_game(s, true, Flavour::TangoResource); }
void BM_LargeLoadPtr(benchmark::State& s) { load_game(s, true, Flavour::Ptr); }
void BM_LargePhasesTango(benchmark::State& s) { load_phases(s, true, Flavour::TangoResource); }
void BM_LargePhasesPtr(benchmark::State& s) { load_phases(s, true, Flavour::Ptr); }

BENCHMARK(BM_MediumLoadTango)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MediumLoadPtr)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MediumPhasesPtr)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeLoadTango)->Arg(1)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeLoadPtr)->Arg(1)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryRead)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeListSortTango)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeListSortPtr)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargePhasesTango)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargePhasesPtr)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
