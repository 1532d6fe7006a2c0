/*
 * Tests the FBX writer's skinning output on small hand-built models: each test builds the
 * in-memory document through written_fbx_document and reads clusters, the Skin deformer, the bind
 * Pose and the connections back with the header's readers. Cluster names of the form
 * KelvorMesh<m>_Bone<b> are how clusters_of tells which bone a cluster serves. Expected values are
 * worked out by hand from the weights and bone parents each test sets up. The cases cover summing
 * slots per bone, the order of objects, ids and connections, the scene rotation in the matrices,
 * parent chains that loop or point outside the list, and weights with no bones at all.
 */
#include <gtest/gtest.h>

#include <map>

#include "fbx_test_models.hpp"
#include "kelvor/model/model_file_type_fbx.hpp"

namespace kelvor {
namespace {

using namespace kelvor::test;

// A skeleton of `count` root bones at the origin; `parents` overrides parents.
Model model_with_bones(size_t count, const std::map<size_t, int32_t>& parents = {}) {
    // Bones are named "b0", "b1" and so on, all at the origin; bone_id finds them by that name.
    Model model;
    for (size_t i = 0; i < count; ++i) model.skeleton.bones.push_back(make_bone("b" + std::to_string(i), -1, {0, 0, 0}));
    // Parents are set as given, with no check, so a test can build loops or indexes past the end
    // of the list.
    for (auto [bone, parent] : parents) model.skeleton.bones[bone].parent = parent;
    return model;
}

struct ClusterData {
    std::vector<int64_t> indexes;
    std::vector<double> weights;
};

// Clusters of mesh m by bone, read from their names.
std::map<int, ClusterData> clusters_of(const FbxDocument& document, size_t m = 0) {
    std::map<int, ClusterData> out;
    const std::string prefix = "KelvorMesh" + std::to_string(m) + "_Bone";
    // Only Deformer objects whose class text (property 2) is "Cluster" and whose name starts with
    // the mesh's prefix are kept; rfind(prefix, 0) == 0 is a starts-with test.
    for (const FbxNode& node : document.nodes.at(document.objects_index).children) {
        if (node.name != "Deformer" || text_of(node, 2) != "Cluster") continue;
        std::string name = text_of(node, 1);
        if (name.rfind(prefix, 0) != 0) continue;
        // The name text goes on past the bone index, but stoi reads only the leading digits, so a
        // name beginning "KelvorMesh0_Bone7" gives bone 7.
        int bone = std::stoi(name.substr(prefix.size()));
        out[bone] = {ints_of(*child_named(node, "Indexes")), doubles_of(*child_named(node, "Weights"))};
    }
    return out;
}

// Pose node ids of the mesh's bind pose, in order.
std::vector<int64_t> pose_nodes(const FbxNode& pose) {
    std::vector<int64_t> out;
    // The first value of each PoseNode's Node child is the id of the posed object; ids are
    // collected in file order.
    for (const FbxNode* node : children_named(pose, "PoseNode")) out.push_back(ints_of(*child_named(*node, "Node")).at(0));
    return out;
}

int64_t bone_id(const FbxDocument& document, size_t bone) {
    return fbx_object_id(*find_object(document, "Model", "b" + std::to_string(bone)));
}

TEST(FbxSkin, ClusterTableSumsSlotsPerBoneAndKeepsZeroWeights) {
    // Eight bones, where 7 → 5 → 3 → 0 is one chain and the rest are roots.
    Model model = model_with_bones(8, {{3, 0}, {5, 3}, {7, 5}});
    // Worked sums: vertex 0 gives bone 2 0.5 + 0.25 = 0.75 and bone 0 0.25; vertex 1 gives bone 7
    // 0 and bone 2 1.0 + 0 = 1.0; vertex 2 gives bone 0 0.5 + 0.5 = 1.0. That makes clusters for
    // bones 0, 2 and 7, each listing its vertices in ascending order.
    model.meshes.push_back(make_mesh(
        {
            {{0, 0, 0}, {0, 0, 1}, {}, {{2, 0.5f}, {2, 0.25f}, {0, 0.25f}}, {}},
            {{1, 0, 0}, {0, 0, 1}, {}, {{7, 0.0f}, {2, 1.0f}, {2, 0.0f}}, {}},
            {{2, 0, 0}, {0, 0, 1}, {}, {{40, 1.0f}, {0, 0.5f}, {0, 0.5f}}, {}},  // bone 40 does not exist
        },
        {{0, 1, 2}}, 0, 3));
    FbxDocument document = written_fbx_document(model, "m");

    std::map<int, ClusterData> clusters = clusters_of(document);
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0].indexes, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(clusters[0].weights, (std::vector<double>{0.25, 1.0}));
    EXPECT_EQ(clusters[2].indexes, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(clusters[2].weights, (std::vector<double>{0.75, 1.0}));
    EXPECT_EQ(clusters[7].indexes, (std::vector<int64_t>{1}));
    EXPECT_EQ(clusters[7].weights, (std::vector<double>{0.0}));

    // The pose holds the clustered bones 0, 2, 7 and the ancestors 5 and 3 of
    // bone 7, ascending, then the mesh.
    const FbxNode* pose = find_object(document, "Pose", "Pose");
    ASSERT_TRUE(pose);
    // The first skinned mesh's pose has counter 1 in its name.
    EXPECT_EQ(text_of(*pose, 1), object_name("Pose", "skinCluster1"));
    EXPECT_EQ(text_of(*pose, 2), "BindPose");
    // Five bones plus the mesh make six; bones 1, 4 and 6 are neither weighted nor ancestors of a
    // weighted bone.
    EXPECT_EQ(ints_of(*child_named(*pose, "NbPoseNodes")), (std::vector<int64_t>{6}));
    const int64_t mesh = fbx_object_id(*find_object(document, "Model", "KelvorMesh0"));
    EXPECT_EQ(pose_nodes(*pose), (std::vector<int64_t>{bone_id(document, 0), bone_id(document, 2), bone_id(document, 3),
                                                      bone_id(document, 5), bone_id(document, 7), mesh}));
}

TEST(FbxSkin, ObjectsAndConnectionsComeInOrder) {
    Model model = model_with_bones(2);
    // Vertex 0 names bone 1 before vertex 1 names bone 0, yet the clusters below come out in bone
    // order. There are no faces.
    model.meshes.push_back(make_mesh({{{0, 0, 0}, {0, 0, 1}, {}, {{1, 1.0f}}, {}},
                                      {{1, 0, 0}, {0, 0, 1}, {}, {{0, 1.0f}}, {}}},
                                     {}, 0, 1));
    // The copy is a second skinned mesh, so a second bind pose must be written; the end of the
    // test looks for it.
    model.meshes.push_back(model.meshes[0]);
    FbxDocument document = written_fbx_document(model, "m");

    const FbxNode& objects = document.nodes.at(document.objects_index);
    const FbxNode* geometry = find_object(document, "Geometry", "KelvorMesh0");
    ASSERT_TRUE(geometry);
    const int64_t geometry_id = fbx_object_id(*geometry);
    // After the geometry: skin, pose, cluster of bone 0, cluster of bone 1.
    size_t at = static_cast<size_t>(geometry - objects.children.data());
    // Makes sure the four objects after the geometry exist before they are indexed.
    ASSERT_LT(at + 4, objects.children.size());
    const FbxNode& skin = objects.children[at + 1];
    EXPECT_EQ(text_of(skin, 1), object_name("KelvorMesh0", "Deformer"));
    EXPECT_EQ(text_of(skin, 2), "Skin");
    EXPECT_EQ(doubles_of(*child_named(skin, "Link_DeformAcuracy")), (std::vector<double>{50.0}));
    EXPECT_EQ(objects.children[at + 2].name, "Pose");
    EXPECT_EQ(text_of(objects.children[at + 3], 1), object_name("KelvorMesh0_Bone0", "SubDeformer"));
    EXPECT_EQ(text_of(objects.children[at + 4], 1), object_name("KelvorMesh0_Bone1", "SubDeformer"));
    const int64_t skin_id = fbx_object_id(skin);
    // Ids run on from the skin: the pose is skin + 1, and the clusters are + 2 and + 3.
    EXPECT_EQ(fbx_object_id(objects.children[at + 2]), skin_id + 1);
    const int64_t cluster0 = skin_id + 2;
    const int64_t cluster1 = skin_id + 3;

    std::vector<Connection> c = connections_of(document);
    auto skin_at = std::find(c.begin(), c.end(), Connection{"OO", skin_id, geometry_id, ""});
    ASSERT_NE(skin_at, c.end());
    // Five entries from skin_at on must exist before skin_at[1] to skin_at[4] are read. After the
    // skin-to-geometry link, each cluster links to the skin and is followed at once by its bone's
    // link to that cluster.
    ASSERT_GE(c.end() - skin_at, 5);
    EXPECT_EQ(skin_at[1], (Connection{"OO", cluster0, skin_id, ""}));
    EXPECT_EQ(skin_at[2], (Connection{"OO", bone_id(document, 0), cluster0, ""}));
    EXPECT_EQ(skin_at[3], (Connection{"OO", cluster1, skin_id, ""}));
    EXPECT_EQ(skin_at[4], (Connection{"OO", bone_id(document, 1), cluster1, ""}));

    const FbxNode* second_pose = nullptr;
    for (const FbxNode& node : objects.children)
        if (node.name == "Pose" && text_of(node, 1) == object_name("Pose", "skinCluster2")) second_pose = &node;
    EXPECT_NE(second_pose, nullptr);
}

TEST(FbxSkin, MatricesIncludeTheSceneRotationSoTheMeshStaysAtRest) {
    Model model = model_with_bones(1);
    model.skeleton.bones[0].local_position = {1, 2, 3};
    // The world position is set by hand to match the local one, since this root bone has no
    // parent.
    model.skeleton.bones[0].world_position = {1, 2, 3};
    model.meshes.push_back(make_mesh({{{0, 0, 0}, {0, 0, 1}, {}, {{0, 1.0f}}, {}}}, {}, 0, 1));
    FbxDocument document = written_fbx_document(model, "m");

    const FbxNode* cluster = find_object(document, "Deformer", "KelvorMesh0_Bone0");
    ASSERT_TRUE(cluster);
    // The bone's global matrix: Rx(-90) of the root null applied to its world
    // matrix; (x, y, z) becomes (x, z, -y).
    const std::vector<double> link{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 1, 3, -2, 1};
    EXPECT_EQ(doubles_of(*child_named(*cluster, "TransformLink")), link);
    // Transform stays the inverse world matrix: inverse(link) · mesh global.
    EXPECT_EQ(doubles_of(*child_named(*cluster, "Transform")),
              (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1}));

