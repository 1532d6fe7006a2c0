/*
 * Tests the asset-row helpers and the fake game: size and status texts, row lookups through the
 * search filter, and that asset-manager operations take the store's locks in order. The lock-order
 * test turns on a global checker, runs each operation, then takes two locks in reverse on purpose
 * to show that the checker counts a violation.
 */
#include <gtest/gtest.h>

#include "app/fake_game.hpp"
#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/app/channel.hpp"

namespace kelvor {
namespace {

using test::FakeAsset;
using test::FakeGame;

TEST(AssetRows, SizeText) {
    // Each unit is 1024 of the one below, shown with two decimals. 1048575 stays "1024.00 KB"
    // because it is just under 1 MB; 1152/1024 = 1.125 shows as 1.12, and 4294967295 bytes is just
    // under 4 GB and rounds to 4.00.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0.00 B"},          {1023, "1023.00 B"},       {1024, "1.00 KB"},       {1536, "1.50 KB"},
        {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},     {1073741823, "1024.00 MB"}, {1073741824, "1.00 GB"},
        {4294967295u, "4.00 GB"}, {1152, "1.12 KB"},       {5000000, "4.77 MB"}};
    // Streaming the byte count names the failing case.
    for (auto [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(AssetRows, StatusTextsAndColours) {
    const std::tuple<AssetStatus, const char*, uint32_t> cases[] = {
        {AssetStatus::Loaded, "Loaded", 0x23CE6B},         {AssetStatus::Exported, "Exported", 0x21B8EB},
        {AssetStatus::Error, "Error", 0xD4AF37},           {AssetStatus::Placeholder, "Placeholder", 0xEC34CA},
        {AssetStatus::Exporting, "Exporting...", 0x907AD6}, {AssetStatus::NotSupported, "Not Supported", 0xF1A38B},
        {static_cast<AssetStatus>(9), "<unset>", 0xFFFFFF}};
    for (auto [status, text, rgb] : cases) {
        EXPECT_EQ(status_text(status), text);
        EXPECT_EQ(status_colour(status), rgb_hex(rgb)) << text;
    }
    // Each channel is its byte divided by 255; 0xCA is 202.
    EXPECT_FLOAT_EQ(rgb_hex(0xCA61C3).r, 202.0f / 255.0f);
}

TEST(AssetRows, RowsFollowTheFilter) {
    FakeGame game;
    EXPECT_EQ(game.total_count(), 0u);
    EXPECT_EQ(game.visible_count(), 0u);
    EXPECT_TRUE(game.is_empty());

    for (uint64_t id : {10, 20, 30}) {
        FakeAsset a;
        a.name = "asset" + std::to_string(id);
        a.kind = "Model";
        a.colour = rgb_hex(0x009DDC);
        a.info = "Meshes: 3, Bones: 0";
        game.add(id, a);
    }
    FakeAsset skeleton;
    skeleton.name = "rig";
    // An unlisted asset is not counted in the total and has no row.
    game.add(99, skeleton, /*listed=*/false);
    game.asset(20).set_status(AssetStatus::Exported);

    EXPECT_EQ(game.total_count(), 3u);
    // Row 1 is the second asset added, id 20, whose status was set to Exported.
    const AssetRow row = game.asset_row(1);
    EXPECT_EQ(row[0], (AssetCell{"asset20", std::nullopt}));
    EXPECT_EQ(row[1], (AssetCell{"Model", rgb_hex(0x009DDC)}));
    EXPECT_EQ(row[2], (AssetCell{"Exported", rgb_hex(0x21B8EB)}));
    EXPECT_EQ(row[3], (AssetCell{"Meshes: 3, Bones: 0", std::nullopt}));

    // With filter {2,0}, row 0 shows list[2], which is asset30.
    game.set_filter(std::vector<size_t>{2, 0});
    EXPECT_EQ(game.visible_count(), 2u);
    EXPECT_EQ(game.asset_row(0)[0].text, "asset30") << "row r shows list[filter[r]]";
    EXPECT_EQ(game.asset_row(1)[0].text, "asset10");
    EXPECT_EQ(game.asset_row(2)[0].text, "") << "a row no longer listed gives empty cells";

    // An empty filter hides every row, while nullopt shows them all.
    game.set_filter(std::vector<size_t>{});
    EXPECT_EQ(game.visible_count(), 0u);
    EXPECT_TRUE(game.is_empty());
    EXPECT_EQ(game.total_count(), 3u);

    game.set_filter(std::nullopt);
    EXPECT_EQ(game.visible_count(), 3u);
}

// Every operation of the asset manager takes the store's locks in the one
// order AssetStore states (filter, list, map), so no two of them can wait for
// each other. The check counts a thread that takes a lock while it holds one
// that comes later.
TEST(LockOrder, EveryOperationFollowsTheOneOrder) {
    FakeGame game;
    // Three blocks of rows make the search span more than one block.
    game.add_many(3 * SearchIndex::kBlockRows);
    auto [sender, receiver] = make_channel<Message>();
    lock_order::violations = 0;
    lock_order::checking = true;
    (void)game.asset_row(0);
    (void)game.visible_count();
    game.search_assets(parse_search_query("asset_1"));
    (void)game.asset_row(1);
    (void)game.visible_count();
    game.preview_asset(Settings{}, sender, 0, true, 1);
    game.export_assets(Settings{}, sender, {0, 1, 2});
    game.search_assets(std::nullopt);
    // exchange reads the count and resets it in one step.
    const uint64_t operations = lock_order::violations.exchange(0);
    // The check itself: the map held while the filter is taken.
    {
        // Taking the map before the filter reverses the stated order, so the checker should count
        // exactly one violation; both locks are released at the brace.
        auto assets = game.store().assets->read();
        auto filter = game.store().search_filter->read();
    }
    const uint64_t reversed = lock_order::violations.exchange(0);
    lock_order::checking = false;
    EXPECT_EQ(operations, 0u);
    EXPECT_EQ(reversed, 1u);
    // The preview and the export each sent messages.
    EXPECT_FALSE(receiver.drain().empty());
}

}  // namespace
}  // namespace kelvor
