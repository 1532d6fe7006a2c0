/*
 * Turns a material declaration entry into a kelvor::Material for previews and models.
 * read_material reads the entry, parses it with parse_material_declaration and settles the texture
 * list in read_material_textures. make_material then sends each list entry through texture_target:
 * it becomes a virtual-layer reference keyed by region key, or an Image asset reference keyed by
 * image id, or it is dropped, and the result is sorted by usage. For a model, read_model_materials
 * runs this once per name through make_model_materials. That function makes the materials in
 * parallel and charges each one's held bytes against a shared bound, stopping at the first that
 * does not fit. Allocation failures (bad_alloc, length_error) become out-of-memory errors or bare
 * materials.
 */
#include "decoders/material/material_reader.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "catalogue/resource_file.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/threads/parallel_each.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace evil_within {

using kelvor::err;
using kelvor::for_each_isolated;

bool image_asset_exists(const GameAssetMap& assets, std::string_view name) {
    return assets.find(image_asset_id(name)) != assets.end();
}

std::string_view image_texture_name(std::string_view image_name) noexcept {
    // The name is cut at its first dot before its last path part is taken; for example,
    // "textures/rock_c.tga" is cut to "textures/rock_c" and gives "rock_c".
    const std::string_view cut = name_to_first_dot(image_name);
    const size_t separator = cut.find_last_of("/\\");
    return separator == std::string_view::npos ? cut : cut.substr(separator + 1);
}

std::string virtual_texture_file_name(std::string_view layer_name) { return kelvor::sanitize_file_name(layer_name); }

kelvor::Result<MaterialTextures, AssetError> read_material_textures(const ResourceEntry& entry,
                                                                    const GameAssetMap& assets) {
    auto bytes = read_resource_entry<EntryBytes>(entry, false);
    if (!bytes) return err(bytes.error());
    auto declaration =
        parse_material_declaration(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!declaration) return err(declaration.error());
    // The parsed declaration holds its own strings, so the raw bytes are released before the list
    // is settled; clear alone would keep the capacity, and shrink_to_fit then asks to free it.
    bytes->clear();
    bytes->shrink_to_fit();

    MaterialTextures out{std::move(*declaration), std::string(resource_file_stem(entry.name))};
    std::vector<DeclaredTexture>& textures = out.declaration.textures;
    if (out.declaration.use_virtual_mapping) {
        // Only with virtual mapping on are declared names with no asset under their image id
        // removed here; without it, unresolved names stay and make_material skips them later.
        std::erase_if(textures, [&](const DeclaredTexture& t) { return !image_asset_exists(assets, t.name); });
        // Layer 0 first, each in front: the list begins with layer 3.
        for (const VirtualLayer& layer : virtual_layers(entry.in_pkr)) {
            // Each layer name is the resource stem plus the flavour's suffix, so stem "rock" with
            // suffix "_vmtr_r" gives "rock_vmtr_r"; entry.in_pkr picks the flavour table.
            std::string name = out.stem;
            name += layer.suffix;
            // Inserting at the front reverses the table: after layers 0, 1, 2, 3 the list reads 3,
            // 2, 1, 0, followed by the surviving declared textures.
            textures.insert(textures.begin(), DeclaredTexture{std::move(name), layer.usage});
        }
    }
    return out;
}

TextureTarget texture_target(const DeclaredTexture& texture, const GameAssetMap& assets) {
    TextureTarget target;
    // A virtual layer name is decided before any asset lookup, so it keeps image_id 0 even when an
    // asset exists under that name.
    if (is_virtual_layer_name(texture.name)) {
        target.virtual_layer = true;
        return target;
    }
    target.image_id = image_asset_id(texture.name);
    const auto it = assets.find(target.image_id);
    if (it != assets.end()) target.image = it->second.as<ImageAsset>();
    return target;
}

