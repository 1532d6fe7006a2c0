// The model and base model decoders over entries built by the fixture
// library: vertex unpacking, faces of every index form, the skeleton, the
// remapped influences, the ranges, and every refusal of damaged data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoders/model/model_asset.hpp"
#include "support/model_fixtures.hpp"

namespace evil_within {
namespace {

using kelvor::test::game::base_model_entry_bytes;
using kelvor::test::game::ModelDescription;
using kelvor::test::game::ModelJoint;
using kelvor::test::game::ModelMesh;
using kelvor::test::game::ModelRange;
using kelvor::test::game::ModelVertex;
using kelvor::test::game::model_entry_bytes;

constexpr uint32_t R = 0xFFFF;  // strip restart

// The normal the format means by three bytes, worked out in double precision.
std::array<double, 3> expected_normal(const std::array<uint8_t, 3>& b) {
    // Each byte b maps to b/128 - 1, so 0x80 is 0, 0xFF is 127/128 and 0x00 is -1. For example,
    // (0xC0, 0xC0, 0x80) gives (0.5, 0.5, 0).
    std::array<double, 3> n{b[0] / 128.0 - 1.0, b[1] / 128.0 - 1.0, b[2] / 128.0 - 1.0};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Only a length above the single-precision epsilon is divided out. So (0x80, 0x80, 0x80) stays
    // (0, 0, 0), while (0xC0, 0xC0, 0x80), of length about 0.7071, becomes about (0.7071, 0.7071,
    // 0).
    if (length > 1.1920929e-7) {
        for (double& c : n) c /= length;
    }
    return n;
}

// Compares a decoded normal with the double-precision expectation within 1e-6 per component, which
// leaves room for the decoder's single-precision steps.
void expect_normal(kelvor::Vector3 got, const std::array<uint8_t, 3>& bytes) {
    const auto want = expected_normal(bytes);
    EXPECT_NEAR(got.x, want[0], 1e-6);
    EXPECT_NEAR(got.y, want[1], 1e-6);
    EXPECT_NEAR(got.z, want[2], 1e-6);
}

// Every field is derived from the position, so a decoded vertex can be matched to its source. For
// x = 2, y = 4 the normal bytes are (60, 188, 128) and the first colour byte is 2.
ModelVertex vertex(float x, float y, float z) {
    ModelVertex v;
    v.position = {x, y, z};
    v.uv = {x * 0.5f, -y};
    v.normal = {static_cast<uint8_t>(40 + 10 * x), static_cast<uint8_t>(200 - 3 * y), 128};
    v.colour = {static_cast<uint8_t>(x), 0x22, 0x33, 0x44};
    return v;
}

// Vertex i sits at (i, 2i, -1.5), so the x of a decoded position names the source vertex; the
// range test relies on this.
std::vector<ModelVertex> vertices(size_t count) {
    std::vector<ModelVertex> out;
    for (size_t i = 0; i < count; ++i) out.push_back(vertex(static_cast<float>(i), 2.0f * i, -1.5f));
    return out;
}

// Copies the faces out of the mesh's face buffer so they compare as a vector.
std::vector<kelvor::Face> faces_of(const kelvor::Mesh& mesh) { return mesh.faces.faces(); }

// --- Vertex unpacking -------------------------------------------------------

TEST(ModelVertices, UnpackNormal) {
    // The cases cover the centre byte, both extremes of one axis, mixed values and all-zero bytes,
    // each checked against the double-precision formula.
    const std::array<uint8_t, 3> cases[] = {
        {0x80, 0x80, 0x80},  // (0, 0, 0): too short to normalise, stays zero
        {0xFF, 0x80, 0x80}, {0x00, 0x80, 0x80}, {0x80, 0x80, 0xFF}, {0xC0, 0xC0, 0x80},
        {0x81, 0x80, 0x80},  // 1/128 is above the epsilon: normalised to (1, 0, 0)
        {0x12, 0xEE, 0x7F}, {0x00, 0x00, 0x00},
    };
    for (const auto& b : cases) {
        SCOPED_TRACE(testing::Message() << int(b[0]) << " " << int(b[1]) << " " << int(b[2]));
        // Byte 0 is x, byte 1 is y and byte 2 is z, from low to high. The 0xAB in the top byte
        // must leave the result unchanged.
        const uint32_t packed = b[0] | (b[1] << 8) | (b[2] << 16) | 0xAB000000u;  // the top byte is not read
        expect_normal(unpack_normal(packed), b);
    }
    // Exact equality for the two edge cases: the zero vector comes back untouched, and a length of
    // 1/128 along x comes out as exactly (1, 0, 0).
    EXPECT_EQ(unpack_normal(0x808080), (kelvor::Vector3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(unpack_normal(0x808081), (kelvor::Vector3{1.0f, 0.0f, 0.0f}));
}

TEST(ModelVertices, UnpackWeights) {
    struct Case {
        uint32_t packed;
        std::array<float, 4> weights;
    };
    // Only the top byte is read. Its high nibble over 30 is w1, bits 2-3 over 9 are w2, the low
    // two bits over 12 are w3, and w0 is 1 minus their sum, clamped to [0, 1]. So 0xA6 gives
    // 10/30, 1/9 and 2/12, and 0xFF sums to about 1.083, leaving w0 at 0.
    const Case cases[] = {
        {0x00000000, {1.0f, 0.0f, 0.0f, 0.0f}},
        {0x00FFFFFF, {1.0f, 0.0f, 0.0f, 0.0f}},  // only the top byte counts
        {0xFF000000, {0.0f, 0.5f, 1.0f / 3.0f, 0.25f}},  // w0 clamped up from below 0
        {0x10000000, {1.0f - 1.0f / 30.0f, 1.0f / 30.0f, 0.0f, 0.0f}},
        {0x04000000, {1.0f - 1.0f / 9.0f, 0.0f, 1.0f / 9.0f, 0.0f}},
        {0x01000000, {1.0f - 1.0f / 12.0f, 0.0f, 0.0f, 1.0f / 12.0f}},
        {0xA6000000, {1.0f - 10.0f / 30.0f - 1.0f / 9.0f - 2.0f / 12.0f, 10.0f / 30.0f, 1.0f / 9.0f, 2.0f / 12.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.packed);
        const auto w = unpack_weights(c.packed);
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(w[k], c.weights[k], 1e-6) << k;
    }
}

// --- Static models ------------------------------------------------------------

// Two meshes in the given flavour: a quad and a triangle with a 0xFFFF-free
// list; every range covers its whole mesh.
ModelDescription two_meshes() {
    // Ranges give first and last vertex, both inclusive: stone's 0 to 3 decodes to a count of 4
    // and wood's 0 to 2 to a count of 3.
    ModelDescription d;
    ModelMesh quad;
    quad.name = "quad";
    quad.vertices = vertices(4);
    quad.indices = {0, 1, 2, 2, 3, 0};
    ModelMesh tri;
    tri.name = "tri";
    tri.vertices = vertices(3);
    tri.indices = {2, 1, 0};
    d.meshes = {quad, tri};
    d.ranges = {{"stone", 0, 0, 3}, {"wood", 1, 0, 2}};
    return d;
}

// Static parts carry one UV layer, one colour and no bone influences. The 36-byte stride matches 3
// position floats, 2 UV floats, 3 normal floats and 4 colour bytes. Name, material and blend
// shapes stay empty here; materials arrive only through finish_model.
void expect_static_part(const kelvor::Mesh& part, const ModelMesh& built) {
    const kelvor::VertexBuffer& vb = part.vertices;
    EXPECT_EQ(vb.uv_layers, 1u);
    EXPECT_EQ(vb.colors, 1u);
    EXPECT_EQ(vb.maximum_influence, 0u);
    EXPECT_EQ(vb.stride(), 36u);
    ASSERT_EQ(vb.vertex_count(), built.vertices.size());
    for (size_t i = 0; i < built.vertices.size(); ++i) {
        SCOPED_TRACE(i);
        const ModelVertex& want = built.vertices[i];
        const auto got = vb.vertex(i);
        EXPECT_EQ(got.position(), (kelvor::Vector3{want.position[0], want.position[1], want.position[2]}));
        EXPECT_EQ(got.uv(0), (kelvor::Vector2{want.uv[0], want.uv[1]}));
        expect_normal(got.normal(), want.normal);
        EXPECT_EQ(got.color(0), (kelvor::VertexColor{want.colour[0], want.colour[1], want.colour[2], want.colour[3]}));
    }
    EXPECT_FALSE(part.material.has_value());
    EXPECT_FALSE(part.name.has_value());
    EXPECT_TRUE(part.blend_shapes.empty());
}

TEST(ModelEntries, BothFlavoursDecodeAsBuilt) {
    // Both byte orders must decode the same description into the same model, with up axis Z and an
    // empty skeleton in either.
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        const ModelDescription d = two_meshes();
        auto parts = decode_model_parts(model_entry_bytes(le, d), le);
        ASSERT_TRUE(parts) << parts.error().message();
        ASSERT_EQ(parts->model.meshes.size(), 2u);
        expect_static_part(parts->model.meshes[0], d.meshes[0]);
        expect_static_part(parts->model.meshes[1], d.meshes[1]);
        EXPECT_EQ(faces_of(parts->model.meshes[0]), (std::vector<kelvor::Face>{{0, 1, 2}, {2, 3, 0}}));
        EXPECT_EQ(faces_of(parts->model.meshes[1]), (std::vector<kelvor::Face>{{2, 1, 0}}));
        EXPECT_TRUE(parts->model.skeleton.bones.empty());
        EXPECT_EQ(parts->model.up_axis, kelvor::UpAxis::Z);
        ASSERT_EQ(parts->ranges.size(), 2u);
        EXPECT_EQ(parts->ranges[0].material_name, "stone");
        EXPECT_EQ(parts->ranges[0].mesh, 0u);
        EXPECT_EQ(parts->ranges[0].first_vertex, 0u);
        EXPECT_EQ(parts->ranges[0].vertex_count, 4u);
        EXPECT_EQ(parts->ranges[1].material_name, "wood");
        EXPECT_EQ(parts->ranges[1].vertex_count, 3u);
    }
}

TEST(ModelEntries, IndexBlocksOfEveryForm) {
    struct Case {
        const char* what;
        bool le;
        uint32_t layout;
        std::vector<uint32_t> indices;
        std::vector<kelvor::Face> faces;
    };
    // Little-endian lists ignore the layout field. In the big-endian cases, 31 gives a list and
    // 543 a strip, as the case names show.
    const Case cases[] = {
        // Little-endian lists are u32 triples whatever the layout field says.
        {"le list, layout 543", true, 543, {0, 1, 2, 3, 4, 5}, {{0, 1, 2}, {3, 4, 5}}},
        {"le list, 2 left over", true, 31, {0, 1, 2, 6, 5}, {{0, 1, 2}}},
        {"le list of 2", true, 31, {0, 1}, {}},
        {"be list", false, 31, {5, 6, 0, 1, 2, 3}, {{5, 6, 0}, {1, 2, 3}}},
        {"be list, 1 left over", false, 31, {5, 6, 0, 1}, {{5, 6, 0}}},
        {"strip", false, 543, {0, 1, 2, 3}, {{0, 1, 2}, {3, 2, 1}}},
        {"strip restart in the middle", false, 543, {0, 1, 2, R, 3, 4, 5, 6}, {{0, 1, 2}, {3, 4, 5}, {6, 5, 4}}},
        {"strip restart at the start", false, 543, {R, 0, 1, 2, 3}, {{0, 1, 2}, {3, 2, 1}}},
        {"strip restart at the end", false, 543, {0, 1, 2, R}, {{0, 1, 2}}},
        {"strip restarts twice", false, 543, {R, R, 4, 5, 6}, {{4, 5, 6}}},
        {"strip run of 2", false, 543, {0, 1, R, 2, 3, 4}, {{2, 3, 4}}},
        {"strip run of 1", false, 543, {3, R, 2, 3, 4, 5}, {{2, 3, 4}, {5, 4, 3}}},
        {"strip degenerate kept", false, 543, {0, 0, 1, 2}, {{0, 0, 1}, {2, 1, 0}}},
        {"strip of 2", false, 543, {0, 1}, {}},
        {"strip of 0", false, 543, {}, {}},
    };
    // Strip faces alternate winding, so from 0 1 2 3 the second triangle is (3, 2, 1). A restart
    // drops any run shorter than three and resets the alternation, so after R the run 3 4 5 6
    // starts again with (3, 4, 5). Degenerate triangles such as (0, 0, 1) are kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A second mesh after the first shows that the whole index block
        // was stepped over, left-over indices included.
        ModelDescription d;
        ModelMesh first;
        // Seven vertices cover every index the cases use, the largest being 6.
        first.vertices = vertices(7);
        first.indices = c.indices;
        first.layout = c.layout;
        ModelMesh second;
        second.vertices = vertices(3);
        second.indices = {0, 2, 1};
        // The second mesh is always a plain list, so a misread block length in the first mesh
        // shows up as wrong faces or a failure here.
        second.layout = 31;
        d.meshes = {first, second};
        auto parts = decode_model_parts(model_entry_bytes(c.le, d), c.le);
        ASSERT_TRUE(parts) << parts.error().message();
        EXPECT_EQ(faces_of(parts->model.meshes[0]), c.faces);
        EXPECT_EQ(faces_of(parts->model.meshes[1]), (std::vector<kelvor::Face>{{0, 2, 1}}));
        expect_static_part(parts->model.meshes[1], second);
    }
}

TEST(ModelEntries, RangesGiveOneMeshPerMaterial) {
    // One mesh of 4 vertices, faces (0 1 2) and (2 3 0); A takes 0-2, B takes 3.
    ModelDescription d;
    ModelMesh mesh;
    mesh.vertices = vertices(4);
    mesh.indices = {0, 1, 2, 2, 3, 0};
    d.meshes = {mesh, mesh};  // the second mesh is named by no range and dropped
    d.ranges = {{"A", 0, 0, 2}, {"B", 0, 3, 3}, {"A", 0, 5, 4}};  // the last is empty
    auto parts = decode_model_parts(model_entry_bytes(true, d), true);
    ASSERT_TRUE(parts);
    // Last 4 before first 5 gives an empty range with count 0, not a wrapped count.
    EXPECT_EQ(parts->ranges[2].vertex_count, 0u);

    const GameAssetMap assets;
    // An empty asset map is enough here; the test only checks materials by name.
    auto model = finish_model(std::move(*parts), assets);
    ASSERT_TRUE(model);
    // The two A ranges share one material, so the result has two materials, in order of first
    // appearance, and one mesh for each.
    ASSERT_EQ(model->materials.size(), 2u);
    EXPECT_EQ(model->materials[0].name, "A");
    EXPECT_EQ(model->materials[1].name, "B");
    ASSERT_EQ(model->meshes.size(), 2u);
    for (const kelvor::Mesh& m : model->meshes) {
        ASSERT_TRUE(m.material);
        const std::string& material = model->materials[*m.material].name;
        std::vector<float> xs;
        for (size_t v = 0; v < m.vertices.vertex_count(); ++v) xs.push_back(m.vertices.vertex(v).position().x);
        // The A mesh takes all four vertices, because face (2, 3, 0) touches A's vertices 2 and 0
        // and so brings vertex 3 along.
        if (material == "A") {
            EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 3}));
            EXPECT_EQ(faces_of(m), (std::vector<kelvor::Face>{{0, 1, 2}, {2, 3, 0}}));
        } else {
            // B's own vertex 3 comes first, then 2 and 0 are added from face (2, 3, 0), which is
            // renumbered to (1, 0, 2). Face (0, 1, 2) touches no B vertex and is left out.
            EXPECT_EQ(xs, (std::vector<float>{3, 2, 0}));
            EXPECT_EQ(faces_of(m), (std::vector<kelvor::Face>{{1, 0, 2}}));
        }
    }

