#include "catalogue/game_loader.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "catalogue/asset_order.hpp"
#include "catalogue/game_files.hpp"
#include "catalogue/tests/two_file_game.hpp"
#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Bytes = std::vector<uint8_t>;
using test::TwoFileGame;

struct Row {
    std::string name, type, status, info;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << " | " << r.type << " | " << r.status << " | " << r.info << "}";
}

// Index files read into an asset map of their own, as the store's load
// reads them: the map, and the ids the load lists in list order.
struct LoadedIndex {
    kelvor::RwLock<GameAssetMap> assets{kelvor::kAssetsRank};
    // None when an index file failed (or before a load).
    std::optional<kelvor::AssetIdList> listed;

    // Empties the map and reads `files` into it on the calling thread's
    // arena; true when every file was read.
    bool load_here(std::vector<fs::path> files, uint32_t bits) {
        listed.reset();
        assets.write()->clear();
        listed = load_index_files(assets, bits, std::move(files)).listed;
        return listed.has_value();
    }
    // The same on the worker pool.
    bool load(std::vector<fs::path> files, uint32_t bits = 0x1F) {
        return kelvor::run_in_pool([&] { return load_here(std::move(files), bits); });
    }
    size_t total_count() const { return listed ? listed->size() : 0; }
};

// The list's rows as the asset list shows them.
std::vector<Row> rows(const LoadedIndex& m) {
    std::vector<Row> out;
    if (!m.listed) return out;
    auto assets = m.assets.read();
    for (uint64_t id : *m.listed) {
        auto r = kelvor::make_asset_row(assets->at(id));
        out.push_back({r[0].text, r[1].text, r[2].text, r[3].text});
    }
    return out;
}

ResourceEntry named(std::string name) {
    ResourceEntry e;
    e.name = std::move(name);
    return e;
}

TEST(GameLoading, TangoresourceTreeListsRowsInOrder) {
    TwoFileGame game(Flavour::TangoResource);
    LoadedIndex m;
    ASSERT_TRUE(m.load(game.chosen));
    const std::vector<Row> expected = {
        {"walk", "Animation Set", "Loaded", "Animations: 2 "},
        {"idle", "Animation Set", "Placeholder", "Animations: 0 "},
        {"textures/empty", "Image", "Placeholder", "Width: 0, Height: 0"},
        {"textures/replaced", "Image", "Loaded", "Width: 2, Height: 2"},
        {"textures/shared", "Image", "Loaded", "Width: 8, Height: 8"},
        {"textures/tex/B", "Image", "Loaded", "Width: 4, Height: 4"},
        {"textures/tex/a", "Image", "Loaded", "Width: 4, Height: 4"},
        {"textures/zzz", "Image", "Loaded", "Width: 64, Height: 32"},
        {"stone/wall", "Material", "Loaded", "N/A"},
        {"models/aaa", "Model", "Loaded", "Meshes: 3"},
        {"models/hero", "Model", "Loaded", "Meshes: 2, Bones: 12"},
        {"audio/bank", "Sound", "Placeholder", "Channels: 1, Sample Rate: 22050, Size: 10.00 B"},
        {"audio/bank_fr", "Sound", "Loaded", "Channels: 2, Sample Rate: 44100, Size: 1.50 KB"},
        {"maps/e1", "World", "Loaded", "N/A"},
    };
    auto got = rows(m);
    // The two animation sets have equal kinds; their names decide.
    ASSERT_EQ(got.size(), expected.size());
    std::vector<Row> sorted_expected = expected;
    std::swap(sorted_expected[0], sorted_expected[1]);  // "idle" < "walk"
    EXPECT_EQ(got, sorted_expected);
    EXPECT_EQ(m.total_count(), expected.size());

    // Skeletons stay in the map, unlisted.
    auto assets = m.assets.read();
    size_t skeletons = 0;
    for (const auto& [id, a] : *assets) skeletons += a.kind() == AssetKind::Skeleton;
    EXPECT_EQ(skeletons, 2u);
    const auto& walk = assets->at(asset_id(GameAsset(AnimationSetAsset{named("morpheme/binary/le64/walk.bmn"), {}, {}, 2})));
    ASSERT_EQ(walk.as<AnimationSetAsset>()->members.size(), 2u);
    EXPECT_EQ(walk.as<AnimationSetAsset>()->members[1].name, "walk_1.nsa");
}

