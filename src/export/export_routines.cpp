/*
 * Turns asset names into places under the output folder and hands images, models and sounds to
 * their writers, reporting each failure as an ExportFailure that export_failed turns into an
 * AssetError. Names pass through split_export_name into a safe folder part and a file part. Image
 * exports run image_file for the path, then convert_named makes the folder and converts in place,
 * then export_image_named saves; the public image entries differ only in how they shorten the name
 * first. Models are scaled when model_export_scale gives a factor, then written one job per type
 * by write_model_file_types.
 */
#include "export/export_routines.hpp"

#include <new>
#include <vector>

#include "kelvor/audio/audio_file_type.hpp"
#include "kelvor/texture/image_file_type.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace evil_within {

namespace fs = std::filesystem;
using kelvor::err;

// Each kind reads the payload its factory stored; Io is split by is_file_write into a file or a
// folder message. The last return covers a kind value outside the enum.
std::string ExportFailure::message() const {
    switch (kind) {
        case Kind::Audio: return "sound export failed: " + audio_error()->message();
        case Kind::NoFileName: return "the asset name gives no file name";
        case Kind::NormalMapOnCpu: return "an automatic normal-map rebuild cannot run on the CPU";
        case Kind::Io:
            if (is_file_write()) return "cannot write the file: " + io_error()->message();
            return "cannot create the output folder: " + io_error()->message();
        case Kind::ModelWrite: return "model export failed: " + write_error()->message();
        case Kind::Image: return "image export failed: " + image_error()->to_string();
        case Kind::AnimationWrite: return "animation export failed: " + write_error()->message();
    }
    return "export failed";
}

AssetError export_failed(const ExportFailure& failure) {
    return AssetError::make(AssetError::Kind::ExportFailed, failure.message());
}

namespace {

// Paths are built from UTF-8 text on every platform.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Copies the path's UTF-8 bytes into a std::string, the inverse of utf8_path.
std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

fs::path output_folder(const kelvor::Settings& settings) {
    // The user's output_directory is used as given, without safe_join.
    if (settings.output_directory) return utf8_path(*settings.output_directory);
    return kelvor::default_output_directory();
}

// Example: "../x\y/z" gives folder "__/x/y" and file "z"; a name of only separators or "." parts
// gives both empty, which callers treat as no file name.
ExportName split_export_name(std::string_view name) {
    // safe_join under an empty root gives the name's parts, each one safe.
    fs::path parts = kelvor::safe_join(fs::path(), name);
    ExportName out;
    if (parts.empty()) return out;
    out.file = path_text(parts.filename());
    out.folder = parts.parent_path();
    return out;
}

kelvor::ImageConvertOptions normal_map_option(uint8_t kind, kelvor::ImageNormalMapProcessing processing) noexcept {
    using Options = kelvor::ImageConvertOptions;
    using Processing = kelvor::ImageNormalMapProcessing;
    if (processing == Processing::None) return Options::none();
    const bool directx = processing == Processing::DirectX;
    // Kinds 1 and 2 are OpenGL maps, 3 and 4 DirectX ones, and Y is inverted when the map's
    // handedness and the setting's differ; any setting other than None and DirectX is handled as
    // OpenGL. Example: kind 1 under DirectX gives auto_reconstruct_z_invert_y, kind 3 under
    // DirectX gives auto_reconstruct_z. Kind 0 and values above 4 give none.
    switch (kind) {
        case 1: return directx ? Options::auto_reconstruct_z_invert_y() : Options::auto_reconstruct_z();
        case 2: return directx ? Options::reconstruct_z_invert_y() : Options::reconstruct_z();
        case 3: return directx ? Options::auto_reconstruct_z() : Options::auto_reconstruct_z_invert_y();
        case 4: return directx ? Options::reconstruct_z() : Options::reconstruct_z_invert_y();
        default: return Options::none();
    }
}

ExportResult create_export_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories reports no error for a folder that already exists,
    // so parallel jobs may make the same folders.
    if (ec) return err(ExportFailure::io(ec));
    // The path may exist as something other than a folder; this check reports that as
    // not_a_directory, whatever is_directory itself set in ec.
    if (!fs::is_directory(folder, ec)) return err(ExportFailure::io(std::make_error_code(std::errc::not_a_directory)));
    return {};
}

