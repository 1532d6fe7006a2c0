// Reads the written files back with independent readers: assimp for OBJ and
// SMD, Blender for OBJ, and standalone Python checkers for XNALara, XModel
// and Maya, whose geometry is compared with the OBJ of the same model. Every
// model is written in every text format; the checker also refuses a NUL byte
// anywhere in the written files.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "kelvor/model/model_file_type.hpp"
#include "support/temp_dir.hpp"
#include "writer_test_models.hpp"

namespace kelvor {
namespace {

namespace fs = std::filesystem;

void append_float(std::string& out, float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    out += buf;
}

void append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
            continue;
        }
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// The model as plain data for the checker: bones, materials with their main
// texture, and per mesh its vertices and faces as stored.
std::string model_json(const Model& model) {
    std::string o = "{\"bones\":[";
    for (size_t b = 0; b < model.skeleton.bones.size(); ++b) {
        const Bone& bone = model.skeleton.bones[b];
        if (b) o += ",";
        o += "{\"name\":";
        if (bone.name)
            append_string(o, *bone.name);
        else
            o += "null";
        o += ",\"parent\":" + std::to_string(bone.parent) + "}";
    }
    o += "],\"materials\":[";
    for (size_t m = 0; m < model.materials.size(); ++m) {
        if (m) o += ",";
        o += "{\"name\":";
        append_string(o, model.materials[m].name);
        o += ",\"textures\":[";
        for (size_t t = 0; t < model.materials[m].textures.size(); ++t) {
            const MaterialTextureRef& tex = model.materials[m].textures[t];
            if (t) o += ",";
            o += "[";
            append_string(o, tex.file_name);
            o += "," + std::to_string(uint32_t(tex.texture_usage)) + "]";
        }
        o += "]}";
    }
    o += "],\"meshes\":[";
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        const Mesh& mesh = model.meshes[i];
        const VertexBuffer& vb = mesh.vertices;
        if (i) o += ",";
        o += "{\"name\":";
        if (mesh.name)
            append_string(o, *mesh.name);
        else
            o += "null";
        o += ",\"material\":" + (mesh.material ? std::to_string(*mesh.material) : std::string("null"));
        o += ",\"vertices\":[";
        for (size_t v = 0; v < vb.vertex_count(); ++v) {
            const ConstVertexView view = vb.vertex(v);
            if (v) o += ",";
            auto vec = [&](std::initializer_list<float> xs) {
                o += "[";
                bool first = true;
                for (float x : xs) {
                    if (!first) o += ",";
                    first = false;
                    append_float(o, x);
                }
                o += "]";
            };
            const Vector3 p = view.position(), n = view.normal();
            o += "{\"p\":";
            vec({p.x, p.y, p.z});
            o += ",\"n\":";
            vec({n.x, n.y, n.z});
            o += ",\"uv\":[";
            for (size_t k = 0; k < vb.uv_layers; ++k) {
                if (k) o += ",";
                vec({view.uv(k).x, view.uv(k).y});
            }
            o += "],\"w\":[";
            for (size_t j = 0; j < vb.maximum_influence; ++j) {
                if (j) o += ",";
                o += "[" + std::to_string(view.weight(j).bone) + ",";
                append_float(o, view.weight(j).value);
                o += "]";
            }
            o += "],\"c\":[";
            for (size_t c = 0; c < vb.colors; ++c) {
                const VertexColor col = view.color(c);
                if (c) o += ",";
                o += "[" + std::to_string(col.r) + "," + std::to_string(col.g) + "," + std::to_string(col.b) + "," +
                     std::to_string(col.a) + "]";
            }
            o += "]}";
        }
        o += "],\"faces\":[";
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            if (f) o += ",";
            const Face& face = mesh.faces[f];
            o += "[" + std::to_string(face.i0) + "," + std::to_string(face.i1) + "," + std::to_string(face.i2) + "]";
        }
        o += "]}";
    }
    o += "]}";
    return o;
}

