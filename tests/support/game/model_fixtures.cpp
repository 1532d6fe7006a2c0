/*
 * Serialises ModelDescription values into two model entry layouts, a static one and a skinned one
 * with a joint block, and builds grid-shaped descriptions for tests. The gaps between fields are
 * filled with kUnread. Optional counts on meshes and joints are written in place of the true
 * counts when set, so tests can make entries that disagree with their contents. grid_model makes
 * the meshes. The other builders start from it and then repeat or rename its range, or clear the
 * indices.
 */
#include "support/model_fixtures.hpp"

#include <cmath>

#include "support/byte_writer.hpp"

namespace kelvor::test::game {

namespace {

using Order = ByteWriter::Order;
constexpr uint8_t kUnread = 0xA5;

// Always a little-endian u32 byte count, whatever the writer's order, then the raw characters with
// no terminator.
void name(ByteWriter& w, const std::string& text) { w.u32le(static_cast<uint32_t>(text.size())).raw(text); }

void floats(ByteWriter& w, const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) w.f32(values[i]);
}

// Little-endian: 20 float bytes, 8 filler, 3 normal + 5 filler, 4 colour + 8 filler = 48 bytes.
// Big-endian: 20 + 8 + 4 = 32 bytes with no trailing filler.
void static_vertex(ByteWriter& w, bool le, const ModelVertex& v) {
    floats(w, v.position.data(), 3);
    floats(w, v.uv.data(), 2);
    if (le) {
        w.fill(8, kUnread);
        w.raw(v.normal.data(), 3).fill(5, kUnread);
        w.raw(v.colour.data(), 4).fill(8, kUnread);
    } else {
        w.raw(v.normal.data(), 3).fill(5, kUnread);
        w.raw(v.colour.data(), 4);
    }
}

// Little-endian: 48 bytes, with weights[0] after the normal and weights[1..5] after the 7 bones.
// Big-endian: 32 bytes, with packed_weights in place of the weights and only 4 bones.
void skinned_vertex(ByteWriter& w, bool le, const ModelVertex& v) {
    floats(w, v.position.data(), 3);
    floats(w, v.uv.data(), 2);
    if (le) {
        w.fill(8, kUnread);
        w.raw(v.normal.data(), 3).u8(v.weights[0]).fill(4, kUnread);
        w.raw(v.bones.data(), 7).raw(v.weights.data() + 1, 5);
    } else {
        w.raw(v.normal.data(), 3).u8(v.packed_weights).fill(4, kUnread);
        w.raw(v.bones.data(), 4);
    }
}

}  // namespace

// Static layout: 8 filler bytes and the mesh count, then per mesh the name, a fixed header,
// vertices, indices and 32 filler bytes, then the material ranges.
std::vector<uint8_t> model_entry_bytes(bool le, const ModelDescription& model) {
    ByteWriter w(le ? Order::Little : Order::Big);
    w.fill(8, kUnread).u32(static_cast<uint32_t>(model.meshes.size()));
    for (const ModelMesh& mesh : model.meshes) {
        name(w, mesh.name);
        const size_t header_at = w.size();
        w.fill(4, kUnread);
        w.u32(mesh.vertex_count.value_or(static_cast<uint32_t>(mesh.vertices.size())));
        w.u32(mesh.index_count.value_or(static_cast<uint32_t>(mesh.indices.size())));
        w.u32(mesh.layout);
        // Sizes the header from header_at, so it is exactly 72 or 56 bytes: 16 are written so far,
        // leaving 56 or 40 bytes of padding.
        w.fill((le ? 72 : 56) - (w.size() - header_at), kUnread);
        for (const ModelVertex& v : mesh.vertices) static_vertex(w, le, v);
        for (uint32_t index : mesh.indices) {
            if (le) {
                w.u32(index);
            } else {
                // Big-endian indices keep only 16 bits, so 65536 is written as 0.
                w.u16(static_cast<uint16_t>(index));
            }
        }
        w.fill(32, kUnread);
    }
    w.u32(static_cast<uint32_t>(model.ranges.size()));
    for (const ModelRange& range : model.ranges) {
        name(w, range.material);
        w.u32(range.mesh).u32(range.first).u32(range.last);
    }
    return std::move(w.bytes());
}