kelvor::Material make_material(const ResourceEntry& entry, const MaterialTextures& textures,
                               const GameAssetMap& assets) {
    kelvor::Material material{std::string(material_display_name(entry.name))};
    material.textures.reserve(textures.declaration.textures.size());
    // One id per material, shared by every virtual-layer region key it makes.
    const uint64_t material_id = material_asset_id(entry.name);
    // The references in list order, then sorted by usage keeping that order
    // among equal usages: the order insert_texture_sorted gives one by one,
    // without moving the list at every insert.
    for (const DeclaredTexture& texture : textures.declaration.textures) {
        const TextureTarget target = texture_target(texture, assets);
        kelvor::MaterialTextureRef ref;
        if (target.virtual_layer) {
            ref.file_name = virtual_texture_file_name(texture.name);
            ref.texture_usage = virtual_layer_usage(texture.name);
            // The key joins the declaration's rectangle and the material id: mapping {0.5, 1,
            // 0.0625, 0} with id 42 gives "0.5,1,0.0625,0,42".
            ref.texture_key = virtual_region_key(textures.declaration.mapping, material_id);
        } else if (target.image) {
            ref.file_name = std::string(image_texture_name(target.image->entry.name));
            ref.texture_usage = texture.usage;
            ref.texture_hash = target.image_id;
        } else {
            // Neither a virtual layer nor a found Image asset, so no reference is made.
            continue;
        }
        material.textures.push_back(std::move(ref));
    }
    std::stable_sort(material.textures.begin(), material.textures.end(),
                     [](const kelvor::MaterialTextureRef& a, const kelvor::MaterialTextureRef& b) {
                         // Usages compare by their underlying number, so the enum's order sets the
                         // order of the references.
                         return static_cast<uint32_t>(a.texture_usage) < static_cast<uint32_t>(b.texture_usage);
                     });
    return material;
}

kelvor::Result<kelvor::Material, AssetError> read_material(const ResourceEntry& entry, const GameAssetMap& assets) {
    // Only allocation failures are caught, and both map to out of memory, so an oversized
    // declaration fails this one material with an error.
    try {
        auto textures = read_material_textures(entry, assets);
        if (!textures) return err(std::move(textures.error()));
        return make_material(entry, *textures, assets);
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    } catch (const std::length_error&) {
        return err(AssetError(IoError::out_of_memory()));
    }
}

kelvor::Material bare_material(std::string name) {
    kelvor::Material material{std::move(name)};
    material.textures.reserve(16);
    return material;
}

const MaterialAsset* find_model_material(const GameAssetMap& assets, std::string_view name) {
    const auto it = assets.find(hash_text(name));
    return it == assets.end() ? nullptr : it->second.as<MaterialAsset>();
}

kelvor::Result<std::vector<kelvor::Material>, AssetError> make_model_materials(
    const std::vector<std::string>& names, kelvor::MemoryBound& bound,
    const std::function<kelvor::Material(const std::string&)>& make) {
    std::vector<kelvor::Material> materials(names.size());
    kelvor::SharedMemoryBound shared(bound);
    for_each_isolated(names.size(), [&](size_t i) {
        // Once a material has not fit, the model fails: no other is made.
        if (shared.spent()) return;
        const std::string& name = names[i];
        try {
            // An allocation failure still fills the slot, with a material holding only the name,
            // and that material is charged below like any other.
            materials[i] = make(name);
        } catch (const std::bad_alloc&) {
            materials[i] = kelvor::Material{name};
        } catch (const std::length_error&) {
            materials[i] = kelvor::Material{name};
        }
        // The charge comes after the material is made; one that does not fit is emptied to free
        // its memory, and the spent bound makes every later iteration return at once, while
        // materials already in progress on other threads still finish.
        if (!shared.take(kelvor::material_held_bytes(materials[i]))) materials[i] = kelvor::Material{};
    });
    // Any refusal fails the whole list; `bound` is only overwritten with what remains on success,
    // so after a failure it is unchanged.
    if (shared.spent()) return err(AssetError::invalid_data());
    bound = shared.remaining();
    return materials;
}

kelvor::Result<std::vector<kelvor::Material>, AssetError> read_model_materials(const std::vector<std::string>& names,
                                                                               const GameAssetMap& assets,
                                                                               kelvor::MemoryBound& bound) {
    return make_model_materials(names, bound, [&](const std::string& name) {
        const MaterialAsset* asset = find_model_material(assets, name);
        if (!asset) return bare_material(name);
        // A decode failure is not reported: the model still gets a bare material under the entry's
        // display name.
        if (auto decoded = read_material(asset->entry, assets)) return std::move(*decoded);
        return bare_material(std::string(material_display_name(asset->entry.name)));
    });
}

}  // namespace evil_within
