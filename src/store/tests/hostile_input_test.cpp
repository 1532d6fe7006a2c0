// Small crafted game trees that once made a load exhaust memory or never end.
// Each loads, or fails with the loader's text, while the process's resident
// memory stays within a bound far below what the fault took (a bound of
// memory, never of time).
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "catalogue/game_files.hpp"
#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "store/game_store.hpp"
#include "support/game_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/vtex_builder.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMiB = size_t{1} << 20;

// A load, with the rise of the process's resident memory over it at its peak.
struct MeasuredLoad {
    PeakMemory memory;  // made before the load, so it counts from there
    std::optional<std::string> result;
};

// A game whose shared index is `common`, with the virtual-texture folder
// present and empty, and the store it loads into.
struct HostileGame {
    GameTree tree;
    fs::path index;
    GameStore store;

    explicit HostileGame(const IndexBuilder& common) : index(common.write(tree, "common")) {}

    // Loads `file` as the chosen index on the pool: the loader's failure
    // text, or nothing when the load succeeds.
    std::optional<std::string> load(const fs::path& file) {
        return kelvor::run_in_pool([&] { return load_game_files(store, 0x3F, {file}); });
    }
    std::optional<std::string> load() { return load(index); }

    // How many assets the load listed, and the row of the list's `i`th.
    size_t listed() const { return store.asset_ids->read()->size(); }
    kelvor::AssetRow row(size_t i) const {
        return kelvor::make_asset_row(store.assets->read()->at(store.asset_ids->read()->at(i)));
    }

    // Loads the shared index while measuring the peak of resident memory.
    MeasuredLoad load_measured() {
        MeasuredLoad out;
        out.result = load();
        return out;
    }
};

// An entry of the one resource `r`, named like it.
void add_entry_of(IndexBuilder& b, FixtureResource r, std::string type) {
    FixtureEntry e;
    e.name = r.name;
    e.type = std::move(type);
    e.resources.push_back(std::move(r));
    b.add(std::move(e));
}

#define EXPECT_GROWTH_BELOW(memory, bound)                                                        \
    do {                                                                                          \
        if ((memory).measured()) {                                                               \
            EXPECT_LT((memory).growth(), (bound)) << "peak memory growth";                        \
        }                                                                                         \
    } while (0)

TEST(HostileInput, OneLongNameForEveryResource) {
    // 4096 resources naming one 64 KiB text: copied per asset they took 256 MiB.
    const std::string name = "textures/" + std::string(64 * 1024, 'n') + ".tga";
    IndexBuilder b(Flavour::TangoResource);
    FixtureEntry e;
    e.name = name;
    e.type = "decl";
    for (int i = 0; i < 4096; ++i) e.resources.push_back({name, Bytes{1}});
    b.add(std::move(e));
    HostileGame game(b);
    const MeasuredLoad loaded = game.load_measured();
    ASSERT_EQ(loaded.result, std::nullopt);
    EXPECT_EQ(game.listed(), 1u);  // one id: type and name
    EXPECT_GROWTH_BELOW(loaded.memory, 48 * kMiB);
}

// Entries of type `type` that all list resource 0.
void add_entries_listing_resource_zero(IndexBuilder& b, size_t count, const std::string& type) {
    for (size_t i = 1; i < count; ++i) {
        FixtureEntry e;
        e.name = "again/" + std::to_string(i) + ".msadpcm";
        e.type = type;
        e.resource_count = 1;
        e.first_resource = 0;
        b.add(std::move(e));
    }
}

// Three "decl" resources, then `entries` entries that all list those three.
IndexBuilder decls_over_and_over(int entries) {
    IndexBuilder b(Flavour::Ptr);
    FixtureEntry first;
    first.name = "decls";
    first.type = "decl";
    for (int i = 0; i < 3; ++i) first.resources.push_back({"decl/" + std::to_string(i), Bytes(4, 'd')});
    b.add(std::move(first));
    for (int i = 0; i < entries; ++i) {
        FixtureEntry e;
        e.name = "decls" + std::to_string(i);
        e.type = "decl";
        e.resource_count = 3;
        e.first_resource = 0;
        b.add(std::move(e));
    }
    return b;
}