std::vector<uint8_t> base_model_entry_bytes(bool le, const ModelDescription& model) {
    ByteWriter w(Order::Big);
    // Lead of 37 or 41 filler bytes before the joint block.
    const size_t s = le ? 37 : 41;
    w.fill(s, kUnread);
    const uint16_t joints = model.joint_count.value_or(static_cast<uint16_t>(model.joints.size()));
    // Rounds the joint count up to a multiple of 8: 5 → 12 & 0xFFF8 = 8, 8 → 8, 9 → 16, 0 → 0.
    // This uses joint_count when set, not the number of described joints.
    const size_t j8 = static_cast<uint16_t>((joints + 7) & 0xFFF8);
    // The arrays hold J8 elements; joints past the described ones are padding.
    std::vector<ModelJoint> all = model.joints;
    // Grows to at least J8 and never shrinks, so more described joints than J8 keep only the first
    // J8 in the arrays.
    all.resize(std::max(all.size(), j8));
    for (size_t i = model.joints.size(); i < all.size(); ++i) all[i].name = "pad" + std::to_string(i);

    // The slot is patched at the end with the byte count from block_at, not counting the slot
    // itself. The header is 32 or 48 bytes, the arrays 42 × J8, plus 6 trailing bytes: J8 = 8 in
    // little-endian gives 32 + 336 + 6 = 374.
    const size_t length_at = w.placeholder();
    const size_t block_at = w.size();
    w.fill(2, kUnread).u16(joints);
    w.fill((le ? 32 : 48) - 4, kUnread);
    for (size_t i = 0; i < j8; ++i) floats(w, all[i].rotation.data(), 4);
    for (size_t i = 0; i < j8; ++i) floats(w, all[i].scale.data(), 3);
    for (size_t i = 0; i < j8; ++i) floats(w, all[i].translation.data(), 3);
    for (size_t i = 0; i < j8; ++i) w.i16(all[i].parent);
    w.fill(6, kUnread);  // the block runs on past the arrays
    w.patch(length_at, w.size() - block_at);

    for (size_t i = 0; i < j8; ++i) name(w, all[i].name);
    // One remap byte per joint; joints past the given remap map to themselves.
    for (size_t i = 0; i < j8; ++i) w.u8(i < model.remap.size() ? model.remap[i] : static_cast<uint8_t>(i));
    w.fill(j8 * 48 + 24, kUnread);

    w.u32(static_cast<uint32_t>(model.meshes.size()));
    for (const ModelMesh& mesh : model.meshes) {
        name(w, mesh.name);
        name(w, mesh.name + "_second");
        w.u8(kUnread);
        w.u32(mesh.vertex_count.value_or(static_cast<uint32_t>(mesh.vertices.size())));
        // Unlike the static layout, the default here is a triangle count: 36 indices give 12.
        w.u32(mesh.index_count.value_or(static_cast<uint32_t>(mesh.indices.size() / 3)));
        w.fill(24, kUnread);
        for (const ModelVertex& v : mesh.vertices) skinned_vertex(w, le, v);
        for (uint32_t index : mesh.indices) {
            if (le) {
                w.u32(index);
            } else {
                w.u16(static_cast<uint16_t>(index));
            }
        }
        w.u32(mesh.joint_base).fill(7, kUnread);
    }
    w.u32(static_cast<uint32_t>(model.ranges.size()));
    for (const ModelRange& range : model.ranges) {
        name(w, range.material);
        // Little-endian ranges carry a second name with "_dropped" and 8 trailing filler bytes.
        if (le) name(w, range.material + "_dropped");
        w.u32(range.mesh).u32(range.first).u32(range.last);
        if (le) w.fill(8, kUnread);
    }
    return std::move(w.bytes());
}

