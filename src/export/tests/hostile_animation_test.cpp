// Crafted animations through the export of their sets: each either exports
// within the decoders' bound or is refused (the set reports Error, nothing
// is written), within seconds, while the process's resident memory stays far
// below what the crafted entries once took (a bound of memory, never of
// time) and the written files stay within a stated multiple of the entry.
#include <gtest/gtest.h>

#include "game/evil_within.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/animation_fixtures.hpp"
#include "support/game_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using kelvor::test::bytes_under;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The decoders' bound: values per byte of the animation, plus an allowance.
constexpr uint64_t kValuesPerByte = 64;
constexpr uint64_t kValueAllowance = uint64_t{1} << 20;
// A cast key takes at most 4 bytes of frame and 16 of value, and a
// translation's frame is written three times: 32 bytes per value is more
// than any key writes, and so is it of memory (key lists and cast nodes).
constexpr uint64_t kBytesPerValue = 32;

uint64_t bound_bytes(size_t entry_bytes) { return kBytesPerValue * (kValuesPerByte * entry_bytes + kValueAllowance); }

TEST(HostileAnimations, ExportWithinTheBoundOrAreRefused) {
    for (const CraftedAnimation& crafted : crafted_animations()) {
        SCOPED_TRACE(crafted.name);
        GameTree tree;
        IndexBuilder b(Flavour::Ptr);
        add_crafted_animation(b, crafted);
        const fs::path index = b.write(tree, "common");

        kelvor::test::TempDir out;
        kelvor::Settings settings = kelvor::default_settings();
        settings.load_settings = 0x8;
        settings.output_directory = out.path().string();
        GameAssetManager manager;
        ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
        std::vector<uint64_t> rows(manager.visible_count());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;

        PeakMemory memory;
        kelvor::run_in_pool([&] { manager.export_assets(settings, kelvor::placeholder_sender(), rows); });
        const size_t growth = memory.growth();

        std::string status;
        for (size_t i = 0; i < rows.size(); ++i)
            if (manager.asset_row(i)[1].text == "Animation Set") status = manager.asset_row(i)[2].text;
        const fs::path cast = out.path() / "animations/generated" / crafted.name / "set" / (crafted.name + ".cast");
        const uint64_t bound = bound_bytes(crafted.animation.size());
        EXPECT_LE(bytes_under(out.path()), bound);
        if (memory.measured()) {
            EXPECT_LT(growth, bound + 64 * kMiB);
        }
        if (crafted.within_bound) {
            EXPECT_EQ(status, "Exported");
            EXPECT_TRUE(fs::exists(cast));
        } else {
            // Refused before any key is reserved: no file, and the memory of
            // the crafted entry's keys is never taken.
            EXPECT_EQ(status, "Error");
            EXPECT_FALSE(fs::exists(cast));
            if (memory.measured()) {
                EXPECT_LT(growth, 64 * kMiB);
            }
        }
    }
}

}  // namespace
}  // namespace evil_within
