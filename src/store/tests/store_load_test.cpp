// The whole load of a game into the store: the catalogue reads the chosen
// index files, the virtual-texture caches are mounted, the list is published
// with its search index; a load that fails says which step failed and lists
// nothing.
#include "store/game_store.hpp"

#include <gtest/gtest.h>

#include "catalogue/game_files.hpp"
#include "catalogue/tests/two_file_game.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/vtex_builder.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Bytes = std::vector<uint8_t>;
using test::TwoFileGame;

std::optional<std::string> load(const GameStore& store, std::vector<fs::path> files, uint32_t bits = 0x1F) {
    return kelvor::run_in_pool([&] { return load_game_files(store, bits, std::move(files)); });
}

size_t listed(const GameStore& store) { return store.asset_ids->read()->size(); }

TEST(GameLoad, PublishesTheListWithItsSearchIndex) {
    TwoFileGame game(Flavour::TangoResource);
    GameStore m;
    ASSERT_EQ(load(m, game.chosen), std::nullopt);
    EXPECT_EQ(listed(m), 14u);

    // The load leaves the search index of the new list ready for the first search.
    {
        auto ids = m.asset_ids->read();
        auto assets = m.assets->read();
        std::lock_guard lock(m.search_index->mutex);
        const auto& index = m.search_index->index;
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->list_generation, ids.generation());
        EXPECT_EQ(index->map_generation, assets.generation());
    }
}

TEST(GameLoad, FailureTexts) {
    TwoFileGame game(Flavour::TangoResource);
    GameStore m;
    ASSERT_EQ(load(m, game.chosen), std::nullopt);

    EXPECT_EQ(load(m, {}), std::string(kMountFailedText));
    EXPECT_EQ(listed(m), 0u);
    EXPECT_TRUE(m.assets->read()->empty());

    // A damaged index after a good one: the earlier file's assets stay in the map.
    IndexBuilder bad(Flavour::TangoResource);
    bad.magic = 1;
    bad.write_to(game.tree.base() / "z.tangoresource");
    EXPECT_EQ(load(m, {game.tree.base() / "a.tangoresource", game.tree.base() / "z.tangoresource"}),
              std::string(kLoadFailedText));
    EXPECT_EQ(listed(m), 0u);
    EXPECT_FALSE(m.assets->read()->empty());

    // A list reader error fails the whole load.
    IndexBuilder broken_head(Flavour::TangoResource);
    broken_head.add("t.tga", "image", Bytes(10, 0));
    broken_head.write_to(game.tree.base() / "y.tangoresource");
    EXPECT_EQ(load(m, {game.tree.base() / "y.tangoresource"}), std::string(kLoadFailedText));

    // A chosen X.PTR is read as a tangoresource index.
    fs::copy_file(game.tree.base() / "a.tangoresource", game.tree.base() / "X.PTR");
    IndexBuilder p(Flavour::Ptr);
    p.add("t.tga", "image", image_entry(true, 1, 1));
    p.write_to(game.tree.base() / "X.PTR", game.tree.root() / "X.pkr");
    EXPECT_EQ(load(m, {game.tree.base() / "X.PTR"}), std::string(kLoadFailedText));

    // No shared index anywhere up the folders.
    GameTree lonely;
    fs::remove_all(lonely.base());
    auto only = IndexBuilder(Flavour::TangoResource).write_to(lonely.root() / "x.tangoresource");
    EXPECT_EQ(load(m, {only}), std::string(kLoadFailedText));

    // Without the virtualtextures folder every index is read, nothing is listed.
    fs::remove_all(game.tree.root() / "virtualtextures");
    EXPECT_EQ(load(m, game.chosen), std::string(kMountFailedText));
    EXPECT_EQ(listed(m), 0u);
    EXPECT_FALSE(m.assets->read()->empty());
}

TEST(GameLoad, MountsTheVirtualTextureCaches) {
    GameTree tree;
    auto index = IndexBuilder(Flavour::Ptr).add("t.tga", "image", image_entry(true, 4, 4)).write(tree, "common");
    PagesBuilder pages(PagesFlavour::Ptr, 64, 1, 1);
    pages.set_root(pages.add_node({0, 0, 0, 0}, {0, 0, 0, 0}));
    pages.write(tree.root() / "virtualtextures" / "common.pages");
    tree.write("virtualtextures/t.vmtr", std::vector<uint8_t>{'0', ' ', '0', ' ', '1', ' ', '1', ' ', 'a', ' ',
                                                              'b', ' ', 'c', ' ', 'n', '\n'});
    GameStore store;
    auto loaded = [&] { return load(store, {index}); };
    ASSERT_EQ(loaded(), std::nullopt);
    {
        auto caches = store.game_data->read();
        EXPECT_EQ(caches->pages_files.count("common"), 1u);
        EXPECT_EQ(caches->textures.count("n"), 1u);
    }
    EXPECT_EQ(listed(store), 1u);

    // A damaged store fails the load with the mount text and lists nothing.
    tree.write("virtualtextures/broken.pages", std::vector<uint8_t>(10, 0));
    EXPECT_EQ(loaded(), std::string(kMountFailedText));
    EXPECT_EQ(listed(store), 0u);
}

}  // namespace
}  // namespace evil_within