    // No range at all: no mesh, no material.
    d.ranges.clear();
    auto bare = decode_model_parts(model_entry_bytes(false, d), false);
    ASSERT_TRUE(bare);
    // Without ranges, decoding still succeeds, but finish_model keeps no mesh, since a mesh
    // reaches the finished model only through a range.
    auto empty = finish_model(std::move(*bare), assets);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->meshes.empty());
    EXPECT_TRUE(empty->materials.empty());
}

// --- Base models --------------------------------------------------------------

// Five joints (eight in the arrays): a chain 0 <- 1 <- 2, a root stored as
// 0x8000 and its child; a remap table that is not the identity; two meshes
// with different joint bases and one with no vertices.
ModelDescription skinned(bool le) {
    ModelDescription d;
    // With h = sqrt(0.5), (0, 0, h, h) is a unit quaternion turning 90 degrees about z; the arm
    // uses it.
    const float h = std::sqrt(0.5f);
    ModelJoint j0{"root", {0, 0, 0, 1}, {1, 1, 1}, {0, 0, 0}, -1};
    ModelJoint j1{"arm", {0, 0, h, h}, {2, 2, 2}, {1, 0, 0}, 0};
    ModelJoint j2{"hand", {0, 0, 0, 1}, {1, 1, 1}, {0, 2, 0}, 1};
    // The parent -32768 is the root stored as 0x8000. The test below expects it kept as the bone's
    // parent.
    ModelJoint j3{"prop", {0, 0, 0, 1}, {1, 1, 1}, {5, 5, 5}, static_cast<int16_t>(-32768)};
    ModelJoint j4{"prop_tip", {0, 0, 0, 1}, {1, 1, 1}, {0, 0, 1}, 3};
    d.joints = {j0, j1, j2, j3, j4};
    d.remap = {2, 0, 1, 3, 4, 5, 6, 7};  // remap[2] = 0, remap[0] = 1, remap[1] = 2, else identity

    ModelMesh body;
    body.name = "body";
    body.vertices = vertices(4);
    body.joint_base = 1;  // stored 0 -> remap[1] = 2, 1 -> 0, 2 -> 3, 3 -> 4
    body.vertices[0].bones = {0, 1, 2, 3, 0, 1, 2};
    body.vertices[0].weights = {0, 0, 0, 0, 0, 0};  // influence 0 takes all
    body.vertices[0].packed_weights = 0x00;
    body.vertices[1].bones = {3, 3, 2, 1, 0, 0, 0};
    body.vertices[1].weights = {200, 100, 0, 0, 0, 0};  // above 255 in sum: influence 0 gets 0
    body.vertices[1].packed_weights = 0xFF;
    body.vertices[2].bones = {1, 2, 0, 0, 3, 0, 0};
    // Here 51/255 = 0.2 twice, plus 25/255 in the sixth slot, leaves about 0.502 for influence 0
    // in the little-endian flavour.
    body.vertices[2].weights = {51, 51, 0, 0, 0, 25};
    // 0xA6 packs 10/30, 1/9 and 2/12 for the big-endian flavour.
    body.vertices[2].packed_weights = 0xA6;
    body.vertices[3].bones = {2, 0, 0, 0, 0, 0, 0};
    body.vertices[3].weights = {255, 0, 0, 0, 0, 0};
    // 0x10 gives w1 = 1/30 and w0 = 29/30.
    body.vertices[3].packed_weights = 0x10;
    body.indices = {0, 1, 2, 2, 3, 0};

    ModelMesh empty;
    empty.name = "empty";
    empty.joint_base = 200;  // read, but there is nothing to remap

    ModelMesh hand;
    hand.name = "hand";
    hand.vertices = vertices(3);
    hand.joint_base = 0;  // stored 0 -> 1, 1 -> 2, 2 -> 0, 4 -> 4
    // Stored 4 with base 0 maps to 4, prop_tip, the last of the five bones.
    hand.vertices[0].bones = {4, 2, 1, 0, 4, 4, 4};
    hand.vertices[1].bones = {0, 0, 0, 0, 0, 0, 0};
    hand.vertices[2].bones = {1, 1, 1, 1, 1, 1, 1};
    // These weights sum to 210/255, leaving 45/255, about 0.176, for influence 0 in the
    // little-endian flavour.
    for (auto& v : hand.vertices) v.weights = {10, 20, 30, 40, 50, 60};
    hand.indices = {0, 1, 2};

    d.meshes = {body, empty, hand};
    // Ranges name meshes 0 and 2. The third range, 1 to 0 on the empty mesh, has count 0.
    d.ranges = {{"skin", 0, 0, 3}, {"skin", 2, 0, 2}, {"none", 1, 1, 0}};
    (void)le;
    return d;
}

