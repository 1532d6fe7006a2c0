#include "export/world_export.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "catalogue/resource_file.hpp"
#include "decoders/world/world_scene.hpp"
#include "kelvor/cast/cast.hpp"
#include "kelvor/cast/cast_stream.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace evil_within {

using kelvor::CastPropertyId;
using kelvor::err;
using kelvor::Result;
namespace fs = std::filesystem;

namespace {

using kelvor::cast_string_property_size;
using kelvor::cast_value_property_size;
using kelvor::kCastNodeHeaderSize;

std::string_view up_axis_text(uint8_t axis) {
    switch (axis) {
        case 0: return "x";
        case 1: return "y";
        default: return "z";
    }
}

// Record sizes of the scene's nodes, known from each entity before its
// records are written.
uint64_t file_node_size(const WorldEntity& e) {
    return kCastNodeHeaderSize + cast_string_property_size("p", e.model_path);
}

uint64_t inst_node_size(const WorldEntity& e) {
    uint64_t size = kCastNodeHeaderSize + cast_value_property_size(CastPropertyId::Vector3, "p") +
                    cast_value_property_size(CastPropertyId::Vector4, "r") +
                    cast_value_property_size(CastPropertyId::Vector3, "s") +
                    cast_value_property_size(CastPropertyId::Long, "rf") + file_node_size(e);
    if (e.name) size += cast_string_property_size("n", *e.name);
    return size;
}

uint64_t meta_node_size(const WorldScene& scene) {
    uint64_t size = kCastNodeHeaderSize + cast_string_property_size("a", kWorldAuthor) +
                    cast_string_property_size("s", kWorldSoftware) +
                    cast_string_property_size("up", up_axis_text(scene.up_axis));
    if (scene.models_path) size += cast_string_property_size("sr", *scene.models_path);
    return size;
}

// A failed scene file keeps its cause: the stream refuses with Reserve only
// a size or name beyond its record field, which is a file too large for the
// format; any other failure carries the system's error of the file.
ExportFailure scene_write_failure(const kelvor::WriteError& e) {
    if (e.kind == kelvor::WriteError::Kind::Reserve)
        return ExportFailure::write(std::make_error_code(std::errc::file_too_large));
    return ExportFailure::write(e.io);
}

// The scene streamed to its cast file node by node: the entities' records go
// straight to the file, no tree of them is built.
ExportResult write_scene_file(const fs::path& path, const WorldScene& scene) {
    const uint64_t meta = meta_node_size(scene);
    uint64_t root = kCastNodeHeaderSize + meta;
    for (const WorldEntity& e : scene.entities) root += inst_node_size(e);
    // A node record holds its size in 32 bits.
    if (root > std::numeric_limits<uint32_t>::max() || scene.entities.size() + 1 > std::numeric_limits<uint32_t>::max())
        return err(ExportFailure::write(std::make_error_code(std::errc::file_too_large)));

    auto created = kelvor::CastStream::create(path);
    if (!created) return err(scene_write_failure(created.error()));
    kelvor::CastStream& out = *created;
    out.begin_node("root", root, 0, static_cast<uint32_t>(scene.entities.size() + 1));
    out.begin_node("meta", meta, scene.models_path ? 4 : 3, 0);
    out.add_string("a", kWorldAuthor);
    out.add_string("s", kWorldSoftware);
    if (scene.models_path) out.add_string("sr", *scene.models_path);
    out.add_string("up", up_axis_text(scene.up_axis));
    for (const WorldEntity& e : scene.entities) {
        out.begin_node("inst", inst_node_size(e), e.name ? 5 : 4, 1);
        if (e.name) out.add_string("n", *e.name);
        out.add("p", e.position);
        out.add("r", e.rotation);
        out.add("s", e.scale);
        // The file node is begun right after its inst node's properties.
        out.add_u64("rf", out.next_hash());
        out.begin_node("file", file_node_size(e), 1, 0);
        out.add_string("p", e.model_path);
    }
    if (auto committed = out.commit(); !committed) return err(scene_write_failure(committed.error()));
    return {};
}

}  // namespace

Result<std::string, ExportFailure> model_reference_path(const ResourceEntry& model) {
    // The folder rule of model_export_folder: the name's folder part, or at
    // the top level the file's stem.
    const ExportName parts = split_export_name(name_to_first_dot(model.name));
    if (parts.file.empty()) return err(ExportFailure::no_file_name());
    fs::path folder = parts.folder.empty() ? fs::path(parts.file).stem() : parts.folder;
    fs::path out = folder / parts.file;
    out.replace_extension("cast");
    return out.generic_string();
}

void queue_model_export(const std::shared_ptr<kelvor::PendingIds>& pending, const ResourceEntry& model) {
    kelvor::queue_pending_id(pending, hash_text(model.name));
}

ModelPlacer world_model_placer(std::shared_ptr<kelvor::PendingIds> pending) {
    return [pending = std::move(pending)](const ResourceEntry& model) -> Result<std::string, AssetError> {
        queue_model_export(pending, model);
        auto path = model_reference_path(model);
        if (!path) return err(export_failed(path.error()));
        return std::move(*path);
    };
}

namespace {

// The folder of the output folder a scene of that kind is written into.
std::string_view world_scene_folder(WorldSceneKind kind) noexcept {
    switch (kind) {
        case WorldSceneKind::Static: return "worlds";
        case WorldSceneKind::Entities: return "world_entities";
        case WorldSceneKind::Prefabs: return "world_prefabs";
    }
    return "worlds";
}

}  // namespace

ExportResult export_world_scene(const kelvor::Settings& settings, std::string_view asset_name, WorldScene scene,
                                const WorldSceneOptions& options) {
    const ExportName name = split_export_name(world_display_name(asset_name));
    if (name.file.empty()) return err(ExportFailure::no_file_name());
    std::string file_name = fs::path(name.file).stem().string();
    if (options.file_name) {
        file_name += '_';
        file_name += kelvor::sanitize_file_name(*options.file_name);
    }
    const fs::path relative = fs::path(world_scene_folder(scene.kind)) / name.folder;
    const fs::path folder = output_folder(settings) / relative;
    KELVOR_TRY(create_export_folder(folder));

    // The scene folder and the models folder share the output folder, so the
    // models lie one ".." per part of the scene folder's path below it.
    std::string models;
    for (const fs::path& part : relative)
        if (!part.empty()) models += "../";
    models += "models";
    scene.models_path = std::move(models);

    if (auto scale = model_export_scale(settings, options.default_scale)) {
        for (WorldEntity& e : scene.entities) {
            e.position.x *= *scale;
            e.position.y *= *scale;
            e.position.z *= *scale;
        }
    }
    return write_scene_file(folder / (file_name + ".cast"), scene);
}

Result<void, AssetError> export_world_kind(const WorldAsset& asset, const GameJobContext& context) {
    auto bytes = read_resource_entry<EntryBytes>(asset.entry, false);
    if (!bytes) return err(bytes.error());
    auto scenes = read_world_scenes(*bytes, asset.entry.in_pkr, context.asset_map(), world_model_placer(context.pending_ids));
    if (!scenes) return err(scenes.error());
    const WorldSceneOptions options{std::nullopt, 2.0f};
    // The entity scene is written only once the static one is.
    for (WorldScene& scene : *scenes) {
        auto written = export_world_scene(context.settings, asset.entry.name, std::move(scene), options);
        if (!written) return err(export_failed(written.error()));
    }
    return {};
}

}  // namespace evil_within
