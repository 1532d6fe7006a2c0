// Written FBX files read back by assimp and by Blender's importer.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "fbx_test_models.hpp"
#include "kelvor/model/model_file_type_fbx.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using namespace kelvor::test;

std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.9g", v);
    return buffer;
}

std::string json_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The node names of the bones: their own names, made unique as the readers
// need them: a name met before (a fixed node or an earlier bone) gets "_"
// and the bone's index.
std::vector<std::string> bone_names(const Model& model, const std::string& scene_root) {
    // The scene root (the file stem), "Joints" and one KelvorMesh<m> per mesh are taken before any
    // bone is named.
    std::set<std::string> taken{"Joints", scene_root};
    for (size_t m = 0; m < model.meshes.size(); ++m) taken.insert("KelvorMesh" + std::to_string(m));
    std::vector<std::string> names;
    for (size_t b = 0; b < model.skeleton.bones.size(); ++b) {
        const Bone& bone = model.skeleton.bones[b];
        std::string name = bone.name ? sanitize_identifier(*bone.name) : "kelvor_bone_" + std::to_string(b);
        // With names that sanitize_identifier leaves as they are, the bones "arm", "arm" and
        // "KelvorMesh0" become "arm", "arm_1" and "KelvorMesh0_2"; an unnamed bone 4 becomes
        // "kelvor_bone_4".
        if (taken.count(name)) name += "_" + std::to_string(b);
        taken.insert(name);
        names.push_back(name);
    }
    return names;
}

// The bones' global matrices at rest without the scene's pre-rotation, from
// their local transforms: translation · rotation · scale down the tree.
std::vector<Matrix4x4> bone_globals(const Model& model) {
    std::vector<Matrix4x4> globals;
    for (const Bone& bone : model.skeleton.bones) {
        // Only the diagonal entries 0, 5 and 10 of the flat 16-value matrix are set, from the
        // bone's scale.
        Matrix4x4 scale;
        scale.m[0] = bone.local_scale.x;
        scale.m[5] = bone.local_scale.y;
        scale.m[10] = bone.local_scale.z;
        const Matrix4x4 local =
            Matrix4x4::translation(bone.local_position) * quaternion_to_matrix(bone.local_rotation) * scale;
        // Bones are walked in index order, so a parent must come before its child; at() throws
        // std::out_of_range for a parent index not yet computed.
        globals.push_back(bone.parent >= 0 ? globals.at(static_cast<size_t>(bone.parent)) * local : local);
    }
    return globals;
}