// The remapped bone of a stored byte for a joint base, from the table above.
uint16_t remapped(uint32_t base, uint8_t stored) {
    // This is d.remap read backwards: d.remap[remap[k]] == k for each k. So stored 0 with base 0
    // gives 1, because d.remap[1] is 0.
    const uint16_t remap[8] = {1, 2, 0, 3, 4, 5, 6, 7};
    // base + stored stays below 8 in every vertex the tests check. The empty mesh's base 200 is
    // never looked up, since it has no vertices.
    return remap[base + stored];
}

// Little-endian vertices get seven influences: six stored bytes over 255 for influences 1 to 6,
// and the clamped remainder for influence 0. Big-endian vertices get four influences, taken from
// the packed byte as in unpack_weights.
std::vector<float> expected_weights(bool le, const ModelVertex& v) {
    if (le) {
        std::vector<float> w(7);
        float rest = 1.0f;
        for (size_t k = 1; k < 7; ++k) {
            w[k] = v.weights[k - 1] / 255.0f;
            rest -= w[k];
        }
        w[0] = std::clamp(rest, 0.0f, 1.0f);
        return w;
    }
    const uint8_t b = v.packed_weights;
    const float w1 = (b >> 4) / 30.0f, w2 = ((b >> 2) & 3) / 9.0f, w3 = (b & 3) / 12.0f;
    return {std::clamp(1.0f - w1 - w2 - w3, 0.0f, 1.0f), w1, w2, w3};
}

