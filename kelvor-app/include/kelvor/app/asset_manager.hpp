#pragma once
// The one interface through which the framework reaches a game: fourteen
// operations, in this slot order. The game supplies one object, shared
// between the main thread and every background job.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvor/app/asset_row.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/app/search.hpp"
#include "kelvor/app/settings.hpp"

namespace kelvor {

// The sort state of one list column, as the columns store it.
struct ColumnSort {
    size_t column = 0;
    uint8_t state = 0;  // 3: the column takes no sorting
    bool operator==(const ColumnSort&) const = default;
};

// An RGBA image with 8 bits per channel, rows top to bottom.
struct RgbaIcon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

class AssetManager {
public:
    virtual ~AssetManager() = default;

    // 0: game files can be loaded ("Load File").
    virtual bool supports_files() const = 0;
    // 1: a running game can be loaded ("Load Game").
    virtual bool supports_running_game() const = 0;
    // 2: row below visible_count().
    virtual AssetRow asset_row(size_t row) const = 0;
    // 3: rows shown: the filter's length while a search is set, else total_count().
    virtual size_t visible_count() const = 0;
    // 4: listed assets.
    virtual size_t total_count() const = 0;
    // 5: visible_count() is 0.
    virtual bool is_empty() const = 0;
    // 6: sets (a query) or clears (none) the search filter; the caller waits.
    virtual void search_assets(const std::optional<SearchQuery>& query) const = 0;
    // 7: the states to store in the columns after a press on `column`.
    virtual std::vector<ColumnSort> sort_assets(size_t column, std::vector<ColumnSort> states) const = 0;
    // 8: loads game files on a pool thread; an error text on failure.
    virtual std::optional<std::string> load_game_files(Settings settings,
                                                       std::vector<std::filesystem::path> files) const = 0;
    // 9: loads the running game; an error text on failure.
    virtual std::optional<std::string> load_running_game(Settings settings) const = 0;
    // 10: the icon shown in the header.
    virtual std::optional<RgbaIcon> game_icon() const = 0;
    // 11: exports the rows; reports through Message::ExportProgress and
    // returns when every started asset is done.
    virtual void export_assets(Settings settings, MessageSender sender, std::vector<uint64_t> rows) const = 0;
    // 12: asks the running export to start no further asset.
    virtual void cancel_export() const = 0;
    // 13: sends exactly one Message::PreviewLoaded with `generation`.
    virtual void preview_asset(Settings settings, MessageSender sender, uint64_t row, bool raw,
                               uint64_t generation) const = 0;

    // Called on the main thread when an export is started, before its job is
    // spawned: clears the cancel flag there, so that a cancel pressed before
    // the job runs is not lost.
    virtual void begin_export() const {}
};

using SharedAssetManager = std::shared_ptr<const AssetManager>;

}  // namespace kelvor
