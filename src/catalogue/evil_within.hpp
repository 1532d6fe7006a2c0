#pragma once
// The game's asset manager: the framework's generic store and operations for
// GameAsset, plus the game's own answers (files are supported, a running game
// is not, no column sorts, no icon) and the loader of the game's index files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "vtex/vmtr_cache.hpp"
#include "kelvor/app/app_state.hpp"
#include "kelvor/app/asset_manager.hpp"
#include "kelvor/app/generic_asset_manager.hpp"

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

// Clears the store, reads every index file and publishes the sorted list of
// the kinds `load_settings` lists. None on success, else the error text.
std::optional<std::string> load_game_files(const GameAssetManager::Store& store, uint32_t load_settings,
                                           std::vector<std::filesystem::path> files);

// The program's description for the application core: file filter, list
// columns, default settings, names and links, the asset manager and a
// placeholder message sender.
kelvor::AppDescription app_description(std::shared_ptr<const GameAssetManager> manager);

}  // namespace evil_within