// A .ptr file whose body is the built one followed by `zeros` zero bytes
// (after the entries, never read).
Bytes padded_ptr(const BuiltIndex& built, size_t zeros) {
    Bytes body = built.body;
    body.resize(body.size() + zeros, 0);
    Bytes file{0x21, 0x52, 0x54, 0x50, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes stream = zlib_compress(body);
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

// A .ptr-flavour store of depth 17 and page size 1 whose root (at byte 48)
// lists itself as its four children.
Bytes self_listing_store() {
    Bytes store(80, 0);
    store[12] = 17;
    store[20] = 1;
    store[32] = 48;
    for (int k = 0; k < 4; ++k) {
        store[48 + 4 * k] = 48;
        store[48 + 16 + 2 * k] = 1;
    }
    store[48 + 30] = 4;
    return store;
}

TEST(HostileInput, ManyResourcesOfOneSoundBank) {
    std::vector<SoundVersion> versions;
    for (int i = 0; i < 1000; ++i) versions.push_back({i % 7 - 1, 22050, 64, 1});
    // `banks` banks that are all that one bank of 1000 versions.
    const auto one_bank_listed = [&](size_t banks) {
        IndexBuilder b(Flavour::TangoResource);
        b.add("again/0.msadpcm", "sample", sound_bank_entry(versions));
        add_entries_listing_resource_zero(b, banks, "sample");
        return b;
    };
    // 2048 of them: 2 million sounds from 200 KB, past one asset per byte
    // read.
    {
        HostileGame game(one_bank_listed(2048));
        const MeasuredLoad loaded = game.load_measured();
        EXPECT_EQ(loaded.result, std::string(kLoadFailedText));
        EXPECT_GROWTH_BELOW(loaded.memory, 48 * kMiB);
    }
    // 40 of them stay within the bound: every version of every bank is listed.
    {
        HostileGame game(one_bank_listed(40));
        write_streamed(game.index, "fr", {1});
        ASSERT_EQ(game.load(), std::nullopt);
        // Six languages (index 5 is "en" again) per bank.
        EXPECT_EQ(game.listed(), 40u * 6u);
        size_t loaded = 0;
        for (size_t row = 0; row < game.listed(); ++row) loaded += game.row(row)[2].text == "Loaded";
        EXPECT_EQ(loaded, 40u);  // the French versions, whose streamed file exists
    }
}

TEST(HostileInput, EntriesListingOneRunOverAndOver) {
    // What the index lists is listed, however often: 400 entries over the
    // same three resources make three raw files.
    {
        HostileGame game(decls_over_and_over(400));
        ASSERT_EQ(game.load(), std::nullopt);
        EXPECT_EQ(game.listed(), 3u);
    }
    // 300 entries over a run of 2000 resources: 600,000 assets from 40 KB.
    {
        IndexBuilder b(Flavour::TangoResource);
        FixtureEntry first;
        first.name = "decls";
        first.type = "decl";
        for (int i = 0; i < 2000; ++i) first.resources.push_back({"d" + std::to_string(i), Bytes{}});
        b.add(std::move(first));
        for (int i = 0; i < 300; ++i) {
            FixtureEntry e;
            e.name = "e" + std::to_string(i);
            e.type = "decl";
            e.resource_count = 2000;
            e.first_resource = 0;
            b.add(std::move(e));
        }
        HostileGame game(b);
        const MeasuredLoad loaded = game.load_measured();
        EXPECT_EQ(loaded.result, std::string(kLoadFailedText));
        EXPECT_GROWTH_BELOW(loaded.memory, 32 * kMiB);
    }
}

TEST(HostileInput, BaseModelsWalkingAcrossOneLargeRegion) {
    // 16 base models whose joint blocks end 64 MiB into one sparse region:
    // read whole per model they took 1 GiB; each walk now reads a few KiB.
    constexpr uint32_t kRegion = 64u << 20;
    IndexBuilder b(Flavour::TangoResource);
    for (int i = 0; i < 16; ++i) {
        Bytes head(41, 0x33);
        const uint32_t block = kRegion - 4096u * static_cast<uint32_t>(i);
        for (int k = 0; k < 4; ++k) head.push_back(static_cast<uint8_t>(block >> (24 - 8 * k)));
        head.push_back(0);
        head.push_back(0);
        head.push_back(0);
        head.push_back(8);  // 8 joints, named by the zeros of the region
        FixtureResource r("models/m" + std::to_string(i) + ".md6", head);
        r.stored_size = r.size = kRegion + 4096;
        add_entry_of(b, std::move(r), "baseModel");
    }
    HostileGame game(b);
    std::error_code ec;
    fs::resize_file(game.index, fs::file_size(game.index) + kRegion + 8192, ec);  // sparse
    ASSERT_FALSE(ec);
    const MeasuredLoad loaded = game.load_measured();
    ASSERT_EQ(loaded.result, std::nullopt);
    ASSERT_EQ(game.listed(), 16u);
    EXPECT_EQ(game.row(0)[3].text, "Meshes: 0, Bones: 8");
    EXPECT_GROWTH_BELOW(loaded.memory, 32 * kMiB);
}

// A little-endian base model of `joints` joints whose names are 4092 bytes
// each, so its walk steps 4 KiB at a time across joints x 4 KiB, then a mesh
// count of 1 (and 64 spare bytes).
Bytes base_model_with_long_names(uint16_t joints) {
    Bytes b(37, 0x33);
    for (uint8_t v : {0, 0, 0, 4}) b.push_back(v);  // a joint block of 4 bytes
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(joints >> 8));
    b.push_back(static_cast<uint8_t>(joints));
    for (uint16_t i = 0; i < joints; ++i) {
        for (uint8_t v : {0xFC, 0x0F, 0, 0}) b.push_back(v);  // 4092, little-endian
        b.resize(b.size() + 4092, 'j');
    }
    b.resize(b.size() + size_t{joints} * 49 + 24, 0);
    for (uint8_t v : {0, 0, 0, 1}) b.push_back(v);
    b.resize(b.size() + 64, 0);
    return b;
}

TEST(HostileInput, HeadsOverlappingOneRegion) {
    // 32 base models at one offset with stored sizes one byte apart are 32
    // heads, each walking the same 8 MiB of joint names: 256 MiB of reads for
    // 8 MiB of distinct bytes. The reads stop at twice the bytes spanned and
    // the file fails; one of them alone loads.
    const Bytes model = base_model_with_long_names(2048);
    const auto game_of = [&](int heads) {
        IndexBuilder b(Flavour::Ptr);
        for (int i = 0; i < heads; ++i) {
            FixtureResource r("models/m" + std::to_string(i) + ".md6", i == 0 ? model : Bytes{});
            if (i != 0) {
                r.offset = 8;  // where the data file's first resource lies
                r.stored_size = r.size = static_cast<uint32_t>(model.size() - i);
            }
            add_entry_of(b, std::move(r), "baseModel");
        }
        return std::make_unique<HostileGame>(b);
    };
    {
        auto game = game_of(1);
        ASSERT_EQ(game->load(), std::nullopt);
        EXPECT_EQ(game->row(0)[3].text, "Meshes: 1, Bones: 2048");
    }
    auto game = game_of(32);
    const MeasuredLoad loaded = game->load_measured();
    EXPECT_EQ(loaded.result, std::string(kLoadFailedText));
    EXPECT_GROWTH_BELOW(loaded.memory, 32 * kMiB);
}

TEST(HostileInput, PackedHeadsReadOnlyAsFarAsTheyInflate) {
    // 16 packed images at one offset whose stored sizes claim 32 MiB (a sparse
    // file holds them): the stream ends after a few bytes, and the head of
    // each is read a piece at a time only as far as it inflates, not whole.
    constexpr uint32_t kClaimed = 32u << 20;
    IndexBuilder b(Flavour::Ptr);
    for (int i = 0; i < 16; ++i) {
        FixtureResource r("textures/t" + std::to_string(i) + ".tga", image_entry(true, 4, 2), true);
        r.offset = 8;
        r.stored_size = kClaimed - static_cast<uint32_t>(i);
        add_entry_of(b, std::move(r), "image");
    }
    HostileGame game(b);
    const fs::path data = game.tree.base() / "common.pkr";
    std::error_code ec;
    fs::resize_file(data, 8 + kClaimed, ec);  // sparse
    ASSERT_FALSE(ec);
    const MeasuredLoad loaded = game.load_measured();
    ASSERT_EQ(loaded.result, std::nullopt);
    ASSERT_EQ(game.listed(), 16u);
    EXPECT_EQ(game.row(0)[3].text, "Width: 4, Height: 2");
    EXPECT_GROWTH_BELOW(loaded.memory, 16 * kMiB);
}

TEST(HostileInput, PtrBodyTakesNoMoreThanItself) {
    // A .ptr whose stream inflates to 48 MiB (tables, then zeros that are
    // never read): the inflate holds the body once, not twice or more.
    IndexBuilder b(Flavour::Ptr);
    b.add("t.tga", "image", image_entry(true, 2, 2));
    HostileGame game(b);
    const Bytes file = padded_ptr(b.build(), 48 * kMiB);
    game.tree.write("base/ptr/common.ptr", file);
    const MeasuredLoad loaded = game.load_measured();
    ASSERT_EQ(loaded.result, std::nullopt);
    EXPECT_EQ(game.listed(), 1u);
    EXPECT_GROWTH_BELOW(loaded.memory, 72 * kMiB);
}

TEST(HostileInput, OnlyRegularFilesAreOpened) {
    // A FIFO without a writer, a device and a folder in place of each file
    // kind: each fails at once with the loader's text, instead of blocking
    // in the open or reading without end.
    enum class Kind { TangoIndex, PtrIndex, PkrData, Vmtr, Pages };
    enum class Shape { Fifo, Device, Folder };
    const struct {
        Kind kind;
        const char* what;
        std::string_view text;
    } kinds[] = {
        {Kind::TangoIndex, "chosen .tangoresource", kLoadFailedText},
        {Kind::PtrIndex, "chosen .ptr", kLoadFailedText},
        {Kind::PkrData, ".pkr data file", kLoadFailedText},
        {Kind::Vmtr, ".vmtr", kMountFailedText},
        {Kind::Pages, ".pages", kMountFailedText},
    };
    for (const auto& k : kinds) {
        for (Shape shape : {Shape::Fifo, Shape::Device, Shape::Folder}) {
            SCOPED_TRACE(std::string(k.what) + (shape == Shape::Fifo ? " as a FIFO"
                                                : shape == Shape::Device ? " as a device" : " as a folder"));
            const bool tango = k.kind == Kind::TangoIndex;
            IndexBuilder common(tango ? Flavour::TangoResource : Flavour::Ptr);
            common.add("t.tga", "image", image_entry(!tango, 2, 2));
            HostileGame game(common);
            fs::path path;
            switch (k.kind) {
                case Kind::TangoIndex: path = game.tree.base() / "level.tangoresource"; break;
                case Kind::PtrIndex: path = game.tree.ptr_folder() / "level.ptr"; break;
                case Kind::PkrData: path = game.tree.base() / "common.pkr"; break;
                case Kind::Vmtr: path = game.tree.root() / "virtualtextures" / "t.vmtr"; break;
                case Kind::Pages: path = game.tree.root() / "virtualtextures" / "_common.pages"; break;
            }
            fs::create_directories(path.parent_path());
            fs::remove(path);
            switch (shape) {
                case Shape::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
                case Shape::Device: fs::create_symlink("/dev/zero", path); break;
                case Shape::Folder: fs::create_directories(path); break;
            }
            const bool chosen = k.kind == Kind::TangoIndex || k.kind == Kind::PtrIndex;
            EXPECT_EQ(game.load(chosen ? path : game.index), std::string(k.text));
        }
    }
}

// A store of the .ptr flavour, page size 64, whose root at page 1 lists page
// 2, which lists page 1 again: a loop, refused however deep the store says
// its tree is.
Bytes looping_store() {
    PagesBuilder pages(PagesFlavour::Ptr, 64, 30, 1u << 29);
    const uint32_t first = pages.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
    const uint32_t second = pages.add_node({first, 0, 0, 0}, {1, 0, 0, 0});
    pages.set_node(first, {second, second, 0, 0}, {1, 1, 0, 0});
    pages.set_root(first);
    return pages.build();
}

TEST(HostileInput, PageTreesThatLoop) {
    // A root listing itself as its four children, page size 1, in a 64 MiB
    // sparse store: refused as a loop before it fills memory with tiles.
    IndexBuilder common(Flavour::Ptr);
    common.add("t.tga", "image", image_entry(true, 2, 2));
    HostileGame game(common);
    const Bytes store = self_listing_store();
    const fs::path path = game.tree.write("virtualtextures/_common.pages", store);
    std::error_code ec;
    fs::resize_file(path, 64 * kMiB, ec);
    ASSERT_FALSE(ec);
    const MeasuredLoad loaded = game.load_measured();
    EXPECT_EQ(loaded.result, std::string(kMountFailedText));
    EXPECT_GROWTH_BELOW(loaded.memory, 16 * kMiB);

    // Two pages listing each other.
    game.tree.write("virtualtextures/_common.pages", looping_store());
    EXPECT_EQ(game.load(), std::string(kMountFailedText));
}

}  // namespace
}  // namespace evil_within

