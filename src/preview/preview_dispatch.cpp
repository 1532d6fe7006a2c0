#include "preview/preview_dispatch.hpp"

#include "catalogue/resource_file.hpp"

namespace evil_within {

namespace {

kelvor::PreviewAsset raw_bytes(const GameAsset& asset) {
    auto bytes = read_resource_entry(asset.entry(), false);
    if (!bytes) return kelvor::PreviewAsset{kelvor::PreviewAsset::Error{}};
    return kelvor::PreviewAsset{kelvor::PreviewAsset::RawFile{{}, std::move(*bytes)}};
}

}  // namespace

kelvor::PreviewAsset preview_one_asset(const GameAsset& asset, const GameJobContext& context, bool raw) {
    if (raw) return raw_bytes(asset);
    switch (asset.kind()) {
        case AssetKind::RawFile: return raw_bytes(asset);
        case AssetKind::Skeleton:
        case AssetKind::AnimationSet:
        case AssetKind::World: return kelvor::PreviewAsset{kelvor::PreviewAsset::Unsupported{}};
        case AssetKind::Image:
        case AssetKind::Model:
        case AssetKind::Material:
        case AssetKind::Sound: return preview_decoded_asset(asset, context);
    }
    return kelvor::PreviewAsset{kelvor::PreviewAsset::Unsupported{}};
}

}  // namespace evil_within
