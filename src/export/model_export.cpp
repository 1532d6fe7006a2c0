#include "export/model_export.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "decoders/model/model_asset.hpp"
#include "export/export_routines.hpp"
#include "export/material_export.hpp"

namespace evil_within {

// The model's folder first (a model whose folder cannot be made is not
// decoded), then the parts as stored, then their materials with the textures
// written into that folder, the parts grouped by material, then every chosen
// model file type, scaled by 2 unless the settings say otherwise.
kelvor::Result<void, AssetError> export_model_kind(const ModelAsset& asset, const GameJobContext& context) {
    auto folder = model_export_folder(context.settings, asset.entry.name);
    if (!folder) return kelvor::err(export_failed(folder.error()));
    const std::optional<std::filesystem::path> model_folder = *folder;
    auto parts = asset.is_base_model ? read_base_model_parts(asset.entry) : read_model_parts(asset.entry);
    if (!parts) return kelvor::err(std::move(parts.error()));
    std::vector<kelvor::Material> materials;
    try {
        auto names = material_names(*parts);
        if (!names) return kelvor::err(std::move(names.error()));
        auto made = export_material_images_parallel(*names, model_folder, context, parts->bound);
        if (!made) return kelvor::err(std::move(made.error()));
        materials = std::move(*made);
    } catch (const std::bad_alloc&) {
        return kelvor::err(IoError::out_of_memory());
    } catch (const std::length_error&) {
        return kelvor::err(IoError::out_of_memory());
    }
    auto model = finish_model(std::move(*parts), std::move(materials));
    if (!model) return kelvor::err(std::move(model.error()));
    ExportOptions options;
    options.folder = std::move(*folder);
    options.default_scale = 2.0f;
    auto written = export_model(context.settings, asset.entry.name, std::move(*model), std::move(options));
    if (!written) return kelvor::err(export_failed(written.error()));
    return {};
}

}  // namespace evil_within
