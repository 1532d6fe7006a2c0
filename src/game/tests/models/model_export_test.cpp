// Static and skinned models of both flavours in a synthetic game, loaded
// through GameAssetManager and exported by the export job in every model file
// type; the files are read back by outside readers: the cast reader, assimp
// (OBJ, SMD) and Blender (FBX).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "game/evil_within.hpp"
#include "game/tests/export_statuses.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/cast_json.hpp"
#include "support/game_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using kelvor::test::cast_children;
using kelvor::test::cast_property;
using kelvor::test::TempDir;

// Every exported coordinate is expected to be this multiple of the described one; for example, the
// side vertex at z = -3 should come back at z = -6.
constexpr float kScale = 2.0f;  // auto_scale on, custom scale unset

// A crate of two meshes (the first a strip in the big-endian flavour) with
// two materials, one of them declared with a texture.
ModelDescription crate() {
    ModelDescription d;
    ModelMesh lid;
    lid.name = "lid";
    // The lid is the four corners of a unit square lying at z = 1, with each vertex's uv equal to
    // its x and y.
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}}) {
        ModelVertex v;
        v.position = {x, y, 1.0f};
        v.uv = {x, y};
        v.normal = {128, 128, 255};
        v.colour = {200, 100, 50, 255};
        lid.vertices.push_back(v);
    }
    // These are two triangles that share the edge between vertices 1 and 2, so the lid contributes
    // 2 of the crate's 3 expected faces.
    lid.indices = {0, 1, 2, 2, 1, 3};
    ModelMesh side;
    side.name = "side";
    // The side is a single triangle in the plane y = -0.5 that reaches down to z = -3, which sets
    // the low end of the crate's box on y and z.
    for (auto [x, z] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, -3.0f}}) {
        ModelVertex v;
        v.position = {x, -0.5f, z};
        v.uv = {x, z};
        v.normal = {128, 0, 128};
        side.vertices.push_back(v);
    }
    side.indices = {0, 1, 2};
    d.meshes = {lid, side};
    // These two material names are the ones check_cast expects to find, sorted, in the cast
    // output.
    d.ranges = {{"props/crate_wood", 0, 0, 3}, {"props/crate_metal", 1, 0, 2}};
    return d;
}

// Only the first range's material is renamed, so that the hero's single expected material is
// "chars/hero_skin". The test expects 1 mesh, 12 faces and 5 bones from this description.
ModelDescription hero() {
    ModelDescription d = grid_model(4, 3, 1, true, 5);
    d.ranges[0].material = "chars/hero_skin";
    return d;
}

// The box around every vertex of a description, scaled as the export does.
std::pair<std::array<float, 3>, std::array<float, 3>> scaled_box(const ModelDescription& d) {
    // Starting lo at the float maximum and hi at the float lowest lets the first vertex set both
    // ends. For the crate the result is lo (0, -1, -6) and hi (2, 2, 2). The strip variant changes
    // only indices, so the box is the same in both flavours.
    std::array<float, 3> lo{}, hi{};
    lo.fill(std::numeric_limits<float>::max());
    hi.fill(std::numeric_limits<float>::lowest());
    for (const ModelMesh& m : d.meshes) {
        for (const ModelVertex& v : m.vertices) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v.position[k] * kScale);
                hi[k] = std::max(hi[k], v.position[k] * kScale);
            }
        }
    }
    return {lo, hi};
}

// One exported model and the counts its files must show when read back; materials must be listed
// sorted, because the cast check sorts the names it reads before comparing.
struct Expected {
    std::string stem;  // file path without extension
    ModelDescription description;
    size_t meshes = 0;
    size_t faces = 0;
    size_t bones = 0;
    std::vector<std::string> materials;
};

// Writes two indices, "common" and "level", into the tree. Only the level index's path goes into
// files, which the test hands to load_game_files.
struct ModelGame {
    GameTree tree;
    std::vector<fs::path> files;

    explicit ModelGame(Flavour flavour) {
        const bool le = flavour == Flavour::Ptr;
        IndexBuilder common(flavour);
        common.add("textures/crate_d.tga", "image", image_entry(le, 8, 8));
        common.write(tree, "common");

        IndexBuilder level(flavour);
        ModelDescription box = crate();
        if (!le) {
            // The lid's layout is set to 543 here, and its four strip indices unfold to (0 1 2)
            // and (3 2 1). These are the same two faces with the same winding as the list 0 1 2 2
            // 1 3, so the expected counts are shared by both flavours.
            box.meshes[0].layout = 543;
            box.meshes[0].indices = {0, 1, 2, 3};  // strip: (0 1 2) (3 2 1)
        }
        level.add("models/props/crate.lwo", "model", model_entry_bytes(le, box), true);
        level.add("models/chars/hero.bmd", "baseModel", base_model_entry_bytes(le, hero()));
        // Only crate_wood gets a declaration; its diffusemap points at the 8x8 image that the
        // common index supplies.
        const std::string decl = "{\n\tdiffusemap \"textures/crate_d\"\n}\n";
        level.add("generated/decls/material/props/crate_wood.material", "material",
                  std::vector<uint8_t>(decl.begin(), decl.end()));
        ModelDescription broken = crate();
        // The side mesh has only three vertices, so index 7 is out of range; the test expects this
        // model's status to be "Error" and no broken.cast to be written.
        broken.meshes[1].indices = {0, 1, 7};  // a face past the vertices
        level.add("models/props/broken.lwo", "model", model_entry_bytes(le, broken));
        files = {level.write(tree, "level")};
    }
};

