/*
 * Loads the images behind a material's texture references for the preview, each through
 * load_texture_image, which picks a virtual-texture layer or an image asset by the reference's
 * file name. Every outcome is a TextureImage, which keeps "nothing to load" (empty, not failed)
 * apart from a read or decode failure. Both load_texture_images forms run the references on
 * for_each_isolated, each index writing only its own slot.
 */
#include "preview/texture_images.hpp"

#include <new>

#include "decoders/image/image_entry.hpp"
#include "decoders/material/material_declaration.hpp"
#include "kelvor/threads/parallel_each.hpp"

namespace evil_within {

using kelvor::for_each_isolated;

namespace {

// Used for read, decode and memory errors. A default TextureImage means there is nothing to load,
// which the material preview does not count against the material.
TextureImage failed() { return TextureImage{std::nullopt, true}; }

TextureImage load_virtual_layer(const kelvor::MaterialTextureRef& texture, const GameJobContext& context) {
    const auto key = parse_region_key(texture.texture_key);
    // A key that does not parse, or an id that the map lacks or that is not a material, means
    // there is nothing to load, not a failure.
    if (!key) return {};
    const auto& assets = context.asset_map();
    const auto it = assets.find(key->material_id);
    const MaterialAsset* material = it == assets.end() ? nullptr : it->second.as<MaterialAsset>();
    if (!material) return {};
    const ResourceEntry& entry = material->entry;
    // The layer depends on the usage and on in_pkr, so the same usage can pick different layers in
    // the two index flavours.
    const size_t layer = virtual_layer_for_usage(texture.texture_usage, entry.in_pkr);
    const VirtualMapping& m = key->mapping;
    auto read = vmtr_read_material_layer(*context.game_data, entry, m.w, m.h, m.x, m.y,
                                         material_display_name(entry.name), layer);
    if (!read) {
        // A region or texture the caches do not hold is not there to load,
        // as an image id the map does not hold; any other error is a failure.
        if (read.error().kind == AssetError::Kind::InvalidPath) return {};
        return failed();
    }
    return TextureImage{std::move(*read), false};
}

}  // namespace

TextureImage load_texture_image(const kelvor::MaterialTextureRef& texture, const GameJobContext& context) {
    try {
        if (is_virtual_layer_name(texture.file_name)) return load_virtual_layer(texture, context);
        const auto& assets = context.asset_map();
        const auto it = assets.find(texture.texture_hash);
        const ImageAsset* image = it == assets.end() ? nullptr : it->second.as<ImageAsset>();
        if (!image) return {};
        auto decoded = read_image(image->entry);
        if (!decoded) return failed();
        return TextureImage{std::move(*decoded), false};
    } catch (const std::bad_alloc&) {
        return failed();
    } catch (const std::length_error&) {
        return failed();
    }
}

MaterialTextureImages load_texture_images(std::span<const kelvor::MaterialTextureRef> textures,
                                          const GameJobContext& context) {
    std::vector<TextureImage> loaded(textures.size());
    for_each_isolated(textures.size(), [&](size_t i) { loaded[i] = load_texture_image(textures[i], context); });
    MaterialTextureImages out;
    out.images.reserve(textures.size());
    // The images are gathered in input order after the parallel loads, so the usage order of the
    // material survives even though the loads finish in any order.
    for (size_t i = 0; i < textures.size(); ++i) {
        if (loaded[i].image) out.images.emplace_back(textures[i].texture_usage, std::move(*loaded[i].image));
        out.failed += loaded[i].failed;
    }
    return out;
}

std::vector<std::optional<kelvor::Image>> load_texture_images(
    std::span<const std::optional<kelvor::MaterialTextureRef>> textures, const GameJobContext& context) {
    std::vector<std::optional<kelvor::Image>> images(textures.size());
    for_each_isolated(textures.size(), [&](size_t i) {
        if (textures[i]) images[i] = std::move(load_texture_image(*textures[i], context).image);
    });
    return images;
}

}  // namespace evil_within
