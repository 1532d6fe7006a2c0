#pragma once
// The game's preview step of one asset: what the preview pane shows for it.

#include "catalogue/game_asset.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "store/game_store.hpp"

namespace evil_within {

// A raw request gives the entry's bytes (inflated when packed) for every
// kind; otherwise Raw Files give their bytes and each decoded kind its
// decoded form. Skeletons, animation sets and worlds have no preview. Read or
// decode failures give Error. The one place that chooses by the asset's kind.
kelvor::PreviewAsset preview_one_asset(const GameAsset& asset, const GameJobContext& context, bool raw);

// The decoded previews of the kinds that have one (preview_decoded.cpp).
kelvor::PreviewAsset preview_image(const ImageAsset& asset);
kelvor::PreviewAsset preview_model(const ModelAsset& asset, const GameJobContext& context);
kelvor::PreviewAsset preview_material(const MaterialAsset& asset, const GameJobContext& context);
kelvor::PreviewAsset preview_sound(const SoundAsset& asset);

}  // namespace evil_within
