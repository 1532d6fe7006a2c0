// Crafted animations through the preview job: their sets have no decoded
// preview, so the job answers at once without decoding a key and
// without the memory the crafted entries once took.
#include <gtest/gtest.h>

#include "game/evil_within.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/animation_fixtures.hpp"
#include "support/game_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using kelvor::PreviewAsset;

// Each crafted animation is written into one index, and every row must be an animation set whose
// preview answers Unsupported, with memory growth under 64 MiB wherever it can be measured.
TEST(HostileAnimationPreviews, SetsAnswerWithoutDecoding) {
    GameTree tree;
    IndexBuilder b(Flavour::Ptr);
    const auto crafted = crafted_animations();
    for (const CraftedAnimation& c : crafted) add_crafted_animation(b, c);
    const fs::path index = b.write(tree, "common");
    kelvor::test::TempDir out;
    kelvor::Settings settings = kelvor::default_settings();
    settings.load_settings = 0x3F;
    settings.output_directory = out.path().string();
    GameAssetManager manager;
    ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
    // One visible row per crafted entry, so the loop covers each one exactly once.
    ASSERT_EQ(manager.visible_count(), crafted.size());

    for (size_t row = 0; row < manager.visible_count(); ++row) {
        // The row's name column labels any failure that follows.
        SCOPED_TRACE(manager.asset_row(row)[0].text);
        EXPECT_EQ(manager.asset_row(row)[1].text, "Animation Set");
        // Constructed per row, so its growth covers only this row's preview job.
        PeakMemory memory;
        auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
        // The job runs on a worker thread with its own copy of the sender; generation 1 is passed
        // but not checked.
        kelvor::spawn_job([&, sender = sender, row] { manager.preview_asset(settings, sender, row, false, 1); });
        // The wait is generous on purpose, since the bound checked here is on memory, not time; a
        // missing reply fails the row.
        auto message = receiver.recv_for(std::chrono::seconds(300));
        ASSERT_TRUE(message);
        auto* loaded = message->get_if<kelvor::Message::PreviewLoaded>();
        ASSERT_TRUE(loaded && loaded->asset);
        EXPECT_TRUE(loaded->asset->is<PreviewAsset::Unsupported>());
        if (memory.measured()) {
            // size_t{64} << 20 is 67,108,864 bytes, which is 64 MiB.
            EXPECT_LT(memory.growth(), size_t{64} << 20);
        }
    }
}

}  // namespace
}  // namespace evil_within
