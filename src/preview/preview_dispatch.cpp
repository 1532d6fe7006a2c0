/*
 * Turns one asset into what the preview pane shows. A raw request or a Raw File gives the entry's
 * bytes, and each decoded kind goes to its own preview function. Kinds without a preview give
 * Unsupported. The kind is chosen once, by visiting the payload variant.
 */
#include "preview/preview_dispatch.hpp"

#include <variant>

#include "catalogue/resource_file.hpp"
#include "kelvor/utils/overloaded.hpp"

namespace evil_within {

namespace {

using kelvor::PreviewAsset;

PreviewAsset raw_bytes(const GameAsset& asset) {
    auto bytes = read_resource_entry(asset.entry(), false);
    if (!bytes) return PreviewAsset{PreviewAsset::Error{}};
    return PreviewAsset{PreviewAsset::RawFile{{}, std::move(*bytes)}};
}

PreviewAsset unsupported() { return PreviewAsset{PreviewAsset::Unsupported{}}; }

}  // namespace

PreviewAsset preview_one_asset(const GameAsset& asset, const GameJobContext& context, bool raw) {
    // A raw request never looks at the kind, so skeletons, animation sets and worlds, which
    // otherwise give Unsupported, still show their bytes here.
    if (raw) return raw_bytes(asset);
    // Every kind is named, so a kind added later does not compile until its
    // preview is chosen here.
    return std::visit(kelvor::Overloaded{
                          [](const ImageAsset& image) { return preview_image(image); },
                          [&](const ModelAsset& model) { return preview_model(model, context); },
                          [&](const MaterialAsset& material) { return preview_material(material, context); },
                          [](const SoundAsset& sound) { return preview_sound(sound); },
                          [&](const RawFileAsset&) { return raw_bytes(asset); },
                          [](const SkeletonAsset&) { return unsupported(); },
                          [](const AnimationSetAsset&) { return unsupported(); },
                          [](const WorldAsset&) { return unsupported(); },
                      },
                      asset.payload());
}

}  // namespace evil_within
