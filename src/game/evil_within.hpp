#pragma once
// The game object the application runs: the game's asset manager (the
// framework's generic store and operations for GameAsset, plus the game's
// own answers: files are supported, a running game is not, no column sorts,
// no icon, and the loader of the game's index files), and the program's
// description. Export and preview of an asset are tied in here, as the
// steps the generic operations run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "kelvor/app/app_state.hpp"
#include "kelvor/app/asset_manager.hpp"
#include "kelvor/app/generic_asset_manager.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "store/game_store.hpp"

namespace evil_within {

// The game's export and preview of one asset, which the framework's generic
// export and preview request run: the asset's export files written
// (export_one_asset), and what the preview pane shows (preview_one_asset).
struct GameAssetSteps {
    static bool export_asset(const GameAsset& asset, const GameJobContext& context);
    static kelvor::PreviewAsset preview(const GameAsset& asset, const GameJobContext& context, bool raw);
};

// Without a preview step the generic request would preview nothing.
static_assert(kelvor::HasPreviewStep<GameAssetSteps, GameAsset, GameJobContext>);

class GameAssetManager final : public kelvor::GenericAssetManager<GameAsset, GameData, GameAssetSteps> {
public:
    bool supports_files() const override { return true; }
    bool supports_running_game() const override { return false; }
    std::vector<kelvor::ColumnSort> sort_assets(size_t, std::vector<kelvor::ColumnSort>) const override { return {}; }
    std::optional<std::string> load_game_files(kelvor::Settings settings,
                                               std::vector<std::filesystem::path> files) const override;
    std::optional<std::string> load_running_game(kelvor::Settings) const override { return std::nullopt; }
    std::optional<kelvor::RgbaIcon> game_icon() const override { return std::nullopt; }
};

// The program's description for the application core: file filter, list
// columns, default settings, names and links, the asset manager and a
// placeholder message sender.
kelvor::AppDescription app_description(std::shared_ptr<const GameAssetManager> manager);

}  // namespace evil_within
