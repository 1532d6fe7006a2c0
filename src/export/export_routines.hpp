#pragma once
// The routines that place exported files on disk: the folder under the
// output folder, the file name from the asset name, the image, normal-map,
// scale and sound choices of the settings, and the hand-over to the image,
// model and sound writers.
//
// Paths: every part taken from an asset name goes through kelvor::safe_join
// ('/' and '\' separate, root, drive and '.' parts are dropped, ".." becomes
// "__", each part made a safe file name), so an export never leaves the
// output folder. The user's own folders (output_directory, a folder passed
// in) are taken as they are. Every file is written under a temporary name and
// renamed when complete.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/audio/audio.hpp"
#include "kelvor/cast/write_error.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/model/model_file_type.hpp"
#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_error.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// The system's error of an output file that cannot be created, written or
// put in place (the payload of an Io failure that is not a folder's).
struct FileWriteError {
    std::error_code io;
};

// The failure of an export routine.
struct ExportFailure {
    enum class Kind : uint8_t {
        Audio,           // the sound's conversion or one of its writers failed
        NoFileName,      // the asset name gives no file name
        NormalMapOnCpu,  // an automatic normal-map rebuild asked for together with the CPU transform
        Io,              // an output folder cannot be made, or a file cannot be written
        ModelWrite,      // one model file type failed to write
        Image,           // an image transform, conversion or save failed
        AnimationWrite,  // an animation file failed to write
    };
    using Payload = std::variant<std::monostate, kelvor::AudioError, std::error_code, kelvor::WriteError,
                                 kelvor::ImageError, FileWriteError>;

    Kind kind = Kind::Io;
    Payload payload;

    static ExportFailure audio(kelvor::AudioError e) { return {Kind::Audio, std::move(e)}; }
    static ExportFailure no_file_name() { return {Kind::NoFileName, std::monostate{}}; }
    static ExportFailure normal_map_on_cpu() { return {Kind::NormalMapOnCpu, std::monostate{}}; }
    // An output folder that cannot be created.
    static ExportFailure io(std::error_code e) { return {Kind::Io, e}; }
    // An output file that cannot be created, written or put in place.
    static ExportFailure write(std::error_code e) { return {Kind::Io, FileWriteError{e}}; }
    static ExportFailure model_write(kelvor::WriteError e) { return {Kind::ModelWrite, e}; }
    static ExportFailure image(kelvor::ImageError e) { return {Kind::Image, std::move(e)}; }
    static ExportFailure animation_write(kelvor::WriteError e) { return {Kind::AnimationWrite, e}; }

    // The payload of each kind; null for another kind. io_error() gives the
    // system's error of a folder or of a file; is_file_write() tells which.
    const kelvor::AudioError* audio_error() const noexcept { return std::get_if<kelvor::AudioError>(&payload); }
    const std::error_code* io_error() const noexcept {
        if (const auto* file = std::get_if<FileWriteError>(&payload)) return &file->io;
        return std::get_if<std::error_code>(&payload);
    }
    bool is_file_write() const noexcept { return std::holds_alternative<FileWriteError>(payload); }
    const kelvor::WriteError* write_error() const noexcept { return std::get_if<kelvor::WriteError>(&payload); }
    const kelvor::ImageError* image_error() const noexcept { return std::get_if<kelvor::ImageError>(&payload); }

    std::string message() const;
};

// The failure as the asset error of the export dispatch (ExportFailed).
AssetError export_failed(const ExportFailure& failure);

using ExportResult = kelvor::Result<void, ExportFailure>;
using FolderResult = kelvor::Result<std::filesystem::path, ExportFailure>;

struct ImageExportOptions {
    // Target folder; none: the images folder of the name.
    std::optional<std::filesystem::path> folder;
    // File name without extension; none: the last part of the name.
    std::optional<std::string> file_name;
    // Rebuild the normal map's Z on the CPU before the conversion.
    bool cpu_transform = false;
    // Add the extension after the whole file name instead of replacing the
    // part after its last dot.
    bool append_extension = false;
    // 0 not a normal map; 1 automatic, OpenGL handedness; 2 always rebuild,
    // OpenGL; 3 automatic, DirectX handedness; 4 always rebuild, DirectX.
    uint8_t normal_map_kind = 0;
};

