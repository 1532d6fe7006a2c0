#pragma once
// The update: every change of the user interface's state goes through
// `update`, one message at a time, on the main thread. It changes AppState,
// starts background jobs and returns a task for the window shell.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/app/task.hpp"

namespace kelvor {

// --- Dispatch -------------------------------------------------------------

Task update(AppState& state, Message message);
Task main_window_update(AppState& state, MainMessage message);
Task splash_window_update(WindowId splash_window_id, bool& splash_open, const std::string& website, Shell& shell,
                          SplashMessage message);
// `message` is MainMessage::Event or MainMessage::Body of the separate window.
Task preview_window_update(SeparatePreview& window, AppDescription& description, const PreviewServices& services,
                          MainMessage message);
Task open_preview_window(AppState& state);
Task run_pending_reload(AppState& state);

// --- Background jobs --------------------------------------------------------

Task start_files_load(AppState& state, std::vector<std::filesystem::path> files);
Task start_running_game_load(AppState& state);
Task start_export(AppState& state, std::vector<uint64_t> rows);
Task request_preview(AppState& state, uint64_t row, bool raw);

// --- Settings and search ----------------------------------------------------

// The one way settings change: marks a reload when a load-relevant bit
// changed, stores and saves the settings, refreshes the custom-scale text and
// tells the preview pane.
Task apply_settings(std::optional<std::string>& custom_scale_text, AppDescription& description,
                    SettingsStorage& storage, Settings settings);
Task apply_search(AppState& state);
Task clear_search(AppState& state);

// The custom-scale input keeps this many characters.
inline constexpr size_t kCustomScaleMaxChars = 8;
// The first `max_chars` characters of a UTF-8 text.
std::string first_chars(std::string_view text, size_t max_chars);
// The nearest 32-bit float of a number in the standard decimal syntax
// (nothing else in the text); refused when that float is infinite or not a
// number, so a number below the float range gives zero, one above it fails.
std::optional<float> parse_custom_scale(std::string_view text);

// Of one drop, the paths whose extension equals the first one that matches a
// filter (filters first, then paths, in order); empty when none matches.
std::vector<std::filesystem::path> dropped_files_to_load(const std::vector<FileFilter>& filters,
                                                         const std::vector<std::filesystem::path>& dropped);

// --- Window bodies ----------------------------------------------------------

// Scrolls the list so that `row` is fully in view.
Task scroll_to_row(WidgetId scrollable, const Viewport& viewport, uint64_t row);
// The viewport's vertical offset in pixels.
float viewport_offset(const Viewport& viewport);
// A body's message: the pane's opening, closing and pop-out, its preview
// messages (dropped while the body has no pane) and the list's messages.
Task update_list_and_preview(BodyState& body, AppDescription& description, const PreviewServices& services,
                             BodyMessage message);

// --- Window shell -----------------------------------------------------------

std::string app_title(const AppState& state, WindowId window);

struct AppTheme {
    std::string name;
    Rgba background, text, primary, success, warning, danger;
};
AppTheme app_theme();

// Keyboard events and the opened, closed and file-dropped window events, when
// no widget captured them; nothing for any other event.
std::optional<Message> event_filter(const WindowEvent& event, bool captured, WindowId window);

// Cuts the corners of an RGBA icon with a radius of up to 12 pixels.
RgbaIcon round_icon_corners(RgbaIcon icon);

// The texts shown by the update.
inline constexpr std::string_view kCustomScaleErrorText = "Custom scale value must be a valid floating point number!";
inline constexpr std::string_view kMissingLastFilesText =
    "One or more of the last loaded files were missing. Please select new game files to load.";

}  // namespace kelvor