TEST(GameLoading, PtrTreeListsRowsInOrder) {
    TwoFileGame game(Flavour::Ptr);
    LoadedIndex m;
    ASSERT_TRUE(m.load(game.chosen));
    const std::vector<Row> expected = {
        {"walk", "Animation Set", "Loaded", "Animations: 12 "},
        {"textures/empty", "Image", "Placeholder", "Width: 0, Height: 0"},
        {"textures/replaced", "Image", "Loaded", "Width: 2, Height: 2"},
        {"textures/shared", "Image", "Loaded", "Width: 8, Height: 8"},
        {"textures/tex/B", "Image", "Loaded", "Width: 4, Height: 4"},
        {"textures/tex/a", "Image", "Loaded", "Width: 4, Height: 4"},
        {"textures/zzz", "Image", "Loaded", "Width: 64, Height: 32"},
        {"stone/wall", "Material", "Loaded", "N/A"},
        {"models/aaa", "Model", "Loaded", "Meshes: 3"},
        {"models/hero", "Model", "Loaded", "Meshes: 2, Bones: 12"},
        {"maps/e1", "World", "Loaded", "N/A"},
    };
    EXPECT_EQ(rows(m), expected);

    // Raw files on: the stm stream and the sample become raw files, the
    // entity source is listed twice, the odd network stays dropped.
    ASSERT_TRUE(m.load(game.chosen, 0x3F));
    auto got = rows(m);
    std::vector<std::string> raw;
    for (const auto& r : got)
        if (r.type == "Raw File") raw.push_back(r.name + " " + r.info);
    EXPECT_EQ(raw, (std::vector<std::string>{"audio/bank.msadpcm Size: 100.00 B, Type: sample",
                                             "audio/stream.stm Size: 100.00 B, Type: stm",
                                             "generated/maps/e1.entitysource Size: 2.00 KB, Type: file",
                                             "misc/readme.txt Size: 1.50 KB, Type: decl"}));
}

TEST(GameLoading, LoadSettingsSelectKinds) {
    TwoFileGame game(Flavour::Ptr);
    LoadedIndex m;
    // Raw files off: the ptr stm resource is still stored, only not listed.
    ASSERT_TRUE(m.load(game.chosen, 0x1F));
    {
        auto assets = m.assets.read();
        size_t raw = 0;
        for (const auto& [id, a] : *assets) raw += a.kind() == AssetKind::RawFile;
        EXPECT_EQ(raw, 1u);
    }
    // Every resource as a raw file: no World, Animation Set or Skeleton.
    ASSERT_TRUE(m.load(game.chosen, 0x40));
    auto got = rows(m);
    ASSERT_FALSE(got.empty());
    for (const auto& r : got) EXPECT_EQ(r.type, "Raw File") << r;
    auto assets = m.assets.read();
    for (const auto& [id, a] : *assets) EXPECT_EQ(a.kind(), AssetKind::RawFile);
    // Images only.
}

TEST(GameLoading, SharedIndexAndRoot) {
    TwoFileGame game(Flavour::TangoResource);
    LoadedIndex m;
    // Choosing only the shared index loads it once.
    ASSERT_TRUE(m.load({game.tree.base() / "common.tangoresource"}, 0x2));
    EXPECT_EQ(m.total_count(), 1u);

    auto files = index_files_to_load({game.tree.base() / "b.tangoresource", game.tree.base() / "a.tangoresource"},
                                     game.tree.root(), IndexFlavour::TangoResource);
    EXPECT_EQ(files, (std::vector<fs::path>{game.tree.base() / "a.tangoresource", game.tree.base() / "b.tangoresource",
                                            game.tree.base() / "common.tangoresource"}));
    auto ptr_files = index_files_to_load({"x/base/ptr/a.ptr", "x/base/ptr/COMMON.PTR"}, "x", IndexFlavour::Ptr);
    EXPECT_EQ(ptr_files.size(), 2u);

    EXPECT_EQ(find_game_root(game.tree.base() / "deep" / "er" / "x.tangoresource", IndexFlavour::TangoResource),
              game.tree.root());
    EXPECT_EQ(find_game_root("/no/such/folder/x.ptr", IndexFlavour::Ptr), fs::path("/"));
    EXPECT_EQ(files_flavour({"a/X.PTR"}), IndexFlavour::TangoResource);

    EXPECT_TRUE(path_component_less("a/b", "a/b/c"));
    EXPECT_TRUE(path_component_less("a/B", "a/a"));
    EXPECT_TRUE(path_component_less("a/b/z", "a/b0"));  // components, not whole strings
    EXPECT_FALSE(path_component_less("a/b", "a/b"));
}