namespace evil_within {
namespace {

// Writes the seeds of the whole-game fuzz target (fuzz/corpus/game_load):
// the crafted inputs above at a fuzzing size, and two small ordinary games.
// Run by hand: ZELKA_GAME_SEEDS=<folder> evil-within-store-tests
// --gtest_also_run_disabled_tests --gtest_filter='*WriteGameLoadSeeds'.
TEST(HostileInput, DISABLED_WriteGameLoadSeeds) {
    const char* folder = std::getenv("ZELKA_GAME_SEEDS");
    if (!folder) GTEST_SKIP() << "ZELKA_GAME_SEEDS names the folder to write";
    const auto seed = [&](const std::string& name, uint8_t mode, const std::vector<Bytes>& files) {
        Bytes out{mode};
        for (const auto& f : files) {
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(f.size() >> (8 * k)));
            out.insert(out.end(), f.begin(), f.end());
        }
        std::ofstream(fs::path(folder) / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    };
    const Bytes vmtr = {'0', ' ', '0', ' ', '2', '4', '0', ' ', '2', '4', '0', ' ', 'a', ' ', 'b', ' ', 'c', ' ', 'n', '\n'};
    for (Flavour flavour : {Flavour::TangoResource, Flavour::Ptr}) {
        const bool le = flavour == Flavour::Ptr;
        IndexBuilder b(flavour);
        b.add("textures/a.tga", "image", image_entry(le, 4, 4));
        b.add("models/m.lwo", "model", model_entry(le, 2), true);
        b.add("models/base.md6", "baseModel", base_model_entry(le, 9, 1));
        b.add("generated/decls/material/stone/wall.material", "material", Bytes(8, 'm'));
        b.add("generated/maps/e1.entitysource", "file", Bytes(16, 'e'));
        b.add("misc/readme.txt", "decl", Bytes(16, 'r'), true);
        if (le) {
            b.add("morpheme/binary/le64/walk.mpk", "MorphemeNetworkDef", animation_set_entry(3));
        } else {
            b.add("sound/bank.msadpcm", "sample", sound_bank_entry({{-1, 22050, 64, 1}, {2, 44100, 64, 2}}));
            b.add("anims/walk", "MorphemeNetworkDef", Bytes(16, 0));
        }
        PagesBuilder pages(le ? PagesFlavour::Ptr : PagesFlavour::TangoResource, 64, 2, 2);
        const uint32_t leaf = pages.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
        pages.set_root(pages.add_node({leaf, 0, leaf, 0}, {1, 1, 1, 0}));
        auto built = b.build();
        seed(le ? "ordinary_ptr" : "ordinary_tango", le ? 3 : 2, {built.index, built.data, pages.build(), vmtr});
    }
    {
        const std::string name(1024, 'n');
        IndexBuilder b(Flavour::TangoResource);
        FixtureEntry e;
        e.name = name;
        e.type = "decl";
        for (int i = 0; i < 64; ++i) e.resources.push_back({name, Bytes{1}});
        b.add(std::move(e));
        seed("one_long_name", 2, {b.build().index});
    }
    {
        std::vector<SoundVersion> versions;
        for (int i = 0; i < 50; ++i) versions.push_back({i % 7 - 1, 22050, 64, 1});
        IndexBuilder b(Flavour::TangoResource);
        b.add("again/0.msadpcm", "sample", sound_bank_entry(versions));
        add_entries_listing_resource_zero(b, 200, "sample");
        seed("many_resources_one_bank", 0, {b.build().index});
    }
    {
        IndexBuilder b = decls_over_and_over(100);
        auto built = b.build();
        seed("one_run_over_and_over", 3, {built.index, built.data});
    }
    {
        IndexBuilder b(Flavour::Ptr);
        b.add("t.tga", "image", image_entry(true, 2, 2));
        auto built = b.build();
        const Bytes file = padded_ptr(built, 1u << 20);
        const Bytes store = self_listing_store();
        seed("padded_body_self_listing_tree", 1, {file, built.data, store, vmtr});
        seed("looping_tree", 1, {built.index, built.data, looping_store(), vmtr});
    }
    {
        IndexBuilder b(Flavour::TangoResource);
        Bytes head(41, 0x33);
        for (uint8_t v : {0, 0, 16, 0, 0, 0, 0, 8}) head.push_back(v);  // a 4 KiB joint block, 8 joints
        head.resize(head.size() + 4096 + 8 * 4 + 8 + 8 * 48 + 24 + 4, 0);
        b.add("models/far.md6", "baseModel", head);
        seed("base_model_far_block", 0, {b.build().index});
    }
}

}  // namespace
}  // namespace evil_within
