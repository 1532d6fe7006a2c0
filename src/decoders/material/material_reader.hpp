#pragma once
// Material assets: a declaration decoded into a `Material` whose texture
// references name image assets or layers of a virtual texture. Nothing is
// written here; the export writes the textures the references name.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "decoders/material/material_declaration.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/utils/memory_bound.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// True when the map holds an asset under the image id of `name`, of any kind.
bool image_asset_exists(const GameAssetMap& assets, std::string_view name);

// The name a reference gives an image asset's texture: the last part ('/'
// and '\' separate) of the asset's name cut at its first dot.
std::string_view image_texture_name(std::string_view image_name) noexcept;

// The file name (without extension) of a virtual layer, as written and as
// referenced: the layer name made a safe file name.
std::string virtual_texture_file_name(std::string_view layer_name);

// A declaration with its texture list settled: with virtual mapping on, the
// textures that are no asset are gone and the four layer names of the
// flavour lead the list (layer 3 first).
struct MaterialTextures {
    MaterialDeclaration declaration;
    std::string stem;  // the file stem of the material's resource name
};

// Reads the entry and settles its texture list. Fails when the entry cannot
// be read or a line is not UTF-8. The asset map is read through the lock the
// calling job holds.
kelvor::Result<MaterialTextures, AssetError> read_material_textures(const ResourceEntry& entry,
                                                                    const GameAssetMap& assets);

// The texture a list entry names: a virtual layer, or the Image asset of its
// name (none: the entry is left out of the material).
struct TextureTarget {
    bool virtual_layer = false;
    uint64_t image_id = 0;
    const ImageAsset* image = nullptr;
};
TextureTarget texture_target(const DeclaredTexture& texture, const GameAssetMap& assets);

// The `Material` of a settled texture list: its display name and one
// reference per texture that names a virtual layer or an Image asset,
// sorted by usage as insert_texture_sorted places them (equal usages in list
// order).
kelvor::Material make_material(const ResourceEntry& entry, const MaterialTextures& textures,
                               const GameAssetMap& assets);

// Decodes a material declaration into a `Material` (read_material_textures,
// then make_material), its references looked up in `assets` (read through the
// lock the calling job holds).
kelvor::Result<kelvor::Material, AssetError> read_material(const ResourceEntry& entry, const GameAssetMap& assets);

// A material with a name, no textures (room for 16) and no parameters: what
// a model gets for a material that cannot be found or decoded.
kelvor::Material bare_material(std::string name);

// The Material asset a model's material name finds: the one whose display
// name it is; none when the map holds no asset of that id or one of another
// kind.
const MaterialAsset* find_model_material(const GameAssetMap& assets, std::string_view name);

// One material per name of a model, in the order of the names, each made by
// `make` in parallel on the worker pool (isolated, so the job waiting here
// takes no other job); a material that runs out of memory is one of the name
// without room reserved. Each material's bytes, and what the model writers
// will hold for it (kelvor::material_held_bytes), are taken from `bound` as
// soon as it is made: once one does not fit, no material is started any more
// and the result is `InvalidData`, so a model whose materials name more
// textures than its bytes pay for stops early, not after making them all.
kelvor::Result<std::vector<kelvor::Material>, AssetError> make_model_materials(
    const std::vector<std::string>& names, kelvor::MemoryBound& bound,
    const std::function<kelvor::Material(const std::string&)>& make);

// The materials of a model as the preview shows them, made by
// make_model_materials within `bound`: each name's Material asset decoded
// with read_material, a bare one named after the entry's display name when it
// does not decode, a bare one of the name when no Material asset has it.
// Reads the asset map through the lock the calling job holds; nothing is
// written.
kelvor::Result<std::vector<kelvor::Material>, AssetError> read_model_materials(const std::vector<std::string>& names,
                                                                               const GameAssetMap& assets,
                                                                               kelvor::MemoryBound& bound);

}  // namespace evil_within
