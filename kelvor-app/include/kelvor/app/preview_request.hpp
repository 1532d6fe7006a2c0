#pragma once
// What the generic preview request (GenericAssetManager's `preview_asset`,
// generic_asset_manager.hpp) requires of a game's asset type to preview it.

#include <concepts>

#include "kelvor/app/preview_asset.hpp"

namespace kelvor {

// The game's preview step: `asset.preview(context, raw)` gives the result.
template <class Asset, class Context>
concept HasPreviewStep = requires(const Asset& asset, const Context& context, bool raw) {
    { asset.preview(context, raw) } -> std::convertible_to<PreviewAsset>;
};

}  // namespace kelvor
