// The crafted model, base model, rig and sound entries of
// support/crafted_entries, each beside a sane entry of its kind, exported
// through the export job. The crafted ones end as Error without taking memory
// their bytes do not pay for and write nothing; the sane ones export as
// before. Bounds are of memory and output size, never of time.
#include <gtest/gtest.h>

#include <map>

#include "game/evil_within.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/crafted_entries.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using kelvor::test::bytes_under;

constexpr size_t kMiB = size_t{1} << 20;

// Statuses by display name after exporting every listed asset.
std::map<std::string, std::string> export_all(GameAssetManager& manager, const fs::path& index, const fs::path& out) {
    kelvor::Settings settings = kelvor::default_settings();
    settings.load_settings = 0x3F;
    settings.output_directory = out.string();
    auto error = kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); });
    EXPECT_FALSE(error) << *error;
    std::vector<uint64_t> rows(manager.visible_count());
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    kelvor::run_in_pool([&] { manager.export_assets(settings, kelvor::placeholder_sender(), rows); });
    std::map<std::string, std::string> status;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto row = manager.asset_row(i);
        status[row[0].text] = row[2].text;
    }
    return status;
}

// The status of the one listed asset whose display name starts with `name`.
std::string status_of(const std::map<std::string, std::string>& status, const std::string& name) {
    std::string found = "<not listed>";
    for (const auto& [display, text] : status)
        if (display.rfind(name, 0) == 0) found = text;
    return found;
}

std::string listed(const std::map<std::string, std::string>& status) {
    std::string out = "\nlisted:";
    for (const auto& [name, text] : status) out += "\n  " + name + ": " + text;
    return out;
}

TEST(HostileModelEntries, CraftedEntriesFailWithinTheirBoundAndSaneOnesExport) {
    for (Flavour flavour : {Flavour::Ptr, Flavour::TangoResource}) {
        SCOPED_TRACE(flavour == Flavour::Ptr ? "ptr" : "tangoresource");
        CraftedGame game(flavour);
        kelvor::test::TempDir out;
        GameAssetManager manager;
        PeakMemory memory;
        const auto status = export_all(manager, game.index, out.path());
        // Held whole, the crafted model copies alone take 150 MB and the rig's
        // lists 38 MB; the bound stops each before it reserves them.
        if (memory.measured()) {
            EXPECT_LT(memory.growth(), 64 * kMiB) << "peak memory growth";
        }

        for (const auto& [name, want] : game.expected) EXPECT_EQ(status_of(status, name), want) << name << listed(status);
        EXPECT_EQ(bytes_under(out.path() / "models/overlap_static"), 0u);
        EXPECT_EQ(bytes_under(out.path() / "models/overlap_skinned"), 0u);
        // What was written follows from the entries' bytes.
        EXPECT_LT(bytes_under(out.path()), 64 * game.entry_bytes);
    }
}

}  // namespace
}  // namespace evil_within
