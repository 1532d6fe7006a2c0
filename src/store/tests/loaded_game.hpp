#pragma once
// A synthetic game loaded into a store, for the tests of the code above the
// store that works on a loaded game without the game glue: the store, job
// contexts over it, and the asset map read-locked as a job holds it while the
// test uses a context.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "store/game_store.hpp"

namespace evil_within::test {

class LoadedGame {
public:
    explicit LoadedGame(const std::vector<std::filesystem::path>& files,
                        uint32_t load_settings = kelvor::Settings{}.load_settings) {
        EXPECT_EQ(kelvor::run_in_pool([&] { return load_game_files(store_, load_settings, files); }), std::nullopt);
    }
    const GameStore& store() const noexcept { return store_; }
    // A job's context with these settings and a sender nobody reads.
    GameJobContext context(const kelvor::Settings& settings = {}) const {
        auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
        return GameJobContext::make(store_, settings, sender, nullptr);
    }
    auto lock() const { return store_.assets->read(); }
    // The entry of the material of this display name; only under lock().
    const ResourceEntry& material_entry(std::string_view display_name) const {
        return store_.assets->held_value().at(hash_text(display_name)).as<MaterialAsset>()->entry;
    }

private:
    GameStore store_;
};

}  // namespace evil_within::test
