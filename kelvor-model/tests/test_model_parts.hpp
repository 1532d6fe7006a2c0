#pragma once
// Parts the test models are built from: vertices given attribute by
// attribute, and bones.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvor/model/model.hpp"

namespace kelvor::test {

struct TestVertex {
    Vector3 position{};
    Vector3 normal{0, 0, 1};
    std::vector<Vector2> uvs;
    std::vector<VertexWeight> weights;
    std::vector<VertexColor> colors;
};

// Appends the vertices to the mesh's vertex buffer (attributes a vertex leaves
// out stay zero) and the faces to its face buffer.
inline void add_test_geometry(Mesh& mesh, const std::vector<TestVertex>& vertices, std::span<const Face> faces) {
    for (const TestVertex& t : vertices) {
        auto [v, index] = mesh.vertices.add_vertex();
        (void)index;
        v.set_position(t.position).set_normal(t.normal);
        for (size_t k = 0; k < t.uvs.size(); ++k) v.set_uv(k, t.uvs[k]);
        for (size_t j = 0; j < t.weights.size(); ++j) v.set_weight(j, t.weights[j]);
        for (size_t c = 0; c < t.colors.size(); ++c) v.set_color(c, t.colors[c]);
    }
    for (const Face& f : faces) mesh.faces.push(f);
}

inline Bone make_bone(std::string name, int32_t parent, Vector3 position, Quaternion rotation = Quaternion::identity()) {
    Bone bone;
    bone.name = std::move(name);
    bone.parent = parent;
    bone.local_position = position;
    bone.local_rotation = rotation;
    return bone;
}

}  // namespace kelvor::test
