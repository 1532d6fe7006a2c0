#pragma once
// The images behind a material's texture references, for the preview:
// image assets decoded, virtual-texture layers read one layer each. Nothing
// is written.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/texture/image.hpp"
#include "store/game_store.hpp"

namespace evil_within {

// What became of one reference: its image, or none, either because there is
// nothing to load (no such asset, a region key that does not parse, a layer
// or region the caches do not hold or have no tile of) or because reading or
// decoding it failed (`failed`).
struct TextureImage {
    std::optional<kelvor::Image> image;
    bool failed = false;
};

// The image of one reference. A reference whose file name contains "_vmtr_"
// is a virtual layer found through its region key (the layer chosen by its
// usage and the material's flavour); any other is the image asset of its
// hash.
TextureImage load_texture_image(const kelvor::MaterialTextureRef& texture, const GameJobContext& context);

// Material form: (usage, image) for every reference whose image loaded, in
// input order, and how many references failed to read or decode (the
// preview shows a material whose every image failed as failed). The
// references load in parallel on the worker pool. Reads the asset map
// through the lock the calling job holds.
struct MaterialTextureImages {
    std::vector<std::pair<kelvor::MaterialTextureUsage, kelvor::Image>> images;
    size_t failed = 0;
};
MaterialTextureImages load_texture_images(std::span<const kelvor::MaterialTextureRef> textures,
                                          const GameJobContext& context);

// Model form: one optional image per element, in input order; an absent
// reference or one that does not load gives an absent image.
std::vector<std::optional<kelvor::Image>> load_texture_images(
    std::span<const std::optional<kelvor::MaterialTextureRef>> textures, const GameJobContext& context);

}  // namespace evil_within
