/*
 * Writes each animation of a set into one folder per set. export_animation_set makes the folder,
 * then read_animation_set calls its callback once per animation. Each call takes a name from one
 * UniqueFileNames shared by the whole set and passes the animation to export_animation, which
 * scales translation keys in place and writes one file per enabled format.
 */
#include "export/animation_set_export.hpp"

#include <set>
#include <string>

#include "decoders/animation/animation_set.hpp"
#include "kelvor/animation/animation_file_type_cast.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "kelvor/utils/utf8.hpp"
#include "vtex/vmtr_cache.hpp"

namespace evil_within {

using kelvor::err;
using kelvor::Result;

namespace {

namespace fs = std::filesystem;

// Names that the file system would take for one file get "_2", "_3", ...
// (compared after sanitising, ignoring case, as Windows folders do).
class UniqueFileNames {
public:
    // Inserts the lower-cased candidate and retries with the next suffix until the insert is new.
    // Example: "Walk", "walk", "walk" give "Walk", "walk_2", "walk_3"; a later real "walk_2" then
    // becomes "walk_2_2".
    std::string take(std::string_view name) {
        const std::string base = kelvor::sanitize_file_name(name);
        std::string candidate = base;
        for (unsigned n = 2; !used_.insert(kelvor::utf8::to_lower(candidate)).second; ++n)
            candidate = base + "_" + std::to_string(n);
        return candidate;
    }

private:
    // Lower-cased form of every name handed out so far.
    std::set<std::string> used_;
};

}  // namespace

FolderResult animation_export_folder(const kelvor::Settings& settings, std::string_view set_name) {
    const fs::path folder = kelvor::safe_join(output_folder(settings) / "animations", animation_set_display_name(set_name));
    KELVOR_TRY(create_export_folder(folder));
    return folder;
}

ExportResult export_animation(const kelvor::Settings& settings, std::string_view set_name, kelvor::Animation&& animation,
                              ExportOptions options) {
    const ExportName display = split_export_name(animation_set_display_name(set_name));
    // A given name is sanitised again here; with none, the last part of the set's display name is
    // used.
    const std::string file_name = options.file_name ? kelvor::sanitize_file_name(*options.file_name) : display.file;
    if (file_name.empty()) return err(ExportFailure::no_file_name());
    const fs::path folder =
        options.folder.empty() ? output_folder(settings) / "animations" / display.folder : std::move(options.folder);
    KELVOR_TRY(create_export_folder(folder));

    // Only translation keys change, in place; with scale 2 a key (1, 0.5, 0) becomes (2, 1, 0).
    // Curves of any other kind are left as they are.
    if (const auto scale = model_export_scale(settings, options.default_scale)) {
        for (kelvor::Curve& curve : animation.curves) {
            if (curve.data.kind != kelvor::CurveKind::Translation) continue;
            for (auto& key : curve.data.vector_keys) {
                key.value.x *= *scale;
                key.value.y *= *scale;
                key.value.z *= *scale;
            }
        }
    }

    // One format exists (cast), so its job runs here; the extension goes after
    // the whole name.
    for (kelvor::AnimationFileType type : kelvor::animation_file_types(settings.anim_settings)) {
        const std::string name = file_name + "." + std::string(kelvor::animation_file_extension(type));
        auto written = kelvor::write_animation_file_types(animation, folder, name, {type});
        // The first format that fails ends the loop, so formats after it are not written.
        if (!written) return err(ExportFailure::animation_write(written.error()));
    }
    return {};
}

Result<void, AssetError> export_animation_set(const AnimationSetAsset& set, const GameJobContext& context) {
    auto folder = animation_export_folder(context.settings, set.entry.name);
    if (!folder) return err(export_failed(folder.error()));
    UniqueFileNames names;
    return read_animation_set(set, context.asset_map(), [&](std::string_view name, kelvor::Animation& animation) -> Result<void, AssetError> {
        ExportOptions options;
        options.folder = *folder;
        options.file_name = names.take(name);
        // Used only when auto_scale is on and custom_scale is unset.
        options.default_scale = 2.0f;
        auto written = export_animation(context.settings, set.entry.name, std::move(animation), std::move(options));
        if (!written) return err(export_failed(written.error()));
        return {};
    });
}

Result<void, AssetError> export_animation_set_kind(const AnimationSetAsset& asset, const GameJobContext& context) {
    return export_animation_set(asset, context);
}

}  // namespace evil_within
