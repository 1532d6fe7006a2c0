#pragma once
// Material assets: a declaration decoded into a `Material` whose texture
// references name image assets or layers of a virtual texture, and, with the
// export switch on, every texture written into the material's folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/utils/result.hpp"
#include "vtex/vmtr_cache.hpp"  // completes GameJobContext for callers

namespace evil_within {

// True when the map holds an asset under the image id of `name`, of any kind.
bool image_asset_exists(const GameJobContext::Map& assets, std::string_view name);

// The file name (without extension) an image asset is written under when it
// is exported into a given folder: the last part of its name cut at the first
// dot, made safe. Texture references carry it, so a model refers to the file
// the export actually writes.
std::string image_texture_file_name(std::string_view image_name);

// The file name (without extension) of a virtual layer, as written and as
// referenced: the layer name made a safe file name.
std::string virtual_texture_file_name(std::string_view layer_name);

// Decodes a material declaration. The asset map is read through the lock the
// calling job holds. `folder` is the texture folder (none: materials/<display
// name> under the output folder); with `export_textures` on it is created and
// every texture is written there: image assets as they are, virtual-texture
// layers read one at a time (so at most one layer image is held) and written
// as the material's images, the normal layer rebuilt on the CPU.
// Fails when the entry cannot be read, a line is not UTF-8, the folder cannot
// be created or a virtual layer cannot be written; a texture that is no image
// asset is left out, a failed image write or virtual-texture read is dropped.
kelvor::Result<kelvor::Material, AssetError> read_material(const ResourceEntry& entry, const GameJobContext& context,
                                                           std::optional<std::filesystem::path> folder,
                                                           bool export_textures);

}  // namespace evil_within
