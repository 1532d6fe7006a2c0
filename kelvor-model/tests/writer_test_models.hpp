#pragma once
// Small models for the text writer tests.

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "kelvor/model/model.hpp"
#include "test_model_parts.hpp"

namespace kelvor::test {

// A mesh of the given layout; attributes a vertex leaves out stay zero.
inline Mesh make_mesh(size_t uv_layers, size_t influence, size_t colors, const std::vector<TestVertex>& vertices,
                      std::initializer_list<Face> faces) {
    Mesh mesh;
    mesh.vertices = VertexBuffer(colors, uv_layers, influence);
    add_test_geometry(mesh, vertices, faces);
    return mesh;
}

// One triangle (0, 1, 2) with positions (0,0,0), (1,0,0), (0,1,0).
inline Mesh triangle_mesh(size_t uv_layers = 0, size_t influence = 0, size_t colors = 0) {
    std::vector<TestVertex> vs(3);
    vs[1].position = {1, 0, 0};
    vs[2].position = {0, 1, 0};
    for (size_t i = 0; i < 3; ++i) {
        for (size_t k = 0; k < uv_layers; ++k) vs[i].uvs.push_back({0.25f * float(i), 0.5f + 0.125f * float(k)});
        for (size_t j = 0; j < influence; ++j) vs[i].weights.push_back({uint16_t(j), j == 0 ? 1.0f : 0.0f});
        for (size_t c = 0; c < colors; ++c) vs[i].colors.push_back({255, uint8_t(i * 100), 0, 255});
    }
    return make_mesh(uv_layers, influence, colors, vs, {{0, 1, 2}});
}

inline Material material_with(std::string name, std::initializer_list<MaterialTextureRef> textures) {
    Material m(std::move(name));
    for (const MaterialTextureRef& t : textures) insert_texture_sorted(m, t);
    return m;
}

inline MaterialTextureRef texture(std::string file, MaterialTextureUsage usage, uint64_t hash = 1) {
    return {std::move(file), usage, "", hash};
}

// A skinned model with what every writer has to handle: three bones (one
// unnamed, one rotated), a mesh with two uv layers, four weight slots and a
// colour layer; a mesh without uv layers and without a material; a mesh
// without faces; two materials, one with an albedo texture.
inline Model sample_model() {
    Model model;
    const float h = std::sqrt(0.5f);
    model.skeleton.bones.push_back(make_bone("root", -1, {0, 0, 0}));
    model.skeleton.bones.push_back(make_bone("spine 01", 0, {0, 0, 10}, {0, 0, h, h}));
    Bone unnamed = make_bone("", 1, {5, 0, 0});
    unnamed.name.reset();
    model.skeleton.bones.push_back(unnamed);
    generate_world_transforms(model.skeleton.bones);

    model.materials.push_back(material_with(
        "Skin Mat", {texture("textures\\skin_n.png", MaterialTextureUsage::Normal),
                     texture("textures\\skin_albedo.png", MaterialTextureUsage::Albedo)}));
    model.materials.push_back(material_with("metal", {texture("metal_spec.png", MaterialTextureUsage::Specular)}));

    // A quad of two triangles.
    std::vector<TestVertex> quad(4);
    const Vector3 corners[4] = {{-1, -1, 2}, {1, -1, 2}, {1, 1, 2.5f}, {-1, 1, 2.5f}};
    for (size_t i = 0; i < 4; ++i) {
        quad[i].position = corners[i];
        const float len = std::sqrt(0.01f + 1.0f);
        quad[i].normal = {0.1f / len, 0.0f, 1.0f / len};
        quad[i].uvs = {{0.25f * float(i), 0.3f}, {1.0f - 0.125f * float(i), 0.75f}};
        quad[i].weights = {{uint16_t(i % 3), 0.75f}, {2, 0.25f}, {0, 0.0f}, {0, 0.0f}};
        quad[i].colors = {{uint8_t(60 * i), 128, 255, 255}};
    }
    Mesh skin = make_mesh(2, 4, 1, quad, {{0, 1, 2}, {0, 2, 3}});
    skin.name = "Body Mesh";
    skin.material = 0;
    model.meshes.push_back(std::move(skin));

    std::vector<TestVertex> tri(3);
    tri[0].position = {3, 0, 0};
    tri[1].position = {4, 0, 0};
    tri[2].position = {3, 0, 1.5f};
    for (TestVertex& v : tri) {
        v.normal = {0, -1, 0};
        v.weights = {{1, 1.0f}};
    }
    model.meshes.push_back(make_mesh(0, 1, 0, tri, {{0, 1, 2}}));

    Mesh empty = make_mesh(1, 1, 0, {TestVertex{}}, {});
    empty.name = "empty";
    empty.material = 1;
    model.meshes.push_back(std::move(empty));
    return model;
}

}  // namespace kelvor::test
