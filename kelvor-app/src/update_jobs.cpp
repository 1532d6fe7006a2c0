// Starting the background jobs (load, export, preview) and repeating a
// requested reload; each job always sends its final message.
#include "kelvor/app/update.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "update_internal.hpp"

namespace kelvor {

namespace fs = std::filesystem;

namespace detail {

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

}  // namespace detail

using detail::busy;
using detail::spawn_preview_job;

namespace {

// A failure that escapes a job still gets its final message out.
std::string job_failure_text(const char* what) {
    std::string text = "Loading failed: ";
    text += what;
    return text;
}

}  // namespace

Task run_pending_reload(AppState& state) {
    AppDescription& d = state.description;
    d.reload_requested = false;
    std::optional<std::vector<fs::path>> request = std::move(d.last_request);
    d.last_request.reset();
    if (!request) return Task::none();
    if (request->empty()) return start_running_game_load(state);
    return start_files_load(state, std::move(*request));
}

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

}  // namespace kelvor