// Both a writer that cannot be made and a failed commit are reported as file-write Io failures,
// not folder ones.
ExportResult write_export_file(const fs::path& path, std::span<const uint8_t> bytes) {
    auto writer = kelvor::BufferedWriter::create(path);
    if (!writer) return err(ExportFailure::write(writer.error()));
    writer->write(bytes);
    auto committed = writer->commit();
    if (!committed) return err(ExportFailure::write(committed.error()));
    return {};
}

namespace {

// The file name of an export: the caller's, made safe, or the last part of
// the name. Empty when there is none.
std::string export_file_name(const std::optional<std::string>& given, const ExportName& name) {
    // Only a caller's name needs sanitising; name.file already came through safe_join.
    if (given) return kelvor::sanitize_file_name(*given);
    return name.file;
}

// `file` with the extension: after the whole name, or in place of the part
// after its last dot (a leading dot starts no extension).
std::string with_extension(std::string file, std::string_view extension, bool append) {
    // Examples with "png": "rock.diff" gives "rock.png", or "rock.diff.png" when appending;
    // ".hidden" keeps its dot and gives ".hidden.png"; "rock" gives "rock.png".
    if (!append) {
        const size_t dot = file.rfind('.');
        if (dot != std::string::npos && dot > 0) file.resize(dot);
    }
    file += '.';
    file += extension;
    return file;
}

// Where export_image writes `name_form`: the folder and the file with its
// extension. NoFileName when the name gives none.
struct ImageFile {
    // The folder convert_named creates.
    fs::path folder;
    // The full file path inside folder, with its extension.
    fs::path path;
};
kelvor::Result<ImageFile, ExportFailure> image_file(const kelvor::Settings& settings, std::string_view name_form,
                                                    const ImageExportOptions& options) {
    const ExportName name = split_export_name(name_form);
    const std::string file = export_file_name(options.file_name, name);
    if (file.empty()) return err(ExportFailure::no_file_name());
    ImageFile out;
    // options.folder is used as given; otherwise the name's folder part under images. Nothing is
    // created here, so image_export_file only computes the path.
    out.folder = options.folder ? *options.folder : output_folder(settings) / "images" / name.folder;
    out.path = out.folder /
               utf8_path(with_extension(file, kelvor::extension(settings.image_file_type), options.append_extension));
    return out;
}

// The steps of export_image before the save: the folder made and the image
// converted in place; gives the file to save.
FolderResult convert_named(const kelvor::Settings& settings, std::string_view name_form, kelvor::Image& image,
                           const ImageExportOptions& options) {
    // The path comes first, so a name without a file name fails before any folder is made; the
    // folder is made before conversion, so a folder failure leaves the image unchanged.
    KELVOR_TRY_ASSIGN(file, image_file(settings, name_form, options));
    KELVOR_TRY(create_export_folder(file.folder));

    const kelvor::ImageConvertOptions option = normal_map_option(options.normal_map_kind, settings.image_normal_map_processing);
    using OptionKind = kelvor::ImageConvertOptions::Kind;
    // With cpu_transform only the always-rebuild kinds can run: an automatic kind fails with
    // NormalMapOnCpu, otherwise the matching transform is applied before the conversion below.
    if (options.cpu_transform && option.kind != OptionKind::None) {
        if (option.kind == OptionKind::AutoReconstructZ || option.kind == OptionKind::AutoReconstructZInvertY)
            return err(ExportFailure::normal_map_on_cpu());
        const auto transform = option.kind == OptionKind::ReconstructZ ? kelvor::ImageTransform::reconstruct_z()
                                                                        : kelvor::ImageTransform::reconstruct_z_invert_y();
        auto transformed = image.transform(transform);
        if (!transformed) return err(ExportFailure::image(transformed.error()));
    }

    const kelvor::ImageFileType type = settings.image_file_type;
    // The target format is picked from the image's current format and the chosen file type, and
    // the normal-map option goes with it.
    auto converted = image.convert(kelvor::target_format(image.format(), type), option);
    if (!converted) return err(ExportFailure::image(converted.error()));
    return std::move(file.path);
}

ExportResult export_image_named(const kelvor::Settings& settings, std::string_view name_form, kelvor::Image& image,
                                const ImageExportOptions& options) {
    KELVOR_TRY_ASSIGN(path, convert_named(settings, name_form, image, options));
    auto saved = image.save(path, settings.image_file_type);
    if (!saved) return err(ExportFailure::image(saved.error()));
    return {};
}

}  // namespace

