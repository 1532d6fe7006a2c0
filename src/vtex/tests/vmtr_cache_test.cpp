#include "vtex/vmtr_cache.hpp"

#include <gtest/gtest.h>

#include "catalogue/game_files.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/vtex_builder.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Tiles = std::map<std::pair<uint32_t, uint32_t>, uint64_t>;

TEST(VmtrLine, ParsesNumbersAndNames) {
    struct Case {
        std::string line;
        std::optional<VmtrLine> want;
    };
    const Case cases[] = {
        {"0 0 1200 960 a b c \"stone wall/big\"", VmtrLine{"stone wall/big", 0, 0, 1200, 960}},
        {"+1 2 3 4 a b c name", VmtrLine{"name", 1, 2, 3, 4}},
        {"1 2 3 4 a b c several  words\there\r", VmtrLine{"several words here", 1, 2, 3, 4}},
        {"1 2 3 4 a b c \"quoted\" ignored tail", VmtrLine{"quoted", 1, 2, 3, 4}},
        {"1 2 3 4 a b c na\"me", VmtrLine{"name", 1, 2, 3, 4}},
        {"4294967295 0 0 0 a b c x", VmtrLine{"x", 4294967295u, 0, 0, 0}},
        // U+3000 and U+00A0 are white space; U+200B is not.
        {"1\u30002\u00a03 4 a b c x\u200by", VmtrLine{"x\u200by", 1, 2, 3, 4}},
        {"1 2 3 4 a b c", std::nullopt},             // seven tokens
        {"x 2 3 4 a b c name", std::nullopt},       // not a number
        {"4294967296 2 3 4 a b c name", std::nullopt},
        {"+ 2 3 4 a b c name", std::nullopt},
        {"-1 2 3 4 a b c name", std::nullopt},
        {"++1 2 3 4 a b c name", std::nullopt},
        {"1 2 3 -0 a b c name", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = parse_vmtr_line(c.line);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

// A game root with a virtualtextures folder.
struct VtRoot {
    kelvor::test::TempDir dir;
    fs::path folder() const { return dir.path() / "virtualtextures"; }
    fs::path write(const std::string& name, const std::string& text) const {
        return dir.write("virtualtextures/" + name, text);
    }
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        return dir.write("virtualtextures/" + name, bytes);
    }
};

kelvor::Result<void, AssetError> load(LockedVmtrCache& caches, const VtRoot& root, IndexFlavour flavour) {
    return kelvor::run_in_pool([&] { return load_vmtr_caches(caches, root.dir.path(), flavour); });
}

TEST(VmtrCache, TexturesOfSeveralFilesKeepTheFirstUnlessLargerBothWays) {
    VtRoot root;
    root.write("a.vmtr", std::string("0 0 100 100 a b c same\n"
                                     "0 0 10 10 a b c wide\n"
                                     "0 0 10 10 a b c tall\n"
                                     "bad line\n"
                                     "1 1 10 10 a b c last"));  // no final line feed
    root.write("b.vmtr", std::string("5 5 200 200 a b c same\r\n"
                                     "1 1 50 10 a b c wide\n"
                                     "1 1 11 11 a b c tall\n"
                                     "1 1 11 11 a b c last\n"));
    root.write("c.VMTR", std::string("0 0 999 999 a b c same\n"));  // extension compared exactly
    LockedVmtrCache caches;
    ASSERT_TRUE(load(caches, root, IndexFlavour::TangoResource));
    auto cache = caches.read();
    ASSERT_EQ(cache->textures.size(), 4u);
    EXPECT_EQ(cache->textures.at("same").width, 200u);
    EXPECT_EQ(cache->textures.at("same").x, 5u);
    EXPECT_EQ(path_stem_text(*cache->textures.at("same").vmtr_path), "b");
    EXPECT_EQ(cache->textures.at("wide").width, 10u);  // equal height keeps the first
    EXPECT_EQ(cache->textures.at("tall").width, 11u);
    EXPECT_EQ(cache->textures.at("last").width, 11u);
    // Textures of one file share one path object.
    EXPECT_EQ(cache->textures.at("tall").vmtr_path, cache->textures.at("last").vmtr_path);
}

TEST(VmtrCache, LoadFailures) {
    LockedVmtrCache caches;
    EXPECT_FALSE(kelvor::run_in_pool([&] { return load_vmtr_caches(caches, std::nullopt, IndexFlavour::Ptr); }));
    {
        kelvor::test::TempDir empty;
        EXPECT_FALSE(kelvor::run_in_pool(
            [&] { return load_vmtr_caches(caches, empty.path(), IndexFlavour::Ptr); }));  // no folder
    }
    VtRoot root;
    root.write("a.vmtr", std::string("0 0 1 1 a b c kept\n"));
    root.write("b.vmtr", std::string("0 0 1 1 a b c fine\n0 0 1 1 a b c bad\xff\n0 0 1 1 a b c after\n"));
    EXPECT_FALSE(load(caches, root, IndexFlavour::Ptr));
    // What was read before the failure stays.
    auto cache = caches.read();
    EXPECT_TRUE(cache->textures.count("kept"));
    EXPECT_TRUE(cache->textures.count("fine"));
    EXPECT_FALSE(cache->textures.count("after"));
}

Tiles mount(const std::vector<uint8_t>& bytes, IndexFlavour flavour, bool* ok = nullptr) {
    VtRoot root;
    root.write("store.pages", bytes);
    LockedVmtrCache caches;
    const bool mounted = static_cast<bool>(load(caches, root, flavour));
    if (ok) *ok = mounted;
    auto cache = caches.read();
    auto it = cache->pages_files.find("store");
    return it == cache->pages_files.end() ? Tiles{} : it->second.tile_pages;
}

TEST(VmtrCache, PageTreeWalk) {
    for (PagesFlavour pf : {PagesFlavour::Ptr, PagesFlavour::TangoResource}) {
        const IndexFlavour flavour = pf == PagesFlavour::Ptr ? IndexFlavour::Ptr : IndexFlavour::TangoResource;
        SCOPED_TRACE(int(flavour));
        // Depth 3, every child present: 16 leaves at 0..3 on both axes.
        PagesBuilder full(pf, 64, 3, 4);
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> leaf_pages;
        full.add_tree(3, [&](uint32_t x, uint32_t y) {
            // A leaf's first 32 bytes are a node header (with its mark in .ptr stores).
            const uint32_t p = full.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
            leaf_pages[{x, y}] = p;
            return p;
        });
        bool ok = false;
        const Tiles tiles = mount(full.build(), flavour, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(tiles.size(), 16u);
        for (auto [xy, p] : leaf_pages) EXPECT_EQ(tiles.at(xy), p);

        // Depth 0 and 1: the root page is the only leaf; page 0 is never entered.
        for (uint32_t depth : {0u, 1u}) {
            PagesBuilder one(pf, 64, depth, 1);
            one.set_root(one.add_node({0, 0, 0, 0}, {0, 0, 0, 0}));
            EXPECT_EQ(mount(one.build(), flavour), (Tiles{{{0, 0}, 1}}));
            one.set_root(0);
            EXPECT_TRUE(mount(one.build(), flavour, &ok).empty());
            EXPECT_TRUE(ok);
        }

        // Presence 0 is not followed even with a page given; present child
        // page 0 is visited but not entered.
        PagesBuilder partial(pf, 64, 2, 2);
        const uint32_t leaf = partial.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
        partial.set_root(partial.add_node({leaf, 0, leaf, 9999}, {1, 1, 0, 0}));
        EXPECT_EQ(mount(partial.build(), flavour, &ok), (Tiles{{{0, 0}, leaf}}));
        EXPECT_TRUE(ok);

        // A child past the end of the file fails the mount.
        PagesBuilder past(pf, 64, 2, 2);
        past.set_root(past.add_node({50, 0, 0, 0}, {1, 0, 0, 0}));
        mount(past.build(), flavour, &ok);
        EXPECT_FALSE(ok);

        // Loops: a child that is its own ancestor.
        PagesBuilder loop(pf, 64, 40, 2);
        const uint32_t a = loop.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
        const uint32_t b = loop.add_node({a, a, 0, 0}, {1, 1, 0, 0});
        loop.set_node(a, {b, b, b, b}, {1, 1, 1, 1});
        loop.set_root(a);
        mount(loop.build(), flavour, &ok);
        EXPECT_FALSE(ok);

        // A deep chain whose depth claims more levels than coordinates hold.
        PagesBuilder deep(pf, 64, 40, 1);
        uint32_t next = deep.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
        for (int level = 0; level < 39; ++level) next = deep.add_node({next, 0, 0, 0}, {1, 0, 0, 0});
        deep.set_root(next);
        mount(deep.build(), flavour, &ok);
        EXPECT_FALSE(ok);
    }

    // .ptr marks: a node with mark 5 contributes nothing and does not fail.
    PagesBuilder marked(PagesFlavour::Ptr, 64, 2, 2);
    const uint32_t good = marked.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
    const uint32_t odd = marked.add_node({0, 0, 0, 0}, {0, 0, 0, 0}, 5);
    const uint32_t odd_parent = marked.add_node({good, 0, 0, 0}, {1, 0, 0, 0}, 5);
    marked.set_root(marked.add_node({good, odd, odd_parent, 0}, {1, 1, 1, 0}));
    bool ok = false;
    EXPECT_EQ(mount(marked.build(), IndexFlavour::Ptr, &ok), (Tiles{{{0, 0}, good}}));
    EXPECT_TRUE(ok);
}

// Trees the walk must mount however its bound is counted, and hostile trees
// that must fail fast instead of running through memory.
TEST(VmtrCache, PageTreeBounds) {
    for (PagesFlavour pf : {PagesFlavour::Ptr, PagesFlavour::TangoResource}) {
        const IndexFlavour flavour = pf == PagesFlavour::Ptr ? IndexFlavour::Ptr : IndexFlavour::TangoResource;
        SCOPED_TRACE(int(flavour));
        bool ok = false;

        // Most present leaves at page 0 (absent tiles): more children than the
        // file has pages, none of them a loop.
        PagesBuilder sparse(pf, 64, 3, 4);
        const uint32_t tile = sparse.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
        const uint32_t empty = sparse.add_node({0, 0, 0, 0}, {1, 1, 1, 1});
        const uint32_t one = sparse.add_node({0, 0, 0, tile}, {1, 1, 1, 1});
        sparse.set_root(sparse.add_node({empty, one, empty, empty}, {1, 1, 1, 1}));
        EXPECT_EQ(mount(sparse.build(), flavour, &ok), (Tiles{{{3, 1}, tile}}));
        EXPECT_TRUE(ok);

        // A depth-1 store with page size 0: the root (at byte 0) is the only leaf.
        std::vector<uint8_t> flat(64, 0);
        flat[4] = 1;   // size in tiles
        flat[12] = 1;  // depth
        flat[pf == PagesFlavour::Ptr ? 32 : 40] = 7;
        flat[30] = 4;  // the .ptr node mark of the node at byte 0
        EXPECT_EQ(mount(flat, flavour, &ok), (Tiles{{{0, 0}, 7}}));
        EXPECT_TRUE(ok);

        // One leaf listed four times by one node: a shared page, not a loop.
        PagesBuilder shared(pf, 64, 2, 2);
        const uint32_t leaf = shared.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
        shared.set_root(shared.add_node({leaf, leaf, leaf, leaf}, {1, 1, 1, 1}));
        EXPECT_EQ(mount(shared.build(), flavour, &ok).size(), 4u);
        EXPECT_TRUE(ok);

        // A root that lists itself as its four children, page size 1 in a
        // large sparse file: refused as a loop at once.
        {
            VtRoot root;
            const fs::path path = root.folder() / "store.pages";
            std::vector<uint8_t> head(64, 0);
            head[12] = 17;  // depth
            head[20] = 1;   // page size
            const size_t at = 48;  // root page = byte 48
            head[pf == PagesFlavour::Ptr ? 32 : 40] = static_cast<uint8_t>(at);
            const size_t children = pf == PagesFlavour::Ptr ? 0 : 8, presence = pf == PagesFlavour::Ptr ? 16 : 24;
            std::vector<uint8_t> node(32, 0);
            for (size_t k = 0; k < 4; ++k) {
                node[children + 4 * k] = static_cast<uint8_t>(at);
                node[presence + 2 * k] = 1;
            }
            if (pf == PagesFlavour::Ptr) node[30] = 4;
            std::vector<uint8_t> file(at + 32, 0);
            std::copy(head.begin(), head.begin() + 44, file.begin());
            std::copy(node.begin(), node.end(), file.begin() + at);
            root.write("store.pages", file);
            std::error_code ec;
            fs::resize_file(path, uint64_t{64} << 20, ec);  // sparse: a few KB on disk
            ASSERT_FALSE(ec);
            LockedVmtrCache caches;
            EXPECT_FALSE(load(caches, root, flavour));
        }

        // A chain of distinct pages, each listing the next four times: no
        // loop, but 4^k nodes; refused once the nodes exceed 4 x pages + 1.
        PagesBuilder chain(pf, 64, 12, 1);
        uint32_t next = chain.add_node({0, 0, 0, 0}, {0, 0, 0, 0});
        for (int level = 0; level < 11; ++level) next = chain.add_node({next, next, next, next}, {1, 1, 1, 1});
        chain.set_root(next);
        mount(chain.build(), flavour, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(VmtrCache, StoreHeaderLengthsAndKeys) {
    // 40 bytes hold the .ptr header (root at 32) but not the .tangoresource one.
    std::vector<uint8_t> small(40, 0);
    small[12] = 1;  // depth 1: the root (page 0) is the only, unentered, leaf
    small[20] = 64;
    small[30] = 4;
    bool ok = false;
    mount(small, IndexFlavour::Ptr, &ok);
    EXPECT_TRUE(ok);
    mount(small, IndexFlavour::TangoResource, &ok);
    EXPECT_FALSE(ok);
    mount({}, IndexFlavour::Ptr, &ok);
    EXPECT_FALSE(ok);

    VtRoot root;
    PagesBuilder store(PagesFlavour::Ptr, 64, 1, 7);
    store.set_root(store.add_node({0, 0, 0, 0}, {0, 0, 0, 0}));
    root.write("_common.pages", store.build());
    root.write("level.one.pages", store.build());
    root.write("ignored.PAGES", std::vector<uint8_t>(3, 0));  // would fail if it were mounted
    LockedVmtrCache caches;
    ASSERT_TRUE(load(caches, root, IndexFlavour::Ptr));
    auto cache = caches.read();
    ASSERT_EQ(cache->pages_files.size(), 2u);
    EXPECT_FLOAT_EQ(cache->pages_files.at("_common").size_in_tiles, 7.0f);
    EXPECT_EQ(*cache->pages_files.at("level.one").path, root.folder() / "level.one.pages");
}

}  // namespace
}  // namespace evil_within