void expect_skinned_part(bool le, const kelvor::Mesh& part, const ModelMesh& built) {
    const kelvor::VertexBuffer& vb = part.vertices;
    // Little-endian vertices carry seven influences and big-endian four; skinned parts carry no
    // colour.
    const size_t influences = le ? 7 : 4;
    EXPECT_EQ(vb.uv_layers, 1u);
    EXPECT_EQ(vb.colors, 0u);
    EXPECT_EQ(vb.maximum_influence, influences);
    ASSERT_EQ(vb.vertex_count(), built.vertices.size());
    for (size_t i = 0; i < built.vertices.size(); ++i) {
        SCOPED_TRACE(i);
        const ModelVertex& want = built.vertices[i];
        const auto got = vb.vertex(i);
        EXPECT_EQ(got.position(), (kelvor::Vector3{want.position[0], want.position[1], want.position[2]}));
        EXPECT_EQ(got.uv(0), (kelvor::Vector2{want.uv[0], want.uv[1]}));
        expect_normal(got.normal(), want.normal);
        const auto weights = expected_weights(le, want);
        for (size_t k = 0; k < influences; ++k) {
            // Influences of weight 0 are remapped like the others.
            EXPECT_EQ(got.weight(k).bone, remapped(built.joint_base, want.bones[k])) << k;
            EXPECT_NEAR(got.weight(k).value, weights[k], 1e-6) << k;
        }
    }
}

