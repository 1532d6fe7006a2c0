/*
 * Connects the game's export and preview steps to their dispatchers, forwards file loads to the
 * game's store, and builds the program description the application core starts from. The generic
 * asset manager calls GameAssetSteps once for each asset it exports or previews. load_game_files
 * passes the settings' load bits and the chosen files on to the store loader, and returns that
 * loader's optional error text.
 */
#include "game/evil_within.hpp"

#include "export/export_dispatch.hpp"
#include "preview/preview_dispatch.hpp"

namespace evil_within {

namespace fs = std::filesystem;

bool GameAssetSteps::export_asset(const GameAsset& asset, const GameJobContext& context) {
    return export_one_asset(asset, context);
}

kelvor::PreviewAsset GameAssetSteps::preview(const GameAsset& asset, const GameJobContext& context, bool raw) {
    return preview_one_asset(asset, context, raw);
}

// Only settings.load_settings reaches the store loader; the other settings in this copy are not
// used here.
std::optional<std::string> GameAssetManager::load_game_files(kelvor::Settings settings,
                                                             std::vector<fs::path> files) const {
    return evil_within::load_game_files(store_, settings.load_settings, std::move(files));
}

kelvor::AppDescription app_description(std::shared_ptr<const GameAssetManager> manager) {
    kelvor::AppDescription d;
    d.file_filters = {kelvor::FileFilter{"Evil Within Files (*.tangoresource, *.ptr)", {"tangoresource", "ptr"}}};
    // Every column is built unsortable, which matches sort_assets returning no sorts; only the
    // Info column gets a grey text colour.
    const auto column = [](const char* header, float width, std::optional<kelvor::Rgba> colour = std::nullopt) {
        return kelvor::AssetColumn{header, colour, width, kelvor::kColumnNotSortable};
    };
    d.columns = {column("Name", 350), column("Type", 115), column("Status", 150),
                 column("Info", 250, kelvor::Rgba{0.75f, 0.75f, 0.75f, 1.0f})};
    d.settings = kelvor::default_settings();
    d.name = "Zelka";
    d.organisation = "Brennic";
    d.version = "3.3.3";
    d.description = "Evil Within Asset Extractor";
    d.legal_notice = "Zelka is not affiliated with or endorsed by the makers or publishers of The Evil Within.";
    d.website = "https://brennic.example/zelka";
    d.donate_url = "https://brennic.example/zelka/donate";
    d.asset_manager = std::move(manager);
    d.controller = kelvor::placeholder_sender();
    return d;
}

}  // namespace evil_within