TEST(GameLoading, BankOfNoVersionsListsNothing) {
    // 8 bytes: the version count 0 and nothing after it.
    GameTree tree;
    IndexBuilder common(Flavour::TangoResource);
    common.add("t.tga", "image", image_entry(false, 2, 2));
    common.add("sound/empty.msadpcm", "sample", Bytes{0, 0, 0, 0, 0, 0, 0, 0});
    const auto index = common.write(tree, "common");
    LoadedIndex m;
    ASSERT_TRUE(m.load({index}));
    EXPECT_EQ(rows(m), (std::vector<Row>{{"t", "Image", "Loaded", "Width: 2, Height: 2"}}));
}

TEST(GameLoading, SyntheticGamesLoadInListOrder) {
    for (auto flavour : {Flavour::TangoResource, Flavour::Ptr}) {
        SCOPED_TRACE(flavour == Flavour::Ptr ? "ptr" : "tangoresource");
        kelvor::test::TempDir dir;
        auto game = generate_game(dir.path(), flavour, 3000, 4, 7);
        LoadedIndex m;
        ASSERT_TRUE(m.load(game.files, 0x3F));
        ASSERT_GT(m.total_count(), 2000u);
        // Every row is listed in kind text order, then display name order.
        std::string last_kind, last_name;
        const std::vector<Row> listed = rows(m);
        for (size_t i = 0; i < listed.size(); ++i) {
            const Row& row = listed[i];
            ASSERT_FALSE(row.type.empty());
            if (row.type == last_kind) {
                ASSERT_LE(last_name, row.name) << i;
            } else {
                ASSERT_LT(last_kind, row.type) << i;
            }
            last_kind = row.type;
            last_name = row.name;
        }
        // A second load of the same files gives the same list.
        std::vector<uint64_t> first = *m.listed;
        ASSERT_TRUE(m.load(game.files, 0x3F));
        EXPECT_EQ(*m.listed, first);
    }
}

// What loading the files one after another leaves: each file's assets
// inserted in turn, a later one replacing an earlier one of the same id, up
// to the first file that fails.
kelvor::AssetMap<GameAsset> one_by_one(const std::vector<fs::path>& chosen, IndexFlavour flavour, uint32_t bits) {
    kelvor::AssetMap<GameAsset> map;
    for (const auto& file : index_files_to_load(chosen, find_game_root(chosen.front(), flavour), flavour)) {
        auto assets = read_index_assets(file, flavour, bits);
        if (!assets) break;
        for (auto& a : *assets) {
            const uint64_t id = asset_id(a);
            map.insert_or_assign(id, std::move(a));
        }
    }
    return map;
}

void expect_same_map(const kelvor::AssetMap<GameAsset>& got, const kelvor::AssetMap<GameAsset>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [id, w] : want) {
        auto it = got.find(id);
        ASSERT_NE(it, got.end()) << w.display_name();
        const GameAsset& g = it->second;
        ASSERT_EQ(g.kind(), w.kind()) << w.display_name();
        // The entry tells which file the asset came from.
        EXPECT_EQ(g.entry().name, w.entry().name);
        EXPECT_EQ(*g.entry().container, *w.entry().container) << w.display_name();
        EXPECT_EQ(g.entry().offset, w.entry().offset);
        EXPECT_EQ(g.entry().stored_size, w.entry().stored_size);
        EXPECT_EQ(g.entry().size, w.entry().size);
        EXPECT_EQ(g.display_name(), w.display_name());
        EXPECT_EQ(asset_info_text(g), asset_info_text(w));
        EXPECT_EQ(g.status(), w.status());
    }
}

