#include "export/export_dispatch.hpp"

#include "decoders/animation/animation_set_export.hpp"
#include "decoders/image/image_export.hpp"
#include "decoders/material/material_export.hpp"
#include "decoders/model/model_export.hpp"
#include "decoders/sound/sound_export.hpp"
#include "decoders/world/world_export.hpp"

namespace evil_within {

bool export_one_asset(const GameAsset& asset, const GameJobContext& context) {
    return std::visit(
        [&](const auto& payload) -> bool {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ImageAsset>) return export_image_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, ModelAsset>) return export_model_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, SkeletonAsset>) return false;
            else if constexpr (std::is_same_v<T, MaterialAsset>) return export_material_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, AnimationSetAsset>) return export_animation_set_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, SoundAsset>) return export_sound_kind(payload, context).ok();
            else if constexpr (std::is_same_v<T, WorldAsset>) return export_world_kind(payload, context).ok();
            else return false;  // raw files: written by the export routines
        },
        asset.payload());
}

}  // namespace evil_within
