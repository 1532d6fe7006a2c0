// Crafted animations through the export of their sets: each either exports
// within its memory bound (64 bytes a byte of the animation plus 256 MiB at
// the export's peak) or is refused before its keys are reserved (the set
// reports Error, nothing is written), while the process's resident memory
// stays far below what the crafted entries once took (a bound of memory,
// never of time) and the written files stay within the same bound.
#include <gtest/gtest.h>

#include "game/evil_within.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "kelvor/utils/memory_bound.hpp"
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
        const uint64_t bound = kelvor::MemoryBound::peak_for(crafted.animation.size());
        EXPECT_LE(bytes_under(out.path()), bound);
        if (memory.measured()) {
            EXPECT_LT(growth, bound);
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
