#include "kelvor/app/update.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "kelvor/app/search.hpp"
#include "kelvor/utils/overloaded.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "kelvor/utils/utf8.hpp"

namespace kelvor {

namespace fs = std::filesystem;

namespace {

bool busy(const AppDescription& d) { return d.loading || d.exporting; }

Task open_preview_window_only(AppState& state);

uint64_t list_window_end(uint64_t offset, uint64_t visible, uint64_t rows_in_view) {
    const uint64_t rows = std::max<uint64_t>(kListWindowRows, rows_in_view + 1);
    return std::min(visible, offset + rows);
}

void reset_list_window(AppDescription& d) {
    const uint64_t n = d.asset_manager->visible_count();
    d.list_offset = 0;
    d.window_rows = std::min<uint64_t>(n, kListWindowRows);
}

std::shared_ptr<const RgbaIcon> game_icon_of(const AppDescription& d) {
    auto icon = d.asset_manager->game_icon();
    if (!icon) return nullptr;
    return std::make_shared<const RgbaIcon>(std::move(*icon));
}

std::string text_of_path(const fs::path& path) { return utf8::make_valid(path.string()); }

std::string title_of(const AppDescription& d) { return capitalize(d.name); }

// A failure that escapes a job still gets its final message out.
std::string job_failure_text(const char* what) {
    std::string text = "Loading failed: ";
    text += what;
    return text;
}

void spawn_preview_job(AppState& state, uint64_t row, bool raw, uint64_t generation) {
    AppDescription& d = state.description;
    Settings settings = d.settings;
    SharedAssetManager manager = d.asset_manager;
    MessageSender sender = d.controller;
    state.services.jobs->spawn([settings = std::move(settings), manager = std::move(manager),
                                sender = std::move(sender), row, raw, generation]() {
        try {
            manager->preview_asset(settings, sender, row, raw, generation);
        } catch (...) {
            // No asset: the pane shows the request as failed.
            sender.send(Message{Message::PreviewLoaded{nullptr, generation}});
        }
    });
}

// Delivers a message to the separate preview window's body when it exists,
// else to the main window's.
Task deliver_to_pane(AppState& state, PreviewMessage message) {
    MainMessage body{MainMessage::Body{BodyMessage{BodyMessage::Preview{std::move(message)}}}};
    if (state.separate_preview)
        return preview_window_update(*state.separate_preview, state.description, state.services.preview_services(),
                                     std::move(body));
    return main_window_update(state, std::move(body));
}

Task handle_load_finished(AppState& state, Message::LoadFinished finished) {
    AppDescription& d = state.description;
    d.loading = false;
    d.progress = 0;
    reset_list_window(d);
    auto icon = game_icon_of(d);
    if (finished.error) {
        d.last_request.reset();
        return Task::batch({Task::deliver(main_message(MainMessage::ShowMessage{std::move(*finished.error)})),
                            Task::deliver(to_message(HeaderMessage::SetIcon{icon}))});
    }
    std::vector<Task> tasks;
    tasks.push_back(Task::deliver(to_message(SearchMessage::Submit{})));
    tasks.push_back(Task::deliver(to_message(HeaderMessage::SetIcon{icon})));
    tasks.push_back(Task::deliver(Message{Message::SortColumn{std::nullopt}}));
    if (d.reload_requested && !d.exporting && !state.settings_open) tasks.push_back(run_pending_reload(state));
    if (finished.files) {
        Settings copy = d.settings;
        settings_set_last_files(copy, finished.files);
        tasks.push_back(Task::deliver(to_message(SettingsMessage::Changed{std::move(copy)})));
    }
    return Task::batch(std::move(tasks));
}

Task handle_preview_loaded(AppState& state, Message::PreviewLoaded loaded) {
    AppDescription& d = state.description;
    if (!d.pending_preview) return Task::none();
    if (loaded.generation == d.pending_preview->generation) {
        d.pending_preview.reset();
        return deliver_to_pane(state, PreviewMessage{PreviewMessage::Loaded{std::move(loaded.asset)}});
    }
    // Stale: the newest request runs now.
    if (d.asset_manager->is_empty()) {
        d.pending_preview.reset();
        return Task::none();
    }
    const PendingPreview pending = *d.pending_preview;
    spawn_preview_job(state, pending.row, pending.raw, pending.generation);
    return Task::none();
}

Task handle_load_last_files(AppState& state) {
    AppDescription& d = state.description;
    if (!d.settings.last_files) return Task::none();
    std::vector<fs::path> paths;
    bool all_present = true;
    for (const std::string& text : *d.settings.last_files) {
        fs::path path(text);
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status)) all_present = false;
        paths.push_back(std::move(path));
    }
    if (all_present) return start_files_load(state, std::move(paths));
    Settings copy = d.settings;
    copy.last_files.reset();
    return Task::batch({Task::deliver(to_message(SettingsMessage::Changed{std::move(copy)})),
                        Task::deliver(main_message(MainMessage::ShowMessage{std::string(kMissingLastFilesText)}))});
}

