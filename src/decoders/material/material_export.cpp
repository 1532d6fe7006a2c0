#include "decoders/material/material_export.hpp"

#include "decoders/material/material_reader.hpp"

namespace evil_within {

// A listed material is exported for its textures: the declaration is decoded
// with its texture export on (into materials/<display name>), then dropped.
kelvor::Result<void, AssetError> export_material_kind(const MaterialAsset& asset, const GameJobContext& context) {
    auto material = read_material(asset.entry, context, std::nullopt, true);
    if (!material) return kelvor::err(material.error());
    return {};
}

}  // namespace evil_within
