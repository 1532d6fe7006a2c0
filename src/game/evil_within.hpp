#pragma once
// The game object the application runs: the game's asset manager (the
// framework's generic store and operations for GameAsset, plus the game's
// own answers: files are supported, a running game is not, no column sorts,
// no icon, and the loader of the game's index files), and the program's
// description. Export and preview of an asset are tied in here.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "catalogue/game_loader.hpp"
#include "kelvor/app/app_state.hpp"
#include "kelvor/app/asset_manager.hpp"
#include "kelvor/app/generic_asset_manager.hpp"
#include "vtex/vmtr_cache.hpp"

namespace evil_within {

static_assert(kelvor::ManagedAsset<GameAsset, GameJobContext>);
static_assert(kelvor::HasPreviewStep<GameAsset, GameJobContext>);

class GameAssetManager final : public kelvor::GenericAssetManager<GameAsset, GameData> {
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
