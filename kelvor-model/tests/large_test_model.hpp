#pragma once
// A large skinned model for the writers' memory test and benchmarks: one
// mesh of `vertices` vertices (one uv layer, four weight slots over a chain
// of `bones` bones) and `faces` faces, with one textured material.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "kelvor/model/model.hpp"

namespace kelvor::test {

inline Model make_large_skinned_model(size_t vertices, size_t faces, size_t bones) {
    Model model = Model::with_capacity(bones, 1);
    for (size_t b = 0; b < bones; ++b) {
        Bone bone;
        bone.name = "bone_" + std::to_string(b);
        bone.parent = static_cast<int32_t>(b) - 1;
        bone.local_position = {0, 1, 0};
        model.skeleton.bones.push_back(bone);
    }
    generate_world_transforms(model.skeleton.bones);
    Material material("skin");
    insert_texture_sorted(material, {"skin.png", MaterialTextureUsage::Albedo, "", 1});
    model.materials.push_back(material);

    Mesh mesh;
    mesh.name = "body";
    mesh.material = 0;
    mesh.vertices = VertexBuffer::with_capacity(vertices, 0, 1, 4);
    for (size_t i = 0; i < vertices; ++i) {
        auto [v, index] = mesh.vertices.add_vertex();
        const float f = static_cast<float>(i);
        v.set_position({std::sin(f), std::cos(f), f * 1e-6f}).set_normal({0, 0, 1}).set_uv(0, {f * 1e-6f, 0.5f});
        for (size_t j = 0; j < 4; ++j) v.set_weight(j, {static_cast<uint16_t>((i + j) % bones), 0.25f});
    }
    mesh.faces = FaceBuffer::with_capacity(faces);
    for (size_t i = 0; i < faces; ++i) {
        const auto a = static_cast<uint32_t>(i % (vertices - 2));
        mesh.faces.push(a, a + 1, a + 2);
    }
    model.meshes.push_back(std::move(mesh));
    return model;
}

// The largest skeleton a base model holds, 65,528 bones in one chain, over a
// three-vertex mesh weighted by the four deepest bones, so the bind pose lists
// every bone.
inline Model make_largest_skeleton_model() {
    constexpr size_t kBones = 65'528;
    Model model = make_large_skinned_model(3, 1, kBones);
    for (size_t v = 0; v < 3; ++v)
        for (size_t j = 0; j < 4; ++j)
            model.meshes[0].vertices.vertex_mut(v).set_weight(j, {static_cast<uint16_t>(kBones - 1 - (v + j) % 4), 0.25f});
    return model;
}

}  // namespace kelvor::test