TEST(BaseModelEntries, BothFlavoursDecodeAsBuilt) {
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        const ModelDescription d = skinned(le);
        auto parts = decode_base_model_parts(base_model_entry_bytes(le, d), le);
        ASSERT_TRUE(parts) << parts.error().message();

        const auto& bones = parts->model.skeleton.bones;
        ASSERT_EQ(bones.size(), 5u);  // J8 = 8 array elements and names, 5 bones
        // The prop root keeps -32768 as its parent rather than being turned into -1.
        const int32_t parents[] = {-1, 0, 1, -32768, 3};
        for (size_t b = 0; b < 5; ++b) {
            SCOPED_TRACE(b);
            const ModelJoint& j = d.joints[b];
            EXPECT_EQ(bones[b].name, j.name);
            EXPECT_EQ(bones[b].parent, parents[b]);
            EXPECT_EQ(bones[b].local_rotation,
                      (kelvor::Quaternion{j.rotation[0], j.rotation[1], j.rotation[2], j.rotation[3]}));
            EXPECT_EQ(bones[b].local_scale, (kelvor::Vector3{j.scale[0], j.scale[1], j.scale[2]}));
            EXPECT_EQ(bones[b].local_position,
                      (kelvor::Vector3{j.translation[0], j.translation[1], j.translation[2]}));
            // Every bone is expected with segment scale compensation set.
            EXPECT_TRUE(bones[b].segment_scale_compensate);
        }
        // World transforms: the arm's 90 degree turn and scale 2 carry the
        // hand's (0, 2, 0) to (-4, 0, 0) from the arm at (1, 0, 0).
        const kelvor::Vector3 world[] = {{0, 0, 0}, {1, 0, 0}, {-3, 0, 0}, {5, 5, 5}, {5, 5, 6}};
        // The prop root keeps its own (5, 5, 5), and its child adds (0, 0, 1) to reach (5, 5, 6).
        for (size_t b = 0; b < 5; ++b) {
            EXPECT_NEAR(bones[b].world_position.x, world[b].x, 1e-5) << b;
            EXPECT_NEAR(bones[b].world_position.y, world[b].y, 1e-5) << b;
            EXPECT_NEAR(bones[b].world_position.z, world[b].z, 1e-5) << b;
        }
        // The hand's unit scale times the arm's scale of 2 gives a world scale of 2.
        EXPECT_NEAR(bones[2].world_scale.x, 2.0f, 1e-6);

        // All three meshes come out of decoding, the empty one included.
        ASSERT_EQ(parts->model.meshes.size(), 3u);
        for (size_t m = 0; m < 3; ++m) {
            SCOPED_TRACE(d.meshes[m].name);
            expect_skinned_part(le, parts->model.meshes[m], d.meshes[m]);
        }
        EXPECT_EQ(faces_of(parts->model.meshes[0]), (std::vector<kelvor::Face>{{0, 1, 2}, {2, 3, 0}}));
        EXPECT_EQ(faces_of(parts->model.meshes[2]), (std::vector<kelvor::Face>{{0, 1, 2}}));

        ASSERT_EQ(parts->ranges.size(), 3u);
        EXPECT_EQ(parts->ranges[1].material_name, "skin");
        EXPECT_EQ(parts->ranges[1].mesh, 2u);
        EXPECT_EQ(parts->ranges[1].vertex_count, 3u);
        EXPECT_EQ(parts->ranges[2].vertex_count, 0u);
    }
}