    const FbxNode* pose = find_object(document, "Pose", "Pose");
    ASSERT_TRUE(pose);
    auto nodes = children_named(*pose, "PoseNode");
    ASSERT_EQ(nodes.size(), 2u);
    // The bone comes first, then the mesh, whose matrix is the bare Rx(-90) with no translation.
    EXPECT_EQ(doubles_of(*child_named(*nodes[0], "Matrix")), link);
    EXPECT_EQ(doubles_of(*child_named(*nodes[1], "Matrix")),
              (std::vector<double>{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
}

TEST(FbxSkin, BrokenParentChainsEnd) {
    // 1 → 2 → 1 loops; 3's parent lies outside the list.
    Model model = model_with_bones(4, {{1, 2}, {2, 1}, {3, 90}});
    // Two slots name bones 1 and 3, so two clusters are made.
    model.meshes.push_back(make_mesh({{{0, 0, 0}, {0, 0, 1}, {}, {{1, 1.0f}, {3, 0.5f}}, {}}}, {}, 0, 2));
    FbxDocument document = written_fbx_document(model, "m");
    const FbxNode* pose = find_object(document, "Pose", "Pose");
    ASSERT_TRUE(pose);
    // From the loop, bones 1 and 2 each enter once. Bone 3 enters alone, since 90 names no bone,
    // and bone 0 stays out. The test only finishes if the writer's walk up both broken chains
    // comes to an end.
    EXPECT_EQ(pose_nodes(*pose).size(), 4u);  // bones 1, 2, 3 and the mesh
    EXPECT_EQ(clusters_of(document).size(), 2u);
}

TEST(FbxSkin, WeightsWithoutBonesGiveAnEmptySkin) {
    Model model;
    model.meshes.push_back(make_mesh({{{0, 0, 0}, {0, 0, 1}, {}, {{0, 1.0f}}, {}}}, {}, 0, 1));
    FbxDocument document = written_fbx_document(model, "m");
    // find_object needs the class separator right after the name, so this matches the Skin named
    // exactly KelvorMesh0 and not a KelvorMesh0_Bone cluster.
    EXPECT_NE(find_object(document, "Deformer", "KelvorMesh0"), nullptr);
    // The weight names bone 0, but there are no bones, so no cluster is made.
    EXPECT_TRUE(clusters_of(document).empty());
}

}  // namespace
}  // namespace kelvor
