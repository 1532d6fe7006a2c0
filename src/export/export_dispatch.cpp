#include "export/export_dispatch.hpp"

#include "catalogue/resource_file.hpp"
#include "export/animation_set_export.hpp"
#include "export/export_routines.hpp"
#include "export/image_export.hpp"
#include "export/material_export.hpp"
#include "export/model_export.hpp"
#include "export/sound_export.hpp"
#include "export/world_export.hpp"

namespace evil_within {

// A raw entry lands under its whole name, made safe, in raw_files; a packed
// entry is written inflated.
kelvor::Result<void, AssetError> export_raw_file(const RawFileAsset& asset, const GameJobContext& context) {
    auto path = asset_export_path(context.settings.output_directory, asset.entry.name, "raw_files", true);
    if (!path) return kelvor::err(export_failed(path.error()));
    auto bytes = read_resource_entry(asset.entry, false);
    if (!bytes) return kelvor::err(bytes.error());
    auto written = write_export_file(*path, *bytes);
    if (!written) return kelvor::err(export_failed(written.error()));
    return {};
}

bool export_one_asset(const GameAsset& asset, const GameJobContext& context) {
    return std::visit(
        [&](const auto& payload) -> bool {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ImageAsset>) return export_image_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, ModelAsset>) return export_model_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, SkeletonAsset>) return true;  // nothing to write
            else if constexpr (std::is_same_v<T, MaterialAsset>) return export_material_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, AnimationSetAsset>) return export_animation_set_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, SoundAsset>) return export_sound_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, RawFileAsset>) return export_raw_file(payload, context).ok();
            else if constexpr (std::is_same_v<T, WorldAsset>) return export_world_kind(payload, context).ok();
            else return false;
        },
        asset.payload());
}

}  // namespace evil_within
