/*
 * Unit tests for the in-memory model: the packed vertex buffer and its byte layout, triangle-strip
 * decoding, texture ordering and dedupe, world transforms checked against an independent
 * double-precision route, material dedupe with mesh and hair remapping, mesh regrouping by named
 * vertex ranges with its memory bound and error cases, and index validation. mesh_with tags each
 * vertex with its own index in x and in its weight bone, so source_of shows which source vertex
 * landed where after regrouping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "kelvor/model/model.hpp"

namespace kelvor {
namespace {

// stride is 24 bytes of position and normal, plus 8 per uv layer, 6 per weight slot and 4 per
// colour: (0,1,4) gives 24+8+24 = 56 and (1,1,7) gives 24+8+42+4 = 78. The constructor takes
// colours, uv layers and influence in that order.
TEST(VertexBuffer, StrideAndCountFollowTheLayout) {
    struct Case {
        size_t colors, uv, influence, stride;
    };
    for (const Case c : {Case{0, 0, 0, 24}, Case{0, 1, 4, 56}, Case{1, 1, 7, 78}}) {
        VertexBuffer b(c.colors, c.uv, c.influence);
        EXPECT_EQ(b.stride(), c.stride);
    }
    VertexBuffer b(0, 1, 4);
    b.buffer.resize(112);
    // vertex_count is the byte count divided by stride: 112 / 56 = 2.
    EXPECT_EQ(b.vertex_count(), 2u);
}

TEST(VertexBuffer, AddVertexIsZeroedAndAttributesArePackedUnaligned) {
    // Two colours, one uv layer and three slots give a stride of 24+8+18+8 = 58, and the
    // reservation is exactly two strides.
    VertexBuffer b = VertexBuffer::with_capacity(2, 2, 1, 3);
    EXPECT_EQ(b.buffer.capacity(), 2 * b.stride());
    // add_vertex appends one zeroed stride and returns a writable view together with the new
    // index.
    auto [v0, i0] = b.add_vertex();
    EXPECT_EQ(i0, 0u);
    EXPECT_EQ(b.buffer.size(), b.stride());
    for (uint8_t byte : b.buffer) EXPECT_EQ(byte, 0);
    // Each setter returns the view, so the calls chain.
    v0.set_position({1, 2, 3}).set_normal({0, 0, 1}).set_uv(0, {0.25f, 0.75f});
    v0.set_weight(0, {7, 0.5f}).set_weight(2, {0x1234, 0.125f});
    v0.set_color(1, {1, 2, 3, 4});
    auto [v1, i1] = b.add_vertex();
    EXPECT_EQ(i1, 1u);
    v1.set_position({-1, -2, -3});

    // Byte positions: uv at 24, weights at 32 (6 bytes each), colours at 50.
    const uint8_t* p = b.buffer.data();
    uint16_t bone;
    float value;
    // Slot 2 starts at 32 + 2·6 = 44: a 2-byte bone, then a 4-byte float at 46, which is not
    // 4-aligned, hence memcpy rather than a cast.
    std::memcpy(&bone, p + 32 + 12, 2);
    std::memcpy(&value, p + 32 + 14, 4);
    EXPECT_EQ(bone, 0x1234);
    EXPECT_EQ(value, 0.125f);
    // Colour 1 starts at 50 + 4 = 54, with its bytes in r, g, b, a order.
    EXPECT_EQ(p[50 + 4], 1);
    EXPECT_EQ(p[50 + 7], 4);

    // Reading through a const reference uses the read-only vertex view.
    const VertexBuffer& cb = b;
    EXPECT_EQ(cb.vertex(0).position(), (Vector3{1, 2, 3}));
    EXPECT_EQ(cb.vertex(0).uv(0), (Vector2{0.25f, 0.75f}));
    EXPECT_EQ(cb.vertex(0).weight(0), (VertexWeight{7, 0.5f}));
    // A slot that was never set reads back as bone 0 with weight 0.
    EXPECT_EQ(cb.vertex(0).weight(1), (VertexWeight{0, 0.0f}));
    EXPECT_EQ(cb.vertex(0).color(1), (VertexColor{1, 2, 3, 4}));
    EXPECT_EQ(cb.vertex(1).position(), (Vector3{-1, -2, -3}));
}

TEST(VertexBuffer, TryWithCapacityRefusesImpossibleSizes) {
    // SIZE_MAX / 8 vertices times a 24-byte stride exceeds size_t, so the call returns nothing
    // instead of allocating.
    EXPECT_FALSE(VertexBuffer::try_with_capacity(SIZE_MAX / 8, 0, 0, 0).has_value());
    EXPECT_TRUE(VertexBuffer::try_with_capacity(10, 0, 0, 0).has_value());
}

TEST(VertexBuffer, CollectVertexWeightsSumsPerBone) {
    VertexBuffer b(0, 0, 3);
    auto [v, i] = b.add_vertex();
    v.set_weight(0, {4, 0.25f}).set_weight(1, {4, 0.5f});
    // Sums the weights of vertex 0 per bone: slots 0 and 1 both name bone 4 (0.25 + 0.5), and the
    // untouched slot 2 adds bone 0 with weight 0, so the map has two keys.
    const auto w = collect_vertex_weights(b, 0);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w.at(0), 0.0f);
    EXPECT_EQ(w.at(4), 0.75f);
}

// 0xFFFF restarts a strip. Within a strip the even triangles keep the order (a,b,c) and the odd
// ones are reversed to (c,b,a), so 0,1,2,3 yields (0,1,2) and then (3,2,1). A run of fewer than
// three indexes yields nothing, and a degenerate triangle such as (5,5,6) is kept.
TEST(FaceBuffer, TriangleStripsWithRestarts) {
    struct Case {
        std::vector<uint16_t> strip;
        std::vector<Face> faces;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, {{0, 1, 2}, {3, 2, 1}}},
        {{0, 1, 2, 0xFFFF, 3, 4, 5}, {{0, 1, 2}, {3, 4, 5}}},
        {{0, 1, 0xFFFF, 2, 3, 4}, {{2, 3, 4}}},
        {{0, 1}, {}},
        {{}, {}},
        {{0xFFFF, 0xFFFF, 0xFFFF}, {}},
        {{5, 5, 6, 7}, {{5, 5, 6}, {7, 6, 5}}},
        // The winding restarts with each strip.
        {{0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7, 8}, {{0, 1, 2}, {3, 2, 1}, {4, 5, 6}, {7, 6, 5}, {6, 7, 8}}},
        {{0, 1, 2, 0xFFFF}, {{0, 1, 2}}},
    };
    for (const Case& c : cases) {
        const FaceBuffer f = FaceBuffer::from_triangle_strip(c.strip);
        EXPECT_EQ(f.faces(), c.faces) << "strip of " << c.strip.size();
    }
}

TEST(Material, UsageNamesAndSortedInsertion) {
    EXPECT_EQ(usage_display_name(MaterialTextureUsage::AmbientOcclusion), "Ambient Occlusion");
    // The value 14 is the one whose display name is Count.
    EXPECT_EQ(usage_display_name(static_cast<MaterialTextureUsage>(14)), "Count");
    EXPECT_EQ(usage_display_name(MaterialTextureUsage::EmissiveMask), "Emissive Mask");

    Material m("m");
    const std::pair<uint32_t, const char*> order[] = {{3, "a"}, {0, "b"}, {3, "c"}, {1, "d"}, {0, "e"}, {13, "f"}};
    for (auto [usage, name] : order) {
        insert_texture_sorted(m, {name, static_cast<MaterialTextureUsage>(usage), "", 0});
    }
    std::string names;
    for (const auto& t : m.textures) names += t.file_name;
    // Insertion is stable by usage: usage 0 gives b then e, 1 gives d, 3 gives a then c, and 13
    // gives f, hence bedacf.
    EXPECT_EQ(names, "bedacf");
}

TEST(Material, CollectTextureRefsDropsDuplicatesAndUnloadable) {
    const std::vector<MaterialTextureRef> list = {
        {"a", MaterialTextureUsage::Albedo, "", 5},
        {"a", MaterialTextureUsage::Albedo, "", 5},
        {"b", MaterialTextureUsage::Normal, "", 0},
        {"c", MaterialTextureUsage::Normal, "key", 0},
    };
    // The exact duplicate of a collapses into one entry, and b is dropped while c, which differs
    // from b only in its third field, is kept; the set therefore holds a and c.
    const auto set = collect_texture_refs(list);
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains(list[3]));
}

// The world position by an independent route: rotate with q·v·q* in double
// precision, scale along the parent's world axes.
Vector3 expected_child(const Bone& parent, Vector3 local) {
    const double x = parent.world_rotation.x, y = parent.world_rotation.y, z = parent.world_rotation.z,
                 w = parent.world_rotation.w;
    // Normalising first means a non-unit rotation such as (0,0,0,2) acts as the identity.
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    const double qx = x / n, qy = y / n, qz = z / n, qw = w / n;
    const double vx = local.x, vy = local.y, vz = local.z;
    // t = 2 q.xyz × v; v' = v + w t + q.xyz × t
    const double tx = 2 * (qy * vz - qz * vy), ty = 2 * (qz * vx - qx * vz), tz = 2 * (qx * vy - qy * vx);
    const double rx = vx + qw * tx + (qy * tz - qz * ty);
    const double ry = vy + qw * ty + (qz * tx - qx * tz);
    const double rz = vz + qw * tz + (qx * ty - qy * tx);
    // Scale is applied after rotation, along the parent's world axes: a 90° turn about z maps
    // local x onto world y, which then takes the parent's y scale.
    return {static_cast<float>(parent.world_position.x + rx * parent.world_scale.x),
            static_cast<float>(parent.world_position.y + ry * parent.world_scale.y),
            static_cast<float>(parent.world_position.z + rz * parent.world_scale.z)};
}

// h is half the angle in radians, as a unit quaternion about z needs: 90° gives sin 45° and cos
// 45°.
Quaternion about_z(double degrees) {
    const double h = degrees * std::numbers::pi / 360.0;
    return {0, 0, static_cast<float>(std::sin(h)), static_cast<float>(std::cos(h))};
}

void expect_near(Vector3 a, Vector3 b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Skeleton, WorldTransformsMatchAnIndependentComputation) {
    struct Case {
        Quaternion rotation;
        Vector3 scale;
        Vector3 local;
        Vector3 offset;  // expected child position minus parent position
    };
    // The second case turns local x onto world y, so the x scale of 2 has no effect and the offset
    // is (0,1,0), while the third case's y scale of 2 doubles it to (0,2,0). The fourth case has
    // no hand-worked offset and is checked only by the independent route.
    const Case cases[] = {
        {Quaternion::identity(), {1, 1, 1}, {0, 2, 0}, {0, 2, 0}},
        {about_z(90), {2, 1, 1}, {1, 0, 0}, {0, 1, 0}},
        {about_z(90), {1, 2, 1}, {1, 0, 0}, {0, 2, 0}},
        {{0.2f, -0.4f, 0.1f, 0.9f}, {1.5f, 0.5f, 3.0f}, {0.3f, -1.0f, 2.0f}, {}},
        {{0, 0, 0, 2.0f}, {1, 1, 1}, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<Bone> bones(2);
        bones[0].local_position = {10, 20, 30};
        bones[0].local_rotation = c.rotation;
        bones[0].local_scale = c.scale;
        bones[1].parent = 0;
        bones[1].local_position = c.local;
        bones[1].local_rotation = about_z(30);
        bones[1].local_scale = {2, 2, 2};
        generate_world_transforms(bones);
        // A root's world position is its local position, whatever its rotation and scale.
        EXPECT_EQ(bones[0].world_position, (Vector3{10, 20, 30}));
        expect_near(bones[1].world_position, expected_child(bones[0], c.local));
        // A zero offset marks the case with no hand-worked value.
        if (c.offset != Vector3{}) expect_near(bones[1].world_position - bones[0].world_position, c.offset);
        // World rotation is the exact product parent·local, compared bit for bit, so it is not
        // renormalised: the w = 2 case keeps its length.
        EXPECT_EQ(bones[1].world_rotation, quaternion_multiply(c.rotation, about_z(30)));
        // World scale multiplies component-wise: (2,1,1) under a child scale of 2 gives (4,2,2).
        EXPECT_EQ(bones[1].world_scale, (Vector3{c.scale.x * 2, c.scale.y * 2, c.scale.z * 2}));
    }
}

// Bone 0 has an x scale of 0, so bone 1's local x of 3 collapses: (1,0,0) + (0,2,0) = (1,2,0).
// Bone 2's offset lies along z, which keeps scale 1, giving (1,2,4).
TEST(Skeleton, ZeroScaleAndOrderEdgeCases) {
    std::vector<Bone> bones(5);
    bones[0].parent = -5;  // any negative parent is a root
    bones[0].local_position = {1, 0, 0};
    bones[0].local_scale = {0, 1, 1};
    bones[1].parent = 0;
    bones[1].local_position = {3, 2, 0};
    bones[2].parent = 1;
    bones[2].local_position = {0, 0, 4};
    // A child listed before its parent takes the parent's values as they were.
    bones[3].parent = 4;
    bones[3].local_position = {1, 1, 1};
    bones[4].local_position = {100, 0, 0};
    generate_world_transforms(bones);
    EXPECT_EQ(bones[0].world_position, (Vector3{1, 0, 0}));
    EXPECT_EQ(bones[1].world_position, (Vector3{1, 2, 0}));
    EXPECT_EQ(bones[2].world_position, (Vector3{1, 2, 4}));
    // A zero scale must not produce NaN or infinity in any bone.
    for (const Bone& b : bones) {
        EXPECT_TRUE(std::isfinite(b.world_position.x) && std::isfinite(b.world_position.y) &&
                    std::isfinite(b.world_position.z));
    }
    // Bone 4 had not been computed when bone 3 was, so bone 3 lands at its own local position
    // (1,1,1), not at (101,1,1).
    EXPECT_EQ(bones[3].world_position, (Vector3{1, 1, 1}));
}

Material material_named(std::string name, std::vector<MaterialTextureRef> textures = {},
                        std::vector<MaterialParameter> parameters = {}) {
    Material m(std::move(name));
    m.textures = std::move(textures);
    m.parameters = std::move(parameters);
    return m;
}

// Materials are compared by content at each use, meshes first in order and then hairs, and each
// distinct one is kept at its first use; the unused first material is dropped. Material 5 holds a
// NaN colour, so meshes 3 and 4, though both point at it, fail to match and get separate copies,
// while the +0 and -0 colours compare equal and merge.
TEST(Model, DedupeMaterialsRemapsMeshesAndHair) {
    Model model;
    const MaterialTextureRef diffuse{"d.png", MaterialTextureUsage::Diffuse, "", 1};
    const MaterialTextureRef albedo{"a.png", MaterialTextureUsage::Albedo, "", 2};
    model.materials = {
        material_named("unused"),
        material_named("skin", {albedo, diffuse}),
        material_named("skin", {albedo, diffuse}),
        material_named("spec", {{"s.png", MaterialTextureUsage::Specular, "", 3}}),
        material_named("hair", {diffuse}),
        material_named("nan", {}, {{MaterialParameterValue::linear_color({NAN, 0, 0, 1}), MaterialTextureUsage::Albedo}}),
        material_named("zero", {}, {{MaterialParameterValue::linear_color({0.0f, 0, 0, 1}), MaterialTextureUsage::Albedo}}),
        material_named("zero", {}, {{MaterialParameterValue::linear_color({-0.0f, 0, 0, 1}), MaterialTextureUsage::Albedo}}),
    };
    model.meshes.resize(7);
    model.meshes[0].material = 2;
    model.meshes[1].material = 1;
    model.meshes[2].material = 3;
    model.meshes[3].material = 5;
    model.meshes[4].material = 5;
    model.meshes[5].material = 6;
    model.meshes[6].material = 7;
    model.meshes.emplace_back();  // no material
    model.hairs.resize(2);
    model.hairs[0].material = 4;  // used only by hair
    model.hairs[1].material = 1;

    const auto previews = dedupe_materials(model);
    ASSERT_EQ(model.materials.size(), 6u);
    EXPECT_EQ(model.materials[0].name, "skin");
    EXPECT_EQ(model.materials[1].name, "spec");
    EXPECT_EQ(model.materials[2].name, "nan");
    EXPECT_EQ(model.materials[3].name, "nan");  // a NaN colour never equals itself
    EXPECT_EQ(model.materials[4].name, "zero");
    EXPECT_EQ(model.materials[5].name, "hair");
    // Meshes 0 and 1 share skin, meshes 5 and 6 share zero, and the mesh without a material stays
    // without one.
    const std::optional<size_t> expected[] = {0, 0, 1, 2, 3, 4, 4, std::nullopt};
    for (size_t i = 0; i < model.meshes.size(); ++i) EXPECT_EQ(model.meshes[i].material, expected[i]) << i;
    EXPECT_EQ(model.hairs[0].material, 5u);
    EXPECT_EQ(model.hairs[1].material, 0u);

    // One preview per kept material: skin's is its albedo ref, spec, with only a specular texture,
    // has none, and hair's is its diffuse ref.
    ASSERT_EQ(previews.size(), 6u);
    EXPECT_EQ(previews[0], albedo);
    EXPECT_FALSE(previews[1].has_value());
    EXPECT_EQ(previews[5], diffuse);
}

// Vertex i sits at x = i and weights bone i, so after regrouping both values show which source
// vertex each copy came from.
Mesh mesh_with(size_t vertex_count, std::vector<Face> faces, size_t uv_layers = 0) {
    Mesh mesh;
    mesh.vertices = VertexBuffer(0, uv_layers, 1);
    for (size_t i = 0; i < vertex_count; ++i) {
        auto [v, index] = mesh.vertices.add_vertex();
        v.set_position({static_cast<float>(i), 0, 0});
        v.set_weight(0, {static_cast<uint16_t>(i), 1.0f});
    }
    for (const Face& f : faces) mesh.faces.push(f);
    return mesh;
}

// Lists the x of each vertex, which mesh_with set to the source index.
std::vector<float> source_of(const Mesh& mesh) {
    std::vector<float> xs;
    for (size_t i = 0; i < mesh.vertices.vertex_count(); ++i) xs.push_back(mesh.vertices.vertex(i).position().x);
    return xs;
}

// A range gives a name, a mesh, a first vertex and a count. A face joins a name when any of its
// vertices lies in that name's ranges, and the vertices it needs outside them are pulled in after
// the ranged ones, in face order. B ranges only vertex 3, and face (2,3,0) pulls in 2 and 0,
// giving sources 3, 2, 0 and the face (1,0,2).
TEST(GroupMeshes, SplitsOneMeshBetweenTwoMaterials) {
    Model model;
    model.materials = {material_named("B"), material_named("A")};
    model.meshes.push_back(mesh_with(4, {{0, 1, 2}, {2, 3, 0}}));
    model.meshes[0].name = "body";
    BlendShape smile;
    smile.name = "smile";
    smile.target_scale = 0.5f;
    smile.vertex_positions = {{0, {0, 1, 0}}, {3, {0, 0, 1}}};
    model.meshes[0].blend_shapes.push_back(smile);

    // Names are matched to materials by their name: A is material 1 and B is material 0.
    ASSERT_TRUE(group_meshes(model, {{"A", 0, 0, 3}, {"B", 0, 3, 1}}).ok());
    ASSERT_EQ(model.meshes.size(), 2u);
    const Mesh& a = model.meshes[0];
    const Mesh& b = model.meshes[1];
    EXPECT_EQ(a.material, 1u);
    EXPECT_EQ(b.material, 0u);
    // The first output mesh keeps the source mesh's name.
    EXPECT_EQ(a.name, "body");
    EXPECT_EQ(source_of(a), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(a.faces.faces(), (std::vector<Face>{{0, 1, 2}, {2, 3, 0}}));
    EXPECT_EQ(source_of(b), (std::vector<float>{3, 2, 0}));
    EXPECT_EQ(b.faces.faces(), (std::vector<Face>{{1, 0, 2}}));
    // Whole vertices are copied: the weight slot travels with the position.
    EXPECT_EQ(b.vertices.vertex(0).weight(0).bone, 3);

    ASSERT_EQ(b.blend_shapes.size(), 1u);
    EXPECT_EQ(b.blend_shapes[0].target_scale, 0.5f);
    // Shape indexes are remapped: source vertex 3 is B's vertex 0 and source vertex 0 is B's
    // vertex 2, so the deltas swap keys, and target_scale is carried over.
    EXPECT_EQ(b.blend_shapes[0].vertex_positions,
              (std::map<uint32_t, Vector3>{{0, {0, 0, 1}}, {2, {0, 1, 0}}}));
}

TEST(GroupMeshes, MergesEqualLayoutsAndSeparatesOthers) {
    Model model;
    model.materials = {material_named("M")};
    model.meshes.push_back(mesh_with(3, {{0, 1, 2}}));
    model.meshes.push_back(mesh_with(3, {{2, 1, 0}}));
    model.meshes.push_back(mesh_with(3, {{0, 1, 2}}, 1));  // other layout
    model.meshes.push_back(mesh_with(3, {{0, 1, 2}}));     // named by no range: dropped
    // The merged faces show mesh 0's part first and mesh 1's offset by three, though mesh 1's
    // range is listed first. A count of zero still yields a mesh for none, with no vertices and,
    // since no material is called none, no material.
    ASSERT_TRUE(group_meshes(model, {{"M", 1, 0, 3}, {"M", 0, 0, 3}, {"M", 2, 0, 3}, {"none", 0, 0, 0}}).ok());
    ASSERT_EQ(model.meshes.size(), 3u);
    // "M" with the one-influence, no-uv layout first, then the uv layout, then "none".
    EXPECT_EQ(model.meshes[0].vertices.vertex_count(), 6u);
    EXPECT_EQ(model.meshes[0].faces.faces(), (std::vector<Face>{{0, 1, 2}, {5, 4, 3}}));
    EXPECT_EQ(model.meshes[1].vertices.uv_layers, 1u);
    EXPECT_EQ(model.meshes[2].material, std::nullopt);
    EXPECT_EQ(model.meshes[2].vertices.vertex_count(), 0u);
    EXPECT_TRUE(model.meshes[2].faces.empty());
}

TEST(GroupMeshes, WholeMeshesAreHandedOverAndLaterPartsAppended) {
    Model model;
    model.materials = {material_named("M")};
    model.meshes.push_back(mesh_with(3, {{0, 1, 2}, {2, 1, 0}}));
    model.meshes.push_back(mesh_with(4, {{3, 1, 2}}));
    model.meshes.push_back(mesh_with(2, {{0, 1, 1}}));
    model.meshes[2].name = "shared";  // a whole range, but a second name needs it too
    const Mesh first = model.meshes[0];
    // M names meshes 0 and 1 whole: mesh 0's buffer is handed over byte for byte, and mesh 1 is
    // appended after it, its face (3,1,2) shifted by three to (6,4,5). T ranges only vertex 1 of
    // mesh 2, whose face pulls in vertex 0 after it, so that face becomes (1,0,0).
    ASSERT_TRUE(group_meshes(model, {{"M", 0, 0, 3}, {"M", 1, 0, 4}, {"S", 2, 0, 2}, {"T", 2, 1, 1}}).ok());
    ASSERT_EQ(model.meshes.size(), 3u);
    const Mesh& m = model.meshes[0];
    EXPECT_EQ(m.material, 0u);
    EXPECT_EQ(source_of(m), (std::vector<float>{0, 1, 2, 0, 1, 2, 3}));
    EXPECT_EQ(m.faces.faces(), (std::vector<Face>{{0, 1, 2}, {2, 1, 0}, {6, 4, 5}}));
    EXPECT_EQ(std::vector<uint8_t>(m.vertices.buffer.begin(), m.vertices.buffer.begin() + first.vertices.buffer.size()),
              first.vertices.buffer);
    EXPECT_EQ(source_of(model.meshes[1]), (std::vector<float>{0, 1}));
    EXPECT_EQ(model.meshes[1].faces.faces(), (std::vector<Face>{{0, 1, 1}}));
    EXPECT_EQ(source_of(model.meshes[2]), (std::vector<float>{1, 0}));
    EXPECT_EQ(model.meshes[2].faces.faces(), (std::vector<Face>{{1, 0, 0}}));
}

TEST(GroupMeshes, OverlappingRangesDuplicateVertices) {
    Model model;
    model.meshes.push_back(mesh_with(3, {{0, 1, 2}}));
    ASSERT_TRUE(group_meshes(model, {{"M", 0, 0, 2}, {"M", 0, 1, 2}}).ok());
    ASSERT_EQ(model.meshes.size(), 1u);
    // Vertex 1 lies in both ranges and is copied twice; the single face is kept once and maps
    // vertex 1 to its second copy, giving (0,2,3).
    EXPECT_EQ(source_of(model.meshes[0]), (std::vector<float>{0, 1, 1, 2}));
    EXPECT_EQ(model.meshes[0].faces.faces(), (std::vector<Face>{{0, 2, 3}}));
}

TEST(GroupMeshes, TakesWhatItAllocatesFromTheBoundAndStopsAtIt) {
    // Each case copies `copies` vertices and faces into new buffers (none for
    // a mesh handed over whole). The bound must cover the buffers as
    // allocated; the bytes a call takes are enough to group again, one byte
    // less is CopyBound before anything is copied.
    struct Case {
        const char* what;
        std::vector<MeshMaterialRange> ranges;
        uint64_t copies;
    };
    const Case cases[] = {
        // Overlapping ranges copy vertex 1 twice: 4 vertices, 1 face.
        {"overlap", {{"M", 0, 0, 2}, {"M", 0, 1, 2}}, 5},
        // The same whole range twice: two passes' worth of copies.
        {"repeated", {{"M", 0, 0, 3}, {"M", 0, 0, 3}}, 7},
        // A whole mesh handed over takes no new buffers.
        {"whole", {{"M", 0, 0, 3}}, 0},
        // Vertices pulled in by a face: 1 ranged, 2 pulled, 1 face.
        {"pulled", {{"M", 0, 2, 1}}, 4},
        // Two names over one mesh: each pass counts.
        {"two names", {{"M", 0, 0, 3}, {"N", 0, 0, 3}}, 8},
    };
    constexpr uint64_t kPlenty = uint64_t{1} << 30;
    for (const Case& c : cases) {
        Model fits;
        fits.meshes.push_back(mesh_with(3, {{0, 1, 2}}));
        MemoryBound bound = MemoryBound::of_bytes(kPlenty);
        ASSERT_TRUE(group_meshes(fits, c.ranges, bound).ok()) << c.what;
        // left() is what the bound still allows, so this difference is what the call took.
        const uint64_t taken = kPlenty - bound.left();
        uint64_t copied = 0, allocated = 0;
        for (const Mesh& m : fits.meshes) {
            copied += m.vertices.vertex_count() + m.faces.size();
            // Capacity rather than size is counted, since that is what the buffers hold allocated.
            allocated += m.vertices.buffer.capacity() + m.faces.faces().capacity() * sizeof(Face);
        }
        // The whole case copies nothing, so only its bound checks apply.
        if (c.copies > 0) {
            EXPECT_EQ(copied, c.copies) << c.what;
            EXPECT_GE(taken, allocated) << c.what;
        }

        Model exact;
        exact.meshes.push_back(mesh_with(3, {{0, 1, 2}}));
        MemoryBound just = MemoryBound::of_bytes(taken);
        EXPECT_TRUE(group_meshes(exact, c.ranges, just).ok()) << c.what;

        Model over;
        over.meshes.push_back(mesh_with(3, {{0, 1, 2}}));
        MemoryBound short_by_one = MemoryBound::of_bytes(taken - 1);
        const auto r = group_meshes(over, c.ranges, short_by_one);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), ModelError::CopyBound) << c.what;
    }
}

TEST(GroupMeshes, ManyOverlappingRangesFailBeforeTheirCopiesAreReserved) {
    // 20,000 ranges each naming all 1,000 vertices would copy 20 M vertices
    // (680 MB) within a bound of 64 MiB.
    Model model;
    model.meshes.push_back(mesh_with(1000, {{0, 1, 2}}));
    std::vector<MeshMaterialRange> ranges(20000, MeshMaterialRange{"M", 0, 0, 1000});
    MemoryBound bound = MemoryBound::of_bytes(uint64_t{64} << 20);
    const auto r = group_meshes(model, std::move(ranges), bound);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ModelError::CopyBound);
}

TEST(GroupMeshes, DamagedRangesAreErrorsAndLeaveTheModel) {
    struct Case {
        std::vector<MeshMaterialRange> ranges;
        ModelError error;
    };
    // Each case names something past the data: a missing mesh, a first vertex plus count beyond
    // three vertices, a start past the end even with a count of zero, sums that overflow 64 bits,
    // and a bad range after a good one.
    const Case cases[] = {
        {{{"M", 1, 0, 1}}, ModelError::MeshRange},
        {{{"M", UINT64_MAX, 0, 1}}, ModelError::MeshRange},
        {{{"M", 0, 2, 2}}, ModelError::MeshRange},
        {{{"M", 0, 4, 0}}, ModelError::MeshRange},
        {{{"M", 0, 1, UINT64_MAX}}, ModelError::MeshRange},
        {{{"M", 0, UINT64_MAX, 2}}, ModelError::MeshRange},
        {{{"M", 0, 0, 3}, {"N", 1, 0, 0}}, ModelError::MeshRange},
    };
    for (const Case& c : cases) {
        Model model;
        model.meshes.push_back(mesh_with(3, {{0, 1, 2}}));
        const auto r = group_meshes(model, c.ranges);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // Even when an earlier range was valid, an error leaves the model as it was: one mesh of
        // three vertices.
        EXPECT_EQ(model.meshes.size(), 1u);
        EXPECT_EQ(model.meshes[0].vertices.vertex_count(), 3u);
    }
    Model bad_face;
    bad_face.meshes.push_back(mesh_with(3, {{0, 1, 3}}));
    const auto r = group_meshes(bad_face, {{"M", 0, 0, 1}});
    ASSERT_FALSE(r.ok());
    // A face naming vertex 3 of three vertices is reported as FaceIndex rather than MeshRange.
    EXPECT_EQ(r.error(), ModelError::FaceIndex);

    Model unchanged;
    unchanged.meshes.push_back(mesh_with(3, {{0, 1, 2}}));
    // An empty range list succeeds and leaves the mesh in place, unlike a mesh that is merely
    // named by no range while others are, which is dropped.
    ASSERT_TRUE(group_meshes(unchanged, {}).ok());
    EXPECT_EQ(unchanged.meshes.size(), 1u);
}

TEST(Model, ValidateModelFindsEveryBadIndex) {
    // good() passes validation, and each case below breaks one index by moving it just past the
    // end of what it refers to.
    auto good = [] {
        Model m = Model::with_capacity(2, 1);
        m.skeleton.bones.resize(2);
        m.skeleton.bones[1].parent = 0;
        IkHandle ik;
        ik.end_bone = 1;
        m.skeleton.ik_handles.push_back(ik);
        Constraint constraint;
        constraint.constraint_bone = 1;
        m.skeleton.constraints.push_back(constraint);
        m.materials.push_back(material_named("m"));
        m.meshes.push_back(mesh_with(3, {{0, 1, 2}}));
        m.meshes[0].material = 0;
        m.meshes[0].blend_shapes.push_back({"s", {{2, {}}}, 1.0f});
        // Two strands of 1 and 2 segments need 2 + 3 = 5 particles.
        m.hairs.push_back({std::nullopt, {1, 2}, std::vector<Vector3>(5), 0});
        return m;
    };
    EXPECT_TRUE(validate_model(good()).ok());
    // A model built by with_capacity defaults to a Z up axis.
    EXPECT_EQ(Model::with_capacity(0, 0).up_axis, UpAxis::Z);

    struct Case {
        const char* what;
        void (*damage)(Model&);
        ModelError error;
    };
    // Dropping one byte leaves the buffer short of a whole stride, reported as PartialVertex, and
    // popping a particle leaves 4 of the 5 the strands need.
    const Case cases[] = {
        {"parent", [](Model& m) { m.skeleton.bones[1].parent = 2; }, ModelError::BoneParent},
        {"ik end", [](Model& m) { m.skeleton.ik_handles[0].end_bone = 2; }, ModelError::IkHandleBone},
        {"ik pole", [](Model& m) { m.skeleton.ik_handles[0].pole_bone = 9; }, ModelError::IkHandleBone},
        {"constraint", [](Model& m) { m.skeleton.constraints[0].target_bone = 2; }, ModelError::ConstraintBone},
        {"mesh material", [](Model& m) { m.meshes[0].material = 1; }, ModelError::MeshMaterial},
        {"hair material", [](Model& m) { m.hairs[0].material = 1; }, ModelError::HairMaterial},
        {"hair particles", [](Model& m) { m.hairs[0].particles.pop_back(); }, ModelError::HairParticles},
        {"partial vertex", [](Model& m) { m.meshes[0].vertices.buffer.pop_back(); }, ModelError::PartialVertex},
        {"face", [](Model& m) { m.meshes[0].faces.push(0, 3, 1); }, ModelError::FaceIndex},
        {"blend shape", [](Model& m) { m.meshes[0].blend_shapes[0].vertex_positions[3] = {}; },
         ModelError::BlendShapeVertex},
    };
    for (const Case& c : cases) {
        Model m = good();
        c.damage(m);
        const auto r = validate_model(m);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace kelvor
