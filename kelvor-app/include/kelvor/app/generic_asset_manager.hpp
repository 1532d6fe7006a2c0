#pragma once
// The generic half of a game's asset manager.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "kelvor/app/asset_exporter.hpp"
#include "kelvor/app/asset_manager.hpp"
#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/app/asset_store.hpp"
#include "kelvor/app/preview_request.hpp"

namespace kelvor {

// The generic half of a game's asset manager: the operations the framework
// answers itself on the game's asset store, written once and instantiated for
// the game's asset type. The game adds supports_files, supports_running_game,
// sort_assets, load_game_files, load_running_game and game_icon, and hands
// in, as the functions of `Steps`, its export of one asset (HasExportStep)
// and, when it previews assets, its preview of one (HasPreviewStep); the
// asset type itself only describes its row (ManagedAsset).
template <class Asset, class GameData, class Steps>
    requires ManagedAsset<Asset> && HasExportStep<Steps, Asset, AssetJobContext<Asset, GameData>>
class GenericAssetManager : public AssetManager {
public:
    using Store = AssetStore<Asset, GameData>;
    using Context = AssetJobContext<Asset, GameData>;

    const Store& store() const noexcept { return store_; }

    // A row that is not listed (any more) gives four empty cells.
    AssetRow asset_row(size_t row) const override {
        auto filter = store_.search_filter->read();
        auto ids = store_.asset_ids->read();
        auto assets = store_.assets->read();
        if (auto id = row_to_id(*filter, *ids, row)) {
            if (auto it = assets->find(*id); it != assets->end()) return make_asset_row(it->second);
        }
        return empty_asset_row();
    }

    size_t visible_count() const override {
        {
            auto filter = store_.search_filter->read();
            if (*filter) return (*filter)->size();
        }
        return total_count();
    }

    size_t total_count() const override { return store_.asset_ids->read()->size(); }

    bool is_empty() const override { return visible_count() == 0; }

    // The search of the store (asset_manager_task.hpp), which the game's
    // loader also prepares the index of.
    void search_assets(const std::optional<SearchQuery>& query) const override {
        kelvor::search_assets(store_, query);
    }

    // Exports the rows (indices of the list as shown) and returns when every
    // started asset is done (asset_exporter.hpp). Rows that are no longer
    // listed are skipped. The run's pending ids and files written once end
    // with it.
    void export_assets(Settings settings, MessageSender sender, std::vector<uint64_t> rows) const override {
        const Context context = Context::make(store_, std::move(settings), sender, std::make_shared<PendingIds>(),
                                              std::make_shared<RunFiles>());
        detail::ExportRun run;
        detail::start_export_run(run, store_, rows);
        detail::run_export<Steps>(run, context);
        send_export_finished(sender);
    }

    void cancel_export() const override { store_.cancel_flag->store(true, std::memory_order_relaxed); }

    void begin_export() const override { store_.cancel_flag->store(false, std::memory_order_relaxed); }

    // Turns one list row into a PreviewAsset with the game's preview step
    // (the name is filled in here) and sends it with the request's generation:
    // exactly one PreviewLoaded per request, whatever happens while decoding.
    // Placeholders and unsupported assets give Unsupported without the step; a
    // row no longer listed, a throw or a failure gives Error; a game whose
    // steps have no preview previews nothing. The map stays read-locked until
    // the result is sent; the game's decoders read the map through the context.
    void preview_asset(Settings settings, MessageSender sender, uint64_t row, bool raw,
                       uint64_t generation) const override {
        if constexpr (HasPreviewStep<Steps, Asset, Context>) {
            PreviewAsset result{PreviewAsset::Error{}};
            // The row's id is read under the filter and list locks, which are
            // then given back: a search (on the main thread) does not wait for
            // the decode.
            std::optional<uint64_t> id;
            {
                auto filter = store_.search_filter->read();
                auto ids = store_.asset_ids->read();
                id = row_to_id(*filter, *ids, row);
            }
            auto assets = store_.assets->read();
            try {
                if (id) {
                    if (auto it = assets->find(*id); it != assets->end()) {
                        const Asset& asset = it->second;
                        if (is_skipped_status(asset.status())) {
                            result = PreviewAsset{PreviewAsset::Unsupported{}};
                        } else {
                            std::string name = preview_name(asset.display_name());
                            const Context context = Context::make(store_, std::move(settings), sender, nullptr);
                            // The texture loaders' parallel steps wait only for their own tasks.
                            result = tbb::this_task_arena::isolate(
                                [&]() -> PreviewAsset { return Steps::preview(asset, context, raw); });
                            result.set_name(std::move(name));
                        }
                    }
                }
            } catch (...) {
                result = PreviewAsset{PreviewAsset::Error{}};
            }
            send_message(sender, std::move(result), generation);
        } else {
            send_message(sender, PreviewAsset{PreviewAsset::Unsupported{}}, generation);
        }
    }

protected:
    Store store_;
};

}  // namespace kelvor