// The single quotes keep a path containing spaces as one shell word.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// "Faces:", "Bones:" and the two corner points of `assimp info`.
struct AssimpInfo {
    size_t faces = 0;
    size_t bones = 0;
    std::array<float, 3> lo{}, hi{};
};

AssimpInfo assimp_info(const fs::path& file) {
    std::string out;
    // stderr is merged into out so that a failing run shows assimp's message next to the status
    // check.
    const int status = kelvor::test::run_command("assimp info " + quote(file) + " 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    AssimpInfo info;
    // This returns up to 80 characters after the first occurrence of the label, or an empty string
    // when the label is absent. An empty string makes strtoul give 0 and leaves the sscanf targets
    // at zero, so the comparisons fail instead of crashing.
    auto number_after = [&](const std::string& label) -> std::string {
        const auto at = out.find(label);
        return at == std::string::npos ? std::string() : out.substr(at + label.size(), 80);
    };
    info.faces = std::strtoul(number_after("Faces:").c_str(), nullptr, 10);
    info.bones = std::strtoul(number_after("Bones:").c_str(), nullptr, 10);
    // The corner is expected as a parenthesised triple right after the label.
    std::sscanf(number_after("Minimum point").c_str(), " (%f %f %f)", &info.lo[0], &info.lo[1], &info.lo[2]);
    std::sscanf(number_after("Maximum point").c_str(), " (%f %f %f)", &info.hi[0], &info.hi[1], &info.hi[2]);
    return info;
}

void expect_box(const std::array<float, 3>& got_lo, const std::array<float, 3>& got_hi, const ModelDescription& d) {
    const auto [lo, hi] = scaled_box(d);
    for (int k = 0; k < 3; ++k) {
        // The streamed k names the axis that failed.
        EXPECT_NEAR(got_lo[k], lo[k], 1e-4) << k;
        EXPECT_NEAR(got_hi[k], hi[k], 1e-4) << k;
    }
}

// Reads the cast file as JSON and takes its first modl node. Faces and the position box are summed
// over all meshes, material names are sorted before comparing, and bones are counted from the
// first skel node, or 0 when there is none.
void check_cast(const Expected& e) {
    const auto tree = kelvor::test::read_cast_json(e.stem + ".cast");
    ASSERT_FALSE(tree.is_null());
    const auto modl = cast_children(tree["root"], "modl").at(0);
    const auto meshes = cast_children(modl, "mesh");
    EXPECT_EQ(meshes.size(), e.meshes);
    size_t faces = 0;
    std::array<float, 3> lo, hi;
    lo.fill(std::numeric_limits<float>::max());
    hi.fill(std::numeric_limits<float>::lowest());
    for (const auto& mesh : meshes) {
        // The f values are a flat index list with three per triangle; for example, the crate's 6 +
        // 3 indices give 3 faces.
        faces += cast_property(mesh, "f")["values"].size() / 3;
        const auto positions = cast_property(mesh, "vp");
        for (const auto& position : positions["values"]) {
            for (size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], position[k].get<float>());
                hi[k] = std::max(hi[k], position[k].get<float>());
            }
        }
    }
    EXPECT_EQ(faces, e.faces);
    expect_box(lo, hi, e.description);
    std::vector<std::string> materials;
    for (const auto& m : cast_children(modl, "matl")) materials.push_back(cast_property(m, "n")["values"][0]);
    std::sort(materials.begin(), materials.end());
    EXPECT_EQ(materials, e.materials);
    const auto skeletons = cast_children(modl, "skel");
    const size_t bones = skeletons.empty() ? 0 : cast_children(skeletons[0], "bone").size();
    EXPECT_EQ(bones, e.bones);
}

// Exports every listed asset of the game and returns the status per name.
std::map<std::string, std::string> export_all(const GameAssetManager& m, const kelvor::Settings& settings) {
    return test::export_statuses(m, settings, test::all_rows(m));
}

