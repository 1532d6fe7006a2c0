#pragma once
// The whole state of the user interface, owned by the main thread: the
// game's AppDescription, the page flags, the search box, the windows and the
// side-effect services the update reaches the outside world through.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/app/asset_manager.hpp"
#include "kelvor/app/colour.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/app/preview_state.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/app/task.hpp"

namespace kelvor {

// Rows of the asset list are this many pixels high.
inline constexpr float kAssetRowHeight = 28.0f;
// The asset list renders at least this many rows.
inline constexpr uint64_t kListWindowRows = 50;
// From this many assets on, the search runs only when submitted.
inline constexpr size_t kSearchOnSubmitCount = 500001;

// A column's sort state that means "cannot be sorted".
inline constexpr uint8_t kColumnNotSortable = 3;

struct AssetColumn {
    std::string header;
    std::optional<Rgba> text_color;
    float width = 0;
    uint8_t sort = kColumnNotSortable;
    bool operator==(const AssetColumn&) const = default;
};

// The newest preview request while a preview job is in flight.
struct PendingPreview {
    uint64_t row = 0;
    uint64_t generation = 0;
    bool raw = false;
    bool operator==(const PendingPreview&) const = default;
};

// What the game layer hands to run_app, plus the main page's run-time fields.
struct AppDescription {
    std::vector<FileFilter> file_filters;
    std::vector<std::filesystem::path> dropped_files;
    std::vector<AssetColumn> columns;
    // The paths of the most recent load; an empty list is a running-game load.
    std::optional<std::vector<std::filesystem::path>> last_request;
    Settings settings;
    std::optional<PendingPreview> pending_preview;
    std::string name;
    std::string organisation;
    std::string version;
    std::string description;
    std::string legal_notice;
    std::string website;
    std::string donate_url;
    SharedAssetManager asset_manager;
    MessageSender controller;

    uint64_t list_offset = 0;
    // The exclusive end row of the rendered window of the list.
    uint64_t window_rows = 0;
    std::set<uint64_t> selection;
    uint32_t progress = 0;
    uint32_t modifiers = 0;
    bool loading = false;
    bool exporting = false;
    bool cancelling = false;
    bool reload_requested = false;
};

// Columns are shown at least this wide, and stored so once a drag ends.
inline constexpr float kMinColumnWidth = 50.0f;
// Room kept beside the list's rows for its vertical scrollbar.
inline constexpr float kListScrollbarAllowance = 16.0f;

// The scroll and column-drag state of a body's asset list.
struct ListScroll {
    WidgetId scrollable = 0;
    Viewport viewport;
    // A viewport was reported since the list was created.
    bool reported = false;
    // At the last report the content was wider than the visible area.
    bool wide = false;
    // A column's resize handle is being dragged; the content width is held.
    bool resizing = false;
    std::optional<float> frozen_width;
};

// The width of the list's content: the columns (each at least 50 wide, plus
// its 4-pixel handle), the visible width less the scrollbar, or the width
// held during a column drag, whichever is largest.
float list_content_width(const std::vector<AssetColumn>& columns, const ListScroll& list);

// One window body: an optional preview pane and the asset list's scroll state.
struct BodyState {
    std::optional<PreviewState> preview;
    ListScroll list;

    static BodyState fresh();
};

struct SettingsPageState {
    // The custom-scale input's pending text; none shows the stored scale.
    std::optional<std::string> custom_scale_text;
    SettingsCategory category = SettingsCategory::General;
};

struct SeparatePreview {
    BodyState body;
    WindowId window_id = 0;
};

// Runs background jobs without waiting for them.
class JobRunner {
public:
    virtual ~JobRunner() = default;
    virtual void spawn(std::function<void()> job) = 0;
};

// Opens folders and web links in the desktop shell.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void open_url(std::string_view url) = 0;
    // Creates the folder, then shows it.
    virtual void open_folder(const std::filesystem::path& folder) = 0;
};

// Keeps the settings file of a program.
class SettingsStorage {
public:
    virtual ~SettingsStorage() = default;
    virtual void save(std::string_view program_name, const Settings& settings) = 0;
};

// Runs jobs on the worker pool and counts those still running, so that the
// program can wait for them, with a bound, when it ends.
class PoolJobRunner final : public JobRunner {
public:
    PoolJobRunner();
    void spawn(std::function<void()> job) override;
    // True when every job ended within the time.
    bool wait_idle(std::chrono::milliseconds timeout) const;

private:
    struct Counter;
    std::shared_ptr<Counter> counter_;
};

struct AppServices {
    std::shared_ptr<JobRunner> jobs;
    std::shared_ptr<Shell> shell;
    std::shared_ptr<SettingsStorage> settings_storage;
    // The preview panes' renderer and sound device; none: the standard ones.
    std::shared_ptr<PreviewServices> preview{};

    const PreviewServices& preview_services() const;

    // Jobs on the worker pool, the platform shell and the settings file.
    static AppServices standard();
};

// Process-wide unique ids.
WindowId next_window_id();
WidgetId next_widget_id();

struct AppState {
    BodyState body;
    std::optional<RgbaIcon> header_icon;
    bool about_open = false;
    bool settings_open = false;
    std::string search_text;
    WidgetId search_input_id = 0;
    SettingsPageState settings_page;
    WindowId main_window_id = 0;
    std::optional<SeparatePreview> separate_preview;
    WindowId splash_window_id = 0;
    bool splash_open = true;
    AppDescription description;
    AppServices services;
};

// The state at start: fresh body and widget ids, the splash showing.
AppState make_app_state(AppDescription description, WindowId main_window, WindowId splash_window,
                        AppServices services);

// The windows opened at start: the main window hidden, then the splash.
WindowSettings main_window_settings();
WindowSettings splash_window_settings();
WindowSettings preview_window_settings();

}  // namespace kelvor
