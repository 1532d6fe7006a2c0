#include "kelvor/app/search.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <tbb/task_arena.h>

#include "app/fake_game.hpp"
#include "kelvor/app/asset_manager_task.hpp"

namespace kelvor {
namespace {

using test::FakeAsset;
using test::FakeGame;

SearchTerm inc(std::string text) { return {SearchTermKind::Include, std::move(text)}; }
SearchTerm exc(std::string text) { return {SearchTermKind::Exclude, std::move(text)}; }

std::vector<SearchTerm> terms_of(const SearchQuery& q) {
    std::vector<SearchTerm> out;
    for (const auto& t : q.terms)
        if (t) out.push_back(*t);
    return out;
}

TEST(SearchParser, Words) {
    const std::pair<const char*, std::vector<SearchTerm>> cases[] = {
        {"a,b,c,d,e,f", {inc("a"), inc("b"), inc("c"), inc("d"), inc("e,f")}},
        {"SKY", {inc("sky")}},
        {"!Sky", {exc("sky")}},
        {"! sky ", {exc("sky")}},
        {" !sky", {inc("!sky")}},
        {" width:5", {inc("width:5")}},
        {"size:5", {inc("size:5")}},
        {"!", {}},
        {" , ,,\t, ", {}},
        {"ÉCLAIR", {inc("éclair")}},
        {"\u00a0tree\u2003", {inc("tree")}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(terms_of(parse_search_query(text)), expected) << text;
    EXPECT_EQ(parse_search_query(" , ,,\t, "), SearchQuery{});
}

TEST(SearchParser, CountRanges) {
    struct Case {
        const char* text;
        uint16_t min, max;
    };
    const Case cases[] = {
        {"width:5", 5, 5},        {"Width:5", 5, 5},           {"width:>=10", 10, 65535}, {"width:<=20", 0, 20},
        {"width:<1", 0, 0},       {"width:<0", 0, 0},          {"width:>65535", 65535, 65535},
        {"width:>7", 8, 65535},   {"width:+12", 12, 12},       {"width:>=10,width:<=20", 10, 20},
        {"width:5,width:>=3", 3, 5}, {"width:65535", 65535, 65535},
        // Malformed: dropped as a whole.
        {"width:abc", 0, 65535},  {"width:", 0, 65535},        {"width:>=", 0, 65535},    {"width:-5", 0, 65535},
        {"width: 5", 0, 65535},   {"width:70000", 0, 65535},   {"width:+", 0, 65535},     {"width:5 ", 0, 65535},
        {"width:=5", 0, 65535},
    };
    for (const auto& c : cases) {
        const SearchQuery q = parse_search_query(c.text);
        EXPECT_EQ(q.width, (CountRange{c.min, c.max})) << c.text;
        EXPECT_TRUE(terms_of(q).empty()) << c.text << " must not become a word";
    }
    const SearchQuery all = parse_search_query("bonecount:1,meshcount:2,framecount:3,framerate:4,height:6");
    EXPECT_EQ(all.bone_count, (CountRange{1, 1}));
    EXPECT_EQ(all.mesh_count, (CountRange{2, 2}));
    EXPECT_EQ(all.frame_count, (CountRange{3, 3}));
    EXPECT_EQ(all.frame_rate, (CountRange{4, 4}));
    EXPECT_EQ(all.height, (CountRange{6, 6}));
    EXPECT_EQ(parse_search_query("channels:<=2").channels, (CountRange{0, 2}));
}

TEST(SearchParser, Durations) {
    using D = AssetDuration;
    struct Case {
        const char* text;
        D min, max;
    };
    const Case cases[] = {
        {"duration:1500", D::from_millis(1500), D::from_millis(1500)},
        {"duration:>=1s", D::from_millis(1000), D::max()},
        {"duration:<=5m", D{}, D::from_millis(300000)},
        {"duration:<2h", D{}, D::from_millis(7199999)},
        {"duration:>250ms", D::from_millis(251), D::max()},
        {"duration:<0", D{}, D{}},
        {"duration:x", D{}, D::max()},
        {"duration:5 s", D{}, D::max()},
        {"duration:ms", D{}, D::max()},
    };
    for (const auto& c : cases) {
        const SearchQuery q = parse_search_query(c.text);
        EXPECT_EQ(q.duration, (SearchRange<D>{c.min, c.max})) << c.text;
        EXPECT_TRUE(terms_of(q).empty()) << c.text;
    }
    EXPECT_EQ(D::from_millis(1500), (D{1, 500'000'000}));
}

TEST(Search, LowerCasedNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"ABC", "abc"}, {"@AZ[`az{", "@az[`az{"}, {"Models/Env/CRATE_01.Mdl", "models/env/crate_01.mdl"},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789abcdefghijklmnopqrstuvwxyz"},
        {"VERY_LONG_NAME_ÉCLAIR", "very_long_name_éclair"}, {"ÀB", "àb"}, {"İ", "i\xcc\x87"}};
    std::string out = "left over";
    for (auto [name, lower] : cases) {
        lower_name_into(name, out);
        EXPECT_EQ(out, lower) << name;
    }
}

// Names built by value stay alive for the match; a view hook is preferred.
struct NameByValue {
    std::string display_name() const { return "Built_" + std::string(40, 'X'); }
};
struct NameByView {
    std::string_view display_name() const { return "Kept"; }
};
struct NameWithHook {
    std::string display_name() const { return "unused"; }
    std::string_view display_name_view(std::string& storage) const {
        storage = "Hooked_Name";
        return storage;
    }
};

TEST(Search, NamesForMatching) {
    std::string storage;
    EXPECT_EQ(search_name(NameByValue{}, storage), "Built_" + std::string(40, 'X'));
    EXPECT_EQ(search_name(NameByView{}, storage), "Kept");
    EXPECT_EQ(search_name(NameWithHook{}, storage), "Hooked_Name");
}

// A small catalogue: the matches of each query, as row indices.
TEST(Search, FilterMatchesRangesAndWords) {
    FakeGame game;
    auto add = [&](uint64_t id, const char* name, uint16_t width, uint16_t bones, uint16_t channels) {
        FakeAsset a;
        a.name = name;
        a.pixels_wide = width;
        a.bones = bones;
        a.channel_count = channels;
        game.add(id, a);
    };
    add(1, "Sky_Day", 512, 0, 0);
    add(2, "rock", 0, 3, 0);     // a skinned model
    add(3, "SKYBOX", 1024, 0, 0);
    add(4, "rain_loop", 0, 0, 2);
    add(5, "Éclair", 0, 0, 0);

    const std::pair<const char*, std::vector<size_t>> cases[] = {
        {"sky", {0, 2}},
        {"SKY", {0, 2}},
        {"!sky", {1, 3, 4}},
        {"bonecount:>=1", {1}},
        {"bonecount:0", {0, 2, 3, 4}},
        {"width:>=600", {2}},
        {"width:0", {1, 3, 4}},
        {"channels:2,rain", {3}},
        {"duration:>=1s", {}},
        {"duration:<=5m", {0, 1, 2, 3, 4}},
        {"duration:0", {0, 1, 2, 3, 4}},
        {"framerate:>=1", {}},
        {"éclair", {4}},
        {"o,!x", {1, 3}},
        {"", {0, 1, 2, 3, 4}},
    };
    for (const auto& [text, rows] : cases) {
        game.search_assets(parse_search_query(text));
        ASSERT_EQ(game.visible_count(), rows.size()) << text;
        auto filter = game.store().search_filter->read();
        EXPECT_EQ(**filter, rows) << text;
    }
    game.search_assets(std::nullopt);
    EXPECT_EQ(game.visible_count(), 5u);
}

// The parallel filter over many pieces gives exactly the sequential result.
TEST(Search, ParallelFilterEqualsSequentialLoop) {
    FakeGame game;
    game.add_many(100000);
    for (const char* text : {"asset_1", "7,!77", "width:<100", "height:>=1000,3"}) {
        const SearchQuery q = parse_search_query(text);
        std::vector<size_t> expected;
        {
            auto ids = game.store().asset_ids->read();
            auto assets = game.store().assets->read();
            SearchScratch scratch;
            for (size_t i = 0; i < ids->size(); ++i)
                if (asset_matches(q, assets->at((*ids)[i]), scratch)) expected.push_back(i);
        }
        EXPECT_FALSE(expected.empty()) << text;
        for (int run = 0; run < 3; ++run) {
            game.search_assets(q);
            auto filter = game.store().search_filter->read();
            ASSERT_TRUE(filter->has_value());
            EXPECT_EQ(**filter, expected) << text;
        }
    }
}

// The filter over the search index against the plain per-asset match, over a
// randomised catalogue: names in mixed case and script, empty and long,
// values in every field, a listed id missing from the map, and queries built
// from pieces of the names (common and rare words, words that only occur
// across two neighbouring names) and from every range key. The second
// catalogue has values like this game's: no frames, frame rates, durations or
// bones anywhere (columns the index does not keep).
class SearchIndexEquality : public ::testing::TestWithParam<bool> {
protected:
    static constexpr size_t kAssets = 3 * SearchIndex::kBlockRows + 1234;

