// The crafted model, base model and sound entries of support/crafted_entries
// previewed as the application asks for them: each crafted one gives the
// error preview without taking memory its bytes do not pay for, and the sane
// ones beside them preview as before. Bounds are of memory, never of time.
#include <gtest/gtest.h>

#include "game/evil_within.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/crafted_entries.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in a quarantine (256 MB by default) that
// counts as resident; these tests bound the memory of one preview, so it is
// kept small.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace evil_within {
namespace {

using namespace kelvor::test::game;
using kelvor::PreviewAsset;

constexpr size_t kMiB = size_t{1} << 20;

// The preview job of the row whose display name starts with `name`.
std::optional<PreviewAsset> preview(GameAssetManager& manager, const kelvor::Settings& settings,
                                    const std::string& name) {
    size_t row = manager.visible_count();
    for (size_t i = 0; i < manager.visible_count(); ++i)
        if (manager.asset_row(i)[0].text.rfind(name, 0) == 0) row = i;
    if (row == manager.visible_count()) return std::nullopt;
    auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
    kelvor::spawn_job([&manager, &settings, sender = sender, row] { manager.preview_asset(settings, sender, row, false, 1); });
    auto message = receiver.recv_for(std::chrono::seconds(300));
    if (!message) return std::nullopt;
    auto* loaded = message->get_if<kelvor::Message::PreviewLoaded>();
    if (!loaded || !loaded->asset) return std::nullopt;
    return std::move(*loaded->asset);
}

TEST(HostileModelEntries, CraftedEntriesPreviewAsErrorsWithinTheirBound) {
    for (Flavour flavour : {Flavour::Ptr, Flavour::TangoResource}) {
        SCOPED_TRACE(flavour == Flavour::Ptr ? "ptr" : "tangoresource");
        CraftedGame game(flavour);
        kelvor::test::TempDir out;
        kelvor::Settings settings = kelvor::default_settings();
        settings.load_settings = 0x3F;
        settings.output_directory = out.path().string();
        GameAssetManager manager;
        ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {game.index}); }), std::nullopt);
        for (const auto& [name, status] : game.expected) {
            // Animation sets have no preview: models and sounds do.
            if (name.rfind("models/", 0) != 0 && name.rfind("sfx/", 0) != 0) continue;
            SCOPED_TRACE(name);
            PeakMemory memory;
            const auto shown = preview(manager, settings, name);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->is<PreviewAsset::Error>(), status == "Error");
            if (memory.measured()) {
                EXPECT_LT(memory.growth(), 64 * kMiB) << "peak memory growth";
            }
        }
    }
}

// A small model whose materials declare thousands of texture lines: the
// crafted one (300,000 references from 6 KB) gives the error preview after
// a few of its materials are read, one of a handful of textures per material
// previews with every material.
TEST(HostileModelEntries, MaterialsDeclaringThousandsOfTexturesPreviewAsErrorsWithinTheModelsBound) {
    struct Case {
        const char* name;
        uint32_t materials;
        uint32_t lines;
        bool shown;
    };
    const Case cases[] = {
        {"lists_300x1000", 300, 1000, false},
        {"lists_20x6", 20, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTree tree;
        IndexBuilder b(Flavour::Ptr);
        add_texture_list_model(b, c.name, c.materials, c.lines);
        const auto index = b.write(tree, "common");
        kelvor::test::TempDir out;
        kelvor::Settings settings = kelvor::default_settings();
        settings.load_settings = 0x3F;
        settings.output_directory = out.path().string();
        GameAssetManager manager;
        ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
        PeakMemory memory;
        const auto shown = preview(manager, settings, std::string("models/") + c.name);
        ASSERT_TRUE(shown);
        if (c.shown) {
            const auto* model = shown->get_if<PreviewAsset::Model>();
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->model.materials.size(), c.materials);
        } else {
            EXPECT_TRUE(shown->is<PreviewAsset::Error>());
            if (memory.measured()) {
                EXPECT_LT(memory.growth(), 64 * kMiB) << "peak memory growth";
            }
        }
    }
}

}  // namespace
}  // namespace evil_within
