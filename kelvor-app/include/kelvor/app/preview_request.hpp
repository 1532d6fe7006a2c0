#pragma once
// What the generic preview request (GenericAssetManager's `preview_asset`,
// generic_asset_manager.hpp) requires of a game to preview its assets.

#include <concepts>

#include "kelvor/app/preview_asset.hpp"

namespace kelvor {

// The game's preview step, a function of the steps type the game hands to
// GenericAssetManager: `Steps::preview(asset, context, raw)` gives the result.
template <class Steps, class Asset, class Context>
concept HasPreviewStep = requires(const Asset& asset, const Context& context, bool raw) {
    { Steps::preview(asset, context, raw) } -> std::convertible_to<PreviewAsset>;
};

}  // namespace kelvor