    void SetUp() override {
        std::mt19937_64 random(0x5EA4C4);
        const char* const pieces[] = {"crate", "Sky", "ROCK", "_", "/", "0", "9", "Éclair", "İ", "ß", "a", "ab",
                                      "models/", "props", " ", "ẞ", "x"};
        for (size_t i = 0; i < kAssets; ++i) {
            FakeAsset a;
            const size_t parts = random() % 12;  // some names are empty
            for (size_t k = 0; k < parts; ++k) a.name += pieces[random() % std::size(pieces)];
            if (random() % 50 == 0) a.name += std::string(70 + random() % 40, 'L');  // beyond a 64-byte window
            const auto small = [&] { return static_cast<uint16_t>(random() % 4 == 0 ? 0 : random() % 8); };
            a.bones = GetParam() ? 0 : small();
            a.meshes = small();
            const bool game_like = GetParam();
            a.frames = game_like ? 0 : small();
            a.rate = game_like ? 0 : small();
            a.pixels_wide = random() % 3 == 0 ? static_cast<uint16_t>(random()) : small();
            a.pixels_high = small();
            a.channel_count = small();
            a.length = AssetDuration::from_millis(GetParam() || random() % 3 == 0 ? 0 : random() % 10000);
            game.add(1000 + i, a);
            names.push_back(a.name);
        }
        // A listed id the map does not hold never matches.
        auto ids = game.store().asset_ids->write();
        ids->insert(ids->begin() + 5000, 42);
    }