// Lays vertices on a columns × rows grid and splits the rows across at most `meshes` meshes.
// Meshes share no rows, so no triangles join them.
ModelDescription grid_model(uint32_t columns, uint32_t rows, uint32_t meshes, bool skinned, uint16_t joints) {
    ModelDescription model;
    if (skinned) {
        // A chain: joint j has parent j − 1, the root −1. Every joint but the root sits 1 along x
        // from its parent.
        for (uint16_t j = 0; j < joints; ++j) {
            ModelJoint joint;
            joint.name = "joint" + std::to_string(j);
            joint.translation = {j == 0 ? 0.0f : 1.0f, 0.0f, 0.0f};
            joint.parent = static_cast<int16_t>(j) - 1;
            model.joints.push_back(joint);
        }
    }
    // Each mesh gets at least 2 rows. rows = 10, meshes = 3 gives 3, 3 and the last mesh takes the
    // remaining 4.
    const uint32_t rows_per_mesh = std::max<uint32_t>(2, rows / std::max<uint32_t>(1, meshes));
    uint32_t row = 0;
    // Stops once fewer than 2 rows remain. rows = 5, meshes = 3 makes two meshes of 2 rows, and
    // the last row is never used.
    for (uint32_t m = 0; m < meshes && row + 1 < rows; ++m) {
        const uint32_t mesh_rows = m + 1 == meshes ? rows - row : std::min(rows_per_mesh, rows - row);
        ModelMesh mesh;
        mesh.name = "grid" + std::to_string(m);
        mesh.vertices.reserve(size_t{mesh_rows} * columns);
        for (uint32_t y = 0; y < mesh_rows; ++y) {
            for (uint32_t x = 0; x < columns; ++x) {
                ModelVertex v;
                // z comes from the row within the mesh, not the absolute row.
                v.position = {static_cast<float>(x), static_cast<float>(row + y), std::sin(0.01f * (x + y))};
                v.uv = {static_cast<float>(x) / columns, static_cast<float>(row + y) / rows};
                v.normal = {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 13), 200};
                v.colour = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0x40, 0xFF};
                if (skinned && joints > 0) {
                    // Skipped when joints is 0, which keeps the modulo off zero; bone k of column
                    // x is (x + k) mod joints.
                    for (size_t k = 0; k < 7; ++k) v.bones[k] = static_cast<uint8_t>((x + k) % joints);
                    v.weights = {static_cast<uint8_t>(x % 64), static_cast<uint8_t>(y % 32), 10, 0, 0, 0};
                    v.packed_weights = static_cast<uint8_t>(x * 31 + y);
                }
                mesh.vertices.push_back(v);
            }
        }
        // Two triangles per quad, (a, b, d) and (a, d, c), with indices local to the mesh.
        mesh.indices.reserve(size_t{mesh_rows - 1} * (columns - 1) * 6);
        for (uint32_t y = 0; y + 1 < mesh_rows; ++y) {
            for (uint32_t x = 0; x + 1 < columns; ++x) {
                const uint32_t a = y * columns + x;
                const uint32_t b = a + 1;
                const uint32_t c = a + columns;
                const uint32_t d = c + 1;
                mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
            }
        }
        // One range per mesh, named material<m>, from vertex 0 to the mesh's last vertex.
        model.ranges.push_back({"material" + std::to_string(m), m, 0,
                                static_cast<uint32_t>(mesh.vertices.size() - 1)});
        model.meshes.push_back(std::move(mesh));
        row += mesh_rows;
    }
    return model;
}

ModelDescription overlapping_ranges_model(uint32_t columns, uint32_t rows, uint32_t ranges, bool skinned,
                                          uint16_t joints) {
    ModelDescription model = grid_model(columns, rows, 1, skinned, joints);
    const ModelRange whole = model.ranges.at(0);
    // All the ranges are identical copies of the single mesh's range.
    model.ranges.assign(ranges, whole);
    return model;
}

ModelDescription many_materials_model(uint32_t materials, const std::string& prefix) {
    // A 2x2 grid: one mesh of 4 vertices and 6 indices, whose range is copied and renamed prefix0,
    // prefix1, ...
    ModelDescription model = grid_model(2, 2, 1, false);
    const ModelRange whole = model.ranges.at(0);
    model.ranges.assign(materials, whole);
    for (uint32_t m = 0; m < materials; ++m) model.ranges[m].material = prefix + std::to_string(m);
    return model;
}

// Taken by value; the written index counts become 0 unless index_count is set.
ModelDescription without_faces(ModelDescription model) {
    for (ModelMesh& mesh : model.meshes) mesh.indices.clear();
    return model;
}

}  // namespace kelvor::test::game
