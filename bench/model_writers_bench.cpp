// Throughput of the text model writers on a 1,000,000-vertex skinned model:
// bytes of the written files per second, per format.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "kelvor/model/model_file_type.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvor;

// Four grid meshes of 250,000 vertices (500 x 500) with one uv layer, four
// weight slots and one colour layer; 64 bones, each mesh weighted to eight
// of them; about two faces per vertex.
const Model& skinned_model() {
    // The static lambda builds the model once, on the first call, and every format's run then
    // reuses it. The first call happens before the timing loop starts.
    static const Model model = [] {
        Model m;
        for (int b = 0; b < 64; ++b) {
            Bone bone;
            bone.name = "bone_" + std::to_string(b);
            // Each bone's parent is the bone before it, so the 64 bones form a single chain rooted
            // at bone 0 (parent -1).
            bone.parent = b - 1;
            bone.local_position = {1.0f, 0.5f, 0.25f};
            // sin² + cos² = 1 keeps this quaternion at unit length. Read as x, y, z, w, it turns
            // each bone 0.1 radians about z.
            bone.local_rotation = {0.0f, 0.0f, std::sin(0.05f), std::cos(0.05f)};
            m.skeleton.bones.push_back(bone);
        }
        // This runs after every bone has been pushed, so each parent index already refers to an
        // existing bone.
        generate_world_transforms(m.skeleton.bones);
        Material mat("body");
        insert_texture_sorted(mat, {"textures/body_albedo.png", MaterialTextureUsage::Albedo, "", 1});
        m.materials.push_back(mat);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        constexpr uint32_t side = 500;
        for (int mesh_index = 0; mesh_index < 4; ++mesh_index) {
            Mesh mesh;
            mesh.name = "mesh_" + std::to_string(mesh_index);
            mesh.material = 0;
            mesh.vertices = VertexBuffer::with_capacity(side * side, 1, 1, 4);
            for (uint32_t y = 0; y < side; ++y)
                for (uint32_t x = 0; x < side; ++x) {
                    auto [v, i] = mesh.vertices.add_vertex();
                    (void)i;
                    // x ranges from -40 to about 46.3. y spans about 45.4 per mesh, and the
                    // 50-unit offset per mesh keeps the four grids from overlapping.
                    v.set_position({float(x) * 0.173f - 40.0f, float(y) * 0.091f + float(mesh_index) * 50.0f,
                                    std::sin(float(x) * 0.05f) * 3.7f});
                    const float nx = unit(rng) - 0.5f, ny = unit(rng) - 0.5f;
                    // Dividing (nx, ny, 1) by its length gives a unit normal that always has a
                    // positive z.
                    const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
                    v.set_normal({nx / len, ny / len, 1.0f / len});
                    v.set_uv(0, {float(x) / float(side - 1), float(y) / float(side - 1)});
                    float left = 1.0f;
                    for (size_t j = 0; j < 4; ++j) {
                        // Each of the first three slots takes a random fraction of what remains,
                        // and the last slot takes the rest, so the weights sum to 1. With draws of
                        // 0.5 the weights are 0.5, 0.25, 0.125 and 0.125.
                        const float w = j == 3 ? left : left * unit(rng);
                        left -= w;
                        // Mesh m draws bones m*8 to m*8+7, so mesh 2 uses bones 16 to 23. Two
                        // slots can pick the same bone.
                        v.set_weight(j, {uint16_t(mesh_index * 8 + int(rng() % 8)), w});
                    }
                    // The side is 500, so uint8_t(x) wraps: x = 300 stores 44.
                    v.set_color(0, {uint8_t(x), uint8_t(y), 128, 255});
                }
            // Two triangles for each of the 499 × 499 cells gives 498,002 faces per mesh.
            mesh.faces.reserve(size_t{2} * (side - 1) * (side - 1));
            for (uint32_t y = 0; y + 1 < side; ++y)
                for (uint32_t x = 0; x + 1 < side; ++x) {
                    // a is the cell's top-left vertex, and a + side is the vertex directly below
                    // it.
                    const uint32_t a = y * side + x;
                    mesh.faces.push(a, a + 1, a + side + 1);
                    mesh.faces.push(a, a + side + 1, a + side);
                }
            m.meshes.push_back(std::move(mesh));
        }
        return m;
    }();
    return model;
}

// Removed with everything in it when the program ends.
fs::path bench_folder() {
    static const kelvor::test::TempDir dir;
    return dir.path();
}

uint64_t folder_bytes(const fs::path& dir) {
    uint64_t total = 0;
    // Only the folder's direct entries are summed. Every file the save writes there is counted,
    // whatever its number.
    for (const auto& e : fs::directory_iterator(dir)) total += e.file_size();
    return total;
}

void BM_SaveModel(benchmark::State& state) {
    const Model& model = skinned_model();
    const auto type = static_cast<ModelFileType>(state.range(0));
    // Each format writes into its own subfolder, named after its enum value.
    const fs::path dir = bench_folder() / std::to_string(state.range(0));
    fs::create_directories(dir);
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto r = save_model(model, dir / "model", type);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            break;
        }
        // Measuring and clearing the folder are left out of the timing. Clearing it means each
        // save starts from an empty folder.
        state.PauseTiming();
        bytes = folder_bytes(dir);
        fs::remove_all(dir);
        fs::create_directories(dir);
        state.ResumeTiming();
    }
    // The throughput uses the size of the last save and assumes every iteration wrote the same
    // number of bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    state.counters["file_MB"] = double(bytes) / 1e6;
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing.
    fs::remove_all(dir, ec);
}
// Two fixed iterations per format.
BENCHMARK(BM_SaveModel)
    ->ArgName("type")
    ->Arg(int(ModelFileType::Obj))
    ->Arg(int(ModelFileType::Smd))
    ->Arg(int(ModelFileType::XnaLara))
    ->Arg(int(ModelFileType::XModel))
    ->Arg(int(ModelFileType::Maya))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

// Supplies main, which runs the registered benchmarks.
BENCHMARK_MAIN();