struct ExportOptions {
    // Target folder, from model_export_folder.
    std::filesystem::path folder;
    // File name without extension; none: the last part of the name.
    std::optional<std::string> file_name;
    // Scale used when auto_scale is on and custom_scale is unset.
    float default_scale = 2.0f;
};

// The output folder: output_directory when set, else the program's default.
std::filesystem::path output_folder(const kelvor::Settings& settings);

// An asset name split the way exports place it: the safe folder parts and
// the last part (empty when the name gives none).
struct ExportName {
    std::filesystem::path folder;  // relative, each part safe; empty when none
    std::string file;              // empty: no file name
};
ExportName split_export_name(std::string_view name);

// The conversion option of a normal map of `kind` (ImageExportOptions) under
// the normal-map setting.
kelvor::ImageConvertOptions normal_map_option(uint8_t kind, kelvor::ImageNormalMapProcessing processing) noexcept;

// Writes an image asset: the name is cut at its first dot; the folder is
// `options.folder` or images/<folder part of the name> under the output
// folder; the image is converted for the chosen file type (in place) and
// saved.
ExportResult export_image(const kelvor::Settings& settings, std::string_view name, kelvor::Image& image,
                          ImageExportOptions options);

// The file export_image writes for `name` with `options`: its folder joined
// with the file name and the extension of image_file_type. NoFileName when
// the name gives none.
FolderResult image_export_file(const kelvor::Settings& settings, std::string_view name,
                               const ImageExportOptions& options);

// The same for a texture of a material: the name is the material's entry
// name, placed by its display name.
ExportResult export_material_image(const kelvor::Settings& settings, std::string_view material_name,
                                   kelvor::Image& image, ImageExportOptions options);

// The steps of export_image (and of export_material_image) before the save:
// the folder made and the image converted in place for the chosen file
// type; gives the file the image is to be saved as. A caller that saves it
// itself writes what export_image writes.
FolderResult convert_for_export(const kelvor::Settings& settings, std::string_view name, kelvor::Image& image,
                                const ImageExportOptions& options);
FolderResult convert_for_material_export(const kelvor::Settings& settings, std::string_view material_name,
                                         kelvor::Image& image, const ImageExportOptions& options);

// Multiplies every position of the model by `scale`: vertex positions,
// blend-shape offsets, hair particles, bone local and world positions, IK
// target offsets and constraint offsets that are positions.
void scale_model_positions(kelvor::Model& model, float scale);

// The scale export_model applies, none when nothing is scaled.
std::optional<float> model_export_scale(const kelvor::Settings& settings, float default_scale) noexcept;

// Writes a model in every model file type of the settings into
// `options.folder`, scaled as the settings say. Released on return.
ExportResult export_model(const kelvor::Settings& settings, std::string_view name, kelvor::Model model,
                          ExportOptions options);

// Writes `model` as each type into folder/file_name, one job per type on the
// worker pool. A hair-only model (hairs, no meshes) is written only as cast.
// The first failure stops the types not yet started; its error is returned.
ExportResult write_model_file_types(const kelvor::Model& model, const std::filesystem::path& folder,
                                    std::string_view file_name, std::span<const kelvor::ModelFileType> types);

// Writes a sound as the types of audio_settings into sounds/<folder part of
// its display name>, after converting it to PCM in place.
ExportResult export_sound(const kelvor::Settings& settings, const SoundAsset& sound, kelvor::Audio& audio);

// Creates and gives models/<folder part of the name cut at its first dot>,
// or models/<its stem> when the name has no folder part.
FolderResult model_export_folder(const kelvor::Settings& settings, std::string_view name);

// The texture folder of a material: `folder` when given, else
// materials/<display name of the entry's name> under the output folder;
// created with its parents when `create` is set.
FolderResult material_export_folder(const kelvor::Settings& settings, const ResourceEntry& entry,
                                    std::optional<std::filesystem::path> folder, bool create);

// The output folder joined with `sub_folder` and the whole name made safe;
// with `create` set its parent folder is made first. NoFileName when the
// name gives no file name.
FolderResult asset_export_path(const std::optional<std::string>& output_directory, std::string_view name,
                               std::string_view sub_folder, bool create);

// Creates a folder with its parents; an existing folder is fine.
ExportResult create_export_folder(const std::filesystem::path& folder);

// Writes `bytes` to `path` under a temporary name renamed when complete.
ExportResult write_export_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace evil_within