// --- Refusals -------------------------------------------------------------------

TEST(ModelEntries, DamagedDataIsRefused) {
    struct Case {
        const char* what;
        bool le;
        std::function<void(ModelDescription&)> damage;
        AssetError::Kind kind;
    };
    // Each case damages one field of the two-mesh description and expects one kind of refusal. Bad
    // indices, layouts and ranges give InvalidData, bad names give Utf8, and counts the entry
    // cannot hold give Io.
    const Case cases[] = {
        {"face index past the vertices (le)", true, [](ModelDescription& d) { d.meshes[0].indices[4] = 4; },
         AssetError::Kind::InvalidData},
        {"face index past the vertices (be list)", false, [](ModelDescription& d) { d.meshes[1].indices[0] = 3; },
         AssetError::Kind::InvalidData},
        {"strip index past the vertices", false,
         [](ModelDescription& d) {
             // Index 9 after the restart is past the quad's four vertices; every index before it
             // is valid.
             d.meshes[0].layout = 543;
             d.meshes[0].indices = {0, 1, 2, R, 3, 2, 9};
         },
         AssetError::Kind::InvalidData},
        {"unknown be layout", false,
         [](ModelDescription& d) {
             // With layout 7, big-endian data is neither the list nor the strip form the other
             // cases use.
             d.meshes[0].layout = 7;
             d.meshes[0].indices = {0, 1};
         },
         AssetError::Kind::InvalidData},
        {"range mesh past the meshes", true, [](ModelDescription& d) { d.ranges[1].mesh = 2; },
         AssetError::Kind::InvalidData},
        {"range past the mesh's vertices", false, [](ModelDescription& d) { d.ranges[0].last = 4; },
         AssetError::Kind::InvalidData},
        {"range of every vertex number", true,
         [](ModelDescription& d) {
             // First 0 and last 0xFFFFFFFF would span 2^32 vertices, one more than a u32 count
             // holds.
             d.ranges[0].first = 0;
             d.ranges[0].last = 0xFFFFFFFF;
         },
         AssetError::Kind::InvalidData},
        {"mesh name not UTF-8", true, [](ModelDescription& d) { d.meshes[1].name = "bad\xC3"; },
         AssetError::Kind::Utf8},
        {"material name not UTF-8", false, [](ModelDescription& d) { d.ranges[0].material = "\xFF"; },
         AssetError::Kind::Utf8},
        {"vertex count beyond the entry", true, [](ModelDescription& d) { d.meshes[0].vertex_count = 0x7FFFFFFF; },
         AssetError::Kind::Io},
        {"index count beyond the entry", false, [](ModelDescription& d) { d.meshes[1].index_count = 0xFFFFFFFF; },
         AssetError::Kind::Io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelDescription d = two_meshes();
        // Each damage is applied to a fresh description, so no case affects another.
        c.damage(d);
        auto parts = decode_model_parts(model_entry_bytes(c.le, d), c.le);
        ASSERT_FALSE(parts);
        EXPECT_EQ(parts.error().kind, c.kind) << parts.error().message();
    }
}

TEST(BaseModelEntries, DamagedDataIsRefused) {
    struct Case {
        const char* what;
        std::function<void(ModelDescription&)> damage;
        AssetError::Kind kind;
    };
    const Case cases[] = {
        {"parent beyond the joints", [](ModelDescription& d) { d.joints[2].parent = 5; },
         AssetError::Kind::InvalidData},
        {"parent of itself", [](ModelDescription& d) { d.joints[4].parent = 4; }, AssetError::Kind::InvalidData},
        {"parent cycle", [](ModelDescription& d) { d.joints[0].parent = 2; }, AssetError::Kind::InvalidData},
        {"remap byte beyond the joints", [](ModelDescription& d) { d.remap[6] = 8; },
         AssetError::Kind::InvalidData},
        {"joint base plus bone beyond the table",
         [](ModelDescription& d) { d.meshes[0].joint_base = 5; },  // stored 3 -> 8
         AssetError::Kind::InvalidData},
        {"remapped bone beyond the bones", [](ModelDescription& d) { d.meshes[2].vertices[1].bones[3] = 5; },
         AssetError::Kind::InvalidData},
        {"fourth influence beyond the bones", [](ModelDescription& d) { d.meshes[2].vertices[2].bones = {0, 0, 0, 6}; },
         AssetError::Kind::InvalidData},
        {"face index past the vertices", [](ModelDescription& d) { d.meshes[2].indices[2] = 3; },
         AssetError::Kind::InvalidData},
        {"range mesh past the meshes", [](ModelDescription& d) { d.ranges[0].mesh = 3; },
         AssetError::Kind::InvalidData},
        {"joint count 65530", [](ModelDescription& d) { d.joint_count = 65530; }, AssetError::Kind::InvalidData},
        {"joint name not UTF-8", [](ModelDescription& d) { d.joints[1].name = "\xC0\xAF"; }, AssetError::Kind::Utf8},
        {"vertex count beyond the entry", [](ModelDescription& d) { d.meshes[0].vertex_count = 0xFFFFFFFF; },
         AssetError::Kind::Io},
        {"face count beyond the entry", [](ModelDescription& d) { d.meshes[2].index_count = 0x40000000; },
         AssetError::Kind::Io},
    };
    // Every base-model case runs in both flavours. The fourth-influence case sets only four bones,
    // so the four-influence big-endian form meets the bad bone too; stored 6 with base 0 remaps to
    // 6, past the five bones.
    for (bool le : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (le ? " (le)" : " (be)"));
            ModelDescription d = skinned(le);
            c.damage(d);
            auto parts = decode_base_model_parts(base_model_entry_bytes(le, d), le);
            ASSERT_FALSE(parts);
            EXPECT_EQ(parts.error().kind, c.kind) << parts.error().message();
        }
    }
}

