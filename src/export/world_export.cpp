#include "export/world_export.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "catalogue/resource_file.hpp"
#include "decoders/world/world_scene.hpp"
#include "kelvor/cast/cast.hpp"
#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace evil_within {

using kelvor::CastPropertyId;
using kelvor::err;
using kelvor::Result;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kNodeHeader = 24;
constexpr uint64_t kPropertyHeader = 8;

// Size of a property record holding one string.
uint64_t string_property(std::string_view name, std::string_view value) {
    return kPropertyHeader + name.size() + value.size() + 1;
}
uint64_t fixed_property(std::string_view name, uint64_t bytes) { return kPropertyHeader + name.size() + bytes; }

std::string_view up_axis_text(uint8_t axis) {
    switch (axis) {
        case 0: return "x";
        case 1: return "y";
        default: return "z";
    }
}

// The scene's cast records written straight to the file: every node's size
// is known from its entity before it is written, so no tree is built.
class SceneWriter {
public:
    explicit SceneWriter(kelvor::BufferedWriter& out) : out_(out) {}

    void node(const char (&id)[5], uint64_t size, uint32_t properties, uint32_t children) {
        out_.write_le<uint32_t>(kelvor::cast_identifier(id));
        out_.write_le<uint32_t>(static_cast<uint32_t>(size));
        out_.write_le<uint64_t>(hash_++);
        out_.write_le<uint32_t>(properties);
        out_.write_le<uint32_t>(children);
    }
    void string(std::string_view name, std::string_view value) {
        header(CastPropertyId::String, name, 1);
        out_.write(value);
        out_.put('\0');
    }
    void floats(std::string_view name, std::initializer_list<float> values) {
        header(values.size() == 3 ? CastPropertyId::Vector3 : CastPropertyId::Vector4, name, 1);
        for (float v : values) out_.write_le(v);
    }
    void hash(std::string_view name, uint64_t value) {
        header(CastPropertyId::Long, name, 1);
        out_.write_le(value);
    }
    uint64_t next_hash() const noexcept { return hash_; }

private:
    void header(CastPropertyId id, std::string_view name, uint32_t count) {
        out_.write_le<uint16_t>(static_cast<uint16_t>(id));
        out_.write_le<uint16_t>(static_cast<uint16_t>(name.size()));
        out_.write_le<uint32_t>(count);
        out_.write(name);
    }

    kelvor::BufferedWriter& out_;
    uint64_t hash_ = kelvor::kCastHashSeed;
};

uint64_t file_node_size(const WorldEntity& e) { return kNodeHeader + string_property("p", e.model_path); }

uint64_t inst_node_size(const WorldEntity& e) {
    uint64_t size = kNodeHeader + fixed_property("p", 12) + fixed_property("r", 16) + fixed_property("s", 12) +
                    fixed_property("rf", 8) + file_node_size(e);
    if (e.name) size += string_property("n", *e.name);
    return size;
}

uint64_t meta_node_size(const WorldScene& scene) {
    uint64_t size = kNodeHeader + string_property("a", kWorldAuthor) + string_property("s", kWorldSoftware) +
                    string_property("up", up_axis_text(scene.up_axis));
    if (scene.models_path) size += string_property("sr", *scene.models_path);
    return size;
}

ExportResult write_scene_file(const fs::path& path, const WorldScene& scene) {
    const uint64_t meta = meta_node_size(scene);
    uint64_t root = kNodeHeader + meta;
    for (const WorldEntity& e : scene.entities) root += inst_node_size(e);
    // A node record holds its size in 32 bits.
    if (root > std::numeric_limits<uint32_t>::max() || scene.entities.size() + 1 > std::numeric_limits<uint32_t>::max())
        return err(ExportFailure::io(std::make_error_code(std::errc::file_too_large)));

    auto created = kelvor::BufferedWriter::create(path);
    if (!created) return err(ExportFailure::io(created.error()));
    kelvor::BufferedWriter& out = *created;
    out.write("cast");
    out.write_le<uint32_t>(1);
    out.write_le<uint32_t>(1);
    out.write_le<uint32_t>(0);

    SceneWriter w(out);
    w.node("root", root, 0, static_cast<uint32_t>(scene.entities.size() + 1));
    w.node("meta", meta, scene.models_path ? 4 : 3, 0);
    w.string("a", kWorldAuthor);
    w.string("s", kWorldSoftware);
    if (scene.models_path) w.string("sr", *scene.models_path);
    w.string("up", up_axis_text(scene.up_axis));
    for (const WorldEntity& e : scene.entities) {
        w.node("inst", inst_node_size(e), e.name ? 5 : 4, 1);
        if (e.name) w.string("n", *e.name);
        w.floats("p", {e.position.x, e.position.y, e.position.z});
        w.floats("r", {e.rotation.x, e.rotation.y, e.rotation.z, e.rotation.w});
        w.floats("s", {e.scale.x, e.scale.y, e.scale.z});
        // The file node is made right after its inst node.
        w.hash("rf", w.next_hash());
        w.node("file", file_node_size(e), 1, 0);
        w.string("p", e.model_path);
    }
    if (auto committed = out.commit(); !committed) return err(ExportFailure::io(committed.error()));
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
    auto bytes = read_resource_entry(asset.entry, false);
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