// A model with what the readers must agree on, plus more vertices than the
// small unit fixtures: a grid mesh of 12 x 12 vertices.
Model oracle_model() {
    Model model = test::sample_model();
    std::vector<test::TestVertex> grid;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            test::TestVertex v;
            v.position = {float(x) * 0.5f, float(y) * 0.25f, 0.125f * float((x * y) % 7)};
            v.normal = {0, 0, 1};
            v.uvs = {{float(x) / 11.0f, float(y) / 11.0f}};
            const float w = float(x) / 11.0f;
            v.weights = {{0, 1.0f - w}, {1, w}};
            grid.push_back(v);
        }
    Mesh mesh = test::make_mesh(1, 2, 0, grid, {});
    for (uint32_t y = 0; y + 1 < 12; ++y)
        for (uint32_t x = 0; x + 1 < 12; ++x) {
            const uint32_t a = y * 12 + x;
            mesh.faces.push(a, a + 1, a + 13);
            mesh.faces.push(a, a + 13, a + 12);
        }
    mesh.name = "grid";
    mesh.material = 1;
    model.meshes.push_back(std::move(mesh));
    return model;
}

// Without bones: SMD and XModel get their root bone, Maya no bind script.
Model unskinned_model() {
    Model model;
    model.materials.push_back(test::material_with("flat", {test::texture("flat.png", MaterialTextureUsage::Diffuse)}));
    model.meshes.push_back(test::triangle_mesh(1, 0, 1));
    model.meshes.back().material = 0;
    model.meshes.push_back(test::triangle_mesh(0));
    model.meshes.back().vertices.buffer.resize(model.meshes.back().vertices.stride() * 4);
    model.meshes.back().faces.push(3, 2, 1);
    return model;
}

// The skinned model with a NUL inside bone, mesh, material and texture
// names, at the start, inside and at the end: every text format writes each
// NUL as '_' (readers stop at a NUL or loop on it).
Model nul_named_model() {
    using namespace std::string_literals;
    Model model = oracle_model();
    model.skeleton.bones[0].name = "\0root"s;
    model.skeleton.bones[1].name = "spine\0\0 01"s;
    model.skeleton.bones[2].name = "tip\0"s;
    model.materials[0].name = "Skin\0Mat"s;
    for (MaterialTextureRef& t : model.materials[0].textures) t.file_name.insert(13, 1, '\0');
    model.materials[1].name = "\0"s;
    model.meshes[0].name = "Body\0Mesh"s;
    model.meshes[2].name = "empty\0"s;
    model.meshes[3].name = "\0grid"s;
    return model;
}

struct OracleModel {
    const char* name;
    Model (*make)();

    friend void PrintTo(const OracleModel& m, std::ostream* os) { *os << m.name; }
};

const OracleModel kOracleModels[] = {
    {"Skinned", oracle_model}, {"WithoutBones", unskinned_model}, {"NulInNames", nul_named_model}};

class WriterOracle : public ::testing::TestWithParam<OracleModel> {
protected:
    void SetUp() override {
        model_ = GetParam().make();
        expected_ = dir_.write("expected.json", model_json(model_));
        for (ModelFileType t : {ModelFileType::Obj, ModelFileType::Smd, ModelFileType::XnaLara, ModelFileType::XModel,
                                ModelFileType::Maya})
            ASSERT_TRUE(save_model(model_, dir_.path() / "model.cast", t).ok());
    }

    // Runs one check of the checker script; its output explains a failure.
    void check(const std::string& mode) {
        const fs::path script = test::source_dir() / "kelvor-model" / "tests" / "text_writers_check.py";
        const std::string command = test::python() + " " + script.string() + " " + mode + " " +
                                    dir_.path().string() + " " + expected_.string() + " 2>&1";
        std::string output;
        const int status = test::run_command(command, &output);
        EXPECT_EQ(status, 0) << mode << ":\n" << output;
    }

    test::TempDir dir_;
    Model model_;
    fs::path expected_;
};

TEST_P(WriterOracle, ObjReadByAssimp) { check("obj-assimp"); }
TEST_P(WriterOracle, SmdReadByAssimp) { check("smd-assimp"); }
TEST_P(WriterOracle, ObjImportedByBlender) { check("obj-blender"); }
TEST_P(WriterOracle, XnaLaraMatchesTheObj) { check("xnalara"); }
TEST_P(WriterOracle, XModelMatchesTheObj) { check("xmodel"); }
TEST_P(WriterOracle, MayaSceneAndBindScriptMatchTheObj) { check("maya"); }

INSTANTIATE_TEST_SUITE_P(Models, WriterOracle, ::testing::ValuesIn(kOracleModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvor
