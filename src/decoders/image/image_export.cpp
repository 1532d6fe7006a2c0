/*
 * Exports an image asset by passing its entry and the job context's settings to
 * export_image_asset, with the third argument empty.
 */
#include "decoders/image/image_export.hpp"

#include "decoders/image/image_entry.hpp"

namespace evil_within {

kelvor::Result<void, AssetError> export_image_kind(const ImageAsset& asset, const GameJobContext& context) {
    return export_image_asset(asset.entry, context.settings, std::nullopt);
}

}  // namespace evil_within