// Every prefix of a valid entry, each in an allocation of its own size so the
// sanitizer sees a read past it, is refused as short, never read beyond.
TEST(ModelDecoders, EveryTruncationIsAnUnexpectedEnd) {
    for (bool le : {true, false}) {
        for (bool base : {false, true}) {
            SCOPED_TRACE(testing::Message() << (base ? "base model" : "model") << (le ? " le" : " be"));
            const auto whole = base ? base_model_entry_bytes(le, skinned(le)) : model_entry_bytes(le, two_meshes());
            // The whole entry must decode, so every failure below comes from the cut alone.
            ASSERT_TRUE(base ? bool(decode_base_model_parts(whole, le)) : bool(decode_model_parts(whole, le)));
            for (size_t n = 0; n < whole.size(); ++n) {
                // An allocation of exactly n bytes, none for n = 0, so any read past the prefix
                // lands outside it.
                auto prefix = std::make_unique<uint8_t[]>(n);
                std::copy_n(whole.begin(), n, prefix.get());
                std::span<const uint8_t> bytes(prefix.get(), n);
                auto result = base ? decode_base_model_parts(bytes, le) : decode_model_parts(bytes, le);
                ASSERT_FALSE(result) << n;
                // Every cut must be reported as an unexpected end of input, never as damaged data.
                EXPECT_TRUE(result.error().is_io(IoErrorKind::UnexpectedEof)) << n << ": " << result.error().message();
            }
        }
    }
}

