#include "export/image_export.hpp"

#include "decoders/image/image_entry.hpp"
#include "export/export_routines.hpp"

namespace evil_within {

using kelvor::err;

kelvor::Result<void, AssetError> export_image_asset(const ResourceEntry& entry, const kelvor::Settings& settings,
                                                    std::optional<std::filesystem::path> folder) {
    auto image = read_image(entry);
    if (!image) return err(image.error());
    ImageExportOptions options;
    options.folder = std::move(folder);
    options.normal_map_kind = 1;
    auto exported = export_image(settings, entry.name, *image, std::move(options));
    if (!exported) return err(export_failed(exported.error()));
    return {};
}

kelvor::Result<void, AssetError> export_image_kind(const ImageAsset& asset, const GameJobContext& context) {
    return export_image_asset(asset.entry, context.settings, std::nullopt);
}

}  // namespace evil_within