TEST(ModelExport, BothFlavoursInEveryModelFileType) {
    TempDir out;
    std::vector<Expected> fbx_checks;
    // FBX expectations are gathered across both flavours so that Blender starts only once, after
    // the loop.
    for (Flavour flavour : {Flavour::Ptr, Flavour::TangoResource}) {
        const bool le = flavour == Flavour::Ptr;
        SCOPED_TRACE(le ? "ptr" : "tangoresource");
        ModelGame game(flavour);
        GameAssetManager m;
        kelvor::Settings settings;
        // run_in_pool returning nullopt is taken as a load with no error.
        ASSERT_EQ(kelvor::run_in_pool([&] { return m.load_game_files(settings, game.files); }), std::nullopt);

        const fs::path folder = out.path() / (le ? "ptr" : "tango");
        // The output settings are filled in after loading, and only the export reads them.
        settings.output_directory = folder.string();
        settings.model_settings = 0xEF;  // OBJ, SMD, XNALara, XModel, cast, Maya, FBX
        const auto statuses = export_all(m, settings);
        EXPECT_EQ(statuses.at("models/props/crate"), "Exported");
        EXPECT_EQ(statuses.at("models/chars/hero"), "Exported");
        EXPECT_EQ(statuses.at("models/props/broken"), "Error");

        // The name's folder part under "models": models/models/props.
        const fs::path props = folder / "models" / "models" / "props";
        const fs::path chars = folder / "models" / "models" / "chars";
        // The failed export must leave no cast file behind.
        EXPECT_FALSE(fs::exists(props / "broken.cast"));
        for (const fs::path& stem : {props / "crate", chars / "hero"}) {
            for (const char* ext : {".obj", ".mtl", ".smd", ".mesh.ascii", ".xmodel_export", ".cast", ".ma", ".fbx"}) {
                EXPECT_TRUE(fs::is_regular_file(stem.string() + ext)) << stem << ext;
            }
        }
        // The extra .mel file is checked only for the skinned hero.
        EXPECT_TRUE(fs::is_regular_file(chars / "hero_BIND.mel"));

        ModelDescription box = crate();
        // The values are 2 meshes, 3 faces (2 lid + 1 side), no bones, and the materials in
        // alphabetical order.
        Expected crate_expected{(props / "crate").string(), box, 2, 3, 0, {"props/crate_metal", "props/crate_wood"}};
        Expected hero_expected{(chars / "hero").string(), hero(), 1, 12, 5, {"chars/hero_skin"}};
        for (const Expected& e : {crate_expected, hero_expected}) {
            SCOPED_TRACE(e.stem);
            check_cast(e);
            // The OBJ and SMD files are read back by assimp and must match the face count and the
            // scaled box.
            for (const char* ext : {".obj", ".smd"}) {
                SCOPED_TRACE(ext);
                const AssimpInfo info = assimp_info(e.stem + ext);
                EXPECT_EQ(info.faces, e.faces);
                expect_box(info.lo, info.hi, e.description);
            }
            fbx_checks.push_back(e);
        }
        // The SMD bone count is checked only as non-zero, not against the 5 that the cast check
        // uses.
        EXPECT_GT(assimp_info(chars / "hero.smd").bones, 0u);
    }

    // One Blender run for the FBX files of both flavours.
    std::string json = "[";
    for (const Expected& e : fbx_checks) {
        // The separator is added once json holds more than the opening bracket, that is, before
        // every entry except the first.
        if (json.size() > 1) json += ", ";
        // skinned is true whenever the expected bone count is non-zero, so only the hero entries
        // are marked skinned.
        json += "{\"file\": \"" + e.stem + ".fbx\", \"meshes\": " + std::to_string(e.meshes) +
                ", \"polygons\": " + std::to_string(e.faces) + ", \"bones\": " + std::to_string(e.bones) +
                ", \"skinned\": " + (e.bones ? "true" : "false") + "}";
    }
    json += "]";
    const fs::path expected = out.write("fbx_expected.json", json);
    const fs::path script = kelvor::test::source_dir() / "src" / "export" / "tests" /
                            "model_fbx_blender_check.py";
    std::string output;
    // -b runs Blender without a window, --factory-startup ignores user settings, and
    // --python-exit-code 1 turns a script exception into exit status 1. The argument after "--" is
    // passed to the script.
    const int status = kelvor::test::run_command(
        "blender -b --factory-startup --python-exit-code 1 --python " + quote(script) + " -- " + quote(expected) +
            " 2>&1",
        &output);
    EXPECT_EQ(status, 0) << output;
    // A zero exit alone is not enough; the script must also print this line.
    EXPECT_NE(output.find("blender check passed"), std::string::npos) << output;
}

}  // namespace
}  // namespace evil_within