ExportResult export_image(const kelvor::Settings& settings, std::string_view name, kelvor::Image& image,
                          ImageExportOptions options) {
    // The name is cut at its first dot before it is split into folder and file.
    return export_image_named(settings, name_to_first_dot(name), image, options);
}

FolderResult image_export_file(const kelvor::Settings& settings, std::string_view name,
                               const ImageExportOptions& options) {
    // The same path export_image would write, computed without creating a folder or touching an
    // image.
    KELVOR_TRY_ASSIGN(file, image_file(settings, name_to_first_dot(name), options));
    return std::move(file.path);
}

ExportResult export_material_image(const kelvor::Settings& settings, std::string_view material_name,
                                   kelvor::Image& image, ImageExportOptions options) {
    return export_image_named(settings, material_display_name(material_name), image, options);
}

FolderResult convert_for_export(const kelvor::Settings& settings, std::string_view name, kelvor::Image& image,
                                const ImageExportOptions& options) {
    return convert_named(settings, name_to_first_dot(name), image, options);
}

FolderResult convert_for_material_export(const kelvor::Settings& settings, std::string_view material_name,
                                         kelvor::Image& image, const ImageExportOptions& options) {
    return convert_named(settings, material_display_name(material_name), image, options);
}

void scale_model_positions(kelvor::Model& model, float scale) {
    const auto scaled = [scale](kelvor::Vector3 v) { return kelvor::Vector3{v.x * scale, v.y * scale, v.z * scale}; };
    for (kelvor::Mesh& mesh : model.meshes) {
        // Each vertex's position is read and written as three floats at the start of its record:
        // with a stride of 32, vertex 3's position is at byte 96.
        const size_t stride = mesh.vertices.stride();
        const size_t count = mesh.vertices.vertex_count();
        uint8_t* bytes = mesh.vertices.buffer.data();
        for (size_t i = 0; i < count; ++i) {
            uint8_t* p = bytes + i * stride;
            kelvor::detail::store_vector3(p, scaled(kelvor::detail::load_vector3(p)));
        }
        // Blend-shape position offsets are scaled by the same factor as the vertices.
        for (kelvor::BlendShape& shape : mesh.blend_shapes)
            for (auto& [vertex, offset] : shape.vertex_positions) offset = scaled(offset);
    }
    for (kelvor::Hair& hair : model.hairs)
        for (kelvor::Vector3& p : hair.particles) p = scaled(p);
    for (kelvor::Bone& bone : model.skeleton.bones) {
        bone.local_position = scaled(bone.local_position);
        bone.world_position = scaled(bone.world_position);
    }
    for (kelvor::IkHandle& handle : model.skeleton.ik_handles)
        if (handle.target_offset) handle.target_offset = scaled(*handle.target_offset);
    // A vector offset of a point or orient constraint is a position; that of
    // a scale constraint is a scale and stays.
    for (kelvor::Constraint& constraint : model.skeleton.constraints)
        if (constraint.offset.kind == kelvor::ConstraintOffset::Kind::Vector &&
            constraint.constraint_type != kelvor::ConstraintType::Scale)
            constraint.offset.vector = scaled(constraint.offset.vector);
}

// Example: auto_scale on with custom_scale 1.5 gives 1.5, with it unset gives default_scale;
// auto_scale off gives none even when custom_scale is set.
std::optional<float> model_export_scale(const kelvor::Settings& settings, float default_scale) noexcept {
    if (!settings.auto_scale) return std::nullopt;
    return settings.custom_scale ? *settings.custom_scale : default_scale;
}

ExportResult write_model_file_types(const kelvor::Model& model, const fs::path& folder, std::string_view file_name,
                                    std::span<const kelvor::ModelFileType> types) {
    // A model with hairs and no meshes is written only as cast; its other types count as done
    // without a file.
    const bool hair_only = !model.hairs.empty() && model.meshes.empty();
    const fs::path path = folder / utf8_path(file_name);
    // Each type's job keeps its own error slot; once one fails, jobs not yet
    // started do nothing, and the earliest failed type in the list is reported.
    std::vector<std::optional<kelvor::WriteError>> errors(types.size());
    kelvor::run_each_until_failure(types.size(), [&](size_t i) {
        if (hair_only && types[i] != kelvor::ModelFileType::Cast) return true;
        kelvor::Result<void, kelvor::WriteError> r;
        // Running out of memory in one type's writer becomes that type's reserve error instead of
        // leaving the job by exception.
        try {
            r = kelvor::save_model(model, path, types[i]);
        } catch (const std::bad_alloc&) {
            r = err(kelvor::WriteError::reserve());
        }
        if (!r) errors[i] = r.error();
        return r.ok();
    });
    // Example: with types A, B, C where C fails first and B after, B's error is returned.
    for (const auto& e : errors)
        if (e) return err(ExportFailure::model_write(*e));
    return {};
}