    std::vector<size_t> plain_filter(const SearchQuery& query) const {
        std::vector<size_t> rows;
        auto ids = game.store().asset_ids->read();
        auto assets = game.store().assets->read();
        SearchScratch scratch;
        for (size_t i = 0; i < ids->size(); ++i) {
            auto it = assets->find((*ids)[i]);
            if (it != assets->end() && asset_matches(query, it->second, scratch)) rows.push_back(i);
        }
        return rows;
    }

    FakeGame game;
    std::vector<std::string> names;
};

TEST_P(SearchIndexEquality, IndexedFilterEqualsPlainMatch) {
    std::mt19937_64 random(0xF117E5);
    std::vector<std::string> texts = {
        "", "crate", "CRATE", "!crate", "sky,rock", "é", "éclair,!ß", "i\xcc\x87", "ss", "ẞ", "llll", "ab,!aba",
        "_9", "/0", "models/props/crate", "a,b,c,d,!e", "x,x,x,x,x",
        "bonecount:>=1", "bonecount:0", "meshcount:<3", "framecount:2", "framerate:>5", "width:>=4,width:<=7",
        "width:>=10,width:<=5", "height:<1", "channels:>=7", "duration:0", "duration:<=5s", "duration:>1s",
        "duration:>=2500ms,duration:<=7s", "duration:>=1h", "width:<=3,sky", "bonecount:<2,!rock,crate"};
    // Words that occur only across the border of two neighbouring names, or
    // within one, cut out of the names themselves.
    for (int k = 0; k < 40; ++k) {
        const size_t i = random() % (names.size() - 1);
        std::string joined = names[i] + names[i + 1];
        if (joined.size() < 2) continue;
        const size_t at = random() % (joined.size() - 1);
        texts.push_back(joined.substr(at, 1 + random() % std::min<size_t>(6, joined.size() - at)));
    }
    tbb::task_arena one(1), four(4);
    std::shared_ptr<SearchIndex> index;
    {
        auto ids = game.store().asset_ids->read();
        auto assets = game.store().assets->read();
        index = build_search_index(*ids, *assets);
    }
    ASSERT_TRUE(index->usable);
    ASSERT_EQ(index->size(), kAssets + 1);
    size_t nonempty = 0;
    for (const auto& text : texts) {
        const SearchQuery q = parse_search_query(text);
        const auto expected = plain_filter(q);
        nonempty += !expected.empty() && expected.size() < kAssets;
        EXPECT_EQ(filter_assets(q, *index, one), expected) << text;
        EXPECT_EQ(filter_assets(q, *index, four), expected) << text;
        game.search_assets(q);
        EXPECT_EQ(**game.store().search_filter->read(), expected) << text;
    }
    EXPECT_GT(nonempty, texts.size() / 2) << "the queries must tell rows apart";
}

INSTANTIATE_TEST_SUITE_P(Catalogues, SearchIndexEquality, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "GameLikeValues" : "EveryValue"; });

// Whole words never match across the border of two names, whatever their
// lengths and where they lie in the arena.
TEST(SearchIndex, WordsStayWithinOneName) {
    struct Case {
        std::vector<std::string> names;
        std::string text;
        std::vector<size_t> rows;
    };
    const std::string long_a(100, 'a');
    const Case cases[] = {
        {{"ab", "cd", "abcd"}, "bc", {2}},
        {{"ab", "", "cd"}, "bc", {}},
        {{"a", "b", "a"}, "!ab", {0, 1, 2}},
        {{long_a + "x", "y" + long_a, long_a + "xy"}, "xy", {2}},
        {{long_a, long_a}, long_a, {0, 1}},
        {{long_a.substr(0, 60), long_a.substr(0, 60)}, long_a.substr(0, 61), {}},
        {{"Q", "q", "qq"}, "q", {0, 1, 2}},
    };
    for (const auto& c : cases) {
        FakeGame game;
        for (size_t i = 0; i < c.names.size(); ++i) {
            FakeAsset a;
            a.name = c.names[i];
            game.add(i + 1, a);
        }
        game.search_assets(parse_search_query(c.text));
        EXPECT_EQ(**game.store().search_filter->read(), c.rows) << c.text;
    }
}

// Replaces the whole catalogue the way a load does: filter, id list and map
// each under its own write lock, the list written last.
void reload(const FakeGame& game, const std::vector<std::pair<uint64_t, std::string>>& assets) {
    const auto& store = game.store();
    *store.search_filter->write() = std::nullopt;
    store.asset_ids->write()->clear();
    store.assets->write()->clear();
    {
        auto map = store.assets->write();
        for (const auto& [id, name] : assets) {
            FakeAsset a;
            a.id = id;
            a.name = name;
            (*map)[id] = a;
        }
    }
    std::vector<uint64_t> ids;
    for (const auto& asset : assets) ids.push_back(asset.first);
    *store.asset_ids->write() = std::move(ids);
}

TEST(SearchIndex, SearchAfterReloadUsesTheNewList) {
    FakeGame game;
    reload(game, {{1, "sky_a"}, {2, "rock"}, {3, "sky_b"}});
    game.search_assets(parse_search_query("sky"));
    EXPECT_EQ(**game.store().search_filter->read(), (std::vector<size_t>{0, 2}));

    // Same ids, same length, same order: only the names tell the lists apart.
    reload(game, {{1, "rock"}, {2, "sky_c"}, {3, "rock"}});
    game.search_assets(parse_search_query("sky"));
    EXPECT_EQ(**game.store().search_filter->read(), (std::vector<size_t>{1}));

    // A longer list, then an empty one.
    reload(game, {{7, "sky"}, {8, "sky"}, {9, "ground"}, {10, "sky"}});
    game.search_assets(parse_search_query("!ground"));
    EXPECT_EQ(**game.store().search_filter->read(), (std::vector<size_t>{0, 1, 3}));
    reload(game, {});
    game.search_assets(parse_search_query("sky"));
    EXPECT_TRUE(game.store().search_filter->read()->value().empty());

    // A change to the map alone is seen too.
    reload(game, {{1, "sky"}});
    game.search_assets(parse_search_query("sky"));
    game.store().assets->write()->at(1).name = "rock";
    game.search_assets(parse_search_query("sky"));
    EXPECT_TRUE(game.store().search_filter->read()->value().empty());
}

// Searches while loads swap two catalogues of equal size: every result is
// that of an empty list or of one of the two lists, never a mixture.
TEST(SearchIndex, SearchesRacingLoads) {
    std::vector<std::pair<uint64_t, std::string>> first, second;
    for (uint64_t i = 0; i < 3000; ++i) {
        first.emplace_back(i + 1, i % 3 == 0 ? "sky" : "rock");
        second.emplace_back(i + 1, i % 5 == 0 ? "sky" : "rock");
    }
    std::vector<size_t> first_rows, second_rows;
    for (size_t i = 0; i < 3000; ++i) {
        if (i % 3 == 0) first_rows.push_back(i);
        if (i % 5 == 0) second_rows.push_back(i);
    }
    FakeGame game;
    reload(game, first);
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int k = 0; k < 40; ++k) reload(game, k % 2 ? first : second);
        done = true;
    });
    const SearchQuery q = parse_search_query("sky");
    int searches = 0;
    while (!done || searches < 5) {
        game.search_assets(q);
        std::vector<size_t> rows;
        if (auto filter = game.store().search_filter->read(); *filter) rows = **filter;
        else continue;  // a load cleared it after the search stored it
        EXPECT_TRUE(rows.empty() || rows == first_rows || rows == second_rows) << rows.size();
        ++searches;
    }
    loader.join();
    reload(game, second);
    game.search_assets(q);
    EXPECT_EQ(**game.store().search_filter->read(), second_rows);
}

