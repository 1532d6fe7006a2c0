/*
 * Builds the materials a model export references and places their texture files.
 * export_model_material picks a texture folder from model_material_processing, then decodes the
 * material with a copy of the context that carries the given settings. Textures are written only
 * when asked and processing is not Skip. When both a model folder and a texture folder exist, each
 * reference's file name is rewritten into a path relative to the model folder.
 * export_material_images_parallel runs this per model material name on the worker pool, giving a
 * bare material for unknown names and for allocation failures.
 */
#include "decoders/material/model_material_export.hpp"

#include <new>

#include "decoders/material/material_reader.hpp"
#include "decoders/material/parallel_each.hpp"
#include "export/export_routines.hpp"
#include "kelvor/texture/image_file_type.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace evil_within {

namespace fs = std::filesystem;

std::string relative_texture_path(const fs::path& target, const fs::path& base) {
    const auto text = [](const fs::path& p) {
        // generic_u8string uses '/' separators on every platform, and copying its char8_t bytes
        // into a std::string keeps the UTF-8 as it is.
        const std::u8string t = p.generic_u8string();
        return std::string(t.begin(), t.end());
    };
    // Mixed kinds share no base: target "/out/a.png" with base "models" gives "/out/a.png", and
    // the reverse gives empty text.
    if (target.is_absolute() != base.is_absolute()) return target.is_absolute() ? text(target) : std::string();
    auto t = target.begin();
    auto b = base.begin();
    // With target out/tex/a.png and base out/m, dropping "out" leaves tex/a.png and m, so the
    // result is ../tex/a.png.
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

namespace {

kelvor::Material bare_material(std::string name) {
    kelvor::Material material{std::move(name)};
    material.textures.reserve(16);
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
        // Skip and any other value give no folder.
        default: return std::nullopt;
    }
}

}  // namespace

kelvor::Material export_model_material(const kelvor::Settings& settings, const ResourceEntry& entry,
                                       const std::optional<fs::path>& model_folder, bool export_textures,
                                       const GameJobContext& context) {
    const std::optional<fs::path> folder = texture_folder(settings, entry, model_folder);
    const bool skip = settings.model_material_processing == kelvor::ModelMaterialProcessing::Skip;
    // The context carries the job's settings; the decoder uses the ones given here.
    GameJobContext job = context;
    // Only the copy's settings change; the caller's context is left as it was.
    job.settings = settings;
    auto decoded = read_material(entry, job, folder, export_textures && !skip);
    if (!decoded) return bare_material(std::string(material_display_name(entry.name)));
    kelvor::Material material = std::move(*decoded);
    if (model_folder && folder) {
        const std::string_view extension = kelvor::extension(settings.image_file_type);
        for (kelvor::MaterialTextureRef& texture : material.textures) {
            // The reference becomes the sanitized name plus the configured image extension, then
            // its path relative to the model folder; "rock_c" with png under <model>/_images gives
            // "_images/rock_c.png".
            std::string file = kelvor::sanitize_file_name(texture.file_name);
            file += '.';
            file += extension;
            // The UTF-8 bytes go in as a u8string, so the path does not read them in the native
            // narrow encoding.
            texture.file_name = relative_texture_path(*folder / fs::path(std::u8string(file.begin(), file.end())),
                                                      *model_folder);
        }
    }
    return material;
}

std::vector<kelvor::Material> export_material_images_parallel(const std::vector<std::string>& names,
                                                              const std::optional<fs::path>& model_folder,
                                                              const GameJobContext& context) {
    const GameJobContext::Map& assets = context.asset_map();
    std::vector<kelvor::Material> materials(names.size());
    auto job = [&](size_t i) {
        const std::string& name = names[i];
        const auto it = assets.find(hash_text(name));
        const MaterialAsset* asset = it == assets.end() ? nullptr : it->second.as<MaterialAsset>();
        try {
            // Textures are written exactly when a model folder is given.
            materials[i] = asset ? export_model_material(context.settings, asset->entry, model_folder,
                                                         model_folder.has_value(), context)
                                 : bare_material(name);
        } catch (const std::bad_alloc&) {
            materials[i] = kelvor::Material{name};
        } catch (const std::length_error&) {
            materials[i] = kelvor::Material{name};
        }
    };
    // Each index writes only its own slot of the presized vector, so the slots need no lock.
    for_each_isolated(names.size(), job);
    return materials;
}

}  // namespace evil_within
