/*
 * Runs each fake asset's scripted export and preview, and fills the fake game's store. An export
 * records its id under the shared data's mutex, then counts itself in flight and raises the
 * recorded maximum, so tests can check export order and concurrency. The in-flight count drops on
 * every way out of an export, a throw included. add and add_many write the id list before the map,
 * each under that store's write lock, and set_filter replaces the search filter in place.
 */
#include "app/fake_game.hpp"

#include <stdexcept>

namespace kelvor::test {

bool FakeSteps::export_asset(const FakeAsset& asset, const FakeContext& context) {
    auto& data = *context.game_data;
    {
        std::lock_guard lock(data.mutex);
        data.exported.push_back(asset.id);
    }
    // fetch_add returns the count from before this export, so adding one gives the number running
    // now, this one included.
    const int now = data.in_flight.fetch_add(1) + 1;
    int seen = data.max_in_flight.load();
    // On failure compare_exchange_weak reloads seen, so the loop ends once this count is stored or
    // another export has stored one at least as large: with seen 2 and now 3 it stores 3, with
    // seen 4 it stops at once.
    while (now > seen && !data.max_in_flight.compare_exchange_weak(seen, now)) {
    }
    // Its destructor runs on return and on each throw below, so in_flight always comes back down.
    struct Leave {
        FakeGameData& data;
        ~Leave() { data.in_flight.fetch_sub(1); }
    } leave{data};

    // The game looks other assets up through the lock its job holds.
    if (context.asset_map().find(asset.id) == context.asset_map().end()) throw std::logic_error("asset not in the map");
    // Ids are queued before the hook and before any scripted throw, so a failing export still
    // leaves them queued.
    for (uint64_t queued : asset.queue_ids) queue_pending_id(context.pending_ids, queued);
    if (asset.during_export) asset.during_export(asset, context);
    if (asset.export_throws) throw std::runtime_error("export failed");
    return asset.export_result;
}

PreviewAsset FakeSteps::preview(const FakeAsset& asset, const FakeContext& context, bool raw) {
    // The call is counted before the check below, so calls that throw still show in the count.
    if (asset.preview_calls) ++*asset.preview_calls;
    if (context.pending_ids || context.run_files)
        throw std::logic_error("a preview queues no exports and writes no files");
    if (asset.on_preview) return asset.on_preview(asset, context, raw);
    const std::string& name = asset.name;
    // A raw request returns the name's bytes as the file data, with the first member left empty.
    if (raw) return PreviewAsset{PreviewAsset::RawFile{{}, std::vector<uint8_t>(name.begin(), name.end())}};
    return PreviewAsset{PreviewAsset::Unsupported{}};
}

FakeAsset& FakeGame::add(uint64_t id, FakeAsset asset, bool listed) {
    asset.id = id;
    // A counter the test set beforehand is kept, so the test can hold the same shared_ptr and read
    // the count.
    if (!asset.preview_calls) asset.preview_calls = std::make_shared<std::atomic<int>>(0);
    // The list's lock comes before the map's (AssetStore's lock order).
    if (listed) store_.asset_ids->write()->push_back(id);
    auto assets = store_.assets->write();
    // operator[] replaces any asset already stored under id, and the reference returned is to the
    // stored asset.
    return (*assets)[id] = std::move(asset);
}

namespace {

// A bijective mix of the index (the SplitMix64 finaliser): distinct, scattered ids.
uint64_t scattered_id(uint64_t i) {
    uint64_t z = i + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// Both write locks are held for the whole loop, the list's before the map's as in add. Indices run
// from 1, so count 3 names them prefix1 to prefix3. A second call makes the same ids again,
// replacing those map entries while the list gains the ids once more.
void FakeGame::add_many(size_t count, std::string_view prefix) {
    auto ids = store_.asset_ids->write();
    auto assets = store_.assets->write();
    assets->reserve(assets->size() + count);
    ids->reserve(ids->size() + count);
    for (size_t i = 1; i <= count; ++i) {
        FakeAsset asset;
        asset.id = scattered_id(i);
        asset.name = std::string(prefix) + std::to_string(i);
        // Sizes cycle with the index: i = 5000 gives width 5000 % 4096 = 904 and height 35000 %
        // 2048 = 184.
        asset.pixels_wide = static_cast<uint16_t>(i % 4096);
        asset.pixels_high = static_cast<uint16_t>((i * 7) % 2048);
        const uint64_t id = asset.id;
        (*assets)[id] = std::move(asset);
        ids->push_back(id);
    }
}

// The filter is stored as given, an empty optional included.
void FakeGame::set_filter(std::optional<std::vector<size_t>> filter) { *store_.search_filter->write() = std::move(filter); }

std::vector<Message> drain(MessageReceiver& receiver) { return receiver.drain(); }

}  // namespace kelvor::test
