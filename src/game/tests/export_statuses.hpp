#pragma once
// The export job over rows of a loaded game, run on the worker pool as the
// application starts it, and the status each listed asset ends with.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/evil_within.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"

namespace evil_within::test {

// Every row of the list.
inline std::vector<uint64_t> all_rows(const GameAssetManager& manager) {
    std::vector<uint64_t> rows(manager.visible_count());
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    return rows;
}

// Exports `rows` in one run and returns the status text of every listed
// asset by its display name.
inline std::map<std::string, std::string> export_statuses(const GameAssetManager& manager,
                                                          const kelvor::Settings& settings,
                                                          const std::vector<uint64_t>& rows) {
    manager.begin_export();
    kelvor::run_in_pool([&] { manager.export_assets(settings, kelvor::placeholder_sender(), rows); });
    std::map<std::string, std::string> statuses;
    for (size_t i = 0; i < manager.visible_count(); ++i) {
        const auto row = manager.asset_row(i);
        statuses[row[0].text] = row[2].text;
    }
    return statuses;
}

}  // namespace evil_within::test
