/*
 * Tests for save_model and the text writers it dispatches to (OBJ, SMD, XNALara, XModel and Maya),
 * plus the shared helpers in text_output. Each test builds a small Model, saves it into a TempDir
 * and reads the written text back, comparing whole files, fixed slices of lines, or the presence
 * and count of single lines. The helpers below split a file into lines and search them by exact
 * match or by prefix. Maya tests mostly compare only the part of the .ma file after its fixed
 * preamble, which maya_body cuts off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../src/text_output.hpp"
#include "kelvor/model/model_file_type.hpp"
#include "kelvor/model/model_file_type_maya.hpp"
#include "kelvor/utils/number_format.hpp"
#include "support/temp_dir.hpp"
#include "writer_test_models.hpp"

namespace kelvor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::read_file;

// Splits on '\n' only: "a\n\nb\n" gives {"a", "", "b"}, with no empty entry for the final newline,
// and any '\r' stays inside its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> read_lines(const fs::path& path) { return lines_of(read_file(path)); }

// rfind with position 0 can only match at the start, so this counts lines that begin with the
// prefix: "v " counts "v 0 0 0" but not "vt 0 0" or "vn 0 0 1".
size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Whole-line equality, not a prefix or substring match.
bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Files in a folder (temporary files included, so a leftover shows).
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted so the comparison with the expected name lists does not depend on directory iteration
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- shared output

TEST(TextOutput, WeightListMatchesTheWeightMap) {
    // Fixed seed, so the same weights are generated on every run.
    std::mt19937 rng(7);
    // Influence counts from zero slots up to 20, each over 200 vertices.
    for (size_t influence : {0u, 1u, 3u, 8u, 20u}) {
        VertexBuffer vb(0, 0, influence);
        for (int n = 0; n < 200; ++n) {
            auto [v, index] = vb.add_vertex();
            (void)index;
            for (size_t j = 0; j < influence; ++j) {
                // About one weight in five is negative zero. About one bone in six is 65535, and
                // the rest fall in 0 to 4, so the same bone often appears in several slots of one
                // vertex.
                const float value = (rng() % 5 == 0) ? -0.0f : float(rng() % 1000) / 997.0f;
                v.set_weight(j, {uint16_t(rng() % 6 == 0 ? 65535 : rng() % 5), value});
            }
        }
        // One list serves every vertex. Entries left over from an earlier vertex would show up as
        // a size or value mismatch against collect_vertex_weights.
        text_output::VertexWeightList list;
        for (size_t i = 0; i < vb.vertex_count(); ++i) {
            const auto expected = collect_vertex_weights(vb, i);
            const auto got = list.collect(vb, i);
            ASSERT_EQ(got.size(), expected.size());
            size_t k = 0;
            // The pairs must come back in the same order as the reference map yields them, not
            // only as the same set.
            for (const auto& [bone, weight] : expected) {
                EXPECT_EQ(got[k].bone, bone);
                // Compared as bits because -0.0f == 0.0f is true for floats. This catches a weight
                // whose sign bit was lost.
                EXPECT_EQ(std::bit_cast<uint32_t>(got[k].weight), std::bit_cast<uint32_t>(weight));
                ++k;
            }
        }
    }
}

TEST(TextOutput, ExtensionReplacement) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // Only the last extension is replaced ("a.b.c" becomes "a.b.mesh.ascii"), and a trailing dot
    // counts as an empty extension. Paths that end in a separator or "..", and so have no file
    // name, come back unchanged.
    for (const Case c : {Case{"out/model.cast", "obj", "out/model.obj"}, Case{"out/model", "smd", "out/model.smd"},
                         Case{"out/a.b.c", "mesh.ascii", "out/a.b.mesh.ascii"}, Case{"model.", "ma", "model.ma"},
                         Case{"out/", "obj", "out/"}, Case{"out/..", "obj", "out/.."}})
        EXPECT_EQ(text_output::with_extension(c.path, c.extension), fs::path(c.expected)) << c.path;
    // The stem drops only the last extension; a path ending in a separator has an empty stem.
    EXPECT_EQ(text_output::file_stem_text("dir/a.b.cast"), "a.b");
    EXPECT_EQ(text_output::file_stem_text("dir/"), "");
}

// ------------------------------------------------------------------- save_model

TEST(SaveModel, WritesEachTypesFilesAndNothingElse) {
    TempDir dir;
    const Model model = test::sample_model();
    struct Case {
        ModelFileType type;
        std::vector<std::string> files;
    };
    for (const Case& c : {Case{ModelFileType::Obj, {"m.mtl", "m.obj"}}, Case{ModelFileType::Smd, {"m.smd"}},
                          Case{ModelFileType::XnaLara, {"m.mesh.ascii"}},
                          Case{ModelFileType::XModel, {"m.xmodel_export"}},
                          Case{ModelFileType::Maya, {"m.ma", "m_BIND.mel"}},
                          Case{ModelFileType::Cast, {"m.cast"}}, Case{ModelFileType::Fbx, {"m.fbx"}}}) {
        // Each type gets its own folder named by its enum number, so the files of one type never
        // mix with those of another.
        const fs::path folder = dir.path() / std::to_string(int(c.type));
        fs::create_directories(folder);
        // The output path ends in ".cast" for every type. The extension is replaced by each type's
        // own; for Cast it stays the same.
        ASSERT_TRUE(save_model(model, folder / "m.cast", c.type).ok());
        // An exact list also proves that no temporary or extra file is left behind.
        EXPECT_EQ(files_in(folder), c.files);
    }
}

TEST(SaveModel, LongestLegalFileNamesAreWritten) {
    TempDir dir;
    const Model model = test::sample_model();
    struct Case {
        ModelFileType type;
        std::vector<std::string> endings;  // of the files written, the longest makes a 255-byte name
    };
    for (const Case& c : {Case{ModelFileType::Obj, {".mtl", ".obj"}}, Case{ModelFileType::Smd, {".smd"}},
                          Case{ModelFileType::XnaLara, {".mesh.ascii"}},
                          Case{ModelFileType::XModel, {".xmodel_export"}},
                          Case{ModelFileType::Maya, {".ma", "_BIND.mel"}}, Case{ModelFileType::Cast, {".cast"}},
                          Case{ModelFileType::Fbx, {".fbx"}}}) {
        SCOPED_TRACE(int(c.type));
        const fs::path folder = dir.path() / std::to_string(int(c.type));
        fs::create_directories(folder);
        size_t longest = 0;
        for (const auto& e : c.endings) longest = std::max(longest, e.size());
        // The ending's length is cut off the front of the longest name, so stem plus longest
        // ending is exactly that name's length. For Maya, the longest ending is "_BIND.mel" (9
        // bytes), which gives a stem 9 bytes short.
        const std::string stem = test::longest_file_name("").substr(longest);
        // The stem has no extension, so each ending is appended to the full stem.
        auto r = save_model(model, folder / stem, c.type);
        ASSERT_TRUE(r.ok()) << r.error().message();
        std::vector<std::string> expected;
        for (const auto& e : c.endings) expected.push_back(stem + e);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_in(folder), expected);
    }
}

TEST(SaveModel, FailuresAreIoErrorsAndLeaveNoFile) {
    TempDir dir;
    const Model model = test::sample_model();
    // Indices 0 to 6 cover every type accepted by model_file_type_from_index; the check after the
    // loop shows that 7 is rejected.
    for (int t = 0; t <= 6; ++t) {
        const auto type = *model_file_type_from_index(uint8_t(t));
        // The parent folder "missing" does not exist, so opening the file fails, and the error
        // kind must be Io.
        auto r = save_model(model, dir.path() / "missing" / "m", type);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, WriteError::Kind::Io);
        // Paths that name no file.
        for (const char* folder : {"", ".", ".."}) {
            // An empty component, "." and ".." all name directories rather than files. They match
            // the "out/" and "out/.." cases that with_extension leaves unchanged.
            r = save_model(model, dir.path() / folder, type);
            ASSERT_FALSE(r.ok()) << t << " '" << folder << "'";
        }
    }
    // Every failed save above wrote into this folder or below it, so an empty folder means no
    // partial or temporary file survived.
    EXPECT_TRUE(files_in(dir.path()).empty());
    EXPECT_FALSE(model_file_type_from_index(7).has_value());
}

// -------------------------------------------------------------------------- OBJ

TEST(ObjWriter, OneFaceWithoutUvLayers) {
    TempDir dir;
    Model model;
    model.meshes.push_back(test::triangle_mesh());
    // A mesh without a name is written as group KelvorMesh plus its index. A mesh without a
    // material gets "default_material".
    ASSERT_TRUE(save_model(model, dir.path() / "tri.cast", ModelFileType::Obj).ok());
    // Without uv layers the face line has empty texture slots ("3//3"). The indices are 1-based
    // and run 3, 2, 1, the reverse of the vertex order.
    EXPECT_EQ(read_file(dir.path() / "tri.obj"),
              "# Exported by KelvorLib\n# Please credit Brennic for use of this asset!\n\nmtllib tri.mtl\n\n"
              "v 0.000000 0.000000 0.000000\nv 1.000000 0.000000 0.000000\nv 0.000000 1.000000 0.000000\n"
              "vn 0.000000 0.000000 1.000000\nvn 0.000000 0.000000 1.000000\nvn 0.000000 0.000000 1.000000\n"
              "g KelvorMesh0\nusemtl default_material\nf 3//3 2//2 1//1\n");
    // The .mtl file is written even when the model has no materials; it is then empty.
    EXPECT_EQ(read_file(dir.path() / "tri.mtl"), "");
}

TEST(ObjWriter, GroupsCountersAndMaterialNames) {
    TempDir dir;
    Model model;
    model.materials.push_back(test::material_with("Mat.001 (copy)", {}));
    model.meshes.push_back(test::triangle_mesh(0));
    model.meshes.push_back(test::triangle_mesh(1));
    model.meshes.back().material = 0;
    // One vertex, no faces, and material 5, which is past the single material.
    model.meshes.push_back(test::make_mesh(1, 0, 0, {test::TestVertex{}}, {}));
    model.meshes.back().material = 5;
    model.meshes.push_back(test::triangle_mesh(1));
    model.meshes.back().name = " my mesh# ";
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::Obj).ok());
    const auto lines = read_lines(dir.path() / "m.obj");
    // By these counts the faceless one-vertex mesh adds no "v" line: 9 = 3 + 3 + 3. The last
    // face's 9/6/9 shows that the position and uv counters continue across meshes.
    EXPECT_EQ(count_prefix(lines, "v "), 9u);
    EXPECT_EQ(count_prefix(lines, "vt "), 6u);  // the uv meshes only, 1 - v flipped
    // A uv with v = 0.5 is written as 1 - 0.5.
    EXPECT_TRUE(has_line(lines, "vt 0.000000 0.500000"));
    EXPECT_EQ(count_prefix(lines, "vn "), 9u);
    // The last 11 lines hold the four group blocks; the faceless mesh's block has only its "g" and
    // "usemtl" lines.
    const std::vector<std::string> tail(lines.end() - 11, lines.end());
    // Material and mesh names have '.', spaces, '(', ')' and '#' turned into '_'. The leading and
    // trailing spaces of " my mesh# " are dropped, giving "my_mesh_".
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "g KelvorMesh0", "usemtl default_material", "f 3//3 2//2 1//1",
                        "g KelvorMesh1", "usemtl Mat_001__copy_", "f 6/3/6 5/2/5 4/1/4",
                        "g KelvorMesh2", "usemtl default_material",  // no faces, material past the end
                        "g my_mesh_", "usemtl default_material", "f 9/6/9 8/5/8 7/4/7", }));
}

TEST(ObjWriter, MaterialLibraryKeysAndSkippedTextures) {
    TempDir dir;
    Model model;
    Material m = test::material_with("skin", {test::texture("a.png", MaterialTextureUsage::Albedo),
                                              test::texture("d.png", MaterialTextureUsage::Diffuse),
                                              test::texture("n.png", MaterialTextureUsage::Normal),
                                              test::texture("none.png", MaterialTextureUsage::Gloss, 0),
                                              test::texture("r.png", MaterialTextureUsage::Roughness),
                                              test::texture("u.png", MaterialTextureUsage::Unknown)});
    m.textures[3].texture_key = "";  // Gloss: no key and no hash
    model.materials.push_back(m);
    model.materials.push_back(test::material_with("bare", {}));
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::Obj).ok());
    // Six textures yield four map lines. Albedo maps to map_Kd, Normal to norm, Roughness to
    // map_Pr and Unknown to map_Unk. The Diffuse d.png after the Albedo, and the Gloss without key
    // or hash, produce no line.
    EXPECT_EQ(read_file(dir.path() / "m.mtl"),
              "newmtl skin\nillum 4\nKd 0.00 0.00 0.00\nKa 0.00 0.00 0.00\nKs 0.50 0.50 0.50\n"
              "map_Kd a.png\nnorm n.png\nmap_Pr r.png\nmap_Unk u.png\n"
              "newmtl bare\nillum 4\nKd 0.00 0.00 0.00\nKa 0.00 0.00 0.00\nKs 0.50 0.50 0.50\n");
}

// -------------------------------------------------------------------------- SMD

TEST(SmdWriter, ModelWithoutBonesGetsOneRootBone) {
    TempDir dir;
    Model model;
    model.meshes.push_back(test::triangle_mesh());
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::Smd).ok());
    // With no bones, one root "kelvor_bone_0" with parent -1 and a zero pose is written. Each
    // vertex line reads: parent bone 0, position, normal, a uv of 0 1 (v = 0 flipped to 1 - 0),
    // and 0 weight links. The corners come out vertex 2 first.
    EXPECT_EQ(read_file(dir.path() / "m.smd"),
              "version 1\n// Exported by KelvorLib\n// Please credit Brennic for use of this asset!\n"
              "nodes\n0 \"kelvor_bone_0\" -1\nend\nskeleton\ntime 0\n"
              "0 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000\nend\n"
              "triangles\ndefault_material\n"
              "0 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 1.000000 0\n"
              "0 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 1.000000 0\n"
              "0 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 1.000000 0\n"
              "end\n");
}

TEST(SmdWriter, BonesWeightsNamesAndEmptyMeshes) {
    TempDir dir;
    Model model;
    // The quote, slash and colon in this bone name all become '_' in the nodes section.
    model.skeleton.bones.push_back(test::make_bone("a\"b/c:d", -1, {1, 2, 3}));
    // A quaternion of (sqrt(0.5), 0, 0, sqrt(0.5)) is a 90 degree turn about x. It is written as
    // 1.570796 radians in the skeleton section.
    model.skeleton.bones.push_back(test::make_bone("x", 0, {0, 0, 1}, {std::sqrt(0.5f), 0, 0, std::sqrt(0.5f)}));
    model.skeleton.bones.back().name.reset();
    model.materials.push_back(test::material_with("Mat 1", {}));
    test::TestVertex v;
    v.uvs = {{0.25f, 0.25f}};
    // Bone 3 appears twice at 0.25. The expected vertex line merges the two into one 0.5 link.
    v.weights = {{3, 0.25f}, {3, 0.25f}, {1, 0.5f}};
    Mesh mesh = test::make_mesh(1, 3, 0, {v, v, v}, {{0, 1, 2}, {2, 1, 0}});
    mesh.material = 0;
    model.meshes.push_back(std::move(mesh));
    model.meshes.push_back(test::make_mesh(0, 0, 0, {}, {}));
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::Smd).ok());
    const auto lines = read_lines(dir.path() / "m.smd");
    // Skips the three header lines: version and two comment lines.
    const std::vector<std::string> head(lines.begin() + 3, lines.begin() + 12);
    EXPECT_EQ(head, (std::vector<std::string>{"nodes", "0 \"a_b_c_d\" -1", "1 \"kelvor_bone_1\" 0", "end", "skeleton",
                                              "time 0", "0 1.000000 2.000000 3.000000 0.000000 -0.000000 0.000000",
                                              "1 0.000000 0.000000 1.000000 1.570796 -0.000000 0.000000", "end"}));
    EXPECT_EQ(count_prefix(lines, "triangles"), 2u);
    // The material name, with its space made '_', precedes every triangle, so two faces give two
    // lines.
    EXPECT_EQ(count_prefix(lines, "Mat_1"), 2u);  // once per face
    EXPECT_EQ(lines[13], "Mat_1");
    EXPECT_EQ(lines[14], "0 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.250000 0.750000 2 1 0.500000 3 0.500000");
    // The empty mesh still opens and closes its own triangles section, with nothing between.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"end", "triangles", "end"}));
}

// ---------------------------------------------------------------------- XNALara

TEST(XnaLaraWriter, FourStrongestWeightsInOrder) {
    TempDir dir;
    struct Case {
        std::vector<VertexWeight> slots;
        const char* bones;
        const char* weights;
    };
    // Case 1: bone 2 (0.6) leads and the tied bones 1 and 3 keep their slot order; the fourth
    // place is padded with bone 0 at 0. Case 3: the top four weights 2 + 1 + 1 + 0.5 = 4.5 are
    // normalised, so 2 / 4.5 = 0.444444 and 0.5 / 4.5 = 0.111111. Bone 8 ties with bone 7 but
    // comes later, so it is dropped.
    for (const Case& c : std::vector<Case>{
             {{{1, 0.2f}, {2, 0.6f}, {3, 0.2f}}, "2 1 3 0", "0.600000 0.200000 0.200000 0.000000"},
             {{}, "0 0 0 0", "0.000000 0.000000 0.000000 0.000000"},
             {{{4, 1.0f}, {5, 1.0f}, {6, 2.0f}, {7, 0.5f}, {8, 0.5f}}, "6 4 5 7",
              "0.444444 0.222222 0.222222 0.111111"}}) {
        Model model;
        test::TestVertex v;
        v.weights = c.slots;
        // The mesh gets exactly as many weight slots as the case lists, none for the empty case.
        model.meshes.push_back(test::make_mesh(0, c.slots.size(), 0, {v}, {}));
        // Each case overwrites the same file.
        ASSERT_TRUE(save_model(model, dir.path() / "w", ModelFileType::XnaLara).ok());
        const auto lines = read_lines(dir.path() / "w.mesh.ascii");
        // 0 bones, 1 mesh, name, 0, 0, 1 vertex, position, normal, colour, bones, weights, 0 faces.
        ASSERT_EQ(lines.size(), 12u);
        // Without colour layers the vertex colour is written as opaque white.
        EXPECT_EQ(lines[8], "255 255 255 255");
        EXPECT_EQ(lines[9], c.bones);
        EXPECT_EQ(lines[10], c.weights);
    }
}

TEST(XnaLaraWriter, NamesAreSingleLines) {
    TempDir dir;
    Model model;
    model.skeleton.bones.push_back(test::make_bone(" hip#1\nend ", -1, {}));
    model.meshes.push_back(test::triangle_mesh());
    model.meshes.back().name = "a#b\r";
    ASSERT_TRUE(save_model(model, dir.path() / "n", ModelFileType::XnaLara).ok());
    const auto lines = read_lines(dir.path() / "n.mesh.ascii");
    EXPECT_EQ(lines[1], "hip_1_end");
    EXPECT_EQ(lines[5], "a_b");
}

TEST(XnaLaraWriter, BonesMeshesTexturesAndFaces) {
    TempDir dir;
    const Model model = test::sample_model();
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::XnaLara).ok());
    const auto lines = read_lines(dir.path() / "m.mesh.ascii");
    const std::vector<std::string> head(lines.begin(), lines.begin() + 17);
    // Each bone takes three lines: name, parent, position. The unnamed third bone is written as
    // "kelvor_bone_2". The mesh block follows with its count, name, two counts, and texture paths
    // carrying a "textures\" folder.
    EXPECT_EQ(head, (std::vector<std::string>{
                        "3", "root", "-1", "0.000000 0.000000 0.000000", "spine 01", "0", "0.000000 0.000000 10.000000",
                        "kelvor_bone_2", "1", "0.000000 5.000000 10.000000", "3", "Body Mesh", "2", "2",
                        "textures\\skin_albedo.png", "0", "textures\\skin_albedo.png"}));
    EXPECT_EQ(lines[17], "1");
    EXPECT_EQ(lines[18], "4");
    EXPECT_EQ(lines[21], "0 128 255 255");  // colour layer 0 of vertex 0
    // The unnamed second mesh of the sample model gets the default mesh name with its index.
    EXPECT_TRUE(has_line(lines, "KelvorMesh1"));
    EXPECT_TRUE(has_line(lines, "0 2 3"));
}

// ----------------------------------------------------------------------- XModel

TEST(XModelWriter, HeaderBonesAndDefaultMaterial) {
    TempDir dir;
    Model model;
    model.meshes.push_back(test::triangle_mesh(0, 1, 1));
    // Texture paths of 122 and 121 characters. Per the expectations below, the longer one is
    // written as an empty string and the shorter one is kept after "color:".
    model.materials.push_back(test::material_with("long", {test::texture(std::string(122, 'x'), MaterialTextureUsage::Albedo)}));
    model.materials.push_back(test::material_with("short", {test::texture(std::string(121, 'y'), MaterialTextureUsage::Diffuse)}));
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::XModel).ok());
    const auto lines = read_lines(dir.path() / "m.xmodel_export");
    const std::vector<std::string> head(lines.begin(), lines.begin() + 15);
    // Without bones, a single "kelvor_bone_0" is written, with an identity pose (zero offset, unit
    // scale, unit axes).
    EXPECT_EQ(head, (std::vector<std::string>{
                        "// Exported by KelvorLib", "// Please credit Brennic for use of this asset!", "MODEL",
                        "VERSION 6", "NUMBONES 1", "BONE 0 -1 \"kelvor_bone_0\"", "", "BONE 0",
                        "OFFSET 0.000000, 0.000000, 0.000000", "SCALE 1.000000, 1.000000, 1.000000",
                        "X 1.000000, 0.000000, 0.000000", "Y 0.000000, 1.000000, 0.000000",
                        "Z 0.000000, 0.000000, 1.000000", "", "NUMVERTS 3"}));
    EXPECT_EQ(lines[15], "VERT 0");
    EXPECT_EQ(lines[17], "BONES 1");
    // With no real bones, each vertex is bound fully to bone 0.
    EXPECT_EQ(lines[18], "BONE 0 1.000000");
    EXPECT_TRUE(has_line(lines, "NUMFACES 1"));
    // Mesh 0 uses material index 2, the default material appended after the model's two materials,
    // because this mesh has none.
    EXPECT_TRUE(has_line(lines, "TRI 0 2 0 0"));
    // Corners i2, i0, i1; colour (255, 200, 0, 255) of vertex 2.
    auto tri = std::find(lines.begin(), lines.end(), "TRI 0 2 0 0");
    EXPECT_EQ(tri[1], "VERT 2");
    // Colour bytes are divided by 255: 200 / 255 = 0.784314.
    EXPECT_EQ(tri[3], "COLOR 1.000000 0.784314 0.000000 1.000000");
    EXPECT_EQ(tri[4], "UV 1 0.000000 0.000000");
    EXPECT_EQ(tri[5], "VERT 0");
    EXPECT_TRUE(has_line(lines, "NUMMATERIALS 3"));
    EXPECT_TRUE(has_line(lines, "MATERIAL 0 \"long\" \"Phong\" \"\""));
    EXPECT_TRUE(has_line(lines, "MATERIAL 1 \"short\" \"Phong\" \"color:" + std::string(121, 'y') + "\""));
    EXPECT_TRUE(has_line(lines, "MATERIAL 2 \"default_material\" \"Phong\" \"\""));
    EXPECT_EQ(lines.back(), "PHONG 20.000000");
}

TEST(XModelWriter, InvalidMaterialIndicesAndQuotesInTexturePaths) {
    TempDir dir;
    Model model;
    model.meshes.push_back(test::triangle_mesh());
    model.meshes.back().material = 5;  // past the one material
    model.materials.push_back(test::material_with("wall", {test::texture("tex\\\"a\".png", MaterialTextureUsage::Albedo)}));
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::XModel).ok());
    auto lines = read_lines(dir.path() / "m.xmodel_export");
    // The index itself names the material; no mesh lacks one, so no default.
    EXPECT_TRUE(has_line(lines, "TRI 0 5 0 0"));
    EXPECT_TRUE(has_line(lines, "NUMMATERIALS 1"));
    EXPECT_TRUE(has_line(lines, "MATERIAL 0 \"wall\" \"Phong\" \"color:tex\\_a_.png\""));
    EXPECT_EQ(count_prefix(lines, "MATERIAL "), 1u);

    // Saving again overwrites the same file.
    model.meshes.push_back(test::triangle_mesh());  // without a material
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::XModel).ok());
    lines = read_lines(dir.path() / "m.xmodel_export");
    EXPECT_TRUE(has_line(lines, "TRI 0 5 0 0"));
    // The second mesh has no material. It gets the default, appended at index 1 right after the
    // single model material.
    EXPECT_TRUE(has_line(lines, "TRI 1 1 0 0"));
    EXPECT_TRUE(has_line(lines, "NUMMATERIALS 2"));
    EXPECT_TRUE(has_line(lines, "MATERIAL 1 \"default_material\" \"Phong\" \"\""));
}

TEST(XModelWriter, WideVertexAndMeshNumbers) {
    TempDir dir;
    struct Case {
        size_t vertices_per_mesh;
        size_t meshes;
    };
    // 65535 vertices stay in the narrow form and 65536 switch to the 32-bit form. 300 meshes of 3
    // vertices stay narrow for vertices but pass 256 for mesh numbers.
    for (const Case c : {Case{65535, 1}, Case{65536, 1}, Case{3, 300}}) {
        Model model;
        for (size_t m = 0; m < c.meshes; ++m) {
            Mesh mesh = test::triangle_mesh();
            // Growing the buffer adds zeroed vertices; the mesh keeps its one face.
            mesh.vertices.buffer.resize(c.vertices_per_mesh * mesh.vertices.stride());
            mesh.material = 0;
            model.meshes.push_back(std::move(mesh));
        }
        model.materials.push_back(test::material_with("m", {}));
        ASSERT_TRUE(save_model(model, dir.path() / "w", ModelFileType::XModel).ok());
        const auto lines = read_lines(dir.path() / "w.xmodel_export");
        const size_t total = c.vertices_per_mesh * c.meshes;
        const bool wide = total > 65535;
        EXPECT_EQ(count_prefix(lines, wide ? "NUMVERTS32 " : "NUMVERTS "), 1u) << total;
        // In the wide form, every vertex line and each of the three face corners per mesh use
        // VERT32. For 65536 vertices in one mesh that is 65536 + 3.
        EXPECT_EQ(count_prefix(lines, "VERT32 "), wide ? total + 3 * c.meshes : 0u);
        // Meshes 0 to 255 use TRI, and every later mesh number uses TRI16, starting with 256.
        EXPECT_EQ(count_prefix(lines, "TRI "), std::min<size_t>(c.meshes, 256));
        EXPECT_EQ(count_prefix(lines, "TRI16 "), c.meshes > 256 ? c.meshes - 256 : 0u);
        if (c.meshes > 256) {
            EXPECT_TRUE(has_line(lines, "TRI16 256 0 0 0"));
        }
        EXPECT_TRUE(has_line(lines, "NUMMATERIALS 1"));
    }
}

// ------------------------------------------------------------------------- Maya

std::string maya_body(const fs::path& ma) {
    const std::string text = read_file(ma);
    // This is the last line of the fixed preamble, and it is 53 characters long including its
    // newline. The body starts right after it, and a missing line gives an empty body.
    const size_t end = text.find("connectAttr \"lightLinker1.msg\" \":lightList1.ln\" -na;\n");
    return end == std::string::npos ? std::string() : text.substr(end + 53);
}

TEST(MayaWriter, SceneNameHashAndMeshBlocks) {
    TempDir dir;
    Model model;
    test::TestVertex a, b, c, d;
    a.position = {1, 0.5f, -2};
    // v = 0.3 is written flipped as 0.7 in the uv array.
    a.uvs = {{0.25f, 0.3f}};
    a.colors = {{255, 0, 0, 255}};
    b.uvs = c.uvs = d.uvs = {{0, 0}};
    b.colors = c.colors = d.colors = {{0, 0, 0, 0}};
    model.meshes.push_back(test::make_mesh(1, 0, 1, {a, b, c, d}, {{0, 1, 2}, {0, 2, 3}}));
    model.meshes.push_back(test::make_mesh(2, 0, 0, {test::TestVertex{}}, {}));
    ASSERT_TRUE(save_model(model, dir.path() / "scene.cast", ModelFileType::Maya).ok());
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"scene.ma"});  // no bones, no script
    // The hash in every mesh node name comes from the scene name, which is the output file's stem.
    const std::string hash = maya_scene_hash("scene");
    const std::string body = maya_body(dir.path() / "scene.ma");
    // Colours are stored per face corner: 6 = 2 faces × 3. The corners run i2, i1, i0, so vertex
    // 0's red (1 0 0 1) is the third corner of both faces. The second mesh, with one vertex and no
    // faces, ends right after its uv set count.
    const std::string expected =
        "createNode transform -n \"scene\";\n\tsetAttr \".ove\" yes;\n"
        "createNode transform -n \"KelvorMesh_" + hash + "_0\" -p \"scene\";\n"
        "\tsetAttr \".rp\" -type \"double3\" 0.000000 0.000000 0.000000;\n"
        "\tsetAttr \".sp\" -type \"double3\" 0.000000 0.000000 0.000000;\n"
        "createNode mesh -n \"MeshShape_0\" -p \"KelvorMesh_" + hash + "_0\";\n"
        "\tsetAttr -k off \".v\";\n\tsetAttr \".vir\" yes;\n\tsetAttr \".vif\" yes;\n\tsetAttr -s 1 \".uvst\";\n"
        "\tsetAttr \".uvst[0].uvsn\" -type \"string\" \"map1\";\n"
        "\tsetAttr -s 4 \".uvst[0].uvsp[0:3]\" -type \"float2\" 0.25 0.7 0 1 0 1 0 1;\n"
        "\tsetAttr \".cuvs\" -type \"string\" \"map1\";\n"
        "\tsetAttr \".dcc\" -type \"string\" \"Ambient+Diffuse\";\n"
        "\tsetAttr \".ccls\" -type \"string\" \"colorSet1\";\n"
        "\tsetAttr \".clst[0].clsn\" -type \"string\" \"colorSet1\";\n"
        "\tsetAttr -s 6 \".clst[0].clsp\";\n"
        "\tsetAttr \".clst[0].clsp[0:5]\" 0 0 0 0 0 0 0 0 1 0 0 1 0 0 0 0 0 0 0 0 1 0 0 1;\n"
        "\tsetAttr \".covm[0]\"  0 1 1;\n\tsetAttr \".cdvm[0]\"  0 1 1;\n"
        "\tsetAttr -s 4 \".vt\";\n\tsetAttr \".vt[0:3]\" 1 0.5 -2 0 0 0 0 0 0 0 0 0;\n"
        "\tsetAttr -s 6 \".ed\";\n\tsetAttr \".ed[0:5]\" 2 1 0 1 0 0 0 2 0 3 2 0 2 0 0 0 3 0;\n"
        "\tsetAttr -s 6 \".n\";\n\tsetAttr \".n[0:5]\" -type \"float3\" 0 0 1 0 0 1 0 0 1 0 0 1 0 0 1 0 0 1;\n"
        "\tsetAttr -s 2 \".fc[0:1]\" -type \"polyFaces\" f 3 0 1 2 mu 0 3 2 1 0 mc 0 3 0 1 2"
        " f 3 3 4 5 mu 0 3 3 2 0 mc 0 3 3 4 5;\n"
        "\tsetAttr \".cd\" -type \"dataPolyComponent\" Index_Data Edge 0;\n"
        "\tsetAttr \".cvd\" -type \"dataPolyComponent\" Index_Data Vertex 0;\n"
        "\tsetAttr \".hfd\" -type \"dataPolyComponent\" Index_Data Face 0;\n"
        "createNode transform -n \"KelvorMesh_" + hash + "_1\" -p \"scene\";\n"
        "\tsetAttr \".rp\" -type \"double3\" 0.000000 0.000000 0.000000;\n"
        "\tsetAttr \".sp\" -type \"double3\" 0.000000 0.000000 0.000000;\n"
        "createNode mesh -n \"MeshShape_1\" -p \"KelvorMesh_" + hash + "_1\";\n"
        "\tsetAttr -k off \".v\";\n\tsetAttr \".vir\" yes;\n\tsetAttr \".vif\" yes;\n\tsetAttr -s 2 \".uvst\";\n";
    EXPECT_EQ(body, expected);
}

TEST(MayaWriter, SceneHashIsLowHexOfXxh3) {
    // XXH3-64 of "" is 2d06800538d394c2; its low half, zero padding kept.
    EXPECT_EQ(maya_scene_hash(""), "38d394c2");
    // A path with no stem falls back to "kelvor_model". Otherwise only the last extension is
    // removed.
    EXPECT_EQ(maya_scene_name("out/"), "kelvor_model");
    EXPECT_EQ(maya_scene_name("out/a.b.cast"), "a.b");
    // Each one-letter scene name must yield a hash of at least two characters.
    for (char ch = 'a'; ch <= 'z'; ++ch) EXPECT_GE(maya_scene_hash(std::string(1, ch)).size(), 2u);
}

TEST(MayaWriter, MaterialsAndTheirConnections) {
    TempDir dir;
    Model model;
    model.materials.push_back(test::material_with("skin", {test::texture("tex\\skin.png", MaterialTextureUsage::Diffuse)}));
    model.materials.push_back(test::material_with("plain", {test::texture("s.png", MaterialTextureUsage::Specular)}));
    model.meshes.push_back(test::triangle_mesh(1));
    model.meshes.back().material = 0;
    model.meshes.push_back(test::triangle_mesh(0));
    model.meshes.back().material = 1;  // no uv layers: not connected
    model.meshes.push_back(test::triangle_mesh(1));
    model.meshes.back().material = 1;
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::Maya).ok());
    const auto lines = lines_of(maya_body(dir.path() / "m.ma"));
    EXPECT_TRUE(has_line(lines, "createNode file -n \"skinFILE\";"));
    // Backslashes in the texture path are written as '/'.
    EXPECT_TRUE(has_line(lines, "\tsetAttr \".ftn\" -type \"string\" \"tex/skin.png\";"));
    // The Specular texture of "plain" gets no file node, unlike the Diffuse texture of "skin".
    EXPECT_FALSE(has_line(lines, "createNode file -n \"plainFILE\";"));
    EXPECT_EQ(count_prefix(lines, "connectAttr \"skin"), 29u);
    EXPECT_TRUE(has_line(lines, "connectAttr \"skinFILE.msg\" \":defaultTextureList1.tx\" -na;"));
    EXPECT_TRUE(has_line(lines, "connectAttr \"skinP2DT.r\" \"skinFILE.ro\";"));
    // The shading group of "plain" is light-linked even though it has no file node.
    EXPECT_TRUE(has_line(lines, "connectAttr \"plainSG.msg\" \"lightLinker1.lnk[3].olnk\";"));
    // Two light links, three of the shading network and three list entries.
    EXPECT_EQ(count_prefix(lines, "connectAttr \"plain"), 8u);
    // Mesh 1 has no uv layers and is left out. Meshes 0 and 2 are joined to their shading groups,
    // in mesh order, as the last two lines.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"connectAttr \"MeshShape_0.iog\" \"skinSG.dsm\" -na;",
                                        "connectAttr \"MeshShape_2.iog\" \"plainSG.dsm\" -na;"}));
}

TEST(MayaWriter, UniqueAndSafeNodeNames) {
    // Outer spaces are trimmed. A name starting with a digit, or the name "Global", gets a leading
    // '_'.
    EXPECT_EQ(maya_node_name(" 3dModel "), "_3dModel");
    EXPECT_EQ(maya_node_name("Global"), "_Global");
    EXPECT_EQ(maya_node_name("my mesh"), "my_mesh");
    // ';' and '.' become '_', so the text cannot end the MEL statement.
    EXPECT_EQ(maya_node_name("a;deleteAll;b.c"), "a_deleteAll_b_c");
    // The non-ASCII letter becomes a single '_'.
    EXPECT_EQ(maya_node_name("héllo"), "h_llo");

    TempDir dir;
    Model model;
    // Duplicate, empty and clashing material names are expected to take the material's index as a
    // suffix ("skin_1", "persp_3") or to become "kelvor_material_" plus the index.
    for (const char* name : {"skin", "skin", "", "persp"}) model.materials.push_back(test::material_with(name, {}));
    // Bone names that clash with a material or an earlier bone take the bone's index: "skin_0" and
    // "hip_2". The unnamed bone 4 becomes "kelvor_bone_4".
    for (const char* name : {"skin", "hip", "hip", "kelvor_bone_3"}) model.skeleton.bones.push_back(test::make_bone(name, -1, {}));
    model.skeleton.bones.push_back(test::make_bone("", -1, {}));
    model.skeleton.bones.back().name.reset();
    model.meshes.push_back(test::triangle_mesh());
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::Maya).ok());
    const auto lines = read_lines(dir.path() / "m.ma");
    for (const char* node : {"createNode lambert -n \"skin\";", "createNode lambert -n \"skin_1\";",
                             "createNode lambert -n \"kelvor_material_2\";", "createNode lambert -n \"persp_3\";",
                             "createNode joint -n \"skin_0\" -p \"Joints\";", "createNode joint -n \"hip\" -p \"Joints\";",
                             "createNode joint -n \"hip_2\" -p \"Joints\";",
                             "createNode joint -n \"kelvor_bone_3\" -p \"Joints\";",
                             "createNode joint -n \"kelvor_bone_4\" -p \"Joints\";"})
        EXPECT_TRUE(has_line(lines, node)) << node;
}

TEST(MayaWriter, QuotedTextStaysInsideItsString) {
    // A scene name and a texture path may hold characters that would end a
    // MEL string; they are escaped.
    TempDir dir;
    Model model;
    model.materials.push_back(test::material_with("m", {test::texture("a\"b.png", MaterialTextureUsage::Albedo)}));
    model.meshes.push_back(test::triangle_mesh(1));
    model.meshes.back().material = 0;
    ASSERT_TRUE(save_model(model, dir.path() / "say \"hi\".cast", ModelFileType::Maya).ok());
    const auto lines = read_lines(dir.path() / "say \"hi\".ma");
    EXPECT_TRUE(has_line(lines, "createNode transform -n \"say \\\"hi\\\"\";"));
    EXPECT_TRUE(has_line(lines, "\tsetAttr \".ftn\" -type \"string\" \"a\\\"b.png\";"));
}

TEST(MayaWriter, JointsAreCreatedUnderTheirParents) {
    TempDir dir;
    Model model;
    const float h = std::sqrt(0.5f);
    // Bone 0's parent is bone 1, which is listed after it. The quaternion is a 90 degree turn
    // about x, written as "90 -0 0" degrees.
    model.skeleton.bones.push_back(test::make_bone("child", 1, {1, 2, 3}, {h, 0, 0, h}));  // listed before its parent
    // Parents -7 and 99 are out of range, and bones 3 and 4 point at each other. The expected
    // output puts the out-of-range ones under "Joints", and of the loop, loop_b under "Joints"
    // with loop_a under loop_b.
    model.skeleton.bones.push_back(test::make_bone("parent", -7, {0, 0, 0}));
    model.skeleton.bones.push_back(test::make_bone("lost", 99, {0, 0, 0}));
    model.skeleton.bones.push_back(test::make_bone("loop_a", 4, {}));
    model.skeleton.bones.push_back(test::make_bone("loop_b", 3, {}));
    model.skeleton.bones[0].local_scale = {1, 2, 0.5f};
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::Maya).ok());
    const auto lines = lines_of(maya_body(dir.path() / "m.ma"));
    std::vector<std::string> created;
    for (const auto& l : lines)
        if (l.rfind("createNode joint", 0) == 0) created.push_back(l);
    // Joints are created parent-first: "child" follows "parent" even though it comes first in the
    // skeleton.
    EXPECT_EQ(created, (std::vector<std::string>{
                           "createNode joint -n \"parent\" -p \"Joints\";", "createNode joint -n \"child\" -p \"parent\";",
                           "createNode joint -n \"lost\" -p \"Joints\";", "createNode joint -n \"loop_b\" -p \"Joints\";",
                           "createNode joint -n \"loop_a\" -p \"loop_b\";"}));
    auto child = std::find(lines.begin(), lines.end(), "createNode joint -n \"child\" -p \"parent\";");
    // Translation, radius, rotation and scale sit at fixed offsets after the createNode line. The
    // lines in between are not checked.
    EXPECT_EQ(child[4], "\tsetAttr \".t\" -type \"double3\" 1 2 3;");
    EXPECT_EQ(child[7], "\tsetAttr \".radi\"   1.0;");
    EXPECT_EQ(child[8], "\tsetAttr \".r\" -type \"double3\" 90 -0 0;");
    EXPECT_EQ(child[9], "\tsetAttr \".scale\" -type \"double3\" 1 2 0.5;");
}

TEST(MayaWriter, BindScript) {
    TempDir dir;
    Model model;
    // A chain: bone b has parent b - 1, and b0 has -1.
    for (int b = 0; b < 6; ++b) model.skeleton.bones.push_back(test::make_bone("b" + std::to_string(b), b - 1, {}));
    test::TestVertex v0, v1;
    // Vertex 1 lists bone 0 with weight 0. The expected selection still includes b0, after b3 and
    // b5, in first-seen order.
    v0.weights = {{3, 0.75f}, {5, 0.25f}};
    v1.weights = {{5, 1.0f}, {0, 0.0f}};
    model.meshes.push_back(test::make_mesh(0, 2, 0, {v0, v1}, {{0, 1, 1}}));
    test::TestVertex one;
    // Bone 900 is outside the six-bone skeleton and bone 4 appears twice, so only b4 is selected.
    // For this faceless mesh the expected text has no weight matrix.
    one.weights = {{4, 0.5f}, {4, 0.5f}, {900, 1.0f}};  // a bone the skeleton lacks names no joint
    model.meshes.push_back(test::make_mesh(0, 3, 0, {one, one}, {}));
    ASSERT_TRUE(save_model(model, dir.path() / "a.b.cast", ModelFileType::Maya).ok());
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a.b.ma", "a.b_BIND.mel"}));
    const std::string hash = maya_scene_hash("a.b");
    const std::string mel = read_file(dir.path() / "a.b_BIND.mel");
    // The matrix has one row per vertex and one column per selected joint: vertex 0 is (0.75,
    // 0.25, 0) and vertex 1 is (0, 1, 0). "-mi" repeats each mesh's slot count.
    const std::string expected =
        "/*\n* Autodesk Maya Bind Script\n* Exported by KelvorLib\n*/\n\n"
        "global proc KelvorMesh_" + hash + "_0_BindFunc()\n{\n"
        "\tselect -r KelvorMesh_" + hash + "_0;\n\tselect -add b3;\n\tselect -add b5;\n\tselect -add b0;\n"
        "\tnewSkinCluster \"-toSelectedBones -mi 2 -omi true -dr 5.0 -rui false\";\n"
        "\tstring $clu = findRelatedSkinCluster(\"KelvorMesh_" + hash + "_0\");\n"
        "\tmatrix $WM[2][3] = <<0.75,0.25,0;0,1,0>>;\n"
        "\tfor ($i = 0; $i < 2; $i++) { setAttr($clu + \".weightList[\" + $i + \"].weights[0:2]\")"
        " $WM[$i][0] $WM[$i][1] $WM[$i][2]; }\n}\n\n"
        "global proc KelvorMesh_" + hash + "_1_BindFunc()\n{\n"
        "\tselect -r KelvorMesh_" + hash + "_1;\n\tselect -add b4;\n"
        "\tnewSkinCluster \"-toSelectedBones -mi 3 -omi true -dr 5.0 -rui false\";\n"
        "\tstring $clu = findRelatedSkinCluster(\"KelvorMesh_" + hash + "_1\");\n}\n\n"
        "global proc RunAdvancedScript()\n{\n"
        "\tcatch(KelvorMesh_" + hash + "_0_BindFunc());\n\tcatch(KelvorMesh_" + hash + "_1_BindFunc());\n}\n";
    // The script goes on past the expected text, so only its start and its last three lines are
    // checked.
    ASSERT_GT(mel.size(), expected.size());
    EXPECT_EQ(mel.substr(0, expected.size()), expected);
    EXPECT_TRUE(mel.ends_with("NamespacePurge();\nRunAdvancedScript();\nprint(\"The model has been binded.\\n\");\n"));
}

TEST(MayaWriter, PreambleIsTheFixedHeader) {
    TempDir dir;
    Model model;
    ASSERT_TRUE(save_model(model, dir.path() / "m", ModelFileType::Maya).ok());
    const auto lines = read_lines(dir.path() / "m.ma");
    // An empty model writes the 109 preamble lines and two lines after them.
    ASSERT_EQ(lines.size(), 109u + 2u);
    EXPECT_EQ(lines[0], "//Maya ASCII 8.5 scene");
    EXPECT_EQ(lines[5], "requires maya \"8.5\";");
    // This is the line maya_body searches for, so it must remain the last preamble line.
    EXPECT_EQ(lines[108], "connectAttr \"lightLinker1.msg\" \":lightList1.ln\" -na;");
    // Exactly 63 lines are tab-indented, which are the attribute lines of the preamble and of
    // whatever follows it.
    EXPECT_EQ(count_prefix(lines, "\t"), 63u);
}

}  // namespace
}  // namespace kelvor
