#include "preview/texture_images.hpp"

#include <new>

#include "decoders/image/image_entry.hpp"
#include "decoders/material/material_declaration.hpp"
#include "kelvor/threads/parallel_each.hpp"

namespace evil_within {

using kelvor::for_each_isolated;

namespace {

std::optional<kelvor::Image> load_virtual_layer(const kelvor::MaterialTextureRef& texture,
                                                const GameJobContext& context) {
    const auto key = parse_region_key(texture.texture_key);
    if (!key) return std::nullopt;
    const auto& assets = context.asset_map();
    const auto it = assets.find(key->material_id);
    const MaterialAsset* material = it == assets.end() ? nullptr : it->second.as<MaterialAsset>();
    if (!material) return std::nullopt;
    const ResourceEntry& entry = material->entry;
    const size_t layer = virtual_layer_for_usage(texture.texture_usage, entry.in_pkr);
    const VirtualMapping& m = key->mapping;
    auto read = vmtr_read_material_layer(*context.game_data, entry, m.w, m.h, m.x, m.y,
                                         material_display_name(entry.name), layer);
    if (!read) return std::nullopt;
    return std::move(*read);
}

}  // namespace

std::optional<kelvor::Image> load_texture_image(const kelvor::MaterialTextureRef& texture,
                                                const GameJobContext& context) {
    try {
        if (is_virtual_layer_name(texture.file_name)) return load_virtual_layer(texture, context);
        const auto& assets = context.asset_map();
        const auto it = assets.find(texture.texture_hash);
        const ImageAsset* image = it == assets.end() ? nullptr : it->second.as<ImageAsset>();
        if (!image) return std::nullopt;
        auto decoded = read_image(image->entry);
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::vector<std::pair<kelvor::MaterialTextureUsage, kelvor::Image>> load_texture_images(
    std::span<const kelvor::MaterialTextureRef> textures, const GameJobContext& context) {
    std::vector<std::optional<kelvor::Image>> images(textures.size());
    for_each_isolated(textures.size(), [&](size_t i) { images[i] = load_texture_image(textures[i], context); });
    std::vector<std::pair<kelvor::MaterialTextureUsage, kelvor::Image>> out;
    out.reserve(textures.size());
    for (size_t i = 0; i < textures.size(); ++i)
        if (images[i]) out.emplace_back(textures[i].texture_usage, std::move(*images[i]));
    return out;
}

std::vector<std::optional<kelvor::Image>> load_texture_images(
    std::span<const std::optional<kelvor::MaterialTextureRef>> textures, const GameJobContext& context) {
    std::vector<std::optional<kelvor::Image>> images(textures.size());
    for_each_isolated(textures.size(), [&](size_t i) {
        if (textures[i]) images[i] = load_texture_image(*textures[i], context);
    });
    return images;
}

}  // namespace evil_within
