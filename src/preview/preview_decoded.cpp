#include "preview/preview_dispatch.hpp"

namespace evil_within {

// No decoder is part of this build yet: decoded kinds preview as unsupported.
kelvor::PreviewAsset preview_decoded_asset(const GameAsset& asset, const GameJobContext& context) {
    (void)asset;
    (void)context;
    return kelvor::PreviewAsset{kelvor::PreviewAsset::Unsupported{}};
}

}  // namespace evil_within
