#include "export/export_dispatch.hpp"

#include "catalogue/resource_file.hpp"
#include "export/animation_set_export.hpp"
#include "export/export_routines.hpp"
#include "export/image_export.hpp"
#include "export/material_export.hpp"
#include "export/model_export.hpp"
#include "export/sound_export.hpp"
#include "export/world_export.hpp"
#include "kelvor/utils/buffered_writer.hpp"

namespace evil_within {

// A raw entry lands under its whole name, made safe, in raw_files; a packed
// entry is written inflated. The bytes go from the entry to the file a piece
// at a time, so an entry of any size takes the same memory; a read that fails
// part way leaves no file.
kelvor::Result<void, AssetError> export_raw_file(const RawFileAsset& asset, const GameJobContext& context) {
    auto path = asset_export_path(context.settings.output_directory, asset.entry.name, "raw_files", true);
    if (!path) return kelvor::err(export_failed(path.error()));
    auto writer = kelvor::BufferedWriter::create(*path);
    if (!writer) return kelvor::err(export_failed(ExportFailure::write(writer.error())));
    auto streamed = stream_resource_entry(asset.entry, [&](std::span<const uint8_t> piece) -> kelvor::Result<void, AssetError> {
        writer->write(piece);
        if (writer->error()) return kelvor::err(export_failed(ExportFailure::write(writer->error())));
        return {};
    });
    if (!streamed) return kelvor::err(streamed.error());
    auto committed = writer->commit();
    if (!committed) return kelvor::err(export_failed(ExportFailure::write(committed.error())));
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
