#include "evil_within/vmtr_cache.hpp"

#include <algorithm>
#include <vector>

namespace evil_within {

namespace fs = std::filesystem;
using kelvor::err;

kelvor::Result<void, AssetError> load_vmtr_caches(GameData& caches, const std::optional<fs::path>& root,
                                                  IndexFlavour flavour) {
    (void)flavour;
    if (!root) return err(AssetError::invalid_path());
    {
        auto cache = caches.write();
        cache->textures.clear();
        cache->pages_files.clear();
    }
    std::error_code ec;
    fs::directory_iterator it(*root / "virtualtextures", ec);
    if (ec) return err(AssetError(IoError::from_system(ec)));
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return err(AssetError(IoError::from_system(ec)));
        entries.push_back(it->path());
    }
    if (ec) return err(AssetError(IoError::from_system(ec)));
    std::sort(entries.begin(), entries.end());
    // The .vmtr texture indexes and the .pages tile stores of the listing are
    // read by the tile-store reader; an empty folder mounts nothing.
    return {};
}

}  // namespace evil_within
