#pragma once
// Loading the chosen index files: the flavour, the game root, the shared
// index, the file order, and the assets each index file lists.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "catalogue/resource_file.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

inline constexpr std::string_view kLoadFailedText = "Failed to load resource file!";
inline constexpr std::string_view kMountFailedText = "Failed to mount vmtr cache!";

// Bits of `load_settings`.
namespace load_bits {
inline constexpr uint32_t kModels = 0x1;  // and worlds
inline constexpr uint32_t kImages = 0x2;
inline constexpr uint32_t kMaterials = 0x4;
inline constexpr uint32_t kAnimationSets = 0x8;
inline constexpr uint32_t kSounds = 0x10;
inline constexpr uint32_t kRawFiles = 0x20;
inline constexpr uint32_t kAllRaw = 0x40;
}  // namespace load_bits

// .ptr when the first file's extension is exactly "ptr", else .tangoresource.
IndexFlavour files_flavour(const std::vector<std::filesystem::path>& files);

// The nearest folder, from the first file's folder upwards, that holds
// base/common.tangoresource (or base/common.pkr); else the topmost folder.
std::filesystem::path find_game_root(const std::filesystem::path& first_file, IndexFlavour flavour);

// The chosen files plus the shared index unless it was chosen, in path order
// (components compared bytewise).
std::vector<std::filesystem::path> index_files_to_load(std::vector<std::filesystem::path> files,
                                                       const std::filesystem::path& root, IndexFlavour flavour);

// Path order: component by component, bytes within a component.
bool path_component_less(const std::filesystem::path& a, const std::filesystem::path& b);

// Every asset one index file lists, in list order (entries in file order,
// then the animation sets and skeletons of the networks). Head reads of the
// entries run in parallel on the worker pool; the first error in list order
// is the result.
kelvor::Result<std::vector<GameAsset>, AssetError> read_index_assets(const std::filesystem::path& file,
                                                                     IndexFlavour flavour, uint32_t load_settings);
// The same assets keyed by id, a later asset of the file replacing an earlier
// one of the same id, made straight into the map (no list of them beside it).
// The index is read through `scratch` when given (see IndexScratch).
kelvor::Result<kelvor::AssetMap<GameAsset>, AssetError> read_index_asset_map(const std::filesystem::path& file,
                                                                            IndexFlavour flavour,
                                                                            uint32_t load_settings,
                                                                            IndexScratch* scratch = nullptr);

}  // namespace evil_within
