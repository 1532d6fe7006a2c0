// Builds a model from the input (bones with any parents, small meshes with
// any face indices and blend-shape vertices, materials, hairs, grouping ranges
// with any 64-bit fields), then groups, validates and, when valid, fills world
// transforms, de-duplicates materials and writes it as cast. Nothing may read
// outside a buffer or end the program.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "kelvor/model/model_file_type_cast.hpp"
#include "kelvor/utils/bounded_reader.hpp"

namespace {

using namespace kelvor;

// A folder of this process for the written files, removed at exit.
struct OutputFolder {
    std::filesystem::path dir;
    OutputFolder() {
        std::string name = "zelka-fuzz-model-";
        name += std::to_string(std::random_device{}());
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(dir);
    }
    ~OutputFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::filesystem::path output_path() {
    static const OutputFolder folder;
    return folder.dir / "model.cast";
}

// Input past its end reads as zeros.
using Input = BoundedReader<ShortRead>;
uint8_t byte(Input& c) { return c.read<uint8_t>().value_or(0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input c(data, size);
    Model model;
    const size_t bones = byte(c) % 8;
    for (size_t b = 0; b < bones; ++b) {
        Bone bone;
        bone.parent = static_cast<int8_t>(byte(c));
        bone.local_position = {c.read<float>().value_or(0), 1, 0};
        bone.local_scale = {static_cast<float>(byte(c) % 3), 1, 1};
        model.skeleton.bones.push_back(bone);
    }
    if (byte(c) & 1) {
        IkHandle ik;
        ik.start_bone = byte(c);
        ik.end_bone = byte(c) % 4;
        model.skeleton.ik_handles.push_back(ik);
    }
    const size_t materials = byte(c) % 4;
    for (size_t m = 0; m < materials; ++m) model.materials.emplace_back(std::string(1, static_cast<char>('a' + byte(c) % 3)));
    const size_t meshes = byte(c) % 4;
    for (size_t m = 0; m < meshes; ++m) {
        Mesh mesh;
        mesh.vertices = VertexBuffer(byte(c) % 2, byte(c) % 2, byte(c) % 3);
        const size_t vertices = byte(c) % 16;
        for (size_t v = 0; v < vertices; ++v) {
            auto [view, index] = mesh.vertices.add_vertex();
            view.set_position({static_cast<float>(v), 0, 0});
        }
        if (byte(c) & 1) mesh.vertices.buffer.push_back(0);  // a partial vertex
        const size_t faces = byte(c) % 8;
        for (size_t f = 0; f < faces; ++f) mesh.faces.push(byte(c) % 20, byte(c) % 20, byte(c) % 20);
        if (byte(c) & 1) mesh.blend_shapes.push_back({"s", {{static_cast<uint32_t>(byte(c) % 20), {0, 1, 0}}}, 1.0f});
        const uint8_t material = byte(c);
        if (material & 0x80) mesh.material = material & 7;
        model.meshes.push_back(std::move(mesh));
    }
    if (byte(c) & 1) {
        Hair hair;
        hair.segments = {byte(c) % 4u};
        hair.particles.resize(byte(c) % 6);
        model.hairs.push_back(hair);
    }
    std::vector<MeshMaterialRange> ranges;
    const size_t range_count = byte(c) % 6;
    for (size_t r = 0; r < range_count; ++r) {
        MeshMaterialRange range;
        range.material_name = std::string(1, static_cast<char>('a' + byte(c) % 4));
        range.mesh = byte(c) & 0x80 ? c.read<uint64_t>().value_or(0) : byte(c) % 5;
        range.first_vertex = byte(c) & 0x80 ? c.read<uint64_t>().value_or(0) : byte(c) % 18;
        range.vertex_count = byte(c) & 0x80 ? c.read<uint64_t>().value_or(0) : byte(c) % 18;
        ranges.push_back(range);
    }

    (void)group_meshes(model, std::move(ranges));
    if (!validate_model(model).ok()) return 0;
    generate_world_transforms(model.skeleton.bones);
    (void)dedupe_materials(model);
    if (!write_cast_model(output_path(), model).ok()) __builtin_trap();
    return 0;
}