// An asset whose width, read by the search's parallel loop, runs a hook.
struct HookedAsset {
    std::string name = "a";
    const std::function<void()>* hook = nullptr;
    const std::string& display_name() const { return name; }
    uint16_t width() const {
        (*hook)();
        return 1;
    }
    uint16_t bone_count() const { return 0; }
    uint16_t mesh_count() const { return 0; }
    uint16_t frame_count() const { return 0; }
    uint16_t frame_rate() const { return 0; }
    uint16_t height() const { return 0; }
    uint16_t channels() const { return 0; }
    AssetDuration duration() const { return {}; }
};

// The main thread waits for its search inside the pool. A job queued on the
// pool meanwhile must not run on the main thread (a load or export would run
// to its end on the window's thread): the search runs its loop isolated.
// All workers but one are held; the free one takes part in the search and,
// inside it, queues the job and waits (a few seconds at most) for the job to
// start; only the main thread could start it then.
TEST(SearchIsolation, JobQueuedDuringTheSearchNeverRunsOnTheMainThread) {
    using namespace std::chrono_literals;
    init_worker_pool();
    const std::thread::id main_thread = std::this_thread::get_id();
    const unsigned workers = worker_thread_count();
    std::mutex mutex;
    std::condition_variable cv;
    unsigned held = 0;
    bool release = false, queued = false, job_started = false;
    std::thread::id job_thread;
    for (unsigned i = 0; i + 1 < workers; ++i)
        spawn_job([&] {
            std::unique_lock lock(mutex);
            ++held;
            cv.notify_all();
            cv.wait_for(lock, 120s, [&] { return release; });
            --held;
            cv.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return held + 1 == workers; }));
    }

    const std::function<void()> hook = [&] {
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() == main_thread) {
            // Let the free worker join the loop and queue the job first.
            cv.wait_for(lock, 60s, [&] { return queued; });
            return;
        }
        if (queued) return;
        queued = true;
        spawn_job([&] {
            std::lock_guard job_lock(mutex);
            job_thread = std::this_thread::get_id();
            job_started = true;
            cv.notify_all();
        });
        cv.notify_all();
        cv.wait_for(lock, 3s, [&] { return job_started; });
    };
    AssetStore<HookedAsset, int> store;
    {
        auto ids = store.asset_ids->write();
        auto assets = store.assets->write();
        for (uint64_t id = 1; id <= 4 * SearchIndex::kBlockRows; ++id) {
            (*assets)[id].hook = &hook;
            ids->push_back(id);
        }
    }
    search_assets(store, parse_search_query("width:1"));
    EXPECT_EQ((*store.search_filter->read())->size(), 4 * SearchIndex::kBlockRows);

    std::unique_lock lock(mutex);
    EXPECT_TRUE(queued) << "the free worker took no part in the search";
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return (job_started || !queued) && held == 0; }));
    EXPECT_NE(job_thread, main_thread);
}

TEST(SearchIndex, GenerationCountsWriteGuards) {
    RwLock<int> value;
    EXPECT_EQ(value.read().generation(), 0u);
    *value.write() = 1;
    { auto guard = value.write(); }
    EXPECT_EQ(value.read().generation(), 2u);
}

}  // namespace
}  // namespace kelvor
