#include "evil_within/export_dispatch.hpp"

namespace evil_within {

// No asset kind has an exporter in this build yet: every export reports a
// failure, so the asset's status becomes "Error" rather than "Exported".
bool export_one_asset(const GameAsset& asset, const GameJobContext& context) {
    (void)asset;
    (void)context;
    return false;
}

}  // namespace evil_within
