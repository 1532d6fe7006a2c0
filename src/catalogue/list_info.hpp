#pragma once
// The list information readers: each looks only at the head of an entry and
// builds the payload the asset list shows (size, counts, first status).

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "catalogue/resource_file.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// Whether the streamed data files of sound banks exist, each path asked of
// the file system once (the banks of one index share a handful of paths).
// Safe to share between threads.
class StreamedFiles {
public:
    bool missing(const std::filesystem::path& path);

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, bool> missing_;
};

// The list readers, the base model walk apart from the model's.
enum class ListReader : uint8_t { Image, Model, BaseModel, SoundBank, AnimationSet };

// How far into an entry's stored bytes its reader's first read goes (never
// past them): the loader reads that much ahead for the heads of neighbouring
// entries at once.
uint32_t first_read_size(ListReader reader, const ResourceEntry& entry) noexcept;

kelvor::Result<ImageAsset, AssetError> image_asset_info(ResourceEntry entry);
kelvor::Result<ModelAsset, AssetError> model_asset_info(ResourceEntry entry, bool is_base_model);
kelvor::Result<std::vector<SoundAsset>, AssetError> sound_bank_info(ResourceEntry entry);
kelvor::Result<AnimationSetAsset, AssetError> animation_set_info(ResourceEntry entry);

// The same readers over a data file that is already open (the loader reads
// every head of one index through one open file).
kelvor::Result<ImageAsset, AssetError> image_asset_info(ResourceEntry entry, const DataFile& file);
kelvor::Result<ModelAsset, AssetError> model_asset_info(ResourceEntry entry, bool is_base_model, const DataFile& file);
kelvor::Result<std::vector<SoundAsset>, AssetError> sound_bank_info(ResourceEntry entry, const DataFile& file,
                                                                    StreamedFiles* streamed = nullptr);
kelvor::Result<AnimationSetAsset, AssetError> animation_set_info(ResourceEntry entry, const DataFile& file);

// The payload parsers over an entry's bytes (its whole data, or the first
// 32 KiB of a packed entry).
kelvor::Result<ImageAsset, AssetError> parse_image_info(ResourceEntry& entry, std::span<const uint8_t> data);
kelvor::Result<ModelAsset, AssetError> parse_model_info(ResourceEntry& entry, bool is_base_model,
                                                        std::span<const uint8_t> data);
kelvor::Result<std::vector<SoundAsset>, AssetError> parse_sound_bank_info(ResourceEntry& entry,
                                                                          std::span<const uint8_t> data,
                                                                          StreamedFiles* streamed = nullptr);
kelvor::Result<AnimationSetAsset, AssetError> parse_animation_set_info(ResourceEntry& entry,
                                                                       std::span<const uint8_t> data);

// Language code of a sound bank version record; none when it is not listed.
std::optional<std::string_view> sound_language(int32_t index) noexcept;

}  // namespace evil_within
