#pragma once
// The persisted user settings: the record, its defaults, the settings file
// (compact JSON, keys in declared order) and the per-user paths.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/texture/image_file_type.hpp"
#include "kelvor/viewport/preview_controls.hpp"

namespace kelvor {

enum class ModelMaterialProcessing : uint8_t { Skip = 0, InModelFolder = 1, InMaterialFolder = 2 };
enum class ImageNormalMapProcessing : uint8_t { None = 0, OpenGl = 1, DirectX = 2 };

// Bits of `load_settings`.
namespace load_flags {
inline constexpr uint32_t kModels = 0x1;  // models and world scenes
inline constexpr uint32_t kImages = 0x2;
inline constexpr uint32_t kMaterials = 0x4;
inline constexpr uint32_t kAnimations = 0x8;
inline constexpr uint32_t kSounds = 0x10;
inline constexpr uint32_t kRawFiles = 0x20;
inline constexpr uint32_t kAllAsRaw = 0x40;
}  // namespace load_flags

// Bits of `model_settings`.
namespace model_flags {
inline constexpr uint32_t kObj = 0x1;
inline constexpr uint32_t kSmd = 0x2;
inline constexpr uint32_t kXnaLara = 0x4;
inline constexpr uint32_t kXModel = 0x8;
inline constexpr uint32_t kCast = 0x20;
inline constexpr uint32_t kMaya = 0x40;
inline constexpr uint32_t kFbx = 0x80;
}  // namespace model_flags

// Bits of `anim_settings` and `audio_settings`.
inline constexpr uint32_t kAnimCast = 0x2;
inline constexpr uint32_t kAudioWav = 0x1;
inline constexpr uint32_t kAudioFlac = 0x4;

struct Settings {
    uint32_t version = 1;
    uint32_t load_settings = 0x1F;
    uint32_t model_settings = 0x20;
    ModelMaterialProcessing model_material_processing = ModelMaterialProcessing::InModelFolder;
    uint32_t anim_settings = 0x2;
    uint32_t audio_settings = 0x1;
    ImageFileType image_file_type = ImageFileType::Png;
    ImageNormalMapProcessing image_normal_map_processing = ImageNormalMapProcessing::OpenGl;
    std::optional<std::string> output_directory;
    PreviewControls preview_controls = PreviewControls::Maya;
    bool preview_overlay = true;
    bool auto_scale = true;
    uint32_t far_clip = 10000;
    bool preview_window = false;
    std::optional<float> custom_scale;
    std::optional<std::vector<std::string>> last_files;
    uint32_t volume = 30;
    bool anim_bake = false;

    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// The texts of the enumerations in the settings file (case matters); those of
// ImageFileType are image_file_type_name's.
std::string_view to_text(ModelMaterialProcessing value) noexcept;
std::string_view to_text(ImageNormalMapProcessing value) noexcept;
std::string_view to_text(PreviewControls value) noexcept;

// The model file types (index values 0 OBJ, 1 SMD, 2 XNALara, 3 XModel,
// 4 cast, 5 Maya, 6 FBX) selected by `model_settings`, in ascending bit order.
std::vector<uint8_t> flags_to_indices(uint32_t model_settings);

// Whether a change of `load_settings` from `old_bits` to `new_bits` asks for
// the files to be loaded again.
bool load_settings_need_reload(uint32_t old_bits, uint32_t new_bits) noexcept;

// Replaces `last_files` (paths turned into text, invalid sequences as U+FFFD).
void settings_set_last_files(Settings& settings, const std::optional<std::vector<std::filesystem::path>>& paths);

// The settings file's text: compact JSON, the 18 keys in declared order.
std::string serialize_settings(const Settings& settings);
// Parses the settings file's text; nothing when any rule fails (no part of a
// bad file is used).
std::optional<Settings> parse_settings(std::string_view text);

// The folder of the settings file: <roaming app data>/Brennic/Velmoor/config,
// or "./" when a per-user folder cannot be found. Computed once.
const std::filesystem::path& settings_dir();
// "exported_files" beside the running executable ("./exported_files" when its
// path is unknown). Computed once.
const std::filesystem::path& default_output_directory();

// <folder>/<lower-cased program name>.dat
std::filesystem::path settings_file_path(const std::filesystem::path& folder, std::string_view program_name);

// Reads the settings file of the program from `folder` (settings_dir() by
// default); the defaults on any failure.
Settings load_settings_file(std::string_view program_name);
Settings load_settings_file(const std::filesystem::path& folder, std::string_view program_name);

// Writes the settings file through a temporary file that replaces the old one
// only when complete, creating the folder first. Returns false on failure
// (callers ignore it; the settings in memory stay as they are).
bool save_settings_file(std::string_view program_name, const Settings& settings);
bool save_settings_file(const std::filesystem::path& folder, std::string_view program_name, const Settings& settings);

// The settings page's text of a custom scale: the shortest decimal that reads
// back as the same float ("2", "0.1"); nothing for no scale.
std::optional<std::string> custom_scale_text(const std::optional<float>& scale);

// Creates the folder and asks the shell to show it.
void open_in_shell(const std::filesystem::path& folder);

}  // namespace kelvor