Task handle_sort_column(AppState& state, std::optional<uint64_t> column) {
    AppDescription& d = state.description;
    if (busy(d)) return Task::none();
    std::vector<ColumnSort> states;
    states.reserve(d.columns.size());
    for (size_t i = 0; i < d.columns.size(); ++i) {
        const uint8_t sort = d.columns[i].sort;
        states.push_back(ColumnSort{i, sort == kColumnNotSortable ? uint8_t{0} : sort});
    }
    // The interface takes an index: an out-of-range one asks the manager to
    // re-apply its current order (no column was pressed).
    const size_t pressed = column ? static_cast<size_t>(*column) : std::numeric_limits<size_t>::max();
    for (const ColumnSort& result : d.asset_manager->sort_assets(pressed, std::move(states))) {
        if (result.column < d.columns.size() && d.columns[result.column].sort != kColumnNotSortable)
            d.columns[result.column].sort = result.state;
    }
    return Task::none();
}

std::vector<uint64_t> all_rows(const AppDescription& d) {
    const uint64_t n = d.asset_manager->visible_count();
    std::vector<uint64_t> rows(n);
    for (uint64_t i = 0; i < n; ++i) rows[i] = i;
    return rows;
}

bool key_is(const Key& key, std::string_view text) { return key.named == Key::Named::None && key.text == text; }

Task main_key_pressed(AppState& state, const Key& key) {
    AppDescription& d = state.description;
    const bool ctrl = (d.modifiers & modifier_bits::kCtrl) != 0;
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
                d.dropped_files.push_back(std::move(dropped.path));
                return Task::none();
            },
            [&](WindowEvent::ModifiersChanged& changed) {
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
                              state.services.shell->open_url(d.donate_url);
                              return Task::none();
                          },
                          [&](HeaderMessage::ToggleAbout&) {
                              state.about_open = !state.about_open;
                              state.settings_open = false;
                              return Task::deliver(Message{Message::ReloadPending{}});
                          },
                          [&](HeaderMessage::ToggleSettings&) {
                              state.about_open = false;
                              state.settings_open = !state.settings_open;
                              if (!state.settings_open) return Task::deliver(Message{Message::ReloadPending{}});
                              return Task::none();
                          },
                          [&](HeaderMessage::SetIcon& set) {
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
                              state.search_text = std::move(input.text);
                              if (state.description.asset_manager->total_count() < kSearchOnSubmitCount ||
                                  state.search_text.empty())
                                  return apply_search(state);
                              return Task::none();
                          },
                          [&](SearchMessage::Submit&) { return apply_search(state); },
                          [&](SearchMessage::Clear&) { return clear_search(state); },
                          [&](SearchMessage::Focus&) {
                              return Task::batch({Task{Task::FocusWidget{state.search_input_id}},
                                                  Task{Task::SelectAllText{state.search_input_id}}});
                          },
                      },
                      message.value);
}

Task main_action(MainAction action) {
    switch (action) {
        case MainAction::LoadGame: return Task::deliver(Message{Message::LoadRunningGame{}});
        case MainAction::LoadFile: return Task::deliver(main_message(MainMessage::OpenFilesDialog{}));
        case MainAction::ExportSelected: return Task::deliver(Message{Message::ExportSelected{}});
        case MainAction::ExportAll: return Task::deliver(Message{Message::ExportAll{}});
        case MainAction::Cancel: return Task::deliver(Message{Message::CancelExport{}});
    }
    return Task::none();
}

