#pragma once
// The virtual-texture caches: texture names from the .vmtr indexes and, per
// .pages tile store, the page of every tile.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "evil_within/asset_error.hpp"
#include "evil_within/game_asset.hpp"
#include "evil_within/resource_file.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

struct VmtrTexture {
    std::shared_ptr<const std::filesystem::path> vmtr_path;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct PagesFile {
    std::shared_ptr<const std::filesystem::path> path;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> tile_pages;
    float size_in_tiles = 0;
};

struct VmtrCache {
    std::unordered_map<std::string, VmtrTexture> textures;
    std::unordered_map<std::string, PagesFile> pages_files;
};

// Clears the caches and mounts the folder "virtualtextures" under the game
// root. Fails without a root or when the folder cannot be listed.
kelvor::Result<void, AssetError> load_vmtr_caches(GameData& caches, const std::optional<std::filesystem::path>& root,
                                                  IndexFlavour flavour);

}  // namespace evil_within
