// The cast and FBX writers stream their large arrays from the model to the
// file: writing a large model must not hold a copy of the file in memory. The
// process's peak resident memory is reset before each write and must grow by
// less than a quarter of the file written.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kelvor/model/model_file_type_cast.hpp"
#include "kelvor/model/model_file_type_fbx.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); nothing where the
// system has no such file.
std::optional<uint64_t> status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field + ":") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return std::nullopt;
}

// Sets the peak resident memory back to the current resident memory.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// 400,000 vertices with one uv layer and four weight slots over 64 bones,
// 800,000 faces: a cast file of about 30 MB and an FBX file of about 55 MB.
Model large_skinned_model() {
    constexpr size_t kVertices = 400'000;
    constexpr size_t kFaces = 800'000;
    constexpr size_t kBones = 64;
    Model model;
    for (size_t b = 0; b < kBones; ++b) {
        Bone bone;
        bone.name = "bone_" + std::to_string(b);
        bone.parent = static_cast<int32_t>(b) - 1;
        bone.local_position = {0, 1, 0};
        model.skeleton.bones.push_back(bone);
    }
    generate_world_transforms(model.skeleton.bones);
    Mesh mesh;
    mesh.vertices = VertexBuffer::with_capacity(kVertices, 0, 1, 4);
    for (size_t i = 0; i < kVertices; ++i) {
        auto [v, index] = mesh.vertices.add_vertex();
        const auto f = static_cast<float>(i);
        v.set_position({f, 0.5f * f, 1.0f}).set_normal({0, 0, 1}).set_uv(0, {f * 1e-6f, 0.5f});
        for (size_t j = 0; j < 4; ++j) v.set_weight(j, {static_cast<uint16_t>((i + j) % kBones), 0.25f});
    }
    mesh.faces = FaceBuffer::with_capacity(kFaces);
    for (size_t i = 0; i < kFaces; ++i) {
        const auto a = static_cast<uint32_t>(i % (kVertices - 2));
        mesh.faces.push(a, a + 1, a + 2);
    }
    model.meshes.push_back(std::move(mesh));
    return model;
}

TEST(WriterMemory, LargeCastAndFbxFilesGrowThePeakByLessThanAQuarterOfTheFile) {
    if (!status_bytes("VmHWM") || !reset_peak()) GTEST_SKIP() << "no peak resident memory to measure here";
    const Model model = large_skinned_model();
    test::TempDir dir;

    struct Case {
        const char* name;
        std::filesystem::path file;
        bool (*write)(const Model&, const std::filesystem::path&);
    };
    const Case cases[] = {
        {"cast", dir.path() / "large.cast",
         [](const Model& m, const std::filesystem::path& p) { return write_cast_model(p, m).ok(); }},
        {"fbx", dir.path() / "large.fbx",
         [](const Model& m, const std::filesystem::path& p) { return write_fbx_model(m, p).ok(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reset_peak());
        const uint64_t before = status_bytes("VmRSS").value_or(0);
        ASSERT_TRUE(c.write(model, c.file));
        const uint64_t peak = status_bytes("VmHWM").value_or(0);
        const uint64_t file = std::filesystem::file_size(c.file);
        ASSERT_GT(file, 25'000'000u);
        const uint64_t growth = peak > before ? peak - before : 0;
        EXPECT_LT(growth, file / 4) << "peak grew by " << growth << " bytes for a file of " << file;
        std::filesystem::remove(c.file);
    }
}

}  // namespace
}  // namespace kelvor
