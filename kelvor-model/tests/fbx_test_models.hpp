#pragma once
// Models for the FBX writer's tests and benchmark, and small readers of the
// in-memory document.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvor/fbx/fbx_document.hpp"
#include "kelvor/model/model_file_type_fbx.hpp"
#include "kelvor/model/model.hpp"
#include "test_model_parts.hpp"

namespace kelvor::test {

inline Mesh make_mesh(const std::vector<TestVertex>& vertices, const std::vector<Face>& faces, size_t uv_layers = 0,
                      size_t influences = 0, size_t colors = 0) {
    Mesh mesh;
    mesh.vertices = VertexBuffer::with_capacity(vertices.size(), colors, uv_layers, influences);
    add_test_geometry(mesh, vertices, faces);
    return mesh;
}

// A quad in the XY plane with one uv layer and a material whose albedo and
// normal textures are referenced by relative paths.
inline Model make_static_model() {
    Model model;
    std::vector<TestVertex> vertices = {
        {{0, 0, 0}, {0, 0, 1}, {{0, 0}}, {}, {}},
        {{1, 0, 0}, {0, 0, 1}, {{1, 0}}, {}, {}},
        {{1, 1, 0}, {0, 0, 1}, {{1, 1}}, {}, {}},
        {{0, 1, 0}, {0, 0, 1}, {{0, 1}}, {}, {}},
    };
    model.meshes.push_back(make_mesh(vertices, {{0, 1, 2}, {0, 2, 3}}, 1));
    model.meshes[0].material = 0;
    Material material("wall stone");
    insert_texture_sorted(material, {"textures\\wall_albedo.png", MaterialTextureUsage::Albedo, "", 1});
    insert_texture_sorted(material, {"textures\\wall_normal.png", MaterialTextureUsage::Normal, "", 2});
    insert_texture_sorted(material, {"textures\\wall_spec.png", MaterialTextureUsage::Specular, "", 3});
    model.materials.push_back(std::move(material));
    return model;
}

// A bent chain of three bones and a tube of `rings` x `sides` vertices along
// it, each vertex weighted between the two nearest bones (two slots), with
// one uv layer. World transforms are generated from the local ones.
inline Model make_skinned_model(size_t rings = 8, size_t sides = 6) {
    Model model;
    const float kPi = 3.14159265358979f;
    model.skeleton.bones.push_back(make_bone("root", -1, {0, 0, 0}));
    model.skeleton.bones.push_back(
        make_bone("spine", 0, {0, 1, 0}, quaternion_from_axis_angle({0, 0, 1}, 0.3f)));
    model.skeleton.bones.push_back(
        make_bone("head", 1, {0, 1, 0}, quaternion_from_axis_angle({1, 0, 0}, -0.2f)));
    generate_world_transforms(model.skeleton.bones);

    std::vector<TestVertex> vertices;
    vertices.reserve(rings * sides);
    for (size_t r = 0; r < rings; ++r) {
        float t = rings > 1 ? static_cast<float>(r) / static_cast<float>(rings - 1) : 0.0f;  // 0..1 along the chain
        float y = 2.0f * t;
        float along = 2.0f * t;  // bone coordinate: 0 at root, 1 at spine, 2 at head
        uint16_t lower = along < 1.0f ? 0 : 1;
        float f = along - static_cast<float>(lower);
        if (f > 1.0f) f = 1.0f;
        for (size_t s = 0; s < sides; ++s) {
            float a = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(sides);
            TestVertex v;
            v.position = {0.2f * std::cos(a), y, 0.2f * std::sin(a)};
            v.normal = {std::cos(a), 0, std::sin(a)};
            v.uvs = {{static_cast<float>(s) / static_cast<float>(sides), t}};
            v.weights = {{lower, 1.0f - f}, {static_cast<uint16_t>(lower + 1), f}};
            vertices.push_back(v);
        }
    }
    std::vector<Face> faces;
    for (size_t r = 0; r + 1 < rings; ++r) {
        for (size_t s = 0; s < sides; ++s) {
            auto a = static_cast<uint32_t>(r * sides + s);
            auto b = static_cast<uint32_t>(r * sides + (s + 1) % sides);
            auto c = static_cast<uint32_t>((r + 1) * sides + s);
            auto d = static_cast<uint32_t>((r + 1) * sides + (s + 1) % sides);
            faces.push_back({a, c, b});
            faces.push_back({b, c, d});
        }
    }
    model.meshes.push_back(make_mesh(vertices, faces, 1, 2));
    return model;
}

// ---- Reading the document back ---------------------------------------------

// The model's document as it is written: the records its runs make (bones,
// pose nodes, clusters and their connections) stand in the tree.
inline FbxDocument written_fbx_document(const Model& model, std::string_view file_stem) {
    FbxDocument document = build_fbx_model_document(model, file_stem);
    expand_fbx_runs(document);
    return document;
}

inline std::vector<const FbxNode*> children_named(const FbxNode& node, std::string_view name) {
    std::vector<const FbxNode*> out;
    for (const FbxNode& child : node.children)
        if (child.name == name) out.push_back(&child);
    return out;
}

inline const FbxNode* child_named(const FbxNode& node, std::string_view name, size_t nth = 0) {
    auto all = children_named(node, name);
    return nth < all.size() ? all[nth] : nullptr;
}

// The object of the given kind whose name payload starts with `name`.
inline const FbxNode* find_object(const FbxDocument& document, std::string_view kind, std::string_view name) {
    for (const FbxNode& node : document.nodes.at(document.objects_index).children)
        if (node.name == kind && node.properties.size() > 1 &&
            std::string_view(node.properties[1].payload.bytes).substr(0, name.size()) == name &&
            std::string_view(node.properties[1].payload.bytes).substr(name.size(), 2) == kFbxClassSeparator)
            return &node;
    return nullptr;
}

inline std::string text_of(const FbxNode& node, size_t property = 0) {
    return node.properties.at(property).payload.bytes;
}

inline std::vector<double> doubles_of(const FbxNode& node, size_t property = 0) {
    std::vector<double> out;
    for (const FbxValue& v : fbx_property_values(node.properties.at(property)))
        out.push_back(v.tag == FbxValue::Double ? v.f64 : NAN);
    return out;
}

inline std::vector<int64_t> ints_of(const FbxNode& node, size_t property = 0) {
    std::vector<int64_t> out;
    for (const FbxValue& v : fbx_property_values(node.properties.at(property)))
        out.push_back(v.tag == FbxValue::Int ? v.i32 : v.tag == FbxValue::Long ? v.i64 : INT64_MIN);
    return out;
}

// The values of the "P" row `name` of an object's "Properties70".
inline std::vector<FbxValue> property_row(const FbxNode& object, std::string_view name) {
    const FbxNode* properties = child_named(object, "Properties70");
    if (!properties) return {};
    for (const FbxNode* row : children_named(*properties, "P")) {
        if (text_of(*row) != name) continue;
        std::vector<FbxValue> values;
        for (size_t i = 4; i < row->properties.size(); ++i)
            if (!row->properties[i].values.empty()) values.push_back(row->properties[i].values[0]);
        return values;
    }
    return {};
}

struct Connection {
    std::string kind;
    int64_t child;
    int64_t parent;
    std::string property;
    friend bool operator==(const Connection&, const Connection&) = default;
};

inline std::vector<Connection> connections_of(const FbxDocument& document) {
    std::vector<Connection> out;
    for (const FbxNode& c : document.nodes.at(document.connections_index).children) {
        Connection connection{text_of(c), c.properties.at(1).values.at(0).i64, c.properties.at(2).values.at(0).i64,
                              c.properties.size() > 3 ? text_of(c, 3) : ""};
        out.push_back(connection);
    }
    return out;
}

inline std::string object_name(std::string_view name, std::string_view class_word) {
    return fbx_object_name(name, class_word);
}

}  // namespace kelvor::test
