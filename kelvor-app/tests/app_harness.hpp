/*
 * Builds the real turn loop around recording doubles. ScriptedManager answers asset queries from a
 * plain list of names and records every search, sort, load and export. The recorders keep spawned
 * jobs, opened URLs and folders, saved settings and performed tasks for assertions. Harness puts
 * the sender of a real channel into the description as its controller, so messages from jobs and
 * from the manager wait in the receiver until deliver_channel or run_jobs_and_deliver feeds them
 * to a single turn.
 */
#pragma once
// A headless application for the update's tests: a scripted asset manager,
// recorders for jobs, shell, settings file and window-shell operations, and
// the real message channel.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/turn_loop.hpp"
#include "kelvor/app/update.hpp"

namespace kelvor::test {

// Assets are names; a search keeps the names that contain the query's first
// word.
class ScriptedManager final : public AssetManager {
public:
    std::vector<std::string> names;
    std::optional<RgbaIcon> icon;
    std::optional<std::string> load_error;
    bool throw_on_load = false;
    std::vector<std::string> names_after_load;

    // filter maps a visible row to an index in names; nullopt shows every name in order. These
    // members are mutable because the overridden queries are const.
    mutable std::optional<std::vector<size_t>> filter;
    mutable int searches = 0;
    mutable int cancels = 0;
    mutable int export_begins = 0;
    mutable std::vector<std::vector<uint64_t>> exports;
    mutable std::vector<std::vector<std::filesystem::path>> loads;
    mutable std::vector<std::pair<size_t, std::vector<ColumnSort>>> sorts;
    // Every sort_assets call returns this value unchanged.
    mutable std::vector<ColumnSort> sort_answer;

    bool supports_files() const override { return true; }
    bool supports_running_game() const override { return true; }
    AssetRow asset_row(size_t row) const override {
        AssetRow cells = empty_asset_row();
        // Rows past visible_count keep the empty cells.
        if (row < visible_count()) {
            // For example, with the default names and filter {1,3}, row 1 shows "delta".
            cells[0].text = names[filter ? (*filter)[row] : row];
            cells[1].text = "Image";
        }
        return cells;
    }
    size_t visible_count() const override { return filter ? filter->size() : names.size(); }
    size_t total_count() const override { return names.size(); }
    bool is_empty() const override { return visible_count() == 0; }
    void search_assets(const std::optional<SearchQuery>& query) const override {
        ++searches;
        // No query clears the filter. A query without terms sets a filter listing every index, so
        // the count is unchanged but the filter is set.
        if (!query || !query->has_terms()) {
            filter = query ? std::optional<std::vector<size_t>>(std::vector<size_t>()) : std::nullopt;
            if (query)
                for (size_t i = 0; i < names.size(); ++i) filter->push_back(i);
            return;
        }
        filter = std::vector<size_t>();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].find(query->terms[0]->text) != std::string::npos) filter->push_back(i);
    }
    std::vector<ColumnSort> sort_assets(size_t column, std::vector<ColumnSort> states) const override {
        sorts.emplace_back(column, std::move(states));
        return sort_answer;
    }
    std::optional<std::string> load_game_files(Settings, std::vector<std::filesystem::path> files) const override {
        loads.push_back(files);
        // The load is recorded before the throw, so failing loads are still counted.
        if (throw_on_load) throw std::runtime_error("disk on fire");
        return load_error;
    }
    std::optional<std::string> load_running_game(Settings) const override { return load_error; }
    std::optional<RgbaIcon> game_icon() const override { return icon; }
    void export_assets(Settings, MessageSender sender, std::vector<uint64_t> rows) const override {
        exports.push_back(rows);
        // The export finishes synchronously on the caller's thread, sends no progress messages and
        // changes no rows.
        send_export_finished(sender);
    }
    void cancel_export() const override { ++cancels; }
    void preview_asset(Settings, MessageSender sender, uint64_t, bool, uint64_t generation) const override {
        // Every preview answers with a null payload carrying the requested generation.
        sender.send(Message{Message::PreviewLoaded{nullptr, generation}});
    }
    void begin_export() const override { ++export_begins; }
};

