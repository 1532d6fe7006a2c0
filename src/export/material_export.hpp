#pragma once
// Export of materials: a declaration decoded and every texture it names
// written into the material's folder; the materials of a model with their
// textures written beside the model ("_images") or into the materials folder,
// with texture paths relative to the model's folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/utils/memory_bound.hpp"
#include "kelvor/utils/result.hpp"
#include "store/game_store.hpp"

namespace evil_within {

// Decodes a material declaration as read_material does, each image texture's
// reference naming the file the image is exported under
// (image_texture_file_name). `folder` is the
// texture folder (none: materials/<display name> under the output folder);
// with `export_textures` on it is created and every texture is written there:
// image assets as they are, virtual-texture layers read one at a time (so at
// most one layer image is held) and written as the material's images, the
// normal layer rebuilt on the CPU; a layer the virtual texture does not hold
// drops its references. Within an export run each source, an image or a
// virtual texture's layer, is read and converted once, however many
// materials name it and whatever folders they write it to: a later material
// waits for the first one's write and shares what became of its file (for a
// layer also whether it was absent or failed to read), or copies that file
// into a folder of its own. Only uses of one source share: a different
// source that gives the same file writes it as it would alone. The layers of
// one virtual texture are read one at a time, in buffers the materials
// naming it share while any of them is under way. The asset map is read
// through the lock the calling job holds.
// Fails when the entry cannot be read, a line is not UTF-8, the folder cannot
// be created or a virtual layer cannot be written; a texture that is no image
// asset is left out, a failed image write or virtual-texture read is dropped.
kelvor::Result<kelvor::Material, AssetError> export_material(const ResourceEntry& entry, const GameJobContext& context,
                                                             std::optional<std::filesystem::path> folder,
                                                             bool export_textures);

// The file name (without extension) an image asset is written under when it
// is exported into a given folder: the last part of its name cut at the first
// dot, made safe. The texture references of exported materials carry it, so a
// model refers to the file the export actually writes.
std::string image_texture_file_name(std::string_view image_name);

// The path of `target` relative to `base`, component by component: the
// shared leading components dropped, ".." for each remaining one of `base`,
// then the rest of `target`, joined with '/'. When one is absolute and the
// other relative, an absolute target stays whole and a relative one gives
// empty text.
std::string relative_texture_path(const std::filesystem::path& target, const std::filesystem::path& base);

// One material of a model. The texture folder follows model_material_processing
// (materials/<name> for InMaterialFolder; <model folder>/_images for
// InModelFolder when a model folder is given; none for Skip). With both a
// model folder and a texture folder, every texture reference becomes the
// written file's path relative to the model folder. Never fails: a material
// that does not decode is a bare one named after the entry's display name.
kelvor::Material export_model_material(const kelvor::Settings& settings, const ResourceEntry& entry,
                                       const std::optional<std::filesystem::path>& model_folder,
                                       bool export_textures, const GameJobContext& context);

// One material per name, in the order of the names, made by
// make_model_materials within `bound` (the model's): a name that finds a
// Material asset (find_model_material) gives export_model_material of its
// entry, any other name a bare material of that name. Textures are written
// exactly when a model folder is given. `InvalidData` when the materials hold
// more than the bound allows (no material is started after the first that
// does not fit). Reads the asset map through the lock the calling job holds.
kelvor::Result<std::vector<kelvor::Material>, AssetError> export_material_images_parallel(
    const std::vector<std::string>& names, const std::optional<std::filesystem::path>& model_folder,
    const GameJobContext& context, kelvor::MemoryBound& bound);

// A listed material is exported for its textures: the declaration is decoded
// with its texture export on (into materials/<display name>), then dropped.
kelvor::Result<void, AssetError> export_material_kind(const MaterialAsset& asset, const GameJobContext& context);

}  // namespace evil_within
