/*
 * Checks the FBX writer through the document it builds. The tests cover object order and ids,
 * connections, layer elements for normals, uvs, colours and materials, bone hierarchy and local
 * transforms, unique model names, texture selection, and path stems. Most tests inspect the
 * FbxDocument returned by written_fbx_document. Others check the file on disk: its name, its text
 * dump, the absence of leftovers after a failure, and byte equality between the file written and
 * the document inspected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "fbx_test_models.hpp"
#include "large_test_model.hpp"
#include "kelvor/model/model_file_type.hpp"
#include "kelvor/model/model_file_type_fbx.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using namespace kelvor::test;

// Returns the node names of the children of the Objects node, in written order.
std::vector<std::string> object_kinds(const FbxDocument& document) {
    std::vector<std::string> out;
    for (const FbxNode& node : document.nodes.at(document.objects_index).children) out.push_back(node.name);
    return out;
}

// Example: an entry with Type "LayerElementUV" and TypedIndex 1 gives "LayerElementUV 1".
std::vector<std::string> layer_entries(const FbxNode& layer) {
    std::vector<std::string> out;
    for (const FbxNode* entry : children_named(layer, "LayerElement"))
        out.push_back(text_of(*child_named(*entry, "Type")) + " " +
                      std::to_string(ints_of(*child_named(*entry, "TypedIndex")).at(0)));
    return out;
}

TEST(FbxModel, StaticMeshGivesSceneRootMeshModelAndGeometry) {
    Model model;
    model.meshes.push_back(make_mesh({{{1, 2, 3}, {0, 1, 0}, {}, {}, {}},
                                      {{4, 5, 6}, {1, 0, 0}, {}, {}, {}},
                                      {{7, 8, 9}, {0, 0, 1}, {}, {}, {}}},
                                     {{0, 1, 2}}));
    FbxDocument document = written_fbx_document(model, "crate");

    // Without bones there is no Joints node, only the scene root model, the mesh model and the
    // geometry.
    EXPECT_EQ(object_kinds(document), (std::vector<std::string>{"Model", "Model", "Geometry"}));
    const FbxNode* root = find_object(document, "Model", "crate");
    const FbxNode* mesh = find_object(document, "Model", "KelvorMesh0");
    const FbxNode* geometry = find_object(document, "Geometry", "KelvorMesh0");
    ASSERT_TRUE(root && mesh && geometry);
    // Object ids start at 1 and follow written order.
    EXPECT_EQ(fbx_object_id(*root), 1);
    EXPECT_EQ(fbx_object_id(*mesh), 2);
    EXPECT_EQ(fbx_object_id(*geometry), 3);
    EXPECT_EQ(text_of(*root, 2), "Null");
    EXPECT_EQ(text_of(*mesh, 2), "Mesh");
    // The scene root hangs under id 0, the mesh model under the root, and the geometry under the
    // mesh model.
    EXPECT_EQ(connections_of(document),
              (std::vector<Connection>{{"OO", 1, 0, ""}, {"OO", 2, 1, ""}, {"OO", 3, 2, ""}}));

    std::vector<FbxValue> pre_rotation = property_row(*root, "PreRotation");
    ASSERT_EQ(pre_rotation.size(), 3u);
    // The scene root's PreRotation starts with -90 on its first axis.
    EXPECT_EQ(pre_rotation[0].f64, -90.0);

    EXPECT_EQ(doubles_of(*child_named(*geometry, "Vertices")), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Face {0, 1, 2} is written reversed as 2, 1, 0, with the last index stored as ~0 = -1 to
    // close the polygon.
    EXPECT_EQ(ints_of(*child_named(*geometry, "PolygonVertexIndex")), (std::vector<int64_t>{2, 1, -1}));
    const FbxNode* normals = child_named(*geometry, "LayerElementNormal");
    ASSERT_TRUE(normals);
    EXPECT_EQ(doubles_of(*child_named(*normals, "Normals")), (std::vector<double>{0, 1, 0, 1, 0, 0, 0, 0, 1}));
    // A mesh without a material gets no material element.
    EXPECT_EQ(child_named(*geometry, "LayerElementMaterial"), nullptr);
    ASSERT_EQ(children_named(*geometry, "Layer").size(), 1u);
    EXPECT_EQ(layer_entries(*child_named(*geometry, "Layer")), (std::vector<std::string>{"LayerElementNormal 0"}));
}

TEST(FbxModel, UvAndColourLayersEachGetAnElementAndALayer) {
    TestVertex v{{0, 0, 0}, {0, 0, 1}, {{0.25f, 0.75f}, {0.5f, 0.125f}}, {}, {{255, 0, 51, 102}}};
    Model model;
    model.meshes.push_back(make_mesh({v}, {}, 2, 0, 1));
    FbxDocument document = written_fbx_document(model, "m");
    const FbxNode* geometry = find_object(document, "Geometry", "KelvorMesh0");
    ASSERT_TRUE(geometry);

    auto uvs = children_named(*geometry, "LayerElementUV");
    ASSERT_EQ(uvs.size(), 2u);
    EXPECT_EQ(text_of(*child_named(*uvs[0], "Name")), "map1");
    EXPECT_EQ(text_of(*child_named(*uvs[1], "Name")), "map2");
    // v is flipped: 0.75 becomes 1 - 0.75 = 0.25, and 0.125 becomes 0.875.
    EXPECT_EQ(doubles_of(*child_named(*uvs[0], "UV")), (std::vector<double>{0.25, 0.25}));
    EXPECT_EQ(doubles_of(*child_named(*uvs[1], "UV")), (std::vector<double>{0.5, 0.875}));
    auto colors = children_named(*geometry, "LayerElementColor");
    ASSERT_EQ(colors.size(), 1u);
    EXPECT_EQ(text_of(*child_named(*colors[0], "Name")), "colorSet0");
    // Colour bytes are divided by 255: 51/255 = 0.2 and 102/255 = 0.4.
    EXPECT_EQ(doubles_of(*child_named(*colors[0], "Colors")), (std::vector<double>{1.0, 0.0, 0.2, 0.4}));

    // An empty face list is still an 'i' array.
    const FbxNode* indices = child_named(*geometry, "PolygonVertexIndex");
    ASSERT_TRUE(indices);
    EXPECT_EQ(indices->properties.at(0).type_code, 'i');
    // 13 bytes is the type code plus the array length, encoding and compressed length fields, with
    // no elements after them.
    EXPECT_EQ(fbx_property_size(indices->properties.at(0)), 13u);

    auto layers = children_named(*geometry, "Layer");
    ASSERT_EQ(layers.size(), 2u);
    // The first layer holds the normal, uv 0 and colour 0 elements; the second layer holds only uv
    // 1.
    EXPECT_EQ(layer_entries(*layers[0]),
              (std::vector<std::string>{"LayerElementNormal 0", "LayerElementUV 0", "LayerElementColor 0"}));
    EXPECT_EQ(layer_entries(*layers[1]), (std::vector<std::string>{"LayerElementUV 1"}));
}

TEST(FbxModel, BonesHangUnderJointsWithTheirLocalTransforms) {
    Model model;
    const float kHalfPi = 1.5707963f;
    model.skeleton.bones.push_back(make_bone("pelvis", -1, {1, 2, 3}));
    model.skeleton.bones.push_back(make_bone("spine 1", 0, {0, 1, 0}, quaternion_from_axis_angle({0, 0, 1}, kHalfPi)));
    // Parent index 3 belongs to a bone that comes later in the list.
    model.skeleton.bones.push_back(make_bone("forward", 3, {0, 0, 0}));  // parent not written yet
    Bone unnamed = make_bone("", 1, {0, 0, 0});
    // Removing the name makes the writer use the default "kelvor_bone_" + index.
    unnamed.name.reset();
    model.skeleton.bones.push_back(unnamed);
    FbxDocument document = written_fbx_document(model, "rig");

    // Joints comes first, then an attribute and model pair for each of the four bones, then the
    // scene root.
    EXPECT_EQ(object_kinds(document),
              (std::vector<std::string>{"Model", "NodeAttribute", "Model", "NodeAttribute", "Model", "NodeAttribute",
                                        "Model", "NodeAttribute", "Model", "Model"}));
    const FbxNode* joints = find_object(document, "Model", "Joints");
    const FbxNode* pelvis = find_object(document, "Model", "pelvis");
    // The space in "spine 1" is written as an underscore.
    const FbxNode* spine = find_object(document, "Model", "spine_1");
    const FbxNode* forward = find_object(document, "Model", "forward");
    const FbxNode* unnamed_bone = find_object(document, "Model", "kelvor_bone_3");
    ASSERT_TRUE(joints && pelvis && spine && forward && unnamed_bone);
    EXPECT_EQ(text_of(*pelvis, 2), "LimbNode");

    std::vector<Connection> c = connections_of(document);
    auto parent_of = [&](const FbxNode* node) {
        for (const Connection& x : c)
            if (x.child == fbx_object_id(*node)) return x.parent;
        return int64_t{-1};
    };
    EXPECT_EQ(parent_of(joints), 0);
    EXPECT_EQ(parent_of(pelvis), fbx_object_id(*joints));
    EXPECT_EQ(parent_of(spine), fbx_object_id(*pelvis));
    // The parent of forward comes after it, so forward hangs under Joints instead.
    EXPECT_EQ(parent_of(forward), fbx_object_id(*joints));
    // The unnamed bone takes its default name and hangs under its parent, spine.
    EXPECT_EQ(parent_of(unnamed_bone), fbx_object_id(*spine));
    // The attribute before each bone model is connected to it.
    EXPECT_EQ(parent_of(&document.objects().children[1]), fbx_object_id(*pelvis));

    auto row = [](const FbxNode* node, const char* name) {
        std::vector<double> out;
        for (const FbxValue& v : property_row(*node, name)) out.push_back(v.f64);
        return out;
    };
    EXPECT_EQ(row(pelvis, "Lcl Translation"), (std::vector<double>{1, 2, 3}));
    // The pelvis has no rotation and unit scale.
    EXPECT_EQ(row(pelvis, "Lcl Rotation"), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(row(pelvis, "Lcl Scaling"), (std::vector<double>{1, 1, 1}));
    std::vector<double> rotation = row(spine, "Lcl Rotation");
    ASSERT_EQ(rotation.size(), 3u);
    EXPECT_NEAR(rotation[0], 0.0, 1e-4);
    EXPECT_NEAR(rotation[1], 0.0, 1e-4);
    // A quarter turn about z appears as about 90 degrees on the third rotation axis.
    EXPECT_NEAR(rotation[2], 90.0, 1e-3);
}

TEST(FbxModel, ModelNodesGetUniqueNames) {
    Model model;
    for (const char* name : {"arm", "arm", "Joints", "KelvorMesh0", "rig", "arm_1", ""})
        model.skeleton.bones.push_back(make_bone(name, -1, {}));
    model.meshes.push_back(make_mesh({{{0, 0, 0}, {0, 0, 1}, {}, {}, {}}}, {}));
    FbxDocument document = written_fbx_document(model, "rig");

    std::vector<std::string> names;
    for (const FbxNode& node : document.objects().children)
        if (node.name == "Model") names.push_back(text_of(node, 1));
    // Each suffix is the bone's own index. Bone 1 repeats "arm" and gets "arm_1". Bones 2, 3 and 4
    // take names reserved for Joints, the mesh and the root, and get _2, _3 and _4. Bone 5's
    // "arm_1" is already taken and gets "arm_1_5". Bone 6 is empty and gets its default name.
    const std::vector<std::string> expected = {"Joints", "arm", "arm_1", "Joints_2", "KelvorMesh0_3", "rig_4",
                                               "arm_1_5", "kelvor_bone_6", "rig", "KelvorMesh0"};
    ASSERT_EQ(names.size(), expected.size());
    // Each expected name is compared through object_name with the class "Model".
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], object_name(expected[i], "Model")) << i;
}

TEST(FbxModel, MaterialsReferenceTheirDiffuseAndNormalTextures) {
    Model model = make_static_model();
    Material albedo_and_diffuse("both");
    // Diffuse is inserted before Albedo, so Albedo has to win by usage, not by order.
    insert_texture_sorted(albedo_and_diffuse, {"d.png", MaterialTextureUsage::Diffuse, "", 0});
    insert_texture_sorted(albedo_and_diffuse, {"a.png", MaterialTextureUsage::Albedo, "", 0});
    Material only_specular("spec");
    insert_texture_sorted(only_specular, {"s.png", MaterialTextureUsage::Specular, "", 0});
    Material only_diffuse("diffuse");
    // This texture path has no file name.
    insert_texture_sorted(only_diffuse, {"/", MaterialTextureUsage::Diffuse, "", 0});
    model.materials.push_back(albedo_and_diffuse);
    model.materials.push_back(only_specular);
    model.materials.push_back(only_diffuse);
    // A second mesh naming a material that does not exist.
    model.meshes.push_back(model.meshes[0]);
    model.meshes[1].material = 9;

    FbxDocument document = written_fbx_document(model, "wall");
    const FbxNode* material = find_object(document, "Material", "wall_stone");
    ASSERT_TRUE(material);
    EXPECT_EQ(text_of(*child_named(*material, "ShadingModel")), "Lambert");
    const FbxNode* albedo = find_object(document, "Texture", "wall_albedo");
    const FbxNode* normal = find_object(document, "Texture", "wall_normal");
    ASSERT_TRUE(albedo && normal);
    // Only diffuse-slot and normal textures become Texture objects; a specular one does not.
    EXPECT_EQ(find_object(document, "Texture", "wall_spec"), nullptr);
    EXPECT_EQ(text_of(*child_named(*albedo, "FileName")), "textures/wall_albedo.png");
    // RelativeFilename uses backslashes where FileName uses forward slashes.
    EXPECT_EQ(text_of(*child_named(*albedo, "RelativeFilename")), "textures\\wall_albedo.png");
    EXPECT_EQ(text_of(*child_named(*albedo, "Media")), object_name("wall_albedo", "Video"));
    EXPECT_EQ(text_of(*child_named(*albedo, "TextureName")), object_name("wall_albedo", "Texture"));
    EXPECT_NE(find_object(document, "Texture", "a"), nullptr) << "albedo is preferred over diffuse";
    EXPECT_EQ(find_object(document, "Texture", "d"), nullptr);
    EXPECT_EQ(find_object(document, "Texture", "s"), nullptr);
    // A texture path without a file name gets the name "not_found".
    EXPECT_NE(find_object(document, "Texture", "not_found"), nullptr) << "a path without a file name";

    std::vector<Connection> c = connections_of(document);
    const int64_t material_id = fbx_object_id(*material);
    // Textures connect to a property of the material: DiffuseColor for the diffuse slot and
    // NormalMap for the normal.
    EXPECT_NE(std::find(c.begin(), c.end(), Connection{"OP", fbx_object_id(*albedo), material_id, "DiffuseColor"}), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), Connection{"OP", fbx_object_id(*normal), material_id, "NormalMap"}), c.end());

    const FbxNode* mesh0 = find_object(document, "Model", "KelvorMesh0");
    const FbxNode* mesh1 = find_object(document, "Model", "KelvorMesh1");
    ASSERT_TRUE(mesh0 && mesh1);
    EXPECT_NE(std::find(c.begin(), c.end(), Connection{"OO", material_id, fbx_object_id(*mesh0), ""}), c.end());
    // Material 9 does not exist, so mesh 1 has exactly one child connection.
    EXPECT_EQ(std::count_if(c.begin(), c.end(), [&](const Connection& x) { return x.parent == fbx_object_id(*mesh1); }),
              1)
        << "only the geometry hangs under mesh 1";

    const FbxNode* geometry0 = find_object(document, "Geometry", "KelvorMesh0");
    const FbxNode* geometry1 = find_object(document, "Geometry", "KelvorMesh1");
    const FbxNode* element = child_named(*geometry0, "LayerElementMaterial");
    ASSERT_TRUE(element);
    // The material element lists index 0.
    EXPECT_EQ(ints_of(*child_named(*element, "Materials")), (std::vector<int64_t>{0}));
    EXPECT_EQ(layer_entries(*child_named(*geometry0, "Layer")),
              (std::vector<std::string>{"LayerElementNormal 0", "LayerElementMaterial 0", "LayerElementUV 0"}));
    // Mesh 1 names a material past the list: it keeps its element (and its
    // layer entry) but has no material connection.
    const FbxNode* element1 = child_named(*geometry1, "LayerElementMaterial");
    ASSERT_TRUE(element1);
    EXPECT_EQ(ints_of(*child_named(*element1, "Materials")), (std::vector<int64_t>{0}));
    EXPECT_EQ(layer_entries(*child_named(*geometry1, "Layer")),
              (std::vector<std::string>{"LayerElementNormal 0", "LayerElementMaterial 0", "LayerElementUV 0"}));
}

TEST(FbxModel, PathStems) {
    // Backslashes count as separators, a trailing dot or slash is ignored, paths naming no file
    // give nullopt, and an invalid byte becomes the UTF-8 replacement character.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"out/model.cast", "model"},
        {"textures\\a\\b.png", "b"},
        {"archive.tar.gz", "archive.tar"},
        {".hidden", ".hidden"},
        {"dir/name.", "name"},
        {"dir/sub/", "sub"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"a/..", std::nullopt},
        {"bad\xFF.png", "bad\xEF\xBF\xBD"},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(fbx_path_stem(path), stem) << path;
}

TEST(FbxModel, WritesBesideTheGivenPathWithTheFbxExtension) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "out");
    Model model = make_static_model();
    // The ".cast" extension is replaced, so only model.fbx appears.
    ASSERT_TRUE(write_fbx_model(model, dir.path() / "out" / "model.cast").ok());
    const auto written = dir.path() / "out" / "model.fbx";
    ASSERT_TRUE(std::filesystem::exists(written));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "model.cast"));

    std::string script = (source_dir() / "kelvor-fbx" / "tests" / "fbx_dump.py").string();
    std::string out;
    // The repository's dump script prints the binary file as text.
    ASSERT_EQ(run_command(python() + " '" + script + "' --text '" + written.string() + "'", &out), 0);
    EXPECT_NE(out.find(R"(Model L:)"), std::string::npos);
    // The scene root takes its name from the file stem.
    EXPECT_NE(out.find(R"(S:"model\u0000\u0001Model" S:"Null")"), std::string::npos) << "scene root named after the file";

    // A folder that does not exist: Io, and nothing is left behind.
    auto failed = write_fbx_model(model, dir.path() / "missing" / "model");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, WriteError::Kind::Io);
    // The failed write leaves no file behind, so out/ still holds only model.fbx.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), {}), 1);
}

// The records of bones, pose nodes and clusters are made while the file is
// written: the file is the document the other tests inspect, byte for byte
// (a chain of bones weighted by a mesh, plus the small rig's two meshes).
TEST(FbxModel, TheFileWrittenIsTheDocumentInspected) {
    // This large model is a bone chain weighted by a mesh; the small rig's mesh is added to it.
    Model rig = make_large_skinned_model(400, 500, 300);
    Model small = make_skinned_model();
    rig.meshes.push_back(small.meshes[0]);
    const std::pair<const char*, const Model*> cases[] = {{"rig", &rig}, {"small", &small}};
    for (const auto& [name, model] : cases) {
        TempDir dir;
        // Written under the bare name, the file appears as name.fbx beside it.
        ASSERT_TRUE(write_fbx_model(*model, dir.path() / name).ok());
        FbxDocument document = written_fbx_document(*model, name);
        // The inspected document is written again and must match the first file byte for byte.
        ASSERT_TRUE(write_fbx_document(document, dir.path() / "inspected.fbx").ok());
        EXPECT_EQ(read_file(dir.path() / (std::string(name) + ".fbx")), read_file(dir.path() / "inspected.fbx"))
            << name;
    }
}

TEST(FbxModel, SaveModelDispatchesFbxHere) {
    TempDir dir;
    // The .obj extension is replaced too, and the written file starts with the binary FBX header
    // text.
    ASSERT_TRUE(save_model(make_static_model(), dir.path() / "crate.obj", ModelFileType::Fbx).ok());
    EXPECT_EQ(test::read_file(dir.path() / "crate.fbx").substr(0, 18), "Kaydara FBX Binary");
}

}  // namespace
}  // namespace kelvor