// What the importers should find in the file written from `model`, computed
// from the model alone.
std::string expectations(const Model& model, const std::string& scene_root) {
    const std::vector<std::string> names = bone_names(model, scene_root);
    auto bone_name = [&](const Model&, size_t b) { return names.at(b); };
    const std::vector<Matrix4x4> globals = bone_globals(model);
    std::string json = "{\"meshes\": [";
    // Records every bone that any weight slot names, zero-weight slots included; only these bones
    // get offsets. The lookup at 142 inserts false for bones never seen.
    std::map<size_t, bool> clustered;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const Mesh& mesh = model.meshes[m];
        const VertexBuffer& vb = mesh.vertices;
        json += m ? ", {" : "{";
        json += "\"name\": \"KelvorMesh" + std::to_string(m) + "\", \"polygons\": " + std::to_string(mesh.faces.size());
        json += ", \"vertices\": [";
        for (size_t v = 0; v < vb.vertex_count(); ++v) {
            Vector3 p = vb.vertex(v).position();
            json += (v ? ", [" : "[") + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + "]";
        }
        json += "], \"uv_layers\": [";
        // One name per UV layer of the vertex buffer: "map1", "map2" and so on.
        for (size_t k = 0; k < vb.uv_layers; ++k) json += (k ? ", \"map" : "\"map") + std::to_string(k + 1) + "\"";
        json += "], \"materials\": [";
        // A material is expected only when the mesh's index is set and within the material list;
        // otherwise the list stays empty.
        if (mesh.material && *mesh.material < model.materials.size())
            json += json_text(sanitize_identifier(model.materials[*mesh.material].name));
        json += "]";
        if (vb.maximum_influence > 0) {
            json += ", \"weights\": [";
            for (size_t v = 0; v < vb.vertex_count(); ++v) {
                // Slots naming the same bone are summed, and a zero sum still makes an entry. On
                // the tube's last ring along = 2, so lower = 1 and f = 1, giving slots spine 0 and
                // head 1, and the entry {"spine": 0, "head": 1}.
                std::map<size_t, float> sums;
                for (size_t j = 0; j < vb.maximum_influence; ++j) {
                    VertexWeight w = vb.vertex(v).weight(j);
                    sums[w.bone] += w.value;
                    clustered[w.bone] = true;
                }
                json += v ? ", {" : "{";
                bool first = true;
                // std::map gives the bones in ascending index order.
                for (auto [bone, weight] : sums) {
                    json += (first ? "" : ", ") + json_text(bone_name(model, bone)) + ": " + number(weight);
                    first = false;
                }
                json += "}";
            }
            json += "]";
        }
        json += "}";
    }
    json += "], \"materials\": {";
    std::string texture_refs;
    for (size_t n = 0; n < model.materials.size(); ++n) {
        const Material& material = model.materials[n];
        json += (n ? ", " : "") + json_text(sanitize_identifier(material.name)) + ": [";
        bool first = true;
        for (const MaterialTextureRef& t : material.textures) {
            // Only albedo and normal textures are expected, so the static model's specular map is
            // left out.
            if (t.texture_usage != MaterialTextureUsage::Albedo && t.texture_usage != MaterialTextureUsage::Normal) continue;
            // A NUL inside a path is written as '_'.
            std::string written = t.file_name;
            replace_nul(written);
            // The material entry lists the path with forward slashes, while texture_refs keeps it
            // as written: "textures\wall_albedo.png" appears as "textures/wall_albedo.png" and,
            // escaped, as "textures\\wall_albedo.png".
            std::string forward = written;
            for (char& c : forward)
                if (c == '\\') c = '/';
            json += (first ? "" : ", ") + json_text(forward);
            texture_refs += (texture_refs.empty() ? "" : ", ") + json_text(written);
            first = false;
        }
        json += "]";
    }
    json += "}, \"texture_refs\": [" + texture_refs + "], \"bones\": {";
    // assimp_parents puts the first mesh under the scene root. Below, each root bone goes under
    // "Joints" there, while "bones" gives it null.
    std::string parents = "\"KelvorMesh0\": " + json_text(scene_root);
    std::string offsets;
    for (size_t b = 0; b < model.skeleton.bones.size(); ++b) {
        const Bone& bone = model.skeleton.bones[b];
        std::string parent = bone.parent >= 0 ? bone_name(model, static_cast<size_t>(bone.parent)) : "";
        json += (b ? ", " : "") + json_text(bone_name(model, b)) + ": " + (parent.empty() ? "null" : json_text(parent));
        parents += ", " + json_text(bone_name(model, b)) + ": " + json_text(parent.empty() ? "Joints" : parent);
        if (clustered[b]) {
            // The inverse bind matrix of the bone in the mesh's space.
            Matrix4x4 inverse = globals[b].inverse();
            offsets += (offsets.empty() ? "" : ", ") + json_text(bone_name(model, b)) + ": [";
            for (size_t i = 0; i < 16; ++i) offsets += (i ? ", " : "") + number(inverse.m[i]);
            offsets += "]";
        }
    }
    // The finished object has the keys meshes, materials, texture_refs, bones, assimp_parents and
    // offsets.
    json += "}, \"assimp_parents\": {" + parents + "}, \"offsets\": {" + offsets + "}}";
    return json;
}

// Paths of the FBX file and of the JSON expectations for one case.
struct Written {
    std::filesystem::path fbx;
    std::filesystem::path expected;
};

Written write_case(const TempDir& dir, const Model& model, const std::string& stem) {
    // The stem names the written file and the JSON file, and through expectations it is also the
    // scene root.
    Result<void, WriteError> result = write_fbx_model(model, dir.path() / (stem + ".cast"));
    // ASSERT cannot be used in a function that returns a value, so a failed write is only recorded
    // and the checkers still run.
    EXPECT_TRUE(result.ok());
    return {dir.path() / (stem + ".fbx"), dir.write(stem + ".json", expectations(model, stem))};
}