ExportResult export_model(const kelvor::Settings& settings, std::string_view name, kelvor::Model model,
                          ExportOptions options) {
    // The name is cut at its first dot and split; a caller's file name is sanitised instead.
    const std::string file = export_file_name(options.file_name, split_export_name(name_to_first_dot(name)));
    if (file.empty()) return err(ExportFailure::no_file_name());
    // The model is taken by value, so scaling changes only this call's object.
    if (auto scale = model_export_scale(settings, options.default_scale)) scale_model_positions(model, *scale);

    std::vector<kelvor::ModelFileType> types;
    // Indices with no model file type are dropped; no type at all means nothing is written and
    // success. options.folder is not created here.
    for (uint8_t index : kelvor::flags_to_indices(settings.model_settings))
        if (auto type = kelvor::model_file_type_from_index(index)) types.push_back(*type);
    return write_model_file_types(model, options.folder, file, types);
}

ExportResult export_sound(const kelvor::Settings& settings, const SoundAsset& sound, kelvor::Audio& audio) {
    const ExportName name = split_export_name(sound_display_name(sound));
    if (name.file.empty()) return err(ExportFailure::no_file_name());
    const fs::path folder = output_folder(settings) / "sounds" / name.folder;
    KELVOR_TRY(create_export_folder(folder));

    // The audio becomes PCM in place before the types are checked, so it is converted even when no
    // type is enabled and no file is written.
    auto pcm = audio.convert_to_pcm();
    if (!pcm) return err(ExportFailure::audio(pcm.error()));
    const std::vector<kelvor::AudioFileType> types = kelvor::audio_file_types_from_flags(settings.audio_settings);
    if (types.empty()) return {};
    // Every type writes to the same base path, folder/file, with no extension added here.
    auto written = kelvor::write_sound_file_types(audio, folder / utf8_path(name.file), types);
    if (!written) return err(ExportFailure::audio(written.error()));
    return {};
}

FolderResult model_export_folder(const kelvor::Settings& settings, std::string_view name) {
    const ExportName parts = split_export_name(name_to_first_dot(name));
    fs::path folder = output_folder(settings) / "models";
    // Example: "chars/hero.mdl" is cut to "chars/hero" and gives models/chars; "hero" alone gives
    // models/hero; a name giving nothing leaves models itself.
    if (!parts.folder.empty())
        folder /= parts.folder;
    else if (!parts.file.empty())
        folder /= utf8_path(parts.file).stem();
    KELVOR_TRY(create_export_folder(folder));
    return folder;
}

FolderResult material_export_folder(const kelvor::Settings& settings, const ResourceEntry& entry,
                                    std::optional<fs::path> folder, bool create) {
    // Only the part taken from the game's data is made safe: the user's own
    // output folder is used as it is.
    fs::path out = folder ? std::move(*folder)
                          : kelvor::safe_join(output_folder(settings) / "materials", material_display_name(entry.name));
    // With create unset the path is only computed.
    if (create) KELVOR_TRY(create_export_folder(out));
    return out;
}

FolderResult asset_export_path(const std::optional<std::string>& output_directory, std::string_view name,
                               std::string_view sub_folder, bool create) {
    const fs::path root = output_directory ? utf8_path(*output_directory) : kelvor::default_output_directory();
    const fs::path base = root / utf8_path(sub_folder);
    // The whole name is kept, not cut at a dot: "a/b.bin" under raw_files gives
    // <root>/raw_files/a/b.bin.
    fs::path path = kelvor::safe_join(base, name);
    // The join equals base when the name adds no part, such as an empty name or one of only
    // separators.
    if (path == base) return err(ExportFailure::no_file_name());
    // The parent includes any folder parts of the name, such as raw_files/a.
    if (create) KELVOR_TRY(create_export_folder(path.parent_path()));
    return path;
}

}  // namespace evil_within
