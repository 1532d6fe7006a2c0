#include <unordered_set>

#include "decoders/image/image_entry.hpp"
#include "decoders/material/material_reader.hpp"
#include "preview/texture_images.hpp"
#include "decoders/model/model_asset.hpp"
#include "decoders/sound/sound_bank.hpp"
#include "preview/preview_dispatch.hpp"

namespace evil_within {

using kelvor::PreviewAsset;

namespace {

PreviewAsset error() { return PreviewAsset{PreviewAsset::Error{}}; }

}  // namespace

PreviewAsset preview_image(const ImageAsset& asset) {
    auto image = read_image(asset.entry);
    if (!image) return error();
    return PreviewAsset{PreviewAsset::Image{{}, std::move(*image)}};
}

// The model without an export folder (nothing is written), its equal
// materials merged, and one preview image per remaining material; above the
// material limit no texture is loaded at all.
PreviewAsset preview_model(const ModelAsset& asset, const GameJobContext& context) {
    auto model = asset.is_base_model ? read_base_model(asset.entry, context.asset_map())
                                     : read_model(asset.entry, context.asset_map());
    if (!model) return error();
    const std::vector<std::optional<kelvor::MaterialTextureRef>> textures = kelvor::dedupe_materials(*model);
    auto images = kelvor::model_preview_images(textures, [&](const auto& list) {
        return load_texture_images(std::span<const std::optional<kelvor::MaterialTextureRef>>(list), context);
    });
    return PreviewAsset{PreviewAsset::Model{{}, std::move(*model), std::move(images)}};
}

// The images of a material's distinct textures (those that name something
// to load). They are taken in the material's own texture order, which is
// sorted by usage, so the pane lists them the same way on every run; a
// texture that does not load is left out. A material whose textures all fail
// to read or decode has nothing to show and is an error, as any asset that
// cannot be read; textures that are only absent (no such asset or tile)
// leave a material without images.
PreviewAsset preview_material(const MaterialAsset& asset, const GameJobContext& context) {
    std::vector<kelvor::MaterialTextureRef> textures;
    {
        auto material = read_material(asset.entry, context.asset_map());
        if (!material) return error();
        std::unordered_set<kelvor::MaterialTextureRef, kelvor::MaterialTextureRefHash> distinct =
            kelvor::collect_texture_refs(material->textures);
        textures.reserve(distinct.size());
        for (kelvor::MaterialTextureRef& texture : material->textures)
            if (distinct.erase(texture) != 0) textures.push_back(std::move(texture));
    }
    MaterialTextureImages loaded = load_texture_images(textures, context);
    if (loaded.images.empty() && loaded.failed > 0) return error();
    return PreviewAsset{PreviewAsset::Material{{}, std::move(loaded.images)}};
}

PreviewAsset preview_sound(const SoundAsset& asset) {
    auto audio = read_sound(asset);
    if (!audio) return error();
    return PreviewAsset{PreviewAsset::Sound{{}, std::move(*audio)}};
}

}  // namespace evil_within
