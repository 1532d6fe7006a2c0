#pragma once
// The generic preview request: turns one list row into a PreviewAsset with
// the game's per-kind preview step and sends it back with the request's
// generation. Exactly one PreviewLoaded goes out per request, whatever
// happens while decoding.

#include <concepts>
#include <cstdint>
#include <exception>

#include <tbb/task_arena.h>

#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/app/asset_store.hpp"
#include "kelvor/app/preview_asset.hpp"

namespace kelvor {

template <class Asset, class Context>
concept HasPreviewStep = requires(const Asset& asset, const Context& context, bool raw) {
    { asset.preview(context, raw) } -> std::convertible_to<PreviewAsset>;
};

// The game's preview step: `asset.preview(context, raw)` gives the result
// (the name is filled in here). Placeholders and unsupported assets give
// Unsupported without it; a row no longer listed, a throw or a failure gives
// Error. The map stays read-locked until the result is sent; the game's
// decoders read the map through the context.
template <class Asset, class GameData>
void preview_asset(const AssetStore<Asset, GameData>& store, Settings settings, MessageSender sender, uint64_t row,
                   bool raw, uint64_t generation) {
    using Context = AssetJobContext<Asset, GameData>;
    PreviewAsset result{PreviewAsset::Error{}};
    // The row's id is read under the filter and list locks, which are then
    // given back: a search (on the main thread) does not wait for the decode.
    std::optional<uint64_t> id;
    {
        auto filter = store.search_filter->read();
        auto ids = store.asset_ids->read();
        id = row_to_id(*filter, *ids, row);
    }
    auto assets = store.assets->read();
    try {
        if (id) {
            if (auto it = assets->find(*id); it != assets->end()) {
                const Asset& asset = it->second;
                if (is_skipped_status(asset.status())) {
                    result = PreviewAsset{PreviewAsset::Unsupported{}};
                } else {
                    std::string name = preview_name(asset.display_name());
                    const Context context = Context::make(store, std::move(settings), sender, nullptr);
                    // The texture loaders' parallel steps wait only for their own tasks.
                    result = tbb::this_task_arena::isolate(
                        [&]() -> PreviewAsset { return asset.preview(context, raw); });
                    result.set_name(std::move(name));
                }
            }
        }
    } catch (...) {
        result = PreviewAsset{PreviewAsset::Error{}};
    }
    send_message(sender, std::move(result), generation);
}

}  // namespace kelvor
