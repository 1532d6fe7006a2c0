/*
 * Loads a game's index files into the shared asset store and describes the app to the host, while
 * export and preview just forward to their dispatch functions. A load clears the search filter,
 * listed ids and asset map, then picks the flavour, root and index files, and reads the index
 * files through a three-stage pipeline that reads files in parallel but inserts them in file
 * order. After that it loads the vmtr caches and lists the ids to show. Each store member sits
 * behind its own read/write lock.
 */
#include "evil_within/evil_within.hpp"

#include <algorithm>
#include <atomic>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "evil_within/asset_order.hpp"
#include "evil_within/export_dispatch.hpp"
#include "evil_within/game_files.hpp"
#include "evil_within/preview_dispatch.hpp"

namespace evil_within {

namespace fs = std::filesystem;

bool GameAsset::export_asset(const GameJobContext& context) const { return export_one_asset(*this, context); }

kelvor::PreviewAsset GameAsset::preview(const GameJobContext& context, bool raw) const {
    return preview_one_asset(*this, context, raw);
}

namespace {

// The assets of one index file with their ids, or the file's error.
struct FileAssets {
    bool ok = false;
    std::vector<GameAsset> assets;
    std::vector<uint64_t> ids;
};

// Reads the index files ahead on the pool while their assets are inserted
// strictly in file order, one write lock per file. The first failing file
// stops the load: the files after it are never inserted, so the map holds
// exactly the files before it, as a sequential load would leave it.
bool read_index_files(const GameAssetManager::Store& store, const std::vector<fs::path>& files, IndexFlavour flavour,
                      uint32_t load_settings) {
    // Only the last stage sets this, but all three stages read it: once it is set, the first stage
    // stops handing out files and the middle stage skips its read.
    std::atomic<bool> failed{false};
    size_t next = 0;
    // Tokens cap the files in flight; at least two lets one file be read while another is
    // inserted, even with a single thread of concurrency.
    const size_t tokens = std::max<size_t>(2, tbb::this_task_arena::max_concurrency());
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& fc) -> size_t {
                                           // Indices come out serially as 0, 1, 2 and so on; the
                                           // value returned after stop() is discarded.
                                           if (next == files.size() || failed.load()) {
                                               fc.stop();
                                               return 0;
                                           }
                                           return next++;
                                       }) &
            tbb::make_filter<size_t, std::shared_ptr<FileAssets>>(
                tbb::filter_mode::parallel,
                [&](size_t i) {
                    auto out = std::make_shared<FileAssets>();
                    // Files already in flight when a failure is seen come back with ok false; the
                    // last stage drops them because failed is already set.
                    if (failed.load()) return out;
                    auto assets = read_index_assets(files[i], flavour, load_settings);
                    // A read error leaves ok false, which the last stage turns into the stop.
                    if (!assets) return out;
                    out->ok = true;
                    out->assets = std::move(*assets);
                    out->ids.resize(out->assets.size());
                    // Ids are computed here, in the parallel stage, so the write lock below covers
                    // only the inserts.
                    for (size_t k = 0; k < out->assets.size(); ++k) out->ids[k] = asset_id(out->assets[k]);
                    return out;
                }) &
            tbb::make_filter<std::shared_ptr<FileAssets>, void>(
                tbb::filter_mode::serial_in_order, [&](const std::shared_ptr<FileAssets>& file) {
                    if (failed.load()) return;
                    if (!file->ok) {
                        failed = true;
                        return;
                    }
                    auto map = store.assets->write();
                    // Grow the table geometrically: reserving exactly each
                    // file's count would rehash the whole map once per file.
                    const size_t needed = map->size() + file->assets.size();
                    // Example: with 1000 assets and room for, say, 1024, a file of 50 needs 1050,
                    // so the map reserves max(1050, 2000) = 2000.
                    if (needed > map->bucket_count() * map->max_load_factor())
                        map->reserve(std::max(needed, 2 * map->size()));
                    // insert_or_assign lets a later file's asset replace an earlier one with the
                    // same id.
                    for (size_t k = 0; k < file->assets.size(); ++k)
                        map->insert_or_assign(file->ids[k], std::move(file->assets[k]));
                    file->assets.clear();
                }));
    return !failed.load();
}

}  // namespace

std::optional<std::string> load_game_files(const GameAssetManager::Store& store, uint32_t load_settings,
                                           std::vector<fs::path> files) {
    // Each lock is held only for its own step: the list views keep working.
    *store.search_filter->write() = std::nullopt;
    store.asset_ids->write()->clear();
    store.assets->write()->clear();

    // The store is already cleared, so an empty list leaves it empty.
    if (files.empty()) return std::string(kMountFailedText);
    const IndexFlavour flavour = files_flavour(files);
    const fs::path root = find_game_root(files.front(), flavour);
    files = index_files_to_load(std::move(files), root, flavour);

    // On failure the map keeps the files before the failing one, and asset_ids stays empty.
    if (!read_index_files(store, files, flavour, load_settings)) return std::string(kLoadFailedText);

    // A cache failure returns the mount text, yet the assets read so far stay in the map.
    if (!load_vmtr_caches(*store.game_data, root, flavour)) return std::string(kMountFailedText);

    // The read lock on assets is held while the listed ids are built and written under the
    // separate asset_ids lock.
    auto assets = store.assets->read();
    auto ids = listed_asset_ids(*assets, load_settings);
    *store.asset_ids->write() = std::move(ids);
    return std::nullopt;
}

std::optional<std::string> GameAssetManager::load_game_files(kelvor::Settings settings,
                                                             std::vector<fs::path> files) const {
    return evil_within::load_game_files(store_, settings.load_settings, std::move(files));
}

kelvor::AppDescription app_description(std::shared_ptr<const GameAssetManager> manager) {
    kelvor::AppDescription d;
    d.file_filters = {kelvor::FileFilter{"Evil Within Files (*.tangoresource, *.ptr)", {"tangoresource", "ptr"}}};
    // Every column is made unsortable, and only the ones given a colour carry one.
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
