#pragma once
// The generic half of a game's asset manager.

#include <optional>
#include <utility>
#include <vector>

#include "kelvor/app/asset_exporter.hpp"
#include "kelvor/app/asset_manager.hpp"
#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/app/preview_request.hpp"

namespace kelvor {

// The generic half of a game's asset manager: the operations the framework
// answers itself on the game's asset store. The game adds supports_files,
// supports_running_game, sort_assets, load_game_files, load_running_game and
// game_icon.
// The asset type must meet ManagedAsset; with the preview step
// `preview(context, raw) -> PreviewAsset` it is previewed by preview_asset.
template <class Asset, class GameData>
class GenericAssetManager : public AssetManager {
public:
    using Store = AssetStore<Asset, GameData>;
    using Context = AssetJobContext<Asset, GameData>;

    const Store& store() const noexcept { return store_; }

    AssetRow asset_row(size_t row) const override { return kelvor::asset_row(store_, row); }
    size_t visible_count() const override { return kelvor::visible_count(store_); }
    size_t total_count() const override { return kelvor::total_count(store_); }
    bool is_empty() const override { return visible_count() == 0; }
    void search_assets(const std::optional<SearchQuery>& query) const override {
        kelvor::search_assets(store_, query);
    }
    void export_assets(Settings settings, MessageSender sender, std::vector<uint64_t> rows) const override {
        kelvor::export_assets(store_, std::move(settings), std::move(sender), rows);
    }
    void cancel_export() const override { kelvor::cancel_export(store_); }
    void begin_export() const override { kelvor::begin_export(store_); }
    void preview_asset(Settings settings, MessageSender sender, uint64_t row, bool raw,
                       uint64_t generation) const override {
        if constexpr (HasPreviewStep<Asset, Context>) {
            kelvor::preview_asset(store_, std::move(settings), std::move(sender), row, raw, generation);
        } else {
            // An asset type without a preview step previews nothing.
            send_message(sender, PreviewAsset{PreviewAsset::Unsupported{}}, generation);
        }
    }

protected:
    Store store_;
};

}  // namespace kelvor
