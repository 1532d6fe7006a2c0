/*
 * Builds the export options for image assets and uses them three ways: reading and writing an
 * image entry, finding the file that write would produce without decoding anything, and exporting
 * a listed image into its default folder. Read errors pass through unchanged, while export errors
 * are wrapped by export_failed.
 */
#include "export/image_export.hpp"

#include "decoders/image/image_entry.hpp"
#include "export/export_routines.hpp"

namespace evil_within {

using kelvor::err;

ImageExportOptions image_asset_options(std::optional<std::filesystem::path> folder) {
    ImageExportOptions options;
    options.folder = std::move(folder);
    options.normal_map_kind = 1;
    return options;
}

kelvor::Result<void, AssetError> export_image_asset(const ResourceEntry& entry, const kelvor::Settings& settings,
                                                    std::optional<std::filesystem::path> folder) {
    auto image = read_image(entry);
    if (!image) return err(image.error());
    auto exported = export_image(settings, entry.name, *image, image_asset_options(std::move(folder)));
    if (!exported) return err(export_failed(exported.error()));
    return {};
}

FolderResult image_asset_export_file(const ResourceEntry& entry, const kelvor::Settings& settings,
                                     const std::optional<std::filesystem::path>& folder) {
    // Uses the same options as export_image_asset, so the file it names matches the one that call
    // writes.
    return image_export_file(settings, entry.name, image_asset_options(folder));
}

kelvor::Result<void, AssetError> export_image_kind(const ImageAsset& asset, const GameJobContext& context) {
    return export_image_asset(asset.entry, context.settings, std::nullopt);
}

}  // namespace evil_within
