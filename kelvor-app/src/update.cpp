// The update: routing each message by window, the main window's messages,
// the outcome of jobs, applying settings and searches.
#include "kelvor/app/update.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "kelvor/app/search.hpp"
#include "kelvor/utils/overloaded.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "kelvor/utils/utf8.hpp"
#include "update_internal.hpp"

namespace kelvor {

namespace fs = std::filesystem;

namespace {

using detail::busy;
using detail::spawn_preview_job;

Task open_preview_window_only(AppState& state);

// Shrinks the visible window of list rows to the current visible count, capped at kListWindowRows,
// and scrolls it back to the first row. For example, with 3 visible assets the window holds 3 rows
// even when the cap is larger, and with none it holds 0.
void reset_list_window(AppDescription& d) {
    const uint64_t n = d.asset_manager->visible_count();
    d.list_offset = 0;
    d.window_rows = std::min<uint64_t>(n, kListWindowRows);
}

// Gives nullptr when the manager has no game icon, so a SetIcon built from it clears the header
// icon. Otherwise it moves the icon out of the returned optional into a shared const object that
// messages can carry.
std::shared_ptr<const RgbaIcon> game_icon_of(const AppDescription& d) {
    auto icon = d.asset_manager->game_icon();
    if (!icon) return nullptr;
    return std::make_shared<const RgbaIcon>(std::move(*icon));
}

// Path text is forced into valid UTF-8 before it is stored, because it ends up in the saved
// settings as a plain string.
std::string text_of_path(const fs::path& path) { return utf8::make_valid(path.string()); }

// Used as the dialog title and as the prefix of the file and folder dialog titles.
std::string title_of(const AppDescription& d) { return capitalize(d.name); }

// Delivers a message to the separate preview window's body when it exists,
// else to the main window's.
Task deliver_to_pane(AppState& state, PreviewMessage message) {
    // The message is wrapped as a body preview message, so the same body update handles it in
    // whichever window shows the preview.
    MainMessage body{MainMessage::Body{BodyMessage{BodyMessage::Preview{std::move(message)}}}};
    // While a separate preview window exists, the main window's body never receives preview
    // messages.
    if (state.separate_preview)
        return preview_window_update(*state.separate_preview, state.description, state.services.preview_services(),
                                     std::move(body));
    return main_window_update(state, std::move(body));
}

// Runs once a load ends, successfully or not. The loading flag and progress are cleared and the
// list window is resized to the new visible count before any follow-up is queued.
Task handle_load_finished(AppState& state, Message::LoadFinished finished) {
    AppDescription& d = state.description;
    d.loading = false;
    d.progress = 0;
    reset_list_window(d);
    auto icon = game_icon_of(d);
    // On error the last request is forgotten, and only the error dialog and the header icon
    // follow. The search is not re-run and no sort is re-applied.
    if (finished.error) {
        d.last_request.reset();
        return Task::batch({Task::deliver(main_message(MainMessage::ShowMessage{std::move(*finished.error)})),
                            Task::deliver(to_message(HeaderMessage::SetIcon{icon}))});
    }
    std::vector<Task> tasks;
    // Submit re-applies whatever text is in the search box to the newly loaded assets. SortColumn
    // with no column re-applies the current column order.
    tasks.push_back(Task::deliver(to_message(SearchMessage::Submit{})));
    tasks.push_back(Task::deliver(to_message(HeaderMessage::SetIcon{icon})));
    tasks.push_back(Task::deliver(Message{Message::SortColumn{std::nullopt}}));
    // A reload deferred during the load runs now, unless an export is in progress or the settings
    // page is open. In those cases ExportProgress or ReloadPending picks it up later.
    if (d.reload_requested && !d.exporting && !state.settings_open) tasks.push_back(run_pending_reload(state));
    if (finished.files) {
        // The loaded files are recorded on a copy of the settings and sent as Changed, so
        // apply_settings both stores and saves them.
        Settings copy = d.settings;
        settings_set_last_files(copy, finished.files);
        tasks.push_back(Task::deliver(to_message(SettingsMessage::Changed{std::move(copy)})));
    }
    return Task::batch(std::move(tasks));
}

// Matches a finished preview job to the newest request by generation. A result arriving when
// nothing is pending is dropped.
Task handle_preview_loaded(AppState& state, Message::PreviewLoaded loaded) {
    AppDescription& d = state.description;
    if (!d.pending_preview) return Task::none();
    // Only the result whose generation equals the pending one is shown, and the pending record is
    // cleared at that point.
    if (loaded.generation == d.pending_preview->generation) {
        d.pending_preview.reset();
        return deliver_to_pane(state, PreviewMessage{PreviewMessage::Loaded{std::move(loaded.asset)}});
    }
    // Stale: the newest request runs now.
    if (d.asset_manager->is_empty()) {
        d.pending_preview.reset();
        return Task::none();
    }
    // Copied before spawning because spawn_preview_job receives the whole state. The pending
    // record stays set, so the new job's result will match its generation.
    const PendingPreview pending = *d.pending_preview;
    spawn_preview_job(state, pending.row, pending.raw, pending.generation);
    return Task::none();
}

// Reloads the files remembered in the settings, but only if every one of them still exists.
// Nothing happens when no files are remembered.
Task handle_load_last_files(AppState& state) {
    AppDescription& d = state.description;
    if (!d.settings.last_files) return Task::none();
    std::vector<fs::path> paths;
    bool all_present = true;
    for (const std::string& text : *d.settings.last_files) {
        fs::path path(text);
        std::error_code ec;
        const auto status = fs::status(path, ec);
        // A status error counts the same as a missing file. Every path is still collected, but one
        // failure is enough to block the load.
        if (ec || !fs::exists(status)) all_present = false;
        paths.push_back(std::move(path));
    }
    if (all_present) return start_files_load(state, std::move(paths));
    // For example, if one of two remembered files is gone, nothing is loaded. The remembered list
    // is removed from the settings (and saved), and the missing-files message is shown.
    Settings copy = d.settings;
    copy.last_files.reset();
    return Task::batch({Task::deliver(to_message(SettingsMessage::Changed{std::move(copy)})),
                        Task::deliver(main_message(MainMessage::ShowMessage{std::string(kMissingLastFilesText)}))});
}

// Ignored while busy. Otherwise the manager receives every column's current sort state and hands
// back the states to store.
Task handle_sort_column(AppState& state, std::optional<uint64_t> column) {
    AppDescription& d = state.description;
    if (busy(d)) return Task::none();
    std::vector<ColumnSort> states;
    states.reserve(d.columns.size());
    for (size_t i = 0; i < d.columns.size(); ++i) {
        const uint8_t sort = d.columns[i].sort;
        // Columns marked not sortable are reported to the manager as state 0, so it never receives
        // the marker value itself.
        states.push_back(ColumnSort{i, sort == kColumnNotSortable ? uint8_t{0} : sort});
    }
    // The interface takes an index: an out-of-range one asks the manager to
    // re-apply its current order (no column was pressed).
    const size_t pressed = column ? static_cast<size_t>(*column) : std::numeric_limits<size_t>::max();
    // Results for out-of-range columns, or for columns that are not sortable, are skipped, so
    // those columns keep their marker.
    for (const ColumnSort& result : d.asset_manager->sort_assets(pressed, std::move(states))) {
        if (result.column < d.columns.size() && d.columns[result.column].sort != kColumnNotSortable)
            d.columns[result.column].sort = result.state;
    }
    return Task::none();
}

// Lists the indices 0 to n-1 of the visible rows; for example, 3 visible assets give {0, 1, 2}.
// ExportAll therefore exports only the rows the current search leaves visible.
std::vector<uint64_t> all_rows(const AppDescription& d) {
    const uint64_t n = d.asset_manager->visible_count();
    std::vector<uint64_t> rows(n);
    for (uint64_t i = 0; i < n; ++i) rows[i] = i;
    return rows;
}

// Matches only unnamed keys whose text is exactly the given string. The comparison is
// case-sensitive.
bool key_is(const Key& key, std::string_view text) { return key.named == Key::Named::None && key.text == text; }

// The Ctrl state comes from the last ModifiersChanged event stored in the description, not from
// the key event itself.
Task main_key_pressed(AppState& state, const Key& key) {
    AppDescription& d = state.description;
    const bool ctrl = (d.modifiers & modifier_bits::kCtrl) != 0;
    // Ctrl+C copies the first cell of each selected row, joined by newlines; rows named a and b
    // give "a\nb". The copy is skipped while loading or when nothing is selected. A plain c falls
    // through to the switch and does nothing.
    if (key_is(key, "c") && ctrl) {
        if (d.selection.empty() || d.loading) return Task::none();
        std::string names;
        bool first = true;
        for (uint64_t row : d.selection) {
            if (!first) names += '\n';
            first = false;
            names += d.asset_manager->asset_row(row)[0].text;
        }
        return Task{Task::WriteClipboard{std::move(names)}};
    }
    // E exports the selection whatever modifiers are held, while Ctrl+F and P are handled only as
    // listed below.
    if (key_is(key, "e")) {
        if (d.selection.empty()) return Task::none();
        return Task::deliver(Message{Message::ExportSelected{}});
    }
    if (key_is(key, "f") && ctrl) return Task::deliver(to_message(SearchMessage::Focus{}));
    if (key_is(key, "p")) return Task::deliver(Message{Message::PreviewShortcut{}});
    switch (key.named) {
        case Key::Named::ArrowUp: return Task::deliver(to_message(AssetListMessage::SelectPrevious{}));
        case Key::Named::ArrowDown: return Task::deliver(to_message(AssetListMessage::SelectNext{}));
        case Key::Named::PageUp: return Task::deliver(to_message(AssetListMessage::ScrollPageUp{}));
        case Key::Named::PageDown: return Task::deliver(to_message(AssetListMessage::ScrollPageDown{}));
        default: return Task::none();
    }
}

// Translates raw main-window events into tasks and messages. Closing the main window ends the
// program.
Task main_event(AppState& state, WindowEvent event) {
    AppDescription& d = state.description;
    return std::visit(
        Overloaded{
            [&](WindowEvent::Opened&) { return Task::deliver(Message{Message::WindowOpened{state.main_window_id}}); },
            [&](WindowEvent::Closed&) { return Task{Task::Exit{}}; },
            [&](WindowEvent::FileDropped& dropped) {
                if (busy(d)) return Task::none();
                // The files of one drop arrive in one turn; the message sent
                // here is handled in a later one, when the drop is complete.
                if (d.dropped_files.empty()) send_load_dropped_files(d.controller);
                // Every file of the drop is collected here. Only the first one queues the load
                // message, because the list is empty only until LoadDroppedFiles takes it.
                d.dropped_files.push_back(std::move(dropped.path));
                return Task::none();
            },
            [&](WindowEvent::ModifiersChanged& changed) {
                // Only stored here, and read later by shortcuts and preview requests.
                d.modifiers = changed.modifiers;
                return Task::none();
            },
            [&](WindowEvent::KeyPressed& pressed) { return main_key_pressed(state, pressed.key); },
            [&](WindowEvent::KeyReleased&) { return Task::none(); },
        },
        event.value);
}

Task main_header(AppState& state, HeaderMessage message) {
    AppDescription& d = state.description;
    return std::visit(Overloaded{
                          [&](HeaderMessage::Donate&) {
                              // Opening the link has no effect on the application state.
                              state.services.shell->open_url(d.donate_url);
                              return Task::none();
                          },
                          [&](HeaderMessage::ToggleAbout&) {
                              // Opening or closing About always closes settings. ReloadPending is
                              // then sent, because closing settings may let a deferred reload run.
                              state.about_open = !state.about_open;
                              state.settings_open = false;
                              return Task::deliver(Message{Message::ReloadPending{}});
                          },
                          [&](HeaderMessage::ToggleSettings&) {
                              state.about_open = false;
                              // ReloadPending is sent only when settings close, since a reload
                              // never runs while the settings page is open.
                              state.settings_open = !state.settings_open;
                              if (!state.settings_open) return Task::deliver(Message{Message::ReloadPending{}});
                              return Task::none();
                          },
                          [&](HeaderMessage::SetIcon& set) {
                              // Cleared first so that a SetIcon with no icon removes the previous
                              // header icon.
                              state.header_icon.reset();
                              if (set.icon) state.header_icon = round_icon_corners(*set.icon);
                              return Task::none();
                          },
                      },
                      message.value);
}

Task main_search(AppState& state, SearchMessage message) {
    return std::visit(Overloaded{
                          [&](SearchMessage::Input& input) {
                              // With fewer total assets than kSearchOnSubmitCount, the search runs
                              // on every keystroke. Above that count it waits for Submit. Emptying
                              // the box always clears the search at once.
                              state.search_text = std::move(input.text);
                              if (state.description.asset_manager->total_count() < kSearchOnSubmitCount ||
                                  state.search_text.empty())
                                  return apply_search(state);
                              return Task::none();
                          },
                          [&](SearchMessage::Submit&) { return apply_search(state); },
                          [&](SearchMessage::Clear&) { return clear_search(state); },
                          [&](SearchMessage::Focus&) {
                              // Focuses the search box and selects its text, so typing replaces
                              // the old query.
                              return Task::batch({Task{Task::FocusWidget{state.search_input_id}},
                                                  Task{Task::SelectAllText{state.search_input_id}}});
                          },
                      },
                      message.value);
}

// Maps each toolbar action onto the message that does the work, so buttons and shortcuts share one
// path.
Task main_action(MainAction action) {
    switch (action) {
        case MainAction::LoadGame: return Task::deliver(Message{Message::LoadRunningGame{}});
        case MainAction::LoadFile: return Task::deliver(main_message(MainMessage::OpenFilesDialog{}));
        case MainAction::ExportSelected: return Task::deliver(Message{Message::ExportSelected{}});
        case MainAction::ExportAll: return Task::deliver(Message{Message::ExportAll{}});
        case MainAction::Cancel: return Task::deliver(Message{Message::CancelExport{}});
    }
    // Reached only for a value outside the listed actions.
    return Task::none();
}

Task main_settings(AppState& state, SettingsMessage message) {
    AppDescription& d = state.description;
    // Every settings change goes through apply_settings, which saves the settings and refreshes
    // the custom-scale text.
    auto apply = [&](Settings settings) {
        return apply_settings(state.settings_page.custom_scale_text, d, *state.services.settings_storage,
                              std::move(settings));
    };
    return std::visit(
        Overloaded{
            [&](SettingsMessage::Changed& changed) { return apply(std::move(changed.settings)); },
            [&](SettingsMessage::BrowseOutputDirectory&) {
                return Task::deliver(main_message(MainMessage::ExportDirectoryDialog{}));
            },
            [&](SettingsMessage::OpenOutputDirectory&) {
                // With no directory chosen, the default output directory is opened instead.
                state.services.shell->open_folder(d.settings.output_directory
                                                      ? fs::path(*d.settings.output_directory)
                                                      : default_output_directory());
                return Task::none();
            },
            [&](SettingsMessage::OpenConfigFolder&) {
                state.services.shell->open_folder(settings_dir());
                return Task::none();
            },
            [&](SettingsMessage::ApplyCustomScale&) {
                // The text is reset after the move because a moved-from optional still holds a
                // value.
                std::optional<std::string> text = std::move(state.settings_page.custom_scale_text);
                state.settings_page.custom_scale_text.reset();
                // Without pending edited text there is nothing to apply.
                if (!text) return Task::none();
                Settings copy = d.settings;
                if (auto value = parse_custom_scale(*text)) {
                    copy.custom_scale = *value;
                    return apply(std::move(copy));
                }
                // Unparsable text resets the scale to 1.0. The error dialog is queued ahead of the
                // applied settings, and apply_settings then rewrites the box with the text for
                // 1.0.
                copy.custom_scale = 1.0f;
                Task applied = apply(std::move(copy));
                return Task::batch(
                    {Task::deliver(main_message(MainMessage::ShowMessage{std::string(kCustomScaleErrorText)})),
                     std::move(applied)});
            },
            [&](SettingsMessage::CustomScaleInput& input) {
                // Input is truncated to kCustomScaleMaxChars characters before it is kept.
                state.settings_page.custom_scale_text = first_chars(input.text, kCustomScaleMaxChars);
                return Task::none();
            },
            [&](SettingsMessage::SelectCategory& select) {
                state.settings_page.category = select.category;
                return Task::none();
            },
        },
        message.value);
}

}  // namespace

// --- Dispatch -------------------------------------------------------------

Task update(AppState& state, Message message) {
    // Central dispatch: each message either changes the state directly or is routed to the window
    // or handler that owns it. It returns the follow-up task.
    AppDescription& d = state.description;
    return std::visit(
        Overloaded{
            [&](Message::Noop&) { return Task::none(); },
            [&](Message::WindowEvent& event) {
                // Window events are routed by window id. An event for an unknown window, such as a
                // preview window already closed, is ignored.
                if (event.window == state.main_window_id)
                    return main_window_update(state, MainMessage{MainMessage::Event{std::move(event.event)}});
                if (event.window == state.splash_window_id)
                    return splash_window_update(state.splash_window_id, state.splash_open, d.website,
                                                *state.services.shell,
                                                SplashMessage{SplashMessage::Event{std::move(event.event)}});
                // The separate preview window receives its events as a main-window message, so
                // preview_window_update can share the body update.
                if (state.separate_preview && event.window == state.separate_preview->window_id)
                    return preview_window_update(*state.separate_preview, d, state.services.preview_services(),
                                                 MainMessage{MainMessage::Event{std::move(event.event)}});
                return Task::none();
            },
            [&](Message::WindowOpened& opened) { return Task{Task::SetWindowIcon{opened.window}}; },
            [&](Message::ControllerReady& ready) {
                // Kept so that file and folder dialogs and dropped-file loading can send messages
                // back through it.
                d.controller = std::move(ready.sender);
                return Task::none();
            },
            [&](Message::Splash& splash) {
                return splash_window_update(state.splash_window_id, state.splash_open, d.website,
                                            *state.services.shell, std::move(splash.message));
            },
            [&](Message::Main& main) { return main_window_update(state, std::move(main.message)); },
            [&](Message::Preview& preview) { return deliver_to_pane(state, std::move(preview.message)); },
            [&](Message::PreviewWindow& preview) {
                // Messages addressed to the separate preview window are dropped once it has
                // closed, so they do not reach the main window's pane.
                if (!state.separate_preview) return Task::none();
                return deliver_to_pane(state, std::move(preview.message));
            },
            [&](Message::LoadFinished& finished) { return handle_load_finished(state, std::move(finished)); },
            [&](Message::ExportProgress& progress) {
                // A finished export clears every busy flag together and resets progress. A reload
                // deferred during the export then runs, unless settings are open.
                if (progress.finished) {
                    d.loading = d.exporting = d.cancelling = false;
                    d.progress = 0;
                    if (d.reload_requested && !state.settings_open) return run_pending_reload(state);
                    return Task::none();
                }
                // Progress is clamped at 100; for example, a reported 130 is stored as 100.
                d.progress = std::min<uint32_t>(progress.percent, 100);
                return Task::none();
            },
            [&](Message::PreviewLoaded& loaded) { return handle_preview_loaded(state, std::move(loaded)); },
            [&](Message::OpenPreviewWindow&) { return open_preview_window(state); },
            [&](Message::ClosePreviewWindow&) {
                // Dropping the record means later PreviewWindow messages and events for its id are
                // ignored.
                state.separate_preview.reset();
                return Task::none();
            },
            [&](Message::PreviewShortcut&) {
                // With a separate window open the shortcut does nothing. Otherwise it toggles the
                // in-window pane or opens a separate window, depending on the preview_window
                // setting.
                if (state.separate_preview) return Task::none();
                if (!d.settings.preview_window) return Task::deliver(to_message(BodyMessage::TogglePreview{}));
                return open_preview_window(state);
            },
            [&](Message::PreviewSelection&) {
                // Previews the first element of the selection. Holding Alt asks for the raw
                // preview.
                if (d.selection.empty()) return Task::none();
                return request_preview(state, *d.selection.begin(), (d.modifiers & modifier_bits::kAlt) != 0);
            },
            [&](Message::PreviewRow& preview) {
                // The request goes to the open preview window or to the in-window pane. When the
                // setting asks for a separate window, one is opened first.
                if (state.separate_preview) return request_preview(state, preview.row, preview.raw);
                if (!d.settings.preview_window) {
                    request_preview(state, preview.row, preview.raw);
                    return Task::deliver(to_message(BodyMessage::ShowPreview{}));
                }
                // The window opens on the requested row, not on the selection.
                Task opened = open_preview_window_only(state);
                request_preview(state, preview.row, preview.raw);
                return opened;
            },
            [&](Message::ExportAsset& asset) {
                // Each export variant is refused while busy, so a second export never starts on
                // top of a load or an export.
                if (busy(d)) return Task::none();
                return start_export(state, {asset.row});
            },
            [&](Message::ExportSelected&) {
                if (busy(d)) return Task::none();
                return start_export(state, std::vector<uint64_t>(d.selection.begin(), d.selection.end()));
            },
            [&](Message::ExportAll&) {
                if (busy(d)) return Task::none();
                return start_export(state, all_rows(d));
            },
            [&](Message::CancelExport&) {
                // Cancelling again while a cancel is in progress does nothing. The flag is cleared
                // only by the finished ExportProgress.
                if (d.cancelling) return Task::none();
                d.cancelling = true;
                d.asset_manager->cancel_export();
                return Task::none();
            },
            [&](Message::ExportDirectoryChosen& chosen) {
                Settings copy = d.settings;
                // The chosen folder goes through SettingsMessage::Changed, so it is saved like any
                // other settings change.
                copy.output_directory = text_of_path(chosen.path);
                return Task::deliver(to_message(SettingsMessage::Changed{std::move(copy)}));
            },
            [&](Message::CopyCell& copy) {
                // Ignored while loading. A column beyond the row's cell count copies nothing.
                if (d.loading) return Task::none();
                const AssetRow row = d.asset_manager->asset_row(copy.row);
                if (copy.column >= row.size()) return Task::none();
                return Task{Task::WriteClipboard{row[copy.column].text}};
            },
            [&](Message::LoadFiles& files) { return start_files_load(state, std::move(files.files)); },
            [&](Message::LoadDroppedFiles&) {
                // The list is cleared after the move so that the empty test in the FileDropped
                // handler starts a new batch for the next drop.
                std::vector<fs::path> dropped = std::move(d.dropped_files);
                d.dropped_files.clear();
                // Only files with one extension accepted by the filters are kept. If none qualify,
                // nothing is loaded.
                auto files = dropped_files_to_load(d.file_filters, dropped);
                if (files.empty()) return Task::none();
                return start_files_load(state, std::move(files));
            },
            [&](Message::LoadLastFiles&) { return handle_load_last_files(state); },
            [&](Message::LoadRunningGame&) { return start_running_game_load(state); },
            [&](Message::SortColumn& sort) { return handle_sort_column(state, sort.column); },
            [&](Message::ReloadPending&) {
                // A deferred reload runs only when nothing is loading or exporting and settings
                // are closed. Otherwise it stays requested.
                if (d.reload_requested && !d.loading && !d.exporting && !state.settings_open)
                    return run_pending_reload(state);
                return Task::none();
            },
        },
        message.value);
}

Task main_window_update(AppState& state, MainMessage message) {
    AppDescription& d = state.description;
    return std::visit(
        Overloaded{
            [&](MainMessage::Event& event) { return main_event(state, std::move(event.event)); },
            [&](MainMessage::SplashDone&) {
                // After the splash, the main window is switched to windowed mode and the header
                // receives the game icon, if there is one.
                auto icon = game_icon_of(d);
                return Task::batch({Task{Task::SetWindowed{state.main_window_id}},
                                    Task::deliver(to_message(HeaderMessage::SetIcon{std::move(icon)}))});
            },
            [&](MainMessage::Header& header) { return main_header(state, std::move(header.message)); },
            [&](MainMessage::Search& search) { return main_search(state, std::move(search.message)); },
            [&](MainMessage::Body& body) {
                // The main window's own body state is updated. The separate preview window uses
                // its own body in preview_window_update.
                return update_list_and_preview(state.body, d, state.services.preview_services(),
                                               std::move(body.message));
            },
            [&](MainMessage::Action& action) { return main_action(action.action); },
            [&](MainMessage::Settings& settings) { return main_settings(state, std::move(settings.message)); },
            [&](MainMessage::OpenFilesDialog&) {
                // No file dialog opens while busy. The controller is passed so the dialog has the
                // message sender.
                if (busy(d)) return Task::none();
                return Task{Task::PickFilesDialog{state.main_window_id, title_of(d) + " | Select game files to load",
                                                  d.file_filters, d.controller}};
            },
            [&](MainMessage::ExportDirectoryDialog&) {
                // The dialog starts in the saved output directory or the default one. An empty
                // path is passed as no start folder at all.
                fs::path start = d.settings.output_directory ? fs::path(*d.settings.output_directory)
                                                             : default_output_directory();
                std::optional<fs::path> start_folder;
                if (!start.empty()) start_folder = std::move(start);
                return Task{Task::PickFolderDialog{state.main_window_id, title_of(d) + " | Select an export directory",
                                                   std::move(start_folder), d.controller}};
            },
            [&](MainMessage::ShowMessage& show) {
                return Task{Task::ShowMessageDialog{state.main_window_id, title_of(d), std::move(show.text)}};
            },
        },
        message.value);
}

// Takes only the pieces of state it needs, so the splash flag is changed through the reference.
Task splash_window_update(WindowId splash_window_id, bool& splash_open, const std::string& website, Shell& shell,
                          SplashMessage message) {
    return std::visit(Overloaded{
                          [&](SplashMessage::Event& event) {
                              // Closing the splash ends the program only while it is still open. A
                              // Closed event after Continue is ignored.
                              if (std::holds_alternative<WindowEvent::Opened>(event.event.value))
                                  return Task::deliver(Message{Message::WindowOpened{splash_window_id}});
                              // Closing the splash before it continues ends the program.
                              if (std::holds_alternative<WindowEvent::Closed>(event.event.value) && splash_open)
                                  return Task{Task::Exit{}};
                              return Task::none();
                          },
                          [&](SplashMessage::Continue&) {
                              // Continue acts only once. A second Continue finds the flag cleared
                              // and does nothing.
                              if (!splash_open) return Task::none();
                              splash_open = false;
                              return Task::batch({Task{Task::CloseWindow{splash_window_id}},
                                                  Task::deliver(main_message(MainMessage::SplashDone{}))});
                          },
                          [&](SplashMessage::OpenWebsite&) {
                              shell.open_url(website);
                              return Task::none();
                          },
                      },
                      message.value);
}

// Only Opened, Closed and body messages matter to the preview window. Every other event and
// message is ignored.
Task preview_window_update(SeparatePreview& window, AppDescription& description, const PreviewServices& services,
                          MainMessage message) {
    if (auto* event = std::get_if<MainMessage::Event>(&message.value)) {
        if (std::holds_alternative<WindowEvent::Opened>(event->event.value))
            return Task::deliver(Message{Message::WindowOpened{window.window_id}});
        // Closing the window turns into ClosePreviewWindow, which drops the record held in the app
        // state.
        if (std::holds_alternative<WindowEvent::Closed>(event->event.value))
            return Task::deliver(Message{Message::ClosePreviewWindow{}});
        return Task::none();
    }
    if (auto* body = std::get_if<MainMessage::Body>(&message.value))
        return update_list_and_preview(window.body, description, services, std::move(body->message));
    return Task::none();
}

namespace {

// open_preview_window's steps without the preview of the selection.
Task open_preview_window_only(AppState& state) {
    // Builds a new window record with a fresh id, a fresh body and a new preview state. Any
    // existing preview window record is replaced, and the task opens the window.
    SeparatePreview record;
    record.window_id = next_window_id();
    record.body = BodyState::fresh();
    record.body.preview = new_preview_state(state.services.preview_services());
    state.separate_preview.reset();
    state.separate_preview = std::move(record);
    return Task{Task::OpenWindow{state.separate_preview->window_id, preview_window_settings()}};
}

}  // namespace

Task open_preview_window(AppState& state) {
    // The PreviewSelection message is queued after the record exists, so the selection's preview
    // lands in the new window.
    Task open = open_preview_window_only(state);
    return Task::batch({std::move(open), Task::deliver(Message{Message::PreviewSelection{}})});
}

// --- Settings and search ----------------------------------------------------

Task apply_settings(std::optional<std::string>& scale_text, AppDescription& description, SettingsStorage& storage,
                    Settings settings) {
    // Once set, reload_requested is never cleared here. It is set only when the change in load
    // settings needs a reload.
    if (!description.reload_requested &&
        load_settings_need_reload(description.settings.load_settings, settings.load_settings))
        description.reload_requested = true;
    description.settings = std::move(settings);
    // Every applied change is saved immediately under the application's name.
    storage.save(description.name, description.settings);
    scale_text = custom_scale_text(description.settings.custom_scale);
    // The preview is told about the change so it can update under the new settings.
    return Task::deliver(Message{Message::Preview{PreviewMessage{PreviewMessage::SettingsChanged{}}}});
}

namespace {

// After any search change the list window is resized, the viewport offset is reset and the list is
// scrolled back to the top.
Task after_search(AppState& state) {
    AppDescription& d = state.description;
    reset_list_window(d);
    state.body.list.viewport.offset = 0;
    return Task{Task::ScrollTo{state.body.list.scrollable, 0, 0.0f}};
}

}  // namespace

// Empty text is treated as clearing. The selection is dropped because the visible row indices
// change with the search.
Task apply_search(AppState& state) {
    if (state.search_text.empty()) return clear_search(state);
    AppDescription& d = state.description;
    d.selection.clear();
    d.asset_manager->search_assets(parse_search_query(state.search_text));
    return after_search(state);
}

// Clears the text, the selection and the manager's search filter, then returns to the top of the
// list.
Task clear_search(AppState& state) {
    AppDescription& d = state.description;
    state.search_text.clear();
    d.selection.clear();
    d.asset_manager->search_assets(std::nullopt);
    return after_search(state);
}

// Returns nothing if there are no filters or no dropped files. It picks one extension and keeps
// only the dropped files that share it.
std::vector<fs::path> dropped_files_to_load(const std::vector<FileFilter>& filters,
                                            const std::vector<fs::path>& dropped) {
    if (filters.empty() || dropped.empty()) return {};
    auto extension_of = [](const fs::path& path) -> std::optional<std::string> {
        const std::string name = path.filename().string();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) return std::nullopt;
        return utf8::make_valid(std::string_view(name).substr(dot + 1));
    };
    // Filters are tried in order, and within each filter the dropped files in drop order. For
    // example, with filters {a} then {b} and drops x.b, y.a, z.a, the first filter matches y.a, so
    // "a" is chosen.
    std::optional<std::string> chosen;
    for (const FileFilter& filter : filters) {
        for (const fs::path& path : dropped) {
            auto ext = extension_of(path);
            if (ext && std::find(filter.extensions.begin(), filter.extensions.end(), *ext) != filter.extensions.end()) {
                chosen = std::move(ext);
                break;
            }
        }
        if (chosen) break;
    }
    if (!chosen) return {};
    std::vector<fs::path> files;
    for (const fs::path& path : dropped)
        if (extension_of(path) == chosen) files.push_back(path);
    return files;
}

// --- Window shell -----------------------------------------------------------

std::string app_title(const AppState& state, WindowId window) {
    // The main and splash windows share the name-and-version title. The preview window gets its
    // own title, and any other id gets an empty one.
    const AppDescription& d = state.description;
    if (window == state.main_window_id || window == state.splash_window_id)
        return capitalize(d.name) + " v" + d.version;
    if (state.separate_preview && window == state.separate_preview->window_id)
        return capitalize(d.name) + " | Asset Preview";
    return {};
}

AppTheme app_theme() {
    return AppTheme{"Kelvor",         rgb_hex(0x111111), rgb_hex(0xFFFFFF), rgb_hex(0x279BD4),
                    rgb_hex(0x12664F), rgb_hex(0xB77E33), rgb_hex(0xC3423F)};
}

std::optional<Message> event_filter(const WindowEvent& event, bool captured, WindowId window) {
    // Events already captured by a widget are dropped. The rest become a message tagged with their
    // window.
    if (captured) return std::nullopt;
    return window_event(window, event.value);
}

}  // namespace kelvor
