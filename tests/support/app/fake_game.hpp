#pragma once
// A fake game on the framework's generic asset store: assets whose names,
// kinds, numbers and statuses are set by the test, whose export result can be
// scripted (success, failure, a throw, a wait, ids queued for the same run),
// and a recorder of what the exporter did.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvor/app/generic_asset_manager.hpp"
#include "kelvor/app/asset_store.hpp"

namespace kelvor::test {

// Shared by every export of a fake game: what happened, in order.
struct FakeGameData {
    std::mutex mutex;
    std::vector<uint64_t> exported;  // ids in the order their exports began
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};

    std::vector<uint64_t> exported_ids() {
        std::lock_guard lock(mutex);
        return exported;
    }
};

struct FakeAsset;
using FakeContext = AssetJobContext<FakeAsset, FakeGameData>;

struct FakeAsset {
    uint64_t id = 0;  // set by FakeGame::add
    std::string name;
    std::string kind = "Image";
    Rgba colour = rgb_hex(0xCA61C3);
    std::string info = "N/A";
    AtomicAssetStatus status_word;
    uint16_t bones = 0, meshes = 0, frames = 0, rate = 0, pixels_wide = 0, pixels_high = 0, channel_count = 0;
    AssetDuration length;

    // Export script: the result, a throw, ids to queue for the same run, and
    // a hook run inside the export (a wait on a latch, a delay, a check).
    bool export_result = true;
    bool export_throws = false;
    std::vector<uint64_t> queue_ids;
    std::function<void(const FakeAsset&, const FakeContext&)> during_export;

    // Preview script; without one a raw request gives the name's bytes and
    // anything else Unsupported. Calls are counted.
    std::function<PreviewAsset(const FakeAsset&, const FakeContext&, bool raw)> on_preview;
    std::shared_ptr<std::atomic<int>> preview_calls;  // made by FakeGame::add

    const std::string& display_name() const { return name; }
    std::string_view kind_text() const { return kind; }
    Rgba kind_colour() const { return colour; }
    AssetStatus status() const { return status_word.load(); }
    void set_status(AssetStatus s) const { status_word.store(s); }
    std::string info_text() const { return info; }
    uint16_t bone_count() const { return bones; }
    uint16_t mesh_count() const { return meshes; }
    uint16_t frame_count() const { return frames; }
    uint16_t frame_rate() const { return rate; }
    uint16_t width() const { return pixels_wide; }
    uint16_t height() const { return pixels_high; }
    uint16_t channels() const { return channel_count; }
    AssetDuration duration() const { return length; }
};

// The fake game's export and preview of one asset, run by the script each
// asset carries.
struct FakeSteps {
    static bool export_asset(const FakeAsset& asset, const FakeContext& context);
    static PreviewAsset preview(const FakeAsset& asset, const FakeContext& context, bool raw);
};

class FakeGame final : public GenericAssetManager<FakeAsset, FakeGameData, FakeSteps> {
public:
    bool supports_files() const override { return true; }
    bool supports_running_game() const override { return false; }
    std::vector<ColumnSort> sort_assets(size_t, std::vector<ColumnSort>) const override { return {}; }
    std::optional<std::string> load_game_files(Settings, std::vector<std::filesystem::path>) const override {
        return std::nullopt;
    }
    std::optional<std::string> load_running_game(Settings) const override { return std::nullopt; }
    std::optional<RgbaIcon> game_icon() const override { return std::nullopt; }

    // Adds an asset to the map and, when `listed`, to the end of the id list.
    FakeAsset& add(uint64_t id, FakeAsset asset, bool listed = true);
    // Adds `count` plain image assets named "<prefix><i>" (i from 1), listed
    // in that order; their ids are scattered like the game's hashed ids.
    void add_many(size_t count, std::string_view prefix = "asset_");
    void set_filter(std::optional<std::vector<size_t>> filter);
    FakeGameData& data() const { return *store_.game_data; }
    const FakeAsset& asset(uint64_t id) const { return store_.assets->held_value().at(id); }
};

// Every message a receiver holds, in order.
std::vector<Message> drain(MessageReceiver& receiver);

}  // namespace kelvor::test