// Keeps the jobs; a test runs them when it wants their messages.
class RecordingJobs final : public JobRunner {
public:
    std::vector<std::function<void()>> pending;
    size_t spawned = 0;
    void spawn(std::function<void()> job) override {
        ++spawned;
        pending.push_back(std::move(job));
    }
    void run_all() {
        // Moving the list out first means jobs spawned while these run wait for the next run_all.
        auto jobs = std::move(pending);
        pending.clear();
        for (auto& job : jobs) job();
    }
};

class RecordingShell final : public Shell {
public:
    std::vector<std::string> urls;
    std::vector<std::filesystem::path> folders;
    void open_url(std::string_view url) override { urls.emplace_back(url); }
    void open_folder(const std::filesystem::path& folder) override { folders.push_back(folder); }
};

class RecordingStorage final : public SettingsStorage {
public:
    std::vector<Settings> saved;
    void save(std::string_view, const Settings& settings) override { saved.push_back(settings); }
};

class RecordingPerformer final : public TaskPerformer {
public:
    std::vector<Task> performed;
    int syncs = 0;
    // Tasks are only recorded; the state is left untouched.
    void perform(Task task, AppState&) override { performed.push_back(std::move(task)); }
    void sync(const AppState&) override { ++syncs; }

    template <class T>
    std::vector<const T*> all() const {
        std::vector<const T*> found;
        for (const Task& task : performed)
            if (auto* t = task.get_if<T>()) found.push_back(t);
        return found;
    }
};

inline AppDescription test_description(SharedAssetManager manager) {
    AppDescription d;
    d.file_filters = {FileFilter{"Evil Within Files (*.tangoresource, *.ptr)", {"tangoresource", "ptr"}}};
    // The four headers share the same remaining fields.
    for (const char* header : {"Name", "Type", "Status", "Info"}) d.columns.push_back(AssetColumn{header, {}, 100, 3});
    d.name = "zelka";
    d.version = "3.3.3";
    d.website = "https://example.org/zelka";
    d.donate_url = "https://example.org/donate";
    d.asset_manager = std::move(manager);
    // Harness replaces this sender with one for its own channel.
    d.controller = placeholder_sender();
    return d;
}

struct Harness {
    // Shared pointers let the application state and the test inspect the same instances.
    std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
    std::shared_ptr<RecordingJobs> jobs = std::make_shared<RecordingJobs>();
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingStorage> storage = std::make_shared<RecordingStorage>();
    MessageReceiver receiver;
    // Declared before loop, the performer is destroyed after it.
    RecordingPerformer performer;
    std::unique_ptr<TurnLoop> loop;

    explicit Harness(std::vector<std::string> names = {"alpha", "beta", "gamma", "delta"}) {
        manager->names = std::move(names);
        auto [sender, rx] = make_channel<Message>();
        receiver = std::move(rx);
        AppDescription d = test_description(manager);
        d.controller = std::move(sender);
        loop = std::make_unique<TurnLoop>(make_app_state(std::move(d), next_window_id(), next_window_id(),
                                                         AppServices{jobs, shell, storage, nullptr}),
                                          performer);
    }

    AppState& state() { return loop->state(); }
    AppDescription& desc() { return loop->state().description; }

    void turn(std::vector<Message> messages) { loop->run_turn(std::move(messages)); }
    void turn(Message message) {
        std::vector<Message> messages;
        messages.push_back(std::move(message));
        turn(std::move(messages));
    }
    // Runs the jobs, then one turn with everything they and earlier code sent.
    void run_jobs_and_deliver() {
        jobs->run_all();
        deliver_channel();
    }
    // Everything queued so far arrives in one turn; a turn runs even if nothing is queued.
    void deliver_channel() { turn(receiver.drain()); }

    Message key(const std::string& text) {
        // Key and modifier events go to the main window's id.
        return window_event(state().main_window_id, WindowEvent::KeyPressed{Key::character(text)});
    }
    Message named_key(Key::Named named) {
        return window_event(state().main_window_id, WindowEvent::KeyPressed{Key::of(named)});
    }
    Message modifiers(uint32_t bits) {
        return window_event(state().main_window_id, WindowEvent::ModifiersChanged{bits});
    }
};

}  // namespace kelvor::test