TEST(GameLoading, FilesMergeAsIfInsertedOneByOne) {
    for (auto flavour : {Flavour::TangoResource, Flavour::Ptr}) {
        SCOPED_TRACE(flavour == Flavour::Ptr ? "ptr" : "tangoresource");
        const bool ptr = flavour == Flavour::Ptr;
        const IndexFlavour f = ptr ? IndexFlavour::Ptr : IndexFlavour::TangoResource;
        kelvor::test::TempDir dir;
        auto game = generate_game(dir.path(), flavour, 6000, 6, 11);
        // Copies of whole index files repeat every id of the file: the copy
        // of part001 loads after it, the copy of part003 before it.
        auto copy = [&](const fs::path& from, const std::string& stem) {
            fs::path to = from.parent_path() / (stem + from.extension().string());
            fs::copy_file(from, to);
            const fs::path data = from.parent_path().parent_path();
            if (ptr) fs::copy_file(data / (from.stem().string() + ".pkr"), data / (stem + ".pkr"));
            return to;
        };
        std::vector<fs::path> chosen = game.files;
        chosen.push_back(copy(game.files[1], "part001dup"));
        chosen.push_back(copy(game.files[3], "part0025"));
        // The shared index chosen too, with its copy loading last.
        chosen.push_back(copy(ptr ? dir.path() / "base" / "ptr" / "common.ptr" : dir.path() / "base" / "common.tangoresource",
                              "zz_common"));

        for (uint32_t bits : {0x3Fu, 0x1Fu, 0x7Fu}) {
            SCOPED_TRACE(bits);
            LoadedIndex m;
            ASSERT_TRUE(m.load(chosen, bits));
            const auto want = one_by_one(chosen, f, bits);
            expect_same_map(*m.assets.read(), want);
            // The list order, against the plain sort of the listed ids.
            std::vector<uint64_t> listed;
            for (const auto& [id, a] : want)
                if (kind_is_listed(a.kind(), bits)) listed.push_back(id);
            sort_asset_ids(listed, want);
            EXPECT_EQ(*m.listed, listed);
        }

        // A damaged file in the middle: the map holds exactly the files before it.
        fs::path bad = game.files[2].parent_path() / ("part002z" + game.files[2].extension().string());
        std::ofstream(bad, std::ios::binary).write("bad", 3);
        chosen.push_back(bad);
        LoadedIndex m;
        ASSERT_FALSE(m.load(chosen, 0x3F));
        const auto want = one_by_one(chosen, f, 0x3F);
        ASSERT_GT(want.size(), 1000u);
        expect_same_map(*m.assets.read(), want);
    }
}

// Assets enough for several ranges of the merged map's buckets: a .ptr game
// of 40,000 raw declarations in one level file, the one given back.
constexpr size_t kAssets = 40000;
fs::path write_many_asset_game(GameTree& tree) {
    IndexBuilder common(Flavour::Ptr);
    common.write(tree, "common");
    IndexBuilder level(Flavour::Ptr);
    char name[32];
    for (size_t i = 0; i < kAssets; ++i) {
        std::snprintf(name, sizeof name, "misc/%05zu.decl", i);
        level.add(name, "decl", Bytes(1, 'd'));
    }
    return level.write(tree, "level");
}

// The merge's test seam: ranges seen, and the range made to fail (none when
// it is SIZE_MAX).
std::atomic<size_t> ranges_seen{0};
std::atomic<size_t> failing_range{SIZE_MAX};
void on_merge_range(size_t range) {
    size_t seen = ranges_seen.load();
    while (seen < range + 1 && !ranges_seen.compare_exchange_weak(seen, range + 1)) {
    }
    if (range == failing_range.load()) throw std::runtime_error("range merge failed");
}

