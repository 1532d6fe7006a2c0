// The game's asset manager as the application drives it: a load, a search
// and the game's own answers; previews of rows; the program's description.
#include "game/evil_within.hpp"

#include <gtest/gtest.h>

#include "catalogue/tests/two_file_game.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Bytes = std::vector<uint8_t>;
using test::TwoFileGame;

// Runs the manager's load on the worker pool with the given bits as load_settings, and returns the
// loader's error text, or nullopt on success; tests use the default mask unless they pass their
// own.
std::optional<std::string> load(const GameAssetManager& m, std::vector<fs::path> files, uint32_t bits = 0x1F) {
    kelvor::Settings settings;
    settings.load_settings = bits;
    return kelvor::run_in_pool([&] { return m.load_game_files(settings, std::move(files)); });
}

TEST(GameAssetManagerOps, GameAnswers) {
    TwoFileGame game(Flavour::Ptr);
    GameAssetManager m;
    EXPECT_TRUE(m.is_empty());
    EXPECT_EQ(m.total_count(), 0u);
    // The load and the search take the store's locks in its one order.
    kelvor::lock_order::violations = 0;
    kelvor::lock_order::checking = true;
    ASSERT_EQ(load(m, game.chosen), std::nullopt);
    const size_t total = m.total_count();
    EXPECT_FALSE(m.is_empty());
    // This query matches no loaded asset, so the search leaves no visible rows, while total_count
    // still counts every loaded asset.
    kelvor::SearchQuery none;
    none.width = {60000, 60000};
    m.search_assets(none);
    kelvor::lock_order::checking = false;
    EXPECT_EQ(kelvor::lock_order::violations.exchange(0), 0u);
    EXPECT_TRUE(m.is_empty());
    EXPECT_EQ(m.total_count(), total);
    // The game answers a sort request with no sorts and refuses a running game, and neither call
    // changes the loaded assets.
    EXPECT_TRUE(m.sort_assets(0, {{0, 0}, {1, 3}}).empty());
    EXPECT_EQ(m.load_running_game({}), std::nullopt);
    EXPECT_EQ(m.total_count(), total);
    EXPECT_TRUE(m.supports_files());
    EXPECT_FALSE(m.supports_running_game());
    EXPECT_FALSE(m.game_icon());
}

// The preview result of one row, as the pane receives it.
kelvor::PreviewAsset preview_row(const GameAssetManager& m, uint64_t row, bool raw) {
    // Sends a preview request for the row with generation 7, then expects exactly one
    // PreviewLoaded message that carries an asset and returns that same generation.
    auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
    kelvor::run_in_pool([&] { m.preview_asset({}, sender, row, raw, 7); });
    auto messages = receiver.drain();
    EXPECT_EQ(messages.size(), 1u);
    auto* loaded = messages.at(0).get_if<kelvor::Message::PreviewLoaded>();
    EXPECT_TRUE(loaded && loaded->asset);
    EXPECT_EQ(loaded->generation, 7u);
    return std::move(*loaded->asset);
}

// Finds the visible row whose first column text equals name; an absent name records a failure and
// falls back to row 0 so the test can continue.
size_t row_named(const GameAssetManager& m, const std::string& name) {
    for (size_t i = 0; i < m.visible_count(); ++i)
        if (m.asset_row(i)[0].text == name) return i;
    ADD_FAILURE() << name;
    return 0;
}

TEST(GameAssetManagerOps, PreviewOfRows) {
    TwoFileGame game(Flavour::Ptr);
    GameAssetManager m;
    ASSERT_EQ(load(m, game.chosen, 0x3F), std::nullopt);

    // Raw previews give the stored bytes, inflated when packed.
    auto hero = preview_row(m, row_named(m, "models/hero"), true);
    ASSERT_TRUE(hero.is<kelvor::PreviewAsset::RawFile>());
    // The raw preview of a model is expected to equal the base_model_entry fixture bytes, and its
    // name is the last part of the asset name.
    EXPECT_EQ(hero.get_if<kelvor::PreviewAsset::RawFile>()->bytes, base_model_entry(true, 12, 2));
    EXPECT_EQ(hero.name(), "hero");
    auto readme = preview_row(m, row_named(m, "misc/readme.txt"), false);
    ASSERT_TRUE(readme.is<kelvor::PreviewAsset::RawFile>());
    EXPECT_EQ(readme.get_if<kelvor::PreviewAsset::RawFile>()->bytes, Bytes(1536, 'r'));
    EXPECT_EQ(readme.name(), "readme.txt");

    // Non-raw previews of these rows give Unsupported rather than Error.
    EXPECT_TRUE(preview_row(m, row_named(m, "walk"), false).is<kelvor::PreviewAsset::Unsupported>());
    EXPECT_TRUE(preview_row(m, row_named(m, "maps/e1"), false).is<kelvor::PreviewAsset::Unsupported>());
    // Placeholders are not previewed, not even raw.
    EXPECT_TRUE(preview_row(m, row_named(m, "textures/empty"), true).is<kelvor::PreviewAsset::Unsupported>());

    // A data file gone since the load gives an error, not a crash.
    fs::remove(game.tree.base() / "a.pkr");
    // The readme row is still listed after its pkr file is deleted; reading it then fails, and the
    // preview reports that as an Error asset.
    EXPECT_TRUE(preview_row(m, row_named(m, "misc/readme.txt"), false).is<kelvor::PreviewAsset::Error>());
}

TEST(ProgramEntry, Description) {
    auto manager = std::make_shared<const GameAssetManager>();
    auto d = app_description(manager);
    ASSERT_EQ(d.file_filters.size(), 1u);
    EXPECT_EQ(d.file_filters[0].name, "Evil Within Files (*.tangoresource, *.ptr)");
    EXPECT_EQ(d.file_filters[0].extensions, (std::vector<std::string>{"tangoresource", "ptr"}));
    ASSERT_EQ(d.columns.size(), 4u);
    const std::pair<const char*, float> columns[] = {{"Name", 350}, {"Type", 115}, {"Status", 150}, {"Info", 250}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.columns[i].header, columns[i].first);
        EXPECT_EQ(d.columns[i].width, columns[i].second);
        // Each column's sort is 3, the value column() takes from kColumnNotSortable.
        EXPECT_EQ(d.columns[i].sort, 3);
        // Only the last column, Info, carries a text colour.
        EXPECT_EQ(d.columns[i].text_color.has_value(), i == 3);
    }
    EXPECT_EQ(*d.columns[3].text_color, (kelvor::Rgba{0.75f, 0.75f, 0.75f, 1.0f}));
    EXPECT_EQ(d.settings, kelvor::default_settings());
    EXPECT_EQ(d.name, "Zelka");
    EXPECT_EQ(d.organisation, "Brennic");
    EXPECT_EQ(d.version, "3.3.3");
    EXPECT_EQ(d.description, "Evil Within Asset Extractor");
    EXPECT_EQ(d.asset_manager, manager);
    // The description leaves the application state fields at their defaults: no dropped files,
    // request, pending preview, offset, window rows, selection or busy flags.
    EXPECT_TRUE(d.dropped_files.empty());
    EXPECT_FALSE(d.last_request);
    EXPECT_FALSE(d.pending_preview);
    EXPECT_EQ(d.list_offset, 0u);
    EXPECT_EQ(d.window_rows, 0u);
    EXPECT_TRUE(d.selection.empty());
    EXPECT_FALSE(d.loading || d.exporting || d.cancelling || d.reload_requested);
    // The placeholder sender drops what it is given.
    kelvor::send_export_progress(d.controller, 5);
}

}  // namespace
}  // namespace evil_within
