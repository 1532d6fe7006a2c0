#include "decoders/image/image_export.hpp"

namespace evil_within {

// This kind has no decoder in this build yet: its export fails, so the
// asset's status becomes "Error", never "Exported" by accident.
kelvor::Result<void, AssetError> export_image_kind(const ImageAsset& asset, const GameJobContext& context) {
    (void)asset;
    (void)context;
    return kelvor::err(AssetError::make(AssetError::Kind::ExportFailed, "not supported"));
}

}  // namespace evil_within
