#include "catalogue/asset_order.hpp"

namespace evil_within {

uint8_t kind_order_rank(AssetKind kind) noexcept {
    // "Animation Set" < "Image" < "Material" < "Model" < "Raw File" <
    // "Skeleton" < "Sound" < "World"
    switch (kind) {
        case AssetKind::AnimationSet: return 0;
        case AssetKind::Image: return 1;
        case AssetKind::Material: return 2;
        case AssetKind::Model: return 3;
        case AssetKind::RawFile: return 4;
        case AssetKind::Skeleton: return 5;
        case AssetKind::Sound: return 6;
        case AssetKind::World: return 7;
    }
    return 8;
}

bool kind_is_listed(AssetKind kind, uint32_t load_settings) noexcept {
    switch (kind) {
        case AssetKind::Model:
        case AssetKind::World: return load_settings & 0x1;
        case AssetKind::Image: return load_settings & 0x2;
        case AssetKind::Material: return load_settings & 0x4;
        case AssetKind::AnimationSet: return load_settings & 0x8;
        case AssetKind::Sound: return load_settings & 0x10;
        case AssetKind::RawFile: return load_settings & 0x60;
        case AssetKind::Skeleton: return false;
    }
    return false;
}

}  // namespace evil_within
