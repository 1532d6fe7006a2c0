#include "store/game_store.hpp"

#include <utility>

#include "catalogue/game_files.hpp"
#include "catalogue/game_loader.hpp"
#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/utils/memory.hpp"

namespace evil_within {

std::optional<std::string> load_game_files(const GameStore& store, uint32_t load_settings,
                                           std::vector<std::filesystem::path> files) {
    // Each lock is held only for its own step: the list views keep working.
    *store.search_filter->write() = std::nullopt;
    store.asset_ids->write()->clear();
    store.assets->write()->clear();

    if (files.empty()) return std::string(kMountFailedText);
    IndexLoad load = load_index_files(*store.assets, load_settings, std::move(files));
    if (!load.listed) return std::string(kLoadFailedText);

    // The caches are mounted once every index file is read: a failed file
    // leaves them as they were.
    if (!load_vmtr_caches(*store.game_data, load.root, load.flavour)) return std::string(kMountFailedText);

    *store.asset_ids->write() = std::move(*load.listed);
    kelvor::prepare_search_index(store);
    // The load's transient memory (index bodies, heads, per-file maps, sort
    // keys) goes back to the system; the list keeps only what it holds.
    kelvor::platform::release_free_memory();
    return std::nullopt;
}

}  // namespace evil_within