// Each byte of a small valid entry flipped in turn: the decoders answer with a
// model or an error, and a model they give passes the library's checks.
TEST(ModelDecoders, FlippedBytesNeverBreakTheModel) {
    for (bool le : {true, false}) {
        for (bool base : {false, true}) {
            SCOPED_TRACE(testing::Message() << (base ? "base model" : "model") << (le ? " le" : " be"));
            auto bytes = base ? base_model_entry_bytes(le, skinned(le)) : model_entry_bytes(le, two_meshes());
            for (size_t i = 0; i < bytes.size(); ++i) {
                // Flips the lowest bit, the highest bit and every bit of each byte in turn.
                for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                    bytes[i] ^= flip;
                    auto result = base ? decode_base_model_parts(bytes, le) : decode_model_parts(bytes, le);
                    if (result) {
                        EXPECT_TRUE(kelvor::validate_model(result->model)) << i;
                        // group_meshes works on a copy because it takes the model to change, and
                        // it must accept the decoded ranges.
                        kelvor::Model copy = result->model;
                        EXPECT_TRUE(kelvor::group_meshes(copy, result->ranges)) << i;
                    }
                    // XOR with the same value restores the byte before the next flip.
                    bytes[i] ^= flip;
                }
            }
        }
    }
}

}  // namespace
}  // namespace evil_within