// Single quotes keep spaces in the temporary paths from splitting the shell command.
std::string quote_path(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

Model skinned_with_material() {
    Model model = make_skinned_model();
    Model textured = make_static_model();
    // The static model's textured material "wall stone" is copied over and given to the skinned
    // mesh.
    model.materials = textured.materials;
    model.meshes[0].material = 0;
    return model;
}

// The skinned model with bones scaled differently along each axis, so the
// bind matrices must follow the chain the file describes (scale inside the
// rotation, parents' scales shearing their children).
Model non_uniformly_scaled() {
    Model model = make_skinned_model();
    const Vector3 scales[] = {{1.0f, 1.5f, 0.6f}, {0.8f, 1.2f, 2.0f}, {1.3f, 0.7f, 1.0f}};
    // make_skinned_model builds three bones, one for each entry of scales.
    for (size_t b = 0; b < model.skeleton.bones.size(); ++b) model.skeleton.bones[b].local_scale = scales[b];
    model.skeleton.bones[0].local_rotation = quaternion_from_axis_angle({0, 1, 0}, 0.5f);
    // World transforms are made again because the scales and the root's rotation changed after
    // make_skinned_model computed them.
    generate_world_transforms(model.skeleton.bones);
    return model;
}

// Bone names that clash with each other and with the fixed node names.
Model duplicate_bone_names() {
    Model model = make_skinned_model();
    model.skeleton.bones[0].name = "arm";
    model.skeleton.bones[1].name = "arm";
    // Bone 2 takes the fixed mesh node's name, so it must be renamed too, not only the second
    // "arm".
    model.skeleton.bones[2].name = "KelvorMesh0";
    return model;
}

// A NUL inside every kind of name the writer takes from the model: material,
// bone and texture names and the texture paths, which readers would cut there.
Model nul_in_names() {
    using namespace std::string_literals;
    Model model = skinned_with_material();
    // The std::string literal suffix keeps the embedded NUL; a plain "fore\0arm" would stop at the
    // NUL.
    model.skeleton.bones[1].name = "fore\0arm"s;
    Material& material = model.materials.at(0);
    material.name = "wall\0stone"s;
    for (MaterialTextureRef& texture : material.textures) {
        // Paths are set by usage, so only the albedo and normal references get NULs and the
        // specular path is kept.
        if (texture.texture_usage == MaterialTextureUsage::Albedo) texture.file_name = "textures\\wall\0albedo.png"s;
        if (texture.texture_usage == MaterialTextureUsage::Normal) texture.file_name = "tex\0tures/wall_normal\0.png"s;
    }
    return model;
}

std::vector<std::pair<std::string, Model>> oracle_models() {
    // Each stem is the file name, the scene root and the trace label of its case.
    return {{"static", make_static_model()},
            {"skinned", skinned_with_material()},
            {"scaled", non_uniformly_scaled()},
            {"duplicates", duplicate_bone_names()},
            {"nul_names", nul_in_names()}};
}

TEST(FbxOracle, AssimpReadsTreeMaterialsBonesAndWeights) {
    TempDir dir;
    for (const auto& [stem, model] : oracle_models()) {
        // Labels any failure with the case name, since all five cases run in one test.
        SCOPED_TRACE(stem);
        Written w = write_case(dir, model, stem);
        std::string script = (source_dir() / "kelvor-model" / "tests" / "fbx_assimp_check.py").string();
        std::string out;
        // The script gets the FBX, the expected JSON and the temporary directory; "2>&1" brings
        // stderr into out so it shows with a failure.
        int status = run_command(python() + " " + quote_path(script) + " " + quote_path(w.fbx) + " " +
                                     quote_path(w.expected) + " " + quote_path(dir.path()) + " 2>&1",
                                 &out);
        EXPECT_EQ(status, 0) << out;
    }
}

TEST(FbxOracle, BlenderImportsMeshesMaterialsArmatureAndStaysAtRest) {
    TempDir dir;
    for (const auto& [stem, model] : oracle_models()) {
        SCOPED_TRACE(stem);
        Written w = write_case(dir, model, stem);
        std::string script = (source_dir() / "kelvor-model" / "tests" / "fbx_blender_check.py").string();
        std::string out;
        // -b runs Blender without a window, --factory-startup ignores user settings, and
        // --python-exit-code 1 makes an exception in the script end with status 1. Arguments after
        // "--" are left for the script.
        int status = run_command("blender -b --factory-startup --python-exit-code 1 --python " + quote_path(script) +
                                     " -- " + quote_path(w.fbx) + " " + quote_path(w.expected) + " 2>&1",
                                 &out);
        EXPECT_EQ(status, 0) << out;
        // Both a zero status and the "BLENDER CHECK OK" line are needed, so a run that exits
        // cleanly without printing that line still fails.
        EXPECT_NE(out.find("BLENDER CHECK OK"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace kelvor