TEST(GameLoading, AFailedRangeMergeEndsTheLoadWithItsError) {
    // Enough assets for several ranges of the merged map's buckets. When one
    // range's merge throws, the load ends with that error whatever the number
    // of workers: no thread waits for the failed range, nothing is published
    // and every node is freed (the sanitizer build sees a leak). A later load
    // of the same files succeeds.
    GameTree tree;
    const std::vector<fs::path> files = {write_many_asset_game(tree)};
    LoadedIndex m;
    const auto load_in = [&](tbb::task_arena& arena) {
        std::optional<std::string> error;
        arena.execute([&] {
            try {
                if (!m.load_here(files, kelvor::load_flags::kRawFiles)) error = "not listed";
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        return error;
    };

    set_merge_range_hook(on_merge_range);
    tbb::task_arena one(1);
    ASSERT_EQ(load_in(one), std::nullopt);
    const size_t ranges = ranges_seen.load();
    ASSERT_GE(ranges, 3u);
    for (int workers : {1, 4}) {
        tbb::task_arena arena(workers);
        for (size_t failing : {size_t{0}, ranges - 1}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, range " + std::to_string(failing));
            failing_range = failing;
            EXPECT_EQ(load_in(arena), "range merge failed");
            EXPECT_EQ(m.total_count(), 0u);
            EXPECT_TRUE(m.assets.read()->empty());
            failing_range = SIZE_MAX;
            ASSERT_EQ(load_in(arena), std::nullopt);
            EXPECT_EQ(m.total_count(), kAssets);
        }
    }
    set_merge_range_hook(nullptr);
}

// The merge's cancel seam: the load's task group, cancelled when the merge
// reaches the range `cancel_range`.
std::atomic<tbb::task_group_context*> cancelled_group{nullptr};
std::atomic<size_t> cancel_range{SIZE_MAX};
void cancel_at_merge_range(size_t range) {
    if (range == cancel_range.load())
        if (tbb::task_group_context* group = cancelled_group.load()) group->cancel_group_execution();
}

TEST(GameLoading, ACancelledMergeEndsAsCancelledAndPublishesNothing) {
    // A load whose task group is cancelled while its assets are merged (at
    // the first range or at the last): whatever the number of workers the
    // load ends as cancelled, lists nothing, leaves the map empty and frees
    // every node it read (the sanitizer build sees a leak). A later load of
    // the same files lists every asset.
    GameTree tree;
    const std::vector<fs::path> files = {write_many_asset_game(tree)};
    kelvor::RwLock<GameAssetMap> assets{kelvor::kAssetsRank};
    // The load run as a job of its own task group in `arena`.
    const auto load_in = [&](tbb::task_arena& arena, size_t cancel_at) {
        tbb::task_group_context group;
        cancelled_group = &group;
        cancel_range = cancel_at;
        std::optional<IndexLoad> load;
        arena.execute([&] {
            tbb::task_group jobs(group);
            jobs.run_and_wait([&] { load = load_index_files(assets, kelvor::load_flags::kRawFiles, files); });
        });
        cancelled_group = nullptr;
        cancel_range = SIZE_MAX;
        return load;
    };

    set_merge_range_hook(on_merge_range);
    ranges_seen = 0;
    tbb::task_arena one(1);
    ASSERT_TRUE(load_in(one, SIZE_MAX)->listed);
    const size_t ranges = ranges_seen.load();
    ASSERT_GE(ranges, 3u);
    set_merge_range_hook(cancel_at_merge_range);
    for (int workers : {1, 4}) {
        tbb::task_arena arena(workers);
        for (size_t cancelled : {size_t{0}, ranges - 1}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, range " + std::to_string(cancelled));
            assets.write()->clear();
            const auto load = load_in(arena, cancelled);
            ASSERT_TRUE(load);
            EXPECT_TRUE(load->cancelled);
            EXPECT_FALSE(load->listed);
            EXPECT_TRUE(assets.read()->empty());

            assets.write()->clear();
            const auto again = load_in(arena, SIZE_MAX);
            ASSERT_TRUE(again && again->listed);
            EXPECT_FALSE(again->cancelled);
            EXPECT_EQ(again->listed->size(), kAssets);
            EXPECT_EQ(assets.read()->size(), kAssets);
        }
    }
    set_merge_range_hook(nullptr);
}

TEST(GameLoading, AnIndexReadInACancelledGroupFails) {
    // The heads of an index are read on the pool; in a cancelled task group
    // the runs not started are skipped, so the file fails instead of making
    // assets from heads never read.
    TwoFileGame game(Flavour::Ptr);
    for (const fs::path& file : game.chosen) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_TRUE(read_index_asset_map(file, IndexFlavour::Ptr, 0x3F));
        tbb::task_group_context group;
        std::optional<bool> read;
        tbb::task_group jobs(group);
        jobs.run_and_wait([&] {
            group.cancel_group_execution();
            read = read_index_asset_map(file, IndexFlavour::Ptr, 0x3F).ok();
        });
        ASSERT_TRUE(read);
        EXPECT_FALSE(*read);
    }
}

TEST(GameLoading, SameIdLaterWins) {
    // A network and a model with the same resource name in one file: the
    // skeleton, added after the entries, replaces the model.
    GameTree tree;
    IndexBuilder common(Flavour::TangoResource);
    common.add("chr/hero.bmn", "model", model_entry(false, 1));
    common.add("chr/hero.bmn", "MorphemeNetworkDef", Bytes(4, 0));
    auto path = common.write(tree, "common");
    LoadedIndex m;
    ASSERT_TRUE(m.load({path}));
    auto assets = m.assets.read();
    EXPECT_EQ(assets->at(hash_text("chr/hero.bmn")).kind(), AssetKind::Skeleton);
    // Only the animation set is listed.
    EXPECT_EQ(m.total_count(), 1u);
}

TEST(GameLoading, SameIdInLaterFilesWinsAcrossKinds) {
    // A model and a skeleton of one name share an id: the last file's asset
    // stays, listed or not, whatever the files before it held.
    GameTree tree;
    IndexBuilder common(Flavour::Ptr);
    common.write(tree, "common");
    IndexBuilder a(Flavour::Ptr), b(Flavour::Ptr), c(Flavour::Ptr);
    a.add("chr/hero.bmn", "model", model_entry(true, 1));
    a.add("chr/back.bmn", "model", model_entry(true, 1));
    b.add("chr/hero.bmn", "MorphemeNetworkDef", Bytes(16, 0));
    b.add("chr/back.bmn", "MorphemeNetworkDef", Bytes(16, 0));
    c.add("chr/back.bmn", "model", model_entry(true, 5));
    const std::vector<fs::path> chosen = {a.write(tree, "a"), b.write(tree, "b"), c.write(tree, "c")};
    LoadedIndex m;
    ASSERT_TRUE(m.load(chosen));
    auto assets = m.assets.read();
    EXPECT_EQ(assets->size(), 2u);
    EXPECT_EQ(assets->at(hash_text("chr/hero.bmn")).kind(), AssetKind::Skeleton);
    const GameAsset& back = assets->at(hash_text("chr/back.bmn"));
    ASSERT_EQ(back.kind(), AssetKind::Model);
    EXPECT_EQ(back.as<ModelAsset>()->mesh_count, 5u);
    EXPECT_EQ(*m.listed, std::vector<uint64_t>{hash_text("chr/back.bmn")});
}

TEST(AssetOrder, KindsThenNamesThenIds) {
    kelvor::AssetMap<GameAsset> map;
    auto add = [&](GameAsset a) {
        uint64_t id = asset_id(a);
        map.insert_or_assign(id, std::move(a));
        return id;
    };
    uint64_t model_aaa = add(GameAsset(ModelAsset{named("aaa"), {}, 1, 0, false}));
    uint64_t image_zzz = add(GameAsset(ImageAsset{named("zzz"), {}, 1, 1}));
    uint64_t tex_a = add(GameAsset(ImageAsset{named("tex/a"), {}, 1, 1}));
    uint64_t tex_B = add(GameAsset(ImageAsset{named("tex/B"), {}, 1, 1}));
    uint64_t ab1 = add(GameAsset(ImageAsset{named("ab_1"), {}, 1, 1}));
    uint64_t ab = add(GameAsset(ImageAsset{named("ab"), {}, 1, 1}));
    uint64_t dds = add(GameAsset(ImageAsset{named("img.dds"), {}, 1, 1}));
    uint64_t tga = add(GameAsset(ImageAsset{named("img.tga"), {}, 1, 1}));
    uint64_t world = add(GameAsset(WorldAsset{named("generated/a"), {}}));
    uint64_t set = add(GameAsset(AnimationSetAsset{named("z.mpk"), {}, {}, 1}));

    EXPECT_TRUE(asset_order(map, image_zzz, model_aaa));
    EXPECT_TRUE(asset_order(map, tex_B, tex_a));
    EXPECT_TRUE(asset_order(map, ab, ab1));
    std::vector<uint64_t> ids;
    for (const auto& [id, a] : map) ids.push_back(id);
    sort_asset_ids(ids, map);
    const std::vector<uint64_t> expected = {set,  ab,   ab1,       std::min(dds, tga), std::max(dds, tga),
                                            tex_B, tex_a, image_zzz, model_aaa,          world};
    EXPECT_EQ(ids, expected);
    std::vector<uint64_t> one = {ab};
    sort_asset_ids(one, map);
    EXPECT_EQ(one, std::vector<uint64_t>{ab});

    // The kind ranks follow the bytewise order of the kind texts.
    const AssetKind kinds[] = {AssetKind::Image, AssetKind::Model,    AssetKind::Skeleton, AssetKind::Material,
                               AssetKind::AnimationSet, AssetKind::Sound, AssetKind::RawFile, AssetKind::World};
    for (auto a : kinds)
        for (auto b : kinds)
            EXPECT_EQ(kind_order_rank(a) < kind_order_rank(b), kind_display_text(a) < kind_display_text(b));
}

// The word-at-a-time sort gives the order of the plain comparison: names
// that share 7, 8, 15 or 16 bytes, end at a word's edge, are prefixes of each
// other, hold bytes above 0x7F, or are equal under other ids and kinds; runs
// of equal heads long enough to be sorted in parallel.
TEST(AssetOrder, WordSortMatchesComparison) {
    const std::vector<std::string> stems = {"",         "a",        "abcdefg",  "abcdefgh", "abcdefghi",
                                            "textures", "textures/", "textures/characters/set1",
                                            "\xC3\xA9t\xC3\xA9", "\x7F", "\x80", "abcdefgabcdefgh"};
    const std::vector<std::string> tails = {"", "0", "00", "1", "a/b", "\xFF", "z", "/set12/tex1234", "aaaaaaaa"};
    std::mt19937 rng(7);
    std::vector<std::string> names;  // keys point into it: no growth once keys are made
    for (int copy = 0; copy < 400; ++copy)
        for (const auto& stem : stems)
            for (const auto& tail : tails) names.push_back(stem + tail + (copy % 3 ? "" : std::to_string(copy)));
    std::vector<AssetSortKey> keys;
    // Mostly one kind, so that runs of one kind and 7 equal bytes are long.
    for (const auto& name : names)
        keys.emplace_back(static_cast<uint8_t>(rng() % 5 == 0), name, static_cast<uint64_t>(rng()));
    ASSERT_GT(keys.size(), 40000u);
    auto want = keys;
    std::sort(want.begin(), want.end());
    sort_in_list_order(keys.data(), keys.data() + keys.size());
    std::vector<uint64_t> got_ids, want_ids;
    for (size_t i = 0; i < keys.size(); ++i) {
        got_ids.push_back(keys[i].id);
        want_ids.push_back(want[i].id);
    }
    EXPECT_EQ(got_ids, want_ids);

    std::vector<AssetSortKey> none;
    sort_in_list_order(none.data(), none.data());
    std::vector<AssetSortKey> same = {{1, "x", 9}, {1, "x", 3}};
    sort_in_list_order(same.data(), same.data() + 2);
    EXPECT_EQ(same[0].id, 3u);
}

}  // namespace
}  // namespace evil_within
