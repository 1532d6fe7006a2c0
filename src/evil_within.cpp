#include "evil_within/evil_within.hpp"

#include "evil_within/asset_order.hpp"
#include "evil_within/export_dispatch.hpp"
#include "evil_within/game_files.hpp"

namespace evil_within {

namespace fs = std::filesystem;

bool GameAsset::export_asset(const GameJobContext& context) const { return export_one_asset(*this, context); }

std::optional<std::string> load_game_files(const GameAssetManager::Store& store, uint32_t load_settings,
                                           std::vector<fs::path> files) {
    // Each lock is held only for its own step: the list views keep working.
    *store.search_filter->write() = std::nullopt;
    store.asset_ids->write()->clear();
    store.assets->write()->clear();

    if (files.empty()) return std::string(kMountFailedText);
    const IndexFlavour flavour = files_flavour(files);
    const fs::path root = find_game_root(files.front(), flavour);
    files = index_files_to_load(std::move(files), root, flavour);

    for (const fs::path& file : files) {
        auto assets = read_index_assets(file, flavour, load_settings);
        if (!assets) return std::string(kLoadFailedText);
        auto map = store.assets->write();
        map->reserve(map->size() + assets->size());
        for (GameAsset& asset : *assets) {
            const uint64_t id = asset_id(asset);
            map->insert_or_assign(id, std::move(asset));
        }
    }

    if (!load_vmtr_caches(*store.game_data, root, flavour)) return std::string(kMountFailedText);

    auto assets = store.assets->read();
    auto ids = listed_asset_ids(*assets, load_settings);
    *store.asset_ids->write() = std::move(ids);
    return std::nullopt;
}

std::optional<std::string> GameAssetManager::load_game_files(kelvor::Settings settings,
                                                             std::vector<fs::path> files) const {
    return evil_within::load_game_files(store_, settings.load_settings, std::move(files));
}

void GameAssetManager::preview_asset(kelvor::Settings settings, kelvor::MessageSender sender, uint64_t row, bool raw,
                                     uint64_t generation) const {
    (void)settings;
    (void)row;
    (void)raw;
    // The preview decoders answer with an asset; until they exist the request
    // is answered without one, so the view never waits on it.
    kelvor::Message message{kelvor::Message::PreviewLoaded{nullptr, generation}};
    sender.send(std::move(message));
}

}  // namespace evil_within
