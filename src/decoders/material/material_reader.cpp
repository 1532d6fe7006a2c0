#include "decoders/material/material_reader.hpp"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

#include "catalogue/resource_file.hpp"
#include "decoders/image/image_entry.hpp"
#include "decoders/material/material_declaration.hpp"
#include "export/export_routines.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace evil_within {

namespace fs = std::filesystem;
using kelvor::err;

bool image_asset_exists(const GameJobContext::Map& assets, std::string_view name) {
    return assets.find(image_asset_id(name)) != assets.end();
}

std::string image_texture_file_name(std::string_view image_name) {
    // The same split export_image makes of the name it writes.
    return split_export_name(name_to_first_dot(image_name)).file;
}

std::string virtual_texture_file_name(std::string_view layer_name) { return kelvor::sanitize_file_name(layer_name); }

namespace {

const GameAsset* find_asset(const GameJobContext::Map& assets, uint64_t id) {
    const auto it = assets.find(id);
    return it == assets.end() ? nullptr : &it->second;
}

// Reads the virtual texture's layers one at a time and writes each present
// one; a layer the texture does not hold drops its references from `textures`.
// A failed read ends the step with the references left as they are; a failed
// write fails the material.
kelvor::Result<void, AssetError> export_virtual_layers(const ResourceEntry& entry, const GameJobContext& context,
                                                       const MaterialDeclaration& declaration,
                                                       const fs::path& folder, std::string_view stem,
                                                       std::vector<DeclaredTexture>& textures) {
    const bool ptr = entry.in_pkr;
    const GameData& caches = *context.game_data;
    const std::string texture_name =
        declaration.virtual_material ? *declaration.virtual_material : std::string(material_display_name(entry.name));
    // The layers are read one at a time; each one's memory serves the next.
    VmtrReadBuffers buffers;
    for (const VirtualLayer& layer : virtual_layers(ptr)) {
        std::optional<kelvor::Image> image;
        // The .tangoresource read never produces layer 3: nothing to read.
        if (ptr || layer.layer < 3) {
            const VirtualMapping& m = declaration.mapping;
            auto read = ptr ? vmtr_read_region(caches, m.w, m.h, m.x, m.y, entry.container ? *entry.container : fs::path(),
                                               true, layer.layer, &buffers)
                            : vmtr_read_texture(caches, texture_name, true, layer.layer, &buffers);
            if (!read) return {};
            image = std::move((*read)[layer.layer]);
        }
        std::string name(stem);
        name += layer.suffix;
        if (!image) {
            std::erase_if(textures, [&](const DeclaredTexture& t) { return t.name == name; });
            continue;
        }
        ImageExportOptions options;
        options.folder = folder;
        options.file_name = name;
        options.cpu_transform = true;
        // The layer name is a whole file name: the extension goes after it, so
        // a dot inside the material's stem neither cuts it nor makes the four
        // layers one file, and the reference names the file written.
        options.append_extension = true;
        options.normal_map_kind = layer.layer == 1 ? 2 : 0;
        auto written = export_material_image(context.settings, entry.name, *image, std::move(options));
        if (!written) return err(export_failed(written.error()));
        buffers.recycle(std::move(*image));
    }
    return {};
}

kelvor::Result<kelvor::Material, AssetError> decode_material(const ResourceEntry& entry, const GameJobContext& context,
                                                             std::optional<fs::path> folder, bool export_textures) {
    auto bytes = read_resource_entry(entry, false);
    if (!bytes) return err(bytes.error());
    auto declaration =
        parse_material_declaration(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!declaration) return err(declaration.error());
    bytes->clear();
    bytes->shrink_to_fit();

    auto material_folder = material_export_folder(context.settings, entry, std::move(folder), export_textures);
    if (!material_folder) return err(export_failed(material_folder.error()));

    const GameJobContext::Map& assets = context.asset_map();
    std::vector<DeclaredTexture>& textures = declaration->textures;
    const std::string stem(resource_file_stem(entry.name));

    if (declaration->use_virtual_mapping) {
        std::erase_if(textures, [&](const DeclaredTexture& t) { return !image_asset_exists(assets, t.name); });
        // Layer 0 first, each in front: the list begins with layer 3.
        for (const VirtualLayer& layer : virtual_layers(entry.in_pkr)) {
            std::string name = stem;
            name += layer.suffix;
            textures.insert(textures.begin(), DeclaredTexture{std::move(name), layer.usage});
        }
        if (export_textures)
            KELVOR_TRY(export_virtual_layers(entry, context, *declaration, *material_folder, stem, textures));
    }

    kelvor::Material material{std::string(material_display_name(entry.name))};
    material.textures.reserve(textures.size());
    const uint64_t material_id = material_asset_id(entry.name);
    std::unordered_set<uint64_t> written;
    for (const DeclaredTexture& texture : textures) {
        if (is_virtual_layer_name(texture.name)) {
            kelvor::MaterialTextureRef ref;
            ref.file_name = virtual_texture_file_name(texture.name);
            ref.texture_usage = virtual_layer_usage(texture.name);
            ref.texture_key = virtual_region_key(declaration->mapping, material_id);
            kelvor::insert_texture_sorted(material, std::move(ref));
            continue;
        }
        const uint64_t id = image_asset_id(texture.name);
        const GameAsset* asset = find_asset(assets, id);
        const ImageAsset* image = asset ? asset->as<ImageAsset>() : nullptr;
        if (!image) continue;
        // A texture named twice is written once; a failed write keeps its reference.
        if (export_textures && written.insert(id).second)
            (void)export_image_asset(image->entry, context.settings, *material_folder);
        kelvor::MaterialTextureRef ref;
        ref.file_name = image_texture_file_name(image->entry.name);
        ref.texture_usage = texture.usage;
        ref.texture_hash = id;
        kelvor::insert_texture_sorted(material, std::move(ref));
    }
    return material;
}

}  // namespace

kelvor::Result<kelvor::Material, AssetError> read_material(const ResourceEntry& entry, const GameJobContext& context,
                                                           std::optional<fs::path> folder, bool export_textures) {
    try {
        return decode_material(entry, context, std::move(folder), export_textures);
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    } catch (const std::length_error&) {
        return err(AssetError(IoError::out_of_memory()));
    }
}

}  // namespace evil_within
