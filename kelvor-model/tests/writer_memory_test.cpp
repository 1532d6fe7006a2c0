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
#include "large_test_model.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in a quarantine (256 MB by default) that
// counts as resident; these tests measure the writers, so it is kept small.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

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

TEST(WriterMemory, LargeCastAndFbxFilesGrowThePeakByLessThanAQuarterOfTheFile) {
    if (!status_bytes("VmHWM") || !reset_peak()) GTEST_SKIP() << "no peak resident memory to measure here";
    // 400,000 vertices over 64 bones, 800,000 faces: a cast file of about 30 MB
    // and an FBX file of about 55 MB.
    const Model model = test::make_large_skinned_model(400'000, 800'000, 64);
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

// The largest skeleton a base model holds (65,528 joints), every bone in the
// bind pose: the FBX writer keeps a name and a matrix a bone while it writes,
// not a tree of records (it once held about 15 KB a bone, near 1 GB here).
TEST(WriterMemory, FbxOfTheLargestSkeletonStaysUnder200MB) {
    const Model model = test::make_largest_skeleton_model();
    test::TempDir dir;
    const test::game::PeakMemory memory;
    ASSERT_TRUE(write_fbx_model(model, dir.path() / "joints.fbx").ok());
    if (!memory.measured()) GTEST_SKIP() << "no peak resident memory to measure here";
    const uint64_t file = std::filesystem::file_size(dir.path() / "joints.fbx");
    EXPECT_GT(file, 50'000'000u);
    EXPECT_LT(memory.growth(), 200'000'000u) << "peak grew by " << memory.growth() << " bytes for " << file;
}

}  // namespace
}  // namespace kelvor
