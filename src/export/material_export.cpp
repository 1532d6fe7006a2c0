#include "export/material_export.hpp"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "decoders/image/image_entry.hpp"
#include "decoders/material/material_reader.hpp"
#include "export/export_routines.hpp"
#include "export/image_export.hpp"
#include "export/source_files.hpp"
#include "kelvor/texture/image_file_type.hpp"
#include "kelvor/texture/image_writer.hpp"
#include "kelvor/threads/parallel_each.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace evil_within {

namespace fs = std::filesystem;
using kelvor::err;

namespace {

using kelvor::RunFileOutcome;
using kelvor::RunSourceOutcome;

// Saves an image that `convert` converts for its file (as export_image
// does) and gives what became of the file, with the file for copies when it
// is written. A failure of the folder or of the file's write is the file's
// own; a refused normal-map option, transform, conversion or file format is
// the source's, the same for every file made from it.
template <class Convert>
RunSourceOutcome convert_and_save(kelvor::Image& image, kelvor::ImageFileType type, Convert&& convert) {
    auto path = convert(image);
    if (!path) {
        const bool folder = path.error().kind == ExportFailure::Kind::Io;
        return {RunFileOutcome::write_failed(path.error().message()), !folder, {}};
    }
    if (auto writable = kelvor::check_writable(image, type); !writable)
        return {RunFileOutcome::write_failed(ExportFailure::image(writable.error()).message()), true, {}};
    auto saved = save_source_file(image, *path, type);
    if (!saved) return {RunFileOutcome::write_failed(saved.error().message()), false, {}};
    return {RunFileOutcome{}, false, std::move(*saved)};
}

// Writes the file of `key` with `make`, once per run for the key: the first
// use of the key's source makes its file, and a use for another file of the
// same source copies that one. Without a run (no file table) it is made
// each time.
template <class Make>
RunFileOutcome write_once(const GameJobContext& context, const kelvor::RunFileKey& key, Make&& make) {
    if (!context.run_files) return make().outcome;
    kelvor::RunFiles& run = *context.run_files;
    return run.file(key, [&] {
        return run.from_source(key.source, make,
                               [&](const kelvor::RunSourceFile& first) { return copy_source_file(first, key.file); });
    });
}

// The reads of one virtual texture's layers that the materials naming it
// share while any of them is writing its layers: one layer is read and
// written at a time, in buffers that keep the layer image for the next read,
// so the region holds one layer image however many materials wait on it and
// whichever of them reads next.
struct RegionReads {
    std::mutex mutex;
    VmtrReadBuffers buffers;
};

// Reads one layer of the material's virtual texture and writes it as the
// file `options` name.
RunSourceOutcome read_and_write_layer(const ResourceEntry& entry, const GameJobContext& context,
                                      const MaterialDeclaration& declaration, std::string_view texture_name,
                                      const VirtualLayer& layer, const ImageExportOptions& options,
                                      VmtrReadBuffers& buffers) {
    const VirtualMapping& m = declaration.mapping;
    auto read = vmtr_read_material_layer(*context.game_data, entry, m.w, m.h, m.x, m.y, texture_name, layer.layer,
                                         &buffers);
    if (!read) return {{RunFileOutcome::Kind::ReadFailed, {}}, true, {}};
    if (!*read) return {{RunFileOutcome::Kind::Absent, {}}, true, {}};
    kelvor::Image& image = **read;
    RunSourceOutcome made = convert_and_save(image, context.settings.image_file_type, [&](kelvor::Image& i) {
        return convert_for_material_export(context.settings, entry.name, i, options);
    });
    buffers.recycle(std::move(image));
    return made;
}

// Reads the virtual texture's layers one at a time and writes each present
// one; a layer the texture does not hold drops its references from `textures`.
// A failed read ends the step with the references left as they are; a failed
// write fails the material. Within an export run each layer is read and
// converted once: the first material to need it writes its file, every later
// one waits for that and shares the outcome of its file, or copies the file
// when its own is another (another name or folder), so its references and
// its failure are those it would have had by itself. A material of another
// region whose layer has the same file writes it as it would alone. Outside a
// run (no file table) every layer is read and written each time.
kelvor::Result<void, AssetError> export_virtual_layers(const ResourceEntry& entry, const GameJobContext& context,
                                                       const MaterialDeclaration& declaration,
                                                       const fs::path& folder, std::string_view stem,
                                                       std::vector<DeclaredTexture>& textures) {
    const std::string texture_name =
        declaration.virtual_material ? *declaration.virtual_material : std::string(material_display_name(entry.name));
    const VirtualMapping& m = declaration.mapping;
    const std::string region = vmtr_material_source(entry, m.w, m.h, m.x, m.y, texture_name);
    const std::shared_ptr<RegionReads> reads =
        context.run_files ? context.run_files->shared<RegionReads>(region) : std::make_shared<RegionReads>();
    for (const VirtualLayer& layer : virtual_layers(entry.in_pkr)) {
        std::string name(stem);
        name += layer.suffix;
        ImageExportOptions options;
        options.folder = folder;
        options.file_name = name;
        options.cpu_transform = true;
        // The layer name is a whole file name: the extension goes after it, so
        // a dot inside the material's stem neither cuts it nor makes the four
        // layers one file, and the reference names the file written.
        options.append_extension = true;
        options.normal_map_kind = layer.layer == 1 ? 2 : 0;
        const auto make = [&] {
            std::lock_guard lock(reads->mutex);
            return read_and_write_layer(entry, context, declaration, texture_name, layer, options, reads->buffers);
        };
        // The folder and file name are given: the file is the same whatever
        // name the export places the image by.
        const auto file = image_export_file(context.settings, entry.name, options);
        const RunFileOutcome outcome =
            file ? write_once(context, {*file, region + " layer " + std::to_string(layer.layer)}, make)
                 : make().outcome;
        switch (outcome.kind) {
            case RunFileOutcome::Kind::Written: break;
            case RunFileOutcome::Kind::Absent:
                std::erase_if(textures, [&](const DeclaredTexture& t) { return t.name == name; });
                break;
            case RunFileOutcome::Kind::ReadFailed: return {};
            // The material's error as export_failed gives it for the write's failure.
            case RunFileOutcome::Kind::WriteFailed:
                return err(AssetError::make(AssetError::Kind::ExportFailed, outcome.error));
        }
    }
    return {};
}

// Writes an image texture into `folder`. Within an export run each image is
// read and converted once: the first material to need it writes its file,
// every later one waits for that and shares the outcome of its file, or
// copies the file when its own is another (another folder). An image of
// another name that gives the same file writes it as it would alone.
// Outside a run (no file table) it is written each time.
RunFileOutcome export_texture_image(const ImageAsset& image, uint64_t id, const GameJobContext& context,
                                    const fs::path& folder) {
    const ImageExportOptions options = image_asset_options(folder);
    const auto make = [&]() -> RunSourceOutcome {
        auto decoded = read_image(image.entry);
        if (!decoded) return {{RunFileOutcome::Kind::ReadFailed, {}}, true, {}};
        return convert_and_save(*decoded, context.settings.image_file_type, [&](kelvor::Image& i) {
            return convert_for_export(context.settings, image.entry.name, i, options);
        });
    };
    auto file = image_asset_export_file(image.entry, context.settings, folder);
    // A name that gives no file fails the same way on every call.
    if (!file) return make().outcome;
    return write_once(context, {*file, "image " + std::to_string(id)}, make);
}

// Writes the material's image textures into its folder in list order, each
// once; a failed write keeps its reference.
void export_image_textures(const std::vector<DeclaredTexture>& textures, const GameJobContext& context,
                           const fs::path& folder) {
    const GameJobContext::Map& assets = context.asset_map();
    std::unordered_set<uint64_t> written;
    for (const DeclaredTexture& texture : textures) {
        const TextureTarget target = texture_target(texture, assets);
        if (target.image && written.insert(target.image_id).second)
            (void)export_texture_image(*target.image, target.image_id, context, folder);
    }
}

// Every image texture reference names the file its image is exported under
// (virtual-layer references, with their region key, already do).
void name_written_images(kelvor::Material& material, const GameJobContext::Map& assets) {
    for (kelvor::MaterialTextureRef& texture : material.textures) {
        if (!texture.texture_key.empty()) continue;
        const auto it = assets.find(texture.texture_hash);
        if (const ImageAsset* image = it == assets.end() ? nullptr : it->second.as<ImageAsset>())
            texture.file_name = image_texture_file_name(image->entry.name);
    }
}

kelvor::Result<kelvor::Material, AssetError> decode_and_export(const ResourceEntry& entry, const GameJobContext& context,
                                                               std::optional<fs::path> folder, bool export_textures) {
    const GameJobContext::Map& assets = context.asset_map();
    auto textures = read_material_textures(entry, assets);
    if (!textures) return err(std::move(textures.error()));
    auto material_folder = material_export_folder(context.settings, entry, std::move(folder), export_textures);
    if (!material_folder) return err(export_failed(material_folder.error()));
    if (export_textures) {
        MaterialDeclaration& declaration = textures->declaration;
        if (declaration.use_virtual_mapping)
            KELVOR_TRY(export_virtual_layers(entry, context, declaration, *material_folder, textures->stem,
                                             declaration.textures));
        export_image_textures(declaration.textures, context, *material_folder);
    }
    kelvor::Material material = make_material(entry, *textures, assets);
    name_written_images(material, assets);
    return material;
}

std::optional<fs::path> texture_folder(const kelvor::Settings& settings, const ResourceEntry& entry,
                                       const std::optional<fs::path>& model_folder) {
    switch (settings.model_material_processing) {
        case kelvor::ModelMaterialProcessing::InMaterialFolder: {
            auto folder = material_export_folder(settings, entry, std::nullopt, false);
            if (!folder) return std::nullopt;
            return std::move(*folder);
        }
        case kelvor::ModelMaterialProcessing::InModelFolder:
            if (model_folder) return *model_folder / "_images";
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

kelvor::Result<kelvor::Material, AssetError> export_material(const ResourceEntry& entry, const GameJobContext& context,
                                                             std::optional<fs::path> folder, bool export_textures) {
    try {
        return decode_and_export(entry, context, std::move(folder), export_textures);
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    } catch (const std::length_error&) {
        return err(AssetError(IoError::out_of_memory()));
    }
}

std::string image_texture_file_name(std::string_view image_name) {
    // The last of the safe parts the export places the image under.
    const fs::path parts = kelvor::safe_join(fs::path(), name_to_first_dot(image_name));
    if (parts.empty()) return {};
    const std::u8string file = parts.filename().u8string();
    return std::string(file.begin(), file.end());
}

std::string relative_texture_path(const fs::path& target, const fs::path& base) {
    const auto text = [](const fs::path& p) {
        const std::u8string t = p.generic_u8string();
        return std::string(t.begin(), t.end());
    };
    if (target.is_absolute() != base.is_absolute()) return target.is_absolute() ? text(target) : std::string();
    auto t = target.begin();
    auto b = base.begin();
    while (t != target.end() && b != base.end() && *t == *b) {
        ++t;
        ++b;
    }
    fs::path out;
    for (; b != base.end(); ++b)
        if (!b->empty()) out /= "..";
    for (; t != target.end(); ++t)
        if (!t->empty()) out /= *t;
    return text(out);
}

kelvor::Material export_model_material(const kelvor::Settings& settings, const ResourceEntry& entry,
                                       const std::optional<fs::path>& model_folder, bool export_textures,
                                       const GameJobContext& context) {
    const std::optional<fs::path> folder = texture_folder(settings, entry, model_folder);
    const bool skip = settings.model_material_processing == kelvor::ModelMaterialProcessing::Skip;
    // The context carries the job's settings; the export uses the ones given here.
    GameJobContext job = context;
    job.settings = settings;
    auto decoded = export_material(entry, job, folder, export_textures && !skip);
    if (!decoded) return bare_material(std::string(material_display_name(entry.name)));
    kelvor::Material material = std::move(*decoded);
    if (model_folder && folder) {
        const std::string_view extension = kelvor::extension(settings.image_file_type);
        for (kelvor::MaterialTextureRef& texture : material.textures) {
            std::string file = kelvor::sanitize_file_name(texture.file_name);
            file += '.';
            file += extension;
            texture.file_name = relative_texture_path(*folder / fs::path(std::u8string(file.begin(), file.end())),
                                                      *model_folder);
        }
    }
    return material;
}

kelvor::Result<std::vector<kelvor::Material>, AssetError> export_material_images_parallel(
    const std::vector<std::string>& names, const std::optional<fs::path>& model_folder, const GameJobContext& context,
    kelvor::MemoryBound& bound) {
    const GameJobContext::Map& assets = context.asset_map();
    return make_model_materials(names, bound, [&](const std::string& name) {
        const MaterialAsset* asset = find_model_material(assets, name);
        return asset ? export_model_material(context.settings, asset->entry, model_folder, model_folder.has_value(),
                                             context)
                     : bare_material(name);
    });
}

kelvor::Result<void, AssetError> export_material_kind(const MaterialAsset& asset, const GameJobContext& context) {
    auto material = export_material(asset.entry, context, std::nullopt, true);
    if (!material) return err(material.error());
    return {};
}

}  // namespace evil_within
