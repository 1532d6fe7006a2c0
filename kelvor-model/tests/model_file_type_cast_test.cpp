/*
 * Tests the cast writer by writing models into a temporary folder, reading the file back into JSON
 * with an outside reader, and checking node kinds, property names in order, value types and
 * values. write_and_read does the write and the read, modl_of picks the model node, and values
 * returns a property's values or an empty list when it is absent. mesh_of derives every vertex
 * attribute from the vertex index alone, so each expected number below can be worked out by hand.
 * Further cases cover index widths at their boundaries, material slot naming, zero bytes in names
 * and a folder that does not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kelvor/model/model_file_type_cast.hpp"
#include "support/cast_json.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using nlohmann::json;
using test::cast_children;
using test::cast_property;
using test::cast_property_names;

// The path given ends in .fbx, but the check is for model.cast in the same folder, so the test
// expects the writer to use the cast extension. EXPECT rather than ASSERT lets a failed write
// still reach the read; callers then assert that the tree is not null. max_values goes to the
// reader unchanged, and every caller except the width test uses the default of -1.
json write_and_read(const Model& model, int max_values = -1) {
    test::TempDir dir;
    const auto r = write_cast_model(dir.path() / "model.fbx", model);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "model.cast"));
    return test::read_cast_json(dir.path() / "model.cast", max_values);
}

// Takes the first modl child of the root; at() throws if the file holds none, which fails the
// test.
json modl_of(const json& tree) { return cast_children(tree["root"], "modl").at(0); }

// An absent property gives an empty list rather than null, so tests can compare against an empty
// vector or check a size without looking the property up first.
std::vector<json> values(const json& node, std::string_view name) {
    const json p = cast_property(node, name);
    return p.is_null() ? std::vector<json>{} : p["values"].get<std::vector<json>>();
}

// Vertex i gets position (i, i+0.5, -i), normal +y, uv layer k (i/4, k), weight slot j on bone
// (i+j) % 3 with value 0.25·(j+1), and colour c as the bytes (i, c, 0x80, 0xFF). For i = 4 the
// position is (4, 4.5, -4), which the round-trip test reads back. No faces are added.
Mesh mesh_of(size_t vertex_count, size_t colors, size_t uv_layers, size_t influence) {
    Mesh mesh;
    mesh.vertices = VertexBuffer::with_capacity(vertex_count, colors, uv_layers, influence);
    for (size_t i = 0; i < vertex_count; ++i) {
        auto [v, index] = mesh.vertices.add_vertex();
        const auto f = static_cast<float>(i);
        v.set_position({f, f + 0.5f, -f}).set_normal({0, 1, 0});
        for (size_t k = 0; k < uv_layers; ++k) v.set_uv(k, {f / 4, static_cast<float>(k)});
        for (size_t j = 0; j < influence; ++j) {
            v.set_weight(j, {static_cast<uint16_t>((i + j) % 3), 0.25f * static_cast<float>(j + 1)});
        }
        for (size_t c = 0; c < colors; ++c) {
            v.set_color(c, {static_cast<uint8_t>(i), static_cast<uint8_t>(c), 0x80, 0xFF});
        }
    }
    return mesh;
}

// One model touches every node kind the writer emits, with some optional fields left unset, so the
// property name lists show which fields are skipped.
TEST(CastModel, FullModelRoundTripsThroughTheReader) {
    Model model = Model::with_capacity(3, 1);
    model.up_axis = UpAxis::Y;
    model.skeleton.bones.resize(3);
    model.skeleton.bones[0].name = "root";
    model.skeleton.bones[1].name = "spine";
    model.skeleton.bones[1].parent = 0;
    model.skeleton.bones[1].local_position = {0, 1, 0};
    model.skeleton.bones[1].segment_scale_compensate = true;
    model.skeleton.bones[2].parent = 1;  // unnamed
    model.skeleton.bones[2].local_scale = {2, 2, 2};
    // Bone 1 sits at (0,1,0) under a root at the origin, and bone 2 has no local offset, so its
    // world position read back below is (0,1,0) as well.
    generate_world_transforms(model.skeleton.bones);
    IkHandle ik;
    ik.name = "leg";
    ik.start_bone = 0;
    ik.end_bone = 2;
    ik.pole_bone = 1;
    ik.target_offset = Vector3{1, 2, 3};
    model.skeleton.ik_handles.push_back(ik);
    // bare has no name, target offset or pole bone, so its node holds only sb, eb and tr.
    IkHandle bare;
    bare.start_bone = 1;
    bare.end_bone = 2;
    bare.use_target_rotation = true;
    model.skeleton.ik_handles.push_back(bare);
    Constraint c;
    c.name = "aim";
    c.constraint_type = ConstraintType::Orient;
    c.constraint_bone = 2;
    c.target_bone = 0;
    c.offset = ConstraintOffset::from_rotation({0, 0, 0, 1});
    c.weight = 0.5f;
    c.skip_y = true;
    model.skeleton.constraints.push_back(c);
    Constraint maintain;
    // maintain has only its offset set; its node is checked only for mo = 1.
    maintain.offset = ConstraintOffset::maintain();
    model.skeleton.constraints.push_back(maintain);

    Material skin("skin");
    insert_texture_sorted(skin, {"skin_a.png", MaterialTextureUsage::Albedo, "", 1});
    insert_texture_sorted(skin, {"skin_b.png", MaterialTextureUsage::Albedo, "", 2});
    insert_texture_sorted(skin, {"skin_x.png", MaterialTextureUsage::Unknown, "", 3});
    // The text parameter produces neither a slot nor a colr node: the material ends up with three
    // file slots and a single colour slot.
    skin.parameters.push_back({MaterialParameterValue::from_text("t"), MaterialTextureUsage::Normal});
    skin.parameters.push_back({MaterialParameterValue::srgb_color({1, 0.5f, 0.25f, 1}), MaterialTextureUsage::Normal});
    model.materials.push_back(skin);

    Mesh mesh = mesh_of(6, 1, 2, 2);
    mesh.name = "body";
    mesh.material = 0;
    mesh.skinning_method = SkinningMethod::Quaternion;
    mesh.faces.push(0, 1, 2);
    mesh.faces.push(3, 4, 5);
    mesh.blend_shapes.push_back({"smile", {{5, {0, 1, 0}}, {1, {1, 0, 0}}}, 0.75f});
    mesh.blend_shapes.push_back({"empty", {}, 1.0f});
    model.meshes.push_back(std::move(mesh));
    Mesh orphan = mesh_of(0, 0, 0, 0);
    orphan.material = 7;  // no such material: written without m
    model.meshes.push_back(std::move(orphan));

    Hair hair;
    hair.name = "fringe";
    // Each strand holds one particle more than its segments: 2 + 301 = 303.
    hair.segments = {1, 300};
    hair.particles.assign(303, Vector3{1, 2, 3});
    hair.material = 0;
    model.hairs.push_back(hair);
    // Validation fails on the orphan mesh, yet the write below still succeeds and leaves m out of
    // that mesh's node.
    EXPECT_EQ(validate_model(model).error(), ModelError::MeshMaterial);  // the orphan mesh

    const json tree = write_and_read(model);
    ASSERT_FALSE(tree.is_null());
    const json& root = tree["root"];
    // The meta node carries fixed author and software strings and the up axis as a lowercase
    // letter.
    const json meta = cast_children(root, "meta").at(0);
    EXPECT_EQ(values(meta, "a"), std::vector<json>{"Brennic"});
    EXPECT_EQ(values(meta, "s"), std::vector<json>{"Exported by KelvorLib"});
    EXPECT_EQ(values(meta, "up"), std::vector<json>{"y"});

    const json modl = modl_of(tree);
    const json skel = cast_children(modl, "skel").at(0);
    const auto bones = cast_children(skel, "bone");
    ASSERT_EQ(bones.size(), 3u);
    // The root lists ssc even though it was never set, so that bone property is written in every
    // case here.
    EXPECT_EQ(cast_property_names(bones[0]), (std::vector<std::string>{"n", "p", "ssc", "lp", "lr", "wp", "wr", "s"}));
    // A bone without a name is written as kelvor_bone_ followed by its index.
    EXPECT_EQ(values(bones[2], "n"), std::vector<json>{"kelvor_bone_2"});
    EXPECT_EQ(values(bones[0], "p")[0], 0xFFFFFFFFu);  // -1 as an i32 bit pattern
    EXPECT_EQ(values(bones[1], "ssc")[0], 1);
    EXPECT_EQ(values(bones[2], "wp")[0], (json{0, 1, 0}));
    EXPECT_EQ(values(bones[2], "s")[0], (json{2, 2, 2}));

    const auto iks = cast_children(skel, "ikhd");
    ASSERT_EQ(iks.size(), 2u);
    EXPECT_EQ(cast_property_names(iks[0]), (std::vector<std::string>{"n", "sb", "eb", "to", "pb", "tr"}));
    // Bone references are written as the referenced bone node's hash, not as its index.
    EXPECT_EQ(values(iks[0], "eb")[0], bones[2]["hash"]);
    EXPECT_EQ(values(iks[0], "pb")[0], bones[1]["hash"]);
    EXPECT_EQ(cast_property_names(iks[1]), (std::vector<std::string>{"sb", "eb", "tr"}));

    const auto constraints = cast_children(skel, "cnst");
    ASSERT_EQ(constraints.size(), 2u);
    EXPECT_EQ(cast_property_names(constraints[0]),
              (std::vector<std::string>{"n", "ct", "cb", "tb", "co", "wt", "sx", "sy", "sz"}));
    // An offset built from a rotation is written as a 4v value, and ConstraintType::Orient is
    // written as or.
    EXPECT_EQ(cast_property(constraints[0], "co")["type"], "4v");
    EXPECT_EQ(values(constraints[0], "ct")[0], "or");
    EXPECT_EQ(values(constraints[0], "cb")[0], bones[2]["hash"]);
    // A maintain offset is written as mo = 1 instead of a co value.
    EXPECT_EQ(values(constraints[1], "mo")[0], 1);

    const auto matls = cast_children(modl, "matl");
    ASSERT_EQ(matls.size(), 1u);
    // The two Albedo textures take albedo and extra0, the Unknown one extra1, and the colour
    // parameter extra2; each slot holds the hash of a file or colr child.
    EXPECT_EQ(cast_property_names(matls[0]),
              (std::vector<std::string>{"n", "t", "albedo", "extra0", "extra1", "extra2"}));
    const auto files = cast_children(matls[0], "file");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(values(matls[0], "extra0")[0], files[1]["hash"]);
    EXPECT_EQ(values(files[1], "p")[0], "skin_b.png");
    const auto colours = cast_children(matls[0], "colr");
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(values(matls[0], "extra2")[0], colours[0]["hash"]);
    EXPECT_EQ(values(colours[0], "cs")[0], "srgb");
    EXPECT_EQ(values(colours[0], "rgba")[0], (json{1, 0.5, 0.25, 1}));

    const auto meshes = cast_children(modl, "mesh");
    ASSERT_EQ(meshes.size(), 2u);
    const json& body = meshes[0];
    // n appears because the mesh is named, c0 for its one colour layer, u0 and u1 for its two uv
    // layers, wb and wv because the model has bones, and m because material 0 exists.
    EXPECT_EQ(cast_property_names(body), (std::vector<std::string>{"n", "ul", "mi", "cl", "sm", "vp", "vn", "c0", "u0",
                                                                   "u1", "wb", "wv", "f", "m"}));
    EXPECT_EQ(values(body, "sm")[0], "quaternion");
    EXPECT_EQ(values(body, "vp")[4], (json{4, 4.5, -4}));
    EXPECT_EQ(values(body, "u1")[2], (json{0.5, 1}));
    EXPECT_EQ(values(body, "c0")[3], 0xFF800003u);  // r, g, b, a bytes read as one u32
    EXPECT_EQ(cast_property(body, "wb")["type"], "b");
    // Vertex i lists bones i%3 and (i+1)%3 in slot order, so six vertices give these twelve
    // indexes; with three bones they fit in type b.
    EXPECT_EQ(values(body, "wb"), (std::vector<json>{0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0}));
    // Slot 1 of vertex 0 holds 0.25 × 2 = 0.5.
    EXPECT_EQ(values(body, "wv")[1], 0.5);
    // Each face is written with its winding reversed: (0,1,2) becomes 2,1,0.
    EXPECT_EQ(values(body, "f"), (std::vector<json>{2, 1, 0, 5, 4, 3}));
    EXPECT_EQ(values(body, "m")[0], matls[0]["hash"]);

    const auto shapes = cast_children(body, "blsh");
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(values(shapes[0], "b")[0], body["hash"]);
    // vertex_positions is an ordered map, so the indexes come out ascending even though 5 was
    // inserted first.
    EXPECT_EQ(values(shapes[0], "vi"), (std::vector<json>{1, 5}));
    // The written position is the base vertex plus the delta: vertex 5 at (5, 5.5, -5) plus (0, 1,
    // 0) gives (5, 6.5, -5).
    EXPECT_EQ(values(shapes[0], "vp")[1], (json{5, 6.5, -5}));
    EXPECT_EQ(values(shapes[0], "ts")[0], 0.75);
    // A shape with no vertices still writes vi, at the narrowest type.
    EXPECT_EQ(cast_property(shapes[1], "vi")["type"], "b");
    EXPECT_TRUE(values(shapes[1], "vi").empty());

    // An empty mesh keeps its columns (0 elements), and f is of type b.
    const json& empty = meshes[1];
    // No n since the mesh is unnamed and no m since material 7 does not exist; wb and wv stay
    // because the model has bones.
    EXPECT_EQ(cast_property_names(empty), (std::vector<std::string>{"ul", "mi", "cl", "sm", "vp", "vn", "wb", "wv", "f"}));
    EXPECT_EQ(cast_property(empty, "f")["type"], "b");

    const auto hairs = cast_children(modl, "hair");
    ASSERT_EQ(hairs.size(), 1u);
    // The largest segment count, 300, no longer fits a byte, so se is of type h.
    EXPECT_EQ(cast_property(hairs[0], "se")["type"], "h");
    EXPECT_EQ(values(hairs[0], "pt").size(), 303u);
    EXPECT_EQ(values(hairs[0], "m")[0], matls[0]["hash"]);
}

// Without bones the mesh drops wb and wv even with four weight slots per vertex, yet mi still
// reports 4, and sm defaults to linear.
TEST(CastModel, WithoutBonesThereIsNoSkeletonNorWeights) {
    Model model;
    Mesh mesh = mesh_of(3, 0, 1, 4);
    mesh.faces.push(0, 1, 2);
    model.meshes.push_back(std::move(mesh));
    const json tree = write_and_read(model);
    ASSERT_FALSE(tree.is_null());
    const json modl = modl_of(tree);
    EXPECT_TRUE(cast_children(modl, "skel").empty());
    EXPECT_TRUE(cast_children(modl, "matl").empty());
    const json mesh_node = cast_children(modl, "mesh").at(0);
    EXPECT_EQ(cast_property_names(mesh_node), (std::vector<std::string>{"ul", "mi", "cl", "sm", "vp", "vn", "u0", "f"}));
    EXPECT_EQ(values(mesh_node, "mi")[0], 4);
    EXPECT_EQ(values(mesh_node, "sm")[0], "linear");
}

TEST(CastModel, IndexWidthsFollowTheirBoundaries) {
    // One value decides the width of f (vertex count), wb (bone count), vi
    // (largest blend-shape vertex) and se (largest segment count).
    const std::pair<uint32_t, const char*> cases[] = {{255, "b"}, {256, "h"}, {65535, "h"}, {65536, "i"}};
    for (const auto& [n, type] : cases) {
        Model model;
        model.skeleton.bones.resize(n);
        Mesh faces = mesh_of(n, 0, 0, 1);
        // The face reaches vertex n-1 and is reversed on write, so f starts with n-1.
        faces.faces.push(0, 1, n - 1);
        model.meshes.push_back(std::move(faces));
        // n+1 vertices let the shape name vertex n; its written position is vertex n at (n, n+0.5,
        // -n) plus the delta (0,0,1).
        Mesh shaped = mesh_of(n + 1, 0, 0, 0);
        shaped.blend_shapes.push_back({"s", {{n, {0, 0, 1}}}, 1.0f});
        model.meshes.push_back(std::move(shaped));
        // One strand of n segments needs n+1 particles to pass validation.
        model.hairs.push_back({std::nullopt, {n}, std::vector<Vector3>(n + 1), std::nullopt});
        ASSERT_TRUE(validate_model(model).ok());

        // Only the first value of each column is checked below, and 4 is passed as the reader's
        // max_values.
        const json tree = write_and_read(model, 4);
        ASSERT_FALSE(tree.is_null());
        const json modl = modl_of(tree);
        const auto meshes = cast_children(modl, "mesh");
        ASSERT_EQ(meshes.size(), 2u);
        EXPECT_EQ(cast_property(meshes[0], "f")["type"], type) << n;
        EXPECT_EQ(values(meshes[0], "f")[0], n - 1);
        EXPECT_EQ(cast_property(meshes[0], "wb")["type"], type) << n;
        const json shape = cast_children(meshes[1], "blsh").at(0);
        EXPECT_EQ(cast_property(shape, "vi")["type"], type) << n;
        EXPECT_EQ(values(shape, "vi")[0], n);
        EXPECT_EQ(values(shape, "vp")[0], (json{n, n + 0.5, -static_cast<double>(n) + 1}));
        const json hair = cast_children(modl, "hair").at(0);
        EXPECT_EQ(cast_property(hair, "se")["type"], type) << n;
        EXPECT_EQ(values(hair, "se")[0], n);
    }
}

// material_slot_name gives a usage its short name once, tracked in used; a repeat, Unknown or
// Count takes extra followed by counter, which advances only for those, so the second Normal
// becomes extra2 after extra0 and extra1. Each case starts a fresh counter and set, as one
// material would.
TEST(CastModel, SlotNames) {
    struct Case {
        std::vector<MaterialTextureUsage> usages;
        std::vector<std::string> names;
    };
    using U = MaterialTextureUsage;
    const Case cases[] = {
        {{U::Albedo, U::Albedo, U::Unknown}, {"albedo", "extra0", "extra1"}},
        {{U::EmissiveMask, U::EmissiveStrength, U::AmbientOcclusion, U::Anisotropy, U::Metalness, U::Count},
         {"emask", "estrength", "ao", "aniso", "metal", "extra0"}},
        {{U::Unknown, U::Unknown, U::Normal, U::Normal}, {"extra0", "extra1", "normal", "extra2"}},
    };
    for (const Case& c : cases) {
        uint32_t counter = 0;
        std::set<std::string> used;
        std::vector<std::string> names;
        for (U u : c.usages) names.push_back(material_slot_name(counter, used, u));
        EXPECT_EQ(names, c.names);
    }
}

// Names come from game data and may hold a 0 byte; a cast string ends at its
// first one, so each is written with '_' in its place and the file still
// frames (the outside reader checks every record after them).
TEST(CastModel, ZeroBytesInNamesBecomeUnderscores) {
    using namespace std::string_literals;
    Model model;
    model.skeleton.bones.resize(1);
    model.skeleton.bones[0].name = "hip\0l"s;
    Material material("skin\0a"s);
    insert_texture_sorted(material, {"tex\0.png"s, MaterialTextureUsage::Albedo, "", 1});
    model.materials.push_back(material);
    Mesh mesh = mesh_of(3, 0, 0, 1);
    mesh.name = "body\0\0"s;
    mesh.material = 0;
    mesh.faces.push(0, 1, 2);
    mesh.blend_shapes.push_back({"\0smile"s, {{1, {0, 1, 0}}}, 1.0f});
    model.meshes.push_back(std::move(mesh));
    model.hairs.push_back({"fr\0inge"s, {1}, std::vector<Vector3>(2), std::nullopt});

    const json tree = write_and_read(model);
    ASSERT_FALSE(tree.is_null());
    const json modl = modl_of(tree);
    const json skel = cast_children(modl, "skel").at(0);
    EXPECT_EQ(values(cast_children(skel, "bone").at(0), "n"), std::vector<json>{"hip_l"});
    const json matl = cast_children(modl, "matl").at(0);
    EXPECT_EQ(values(matl, "n"), std::vector<json>{"skin_a"});
    EXPECT_EQ(values(cast_children(matl, "file").at(0), "p"), std::vector<json>{"tex_.png"});
    const json mesh_node = cast_children(modl, "mesh").at(0);
    EXPECT_EQ(values(mesh_node, "n"), std::vector<json>{"body__"});
    // All three face indexes are still read after the renamed nodes, which shows the records
    // around them framed correctly.
    EXPECT_EQ(values(mesh_node, "f").size(), 3u);
    EXPECT_EQ(values(cast_children(mesh_node, "blsh").at(0), "n"), std::vector<json>{"_smile"});
    EXPECT_EQ(values(cast_children(modl, "hair").at(0), "n"), std::vector<json>{"fr_inge"});
}

// The writer does not create missing folders: a path under a folder that does not exist fails with
// kind Io.
TEST(CastModel, UnwritableFolderIsAnIoError) {
    test::TempDir dir;
    const auto r = write_cast_model(dir.path() / "absent" / "m", Model{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, WriteError::Kind::Io);
}

}  // namespace
}  // namespace kelvor