Task main_settings(AppState& state, SettingsMessage message) {
    AppDescription& d = state.description;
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
                std::optional<std::string> text = std::move(state.settings_page.custom_scale_text);
                state.settings_page.custom_scale_text.reset();
                if (!text) return Task::none();
                Settings copy = d.settings;
                if (auto value = parse_custom_scale(*text)) {
                    copy.custom_scale = *value;
                    return apply(std::move(copy));
                }
                copy.custom_scale = 1.0f;
                Task applied = apply(std::move(copy));
                return Task::batch(
                    {Task::deliver(main_message(MainMessage::ShowMessage{std::string(kCustomScaleErrorText)})),
                     std::move(applied)});
            },
            [&](SettingsMessage::CustomScaleInput& input) {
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
    AppDescription& d = state.description;
    return std::visit(
        Overloaded{
            [&](Message::Noop&) { return Task::none(); },
            [&](Message::WindowEvent& event) {
                if (event.window == state.main_window_id)
                    return main_window_update(state, MainMessage{MainMessage::Event{std::move(event.event)}});
                if (event.window == state.splash_window_id)
                    return splash_window_update(state.splash_window_id, state.splash_open, d.website,
                                                *state.services.shell,
                                                SplashMessage{SplashMessage::Event{std::move(event.event)}});
                if (state.separate_preview && event.window == state.separate_preview->window_id)
                    return preview_window_update(*state.separate_preview, d, state.services.preview_services(),
                                                 MainMessage{MainMessage::Event{std::move(event.event)}});
                return Task::none();
            },
            [&](Message::WindowOpened& opened) { return Task{Task::SetWindowIcon{opened.window}}; },
            [&](Message::ControllerReady& ready) {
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
                if (!state.separate_preview) return Task::none();
                return deliver_to_pane(state, std::move(preview.message));
            },
            [&](Message::LoadFinished& finished) { return handle_load_finished(state, std::move(finished)); },
            [&](Message::ExportProgress& progress) {
                if (progress.finished) {
                    d.loading = d.exporting = d.cancelling = false;
                    d.progress = 0;
                    if (d.reload_requested && !state.settings_open) return run_pending_reload(state);
                    return Task::none();
                }
                d.progress = std::min<uint32_t>(progress.percent, 100);
                return Task::none();
            },
            [&](Message::PreviewLoaded& loaded) { return handle_preview_loaded(state, std::move(loaded)); },
            [&](Message::OpenPreviewWindow&) { return open_preview_window(state); },
            [&](Message::ClosePreviewWindow&) {
                state.separate_preview.reset();
                return Task::none();
            },
            [&](Message::PreviewShortcut&) {
                if (state.separate_preview) return Task::none();
                if (!d.settings.preview_window) return Task::deliver(to_message(BodyMessage::TogglePreview{}));
                return open_preview_window(state);
            },
            [&](Message::PreviewSelection&) {
                if (d.selection.empty()) return Task::none();
                return request_preview(state, *d.selection.begin(), (d.modifiers & modifier_bits::kAlt) != 0);
            },
            [&](Message::PreviewRow& preview) {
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
                if (d.cancelling) return Task::none();
                d.cancelling = true;
                d.asset_manager->cancel_export();
                return Task::none();
            },
            [&](Message::ExportDirectoryChosen& chosen) {
                Settings copy = d.settings;
                copy.output_directory = text_of_path(chosen.path);
                return Task::deliver(to_message(SettingsMessage::Changed{std::move(copy)}));
            },
            [&](Message::CopyCell& copy) {
                if (d.loading) return Task::none();
                const AssetRow row = d.asset_manager->asset_row(copy.row);
                if (copy.column >= row.size()) return Task::none();
                return Task{Task::WriteClipboard{row[copy.column].text}};
            },
            [&](Message::LoadFiles& files) { return start_files_load(state, std::move(files.files)); },
            [&](Message::LoadDroppedFiles&) {
                std::vector<fs::path> dropped = std::move(d.dropped_files);
                d.dropped_files.clear();
                auto files = dropped_files_to_load(d.file_filters, dropped);
                if (files.empty()) return Task::none();
                return start_files_load(state, std::move(files));
            },
            [&](Message::LoadLastFiles&) { return handle_load_last_files(state); },
            [&](Message::LoadRunningGame&) { return start_running_game_load(state); },
            [&](Message::SortColumn& sort) { return handle_sort_column(state, sort.column); },
            [&](Message::ReloadPending&) {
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
                auto icon = game_icon_of(d);
                return Task::batch({Task{Task::SetWindowed{state.main_window_id}},
                                    Task::deliver(to_message(HeaderMessage::SetIcon{std::move(icon)}))});
            },
            [&](MainMessage::Header& header) { return main_header(state, std::move(header.message)); },
            [&](MainMessage::Search& search) { return main_search(state, std::move(search.message)); },
            [&](MainMessage::Body& body) {
                return update_list_and_preview(state.body, d, state.services.preview_services(),
                                               std::move(body.message));
            },
            [&](MainMessage::Action& action) { return main_action(action.action); },
            [&](MainMessage::Settings& settings) { return main_settings(state, std::move(settings.message)); },
            [&](MainMessage::OpenFilesDialog&) {
                if (busy(d)) return Task::none();
                return Task{Task::PickFilesDialog{state.main_window_id, title_of(d) + " | Select game files to load",
                                                  d.file_filters, d.controller}};
            },
            [&](MainMessage::ExportDirectoryDialog&) {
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

Task splash_window_update(WindowId splash_window_id, bool& splash_open, const std::string& website, Shell& shell,
                          SplashMessage message) {
    return std::visit(Overloaded{
                          [&](SplashMessage::Event& event) {
                              if (std::holds_alternative<WindowEvent::Opened>(event.event.value))
                                  return Task::deliver(Message{Message::WindowOpened{splash_window_id}});
                              // Closing the splash before it continues ends the program.
                              if (std::holds_alternative<WindowEvent::Closed>(event.event.value) && splash_open)
                                  return Task{Task::Exit{}};
                              return Task::none();
                          },
                          [&](SplashMessage::Continue&) {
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

Task preview_window_update(SeparatePreview& window, AppDescription& description, const PreviewServices& services,
                          MainMessage message) {
    if (auto* event = std::get_if<MainMessage::Event>(&message.value)) {
        if (std::holds_alternative<WindowEvent::Opened>(event->event.value))
            return Task::deliver(Message{Message::WindowOpened{window.window_id}});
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
    Task open = open_preview_window_only(state);
    return Task::batch({std::move(open), Task::deliver(Message{Message::PreviewSelection{}})});
}

Task run_pending_reload(AppState& state) {
    AppDescription& d = state.description;
    d.reload_requested = false;
    std::optional<std::vector<fs::path>> request = std::move(d.last_request);
    d.last_request.reset();
    if (!request) return Task::none();
    if (request->empty()) return start_running_game_load(state);
    return start_files_load(state, std::move(*request));
}

// --- Background jobs --------------------------------------------------------

namespace {

// Starts a load job unless the app is busy: the chosen files, or the running
// game's when there are none. The job reports them back with the error the
// load returned or the text of what it threw.
Task start_load(AppState& state, std::optional<std::vector<fs::path>> files) {
    AppDescription& d = state.description;
    if (busy(d)) return Task::none();
    Settings settings = d.settings;
    SharedAssetManager manager = d.asset_manager;
    MessageSender sender = d.controller;
    d.loading = true;
    d.progress = 0;
    d.last_request = files.value_or(std::vector<fs::path>{});
    d.selection.clear();
    state.services.jobs->spawn([settings = std::move(settings), manager = std::move(manager),
                                sender = std::move(sender), files = std::move(files)]() {
        std::optional<std::string> error;
        try {
            error = files ? manager->load_game_files(settings, *files) : manager->load_running_game(settings);
        } catch (const std::exception& e) {
            error = job_failure_text(e.what());
        } catch (...) {
            error = job_failure_text("unknown error");
        }
        send_load_finished(sender, std::move(error), files);
    });
    return Task::none();
}

}  // namespace

Task start_files_load(AppState& state, std::vector<fs::path> files) { return start_load(state, std::move(files)); }

Task start_running_game_load(AppState& state) { return start_load(state, std::nullopt); }

Task start_export(AppState& state, std::vector<uint64_t> rows) {
    AppDescription& d = state.description;
    Settings settings = d.settings;
    SharedAssetManager manager = d.asset_manager;
    MessageSender sender = d.controller;
    d.exporting = true;
    d.cancelling = false;
    d.progress = 0;
    // The cancel flag is cleared here, on the main thread, so a cancel
    // pressed before the job runs is kept.
    manager->begin_export();
    state.services.jobs->spawn([settings = std::move(settings), manager = std::move(manager),
                                sender = std::move(sender), rows = std::move(rows)]() {
        try {
            manager->export_assets(settings, sender, rows);
        } catch (...) {
            // The run ends here; the busy flags must still be cleared.
            send_export_finished(sender);
        }
    });
    return Task::none();
}

Task request_preview(AppState& state, uint64_t row, bool raw) {
    AppDescription& d = state.description;
    if (d.asset_manager->is_empty()) return Task::none();
    if (!d.pending_preview) {
        spawn_preview_job(state, row, raw, 0);
        d.pending_preview = PendingPreview{row, 0, raw};
        return Task::none();
    }
    d.pending_preview->row = row;
    d.pending_preview->raw = raw;
    d.pending_preview->generation += 1;
    return Task::none();
}

// --- Settings and search ----------------------------------------------------

Task apply_settings(std::optional<std::string>& scale_text, AppDescription& description, SettingsStorage& storage,
                    Settings settings) {
    if (!description.reload_requested &&
        load_settings_need_reload(description.settings.load_settings, settings.load_settings))
        description.reload_requested = true;
    description.settings = std::move(settings);
    storage.save(description.name, description.settings);
    scale_text = custom_scale_text(description.settings.custom_scale);
    return Task::deliver(Message{Message::Preview{PreviewMessage{PreviewMessage::SettingsChanged{}}}});
}

namespace {

Task after_search(AppState& state) {
    AppDescription& d = state.description;
    reset_list_window(d);
    state.body.list.viewport.offset = 0;
    return Task{Task::ScrollTo{state.body.list.scrollable, 0, 0.0f}};
}

}  // namespace

Task apply_search(AppState& state) {
    if (state.search_text.empty()) return clear_search(state);
    AppDescription& d = state.description;
    d.selection.clear();
    d.asset_manager->search_assets(parse_search_query(state.search_text));
    return after_search(state);
}

Task clear_search(AppState& state) {
    AppDescription& d = state.description;
    state.search_text.clear();
    d.selection.clear();
    d.asset_manager->search_assets(std::nullopt);
    return after_search(state);
}

std::string first_chars(std::string_view text, size_t max_chars) {
    size_t pos = 0;
    for (size_t count = 0; count < max_chars && pos < text.size(); ++count) {
        if (!utf8::decode(text, pos)) {
            ++pos;  // an invalid byte counts as one character
        }
    }
    return std::string(text.substr(0, pos));
}

namespace {

// Whether a decimal number that lies outside the float range lies below it
// (its magnitude is under 1) rather than above: the decimal exponent of its
// first non-zero digit plus its exponent part is negative. `text` is in the
// syntax from_chars took whole, without a leading '+'.
bool below_float_range(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    int64_t first = 0;  // decimal exponent of the first non-zero digit
    bool point = false, found = false;
    int64_t leading_fraction_zeros = 0;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
        const char c = text[i];
        if (c == '.') {
            point = true;
        } else if (!found && c != '0') {
            found = true;
            first = point ? -(leading_fraction_zeros + 1) : 0;
        } else if (!found) {
            if (point) ++leading_fraction_zeros;
        } else if (!point) {
            ++first;
        }
    }
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        for (; i < text.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), int64_t{1} << 40);
        if (negative) exponent = -exponent;
    }
    return first + exponent < 0;
}

}  // namespace

std::optional<float> parse_custom_scale(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes no '+'; a sign may stand only once.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    float value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                           std::chars_format::general);
    if (end != digits.data() + digits.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // The syntax holds but the value is beyond the float range: the
        // nearest float is a signed zero below it and infinity above it.
        if (!below_float_range(digits)) return std::nullopt;
        return digits.front() == '-' ? -0.0f : 0.0f;
    }
    if (ec != std::errc{}) return std::nullopt;
    // Infinity and not-a-number are no scale.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<fs::path> dropped_files_to_load(const std::vector<FileFilter>& filters,
                                            const std::vector<fs::path>& dropped) {
    if (filters.empty() || dropped.empty()) return {};
    auto extension_of = [](const fs::path& path) -> std::optional<std::string> {
        const std::string name = path.filename().string();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) return std::nullopt;
        return utf8::make_valid(std::string_view(name).substr(dot + 1));
    };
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

// --- Window bodies ----------------------------------------------------------

float viewport_offset(const Viewport& viewport) {
    const float range = viewport.content_height - viewport.height;
    if (viewport.relative) return std::max(viewport.offset * range, 0.0f);
    return std::min(viewport.offset, std::max(range, 0.0f));
}

Task scroll_to_row(WidgetId scrollable, const Viewport& viewport, uint64_t row) {
    float y = viewport_offset(viewport);
    const float top = static_cast<float>(row) * kAssetRowHeight;
    const float bottom = static_cast<float>(row + 1) * kAssetRowHeight;
    if (y > top)
        y = top;
    else if (bottom > y + viewport.height)
        y = bottom - viewport.height;
    return Task{Task::ScrollTo{scrollable, y}};
}

namespace {

Task list_update(BodyState& body, AppDescription& d, AssetListMessage message) {
    ListScroll& list = body.list;
    // A changed selection goes to whichever pane is open (this body's or the
    // separate window's); without a pane the message is dropped there.
    auto selection_changed = [] {
        return Task::deliver(Message{Message::Preview{PreviewMessage{PreviewMessage::PreviewSelection{}}}});
    };
    auto refresh_preview = [&](Task scroll) { return Task::batch({std::move(scroll), selection_changed()}); };
    auto page = [&](float direction) {
        if (!list.reported) return Task::none();
        const Viewport& v = list.viewport;
        const float step = std::floor(v.height / kAssetRowHeight) * kAssetRowHeight;
        const float max_y = std::max(v.content_height - v.height, 0.0f);
        const float y = std::clamp(viewport_offset(v) + direction * step, 0.0f, max_y);
        return Task{Task::ScrollTo{list.scrollable, y}};
    };
    auto scroll_to = [&](uint64_t row) {
        if (!list.reported) return Task::none();
        return scroll_to_row(list.scrollable, list.viewport, row);
    };
    return std::visit(
        Overloaded{
            [&](AssetListMessage::SelectPrevious&) {
                if (d.selection.size() != 1 || *d.selection.begin() == 0) return Task::none();
                const uint64_t row = *d.selection.begin() - 1;
                d.selection = {row};
                return refresh_preview(scroll_to(row));
            },
            [&](AssetListMessage::SelectNext&) {
                if (d.selection.size() != 1) return Task::none();
                const uint64_t row = *d.selection.begin() + 1;
                if (row >= d.asset_manager->visible_count()) return Task::none();
                d.selection = {row};
                return refresh_preview(scroll_to(row));
            },
            [&](AssetListMessage::ScrollPageUp&) { return page(-1.0f); },
            [&](AssetListMessage::ScrollPageDown&) { return page(1.0f); },
            [&](AssetListMessage::HeaderPressed& pressed) {
                if (pressed.column >= d.columns.size() || d.columns[pressed.column].sort == kColumnNotSortable)
                    return Task::none();
                return Task::deliver(Message{Message::SortColumn{pressed.column}});
            },
            [&](AssetListMessage::RowDoubleClicked& clicked) {
                d.selection = {clicked.row};
                return Task::deliver(Message{Message::ExportSelected{}});
            },
            [&](AssetListMessage::RowPressed& pressed) {
                const uint64_t r = pressed.row;
                if (r >= d.asset_manager->visible_count()) return Task::none();
                if (d.modifiers & modifier_bits::kCtrl) {
                    // Ctrl toggles the row and leaves the preview alone.
                    if (!d.selection.erase(r)) d.selection.insert(r);
                    return Task::none();
                }
                if (d.modifiers & modifier_bits::kShift) {
                    // Shift adds the range from the lowest selected row to r.
                    if (d.selection.empty()) {
                        d.selection = {r};
                    } else {
                        const uint64_t lowest = *d.selection.begin();
                        const uint64_t lo = std::min(lowest, r), hi = std::max(lowest, r);
                        for (uint64_t row = lo; row <= hi; ++row) d.selection.insert(row);
                    }
                    return Task::none();
                }
                if (d.selection.size() == 1 && *d.selection.begin() == r) return Task::none();
                d.selection = {r};
                return selection_changed();
            },
            [&](AssetListMessage::Scrolled& scrolled) {
                list.viewport = scrolled.viewport;
                list.reported = true;
                list.wide = scrolled.viewport.content_width > scrolled.viewport.width;
                const uint64_t visible = d.asset_manager->visible_count();
                const float y = viewport_offset(scrolled.viewport);
                const auto in_view = static_cast<uint64_t>(
                    std::ceil(std::max(scrolled.viewport.height, 0.0f) / kAssetRowHeight));
                const uint64_t rows = std::max<uint64_t>(kListWindowRows, in_view + 1);
                uint64_t first = static_cast<uint64_t>(std::max(y, 0.0f) / kAssetRowHeight);
                // Near the end the window keeps its full size rather than
                // running past the last row.
                if (first + rows > visible) first = visible > rows ? visible - rows : 0;
                d.list_offset = first;
                d.window_rows = list_window_end(first, visible, in_view);
                return Task::none();
            },
            [&](AssetListMessage::RowButton&) { return Task::none(); },
            [&](AssetListMessage::ResetScroll&) {
                list.viewport.offset = 0;
                return Task{Task::ScrollTo{list.scrollable, 0, 0.0f}};
            },
            [&](AssetListMessage::ColumnResizeStarted&) {
                list.frozen_width = list_content_width(d.columns, list);
                list.resizing = true;
                return Task::none();
            },
            [&](AssetListMessage::ColumnResized& resized) {
                // No lower bound while dragging: the view shows at least 50
                // and the drag's end stores it.
                if (resized.column < d.columns.size() && std::isfinite(resized.dx))
                    d.columns[resized.column].width += resized.dx;
                return Task::none();
            },
            [&](AssetListMessage::ColumnResizeEnded& ended) {
                list.resizing = false;
                list.frozen_width.reset();
                if (ended.column < d.columns.size())
                    d.columns[ended.column].width = std::max(d.columns[ended.column].width, kMinColumnWidth);
                return Task::none();
            },
        },
        message.value);
}

}  // namespace

Task update_list_and_preview(BodyState& body, AppDescription& description, const PreviewServices& services,
                             BodyMessage message) {
    return std::visit(Overloaded{
                          [&](BodyMessage::TogglePreview&) {
                              if (body.preview) {
                                  // The player closes and the renderer is released with the pane.
                                  body.preview.reset();
                                  return Task::none();
                              }
                              body.preview = new_preview_state(services);
                              return Task::deliver(Message{Message::PreviewSelection{}});
                          },
                          [&](BodyMessage::ShowPreview&) {
                              if (!body.preview) body.preview = new_preview_state(services);
                              return Task::none();
                          },
                          [&](BodyMessage::DetachPreview&) {
                              body.preview.reset();
                              return Task::deliver(Message{Message::OpenPreviewWindow{}});
                          },
                          [&](BodyMessage::List& list) {
                              return list_update(body, description, std::move(list.message));
                          },
                          [&](BodyMessage::Preview& preview) {
                              // A message for a pane that is gone is dropped with its data.
                              if (!body.preview) return Task::none();
                              return update_preview(*body.preview, description.settings, services,
                                                    std::move(preview.message));
                          },
                      },
                      message.value);
}

// --- Window shell -----------------------------------------------------------

std::string app_title(const AppState& state, WindowId window) {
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
    if (captured) return std::nullopt;
    return window_event(window, event.value);
}

RgbaIcon round_icon_corners(RgbaIcon icon) {
    const float w = static_cast<float>(icon.width);
    const float h = static_cast<float>(icon.height);
    const float hw = w / 2.0f, hh = h / 2.0f;
    const float r = std::min({hw, hh, 12.0f});
    if (r == 0.0f || icon.width == 0) return icon;
    const size_t pixels = icon.rgba.size() / 4;
    for (size_t i = 0; i < pixels; ++i) {
        const float x = static_cast<float>(i % icon.width);
        const float y = static_cast<float>(i / icon.width);
        const float qx = std::fabs(x + 0.5f - hw) + r - hw;
        const float qy = std::fabs(y + 0.5f - hh) + r - hh;
        const float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
        const float d = std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.0f) - r;
        const float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
        uint8_t& alpha = icon.rgba[i * 4 + 3];
        alpha = static_cast<uint8_t>(std::clamp(static_cast<float>(alpha) * coverage, 0.0f, 255.0f));
    }
    return icon;
}

}  // namespace kelvor
