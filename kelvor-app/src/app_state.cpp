/*
 * Sets up the application's starting state and the services it runs with. Process-wide atomic
 * counters hand out window and widget ids. PoolJobRunner counts the jobs it has queued on the
 * worker pool so a caller can wait for them to drain. AppServices::standard joins that runner with
 * the platform shell, a file-backed settings store and the standard preview services. The rest
 * computes the list's content width and fixes the sizes and flags of the main, splash and preview
 * windows.
 */
#include "kelvor/app/app_state.hpp"

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kelvor/threads/worker_pool.hpp"
#include "kelvor/utils/platform.hpp"

namespace kelvor {

namespace {

std::atomic<uint64_t> g_next_window_id{1};
std::atomic<uint64_t> g_next_widget_id{1};

class PlatformShell final : public Shell {
public:
    void open_url(std::string_view url) override { platform::shell_open_url(url); }
    void open_folder(const std::filesystem::path& folder) override { open_in_shell(folder); }
};

class FileSettingsStorage final : public SettingsStorage {
public:
    void save(std::string_view program_name, const Settings& settings) override {
        // A failed write leaves the settings in memory as they are.
        (void)save_settings_file(program_name, settings);
    }
};

}  // namespace

// Each call returns a distinct id even across threads, and the first id handed out is 1. Relaxed
// order is enough because only the counter's own value matters.
WindowId next_window_id() { return g_next_window_id.fetch_add(1, std::memory_order_relaxed); }
WidgetId next_widget_id() { return g_next_widget_id.fetch_add(1, std::memory_order_relaxed); }

float list_content_width(const std::vector<AssetColumn>& columns, const ListScroll& list) {
    float header = 0;
    // Each column counts at least kMinColumnWidth plus 4 pixels, so a column dragged narrower
    // still takes the minimum here. With a minimum of 50, for instance, widths 30 and 120 sum to
    // 54 + 124 = 178.
    for (const AssetColumn& column : columns) header += std::max(column.width, kMinColumnWidth) + 4.0f;
    // Until the list has reported its viewport this value is negative, so it can never win the max
    // below.
    const float visible = list.reported ? list.viewport.width - kListScrollbarAllowance : -kListScrollbarAllowance;
    // The frozen width is set when a column drag starts, so the content cannot shrink below that
    // width while the drag lasts.
    return std::max({header, visible, list.frozen_width.value_or(0.0f)});
}

BodyState BodyState::fresh() {
    BodyState body;
    body.list.scrollable = next_widget_id();
    return body;
}

struct PoolJobRunner::Counter {
    std::mutex mutex;
    std::condition_variable idle;
    size_t running = 0;
};

PoolJobRunner::PoolJobRunner() : counter_(std::make_shared<Counter>()) {}

void PoolJobRunner::spawn(std::function<void()> job) {
    {
        std::lock_guard lock(counter_->mutex);
        // The count rises before the job is queued, so wait_idle cannot see zero between this
        // spawn and the job starting.
        ++counter_->running;
    }
    // The job holds its own shared reference to the counter, so the counter outlives the runner if
    // the job finishes later.
    spawn_job([counter = counter_, job = std::move(job)]() mutable {
        // A job reports through messages; whatever escapes it must not end
        // the program.
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // release the job's handles before it counts as done
        std::lock_guard lock(counter->mutex);
        if (--counter->running == 0) counter->idle.notify_all();
    });
}

bool PoolJobRunner::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(counter_->mutex);
    // Returns false if the timeout passes with jobs still running. The predicate form also
    // rechecks the count after spurious wakeups.
    return counter_->idle.wait_for(lock, timeout, [&] { return counter_->running == 0; });
}

AppServices AppServices::standard() {
    return AppServices{std::make_shared<PoolJobRunner>(), std::make_shared<PlatformShell>(),
                       std::make_shared<FileSettingsStorage>(), PreviewServices::standard()};
}

const PreviewServices& AppServices::preview_services() const {
    if (preview) return *preview;
    // Without services of its own the pane gets no renderer (no GPU work in
    // tests of the update) and the system's sound device.
    static const std::shared_ptr<PreviewServices> fallback = [] {
        // Built once, on the first call without services, and shared by every later call.
        auto services = PreviewServices::standard();
        services->new_viewport = [] { return new_unrendered_viewport(); };
        return services;
    }();
    return *fallback;
}

AppState make_app_state(AppDescription description, WindowId main_window, WindowId splash_window,
                        AppServices services) {
    AppState state;
    state.body = BodyState::fresh();
    state.search_input_id = next_widget_id();
    state.main_window_id = main_window;
    state.splash_window_id = splash_window;
    // The splash is open from the start, while the main window begins hidden, as
    // main_window_settings sets.
    state.splash_open = true;
    state.description = std::move(description);
    state.services = std::move(services);
    return state;
}

WindowSettings main_window_settings() {
    WindowSettings settings;
    settings.width = settings.min_width = 980;
    settings.height = settings.min_height = 625;
    settings.visible = false;
    settings.accepts_drops = true;
    return settings;
}

WindowSettings splash_window_settings() {
    WindowSettings settings;
    settings.width = settings.min_width = 865;
    settings.height = settings.min_height = 570;
    settings.visible = true;
    settings.resizable = false;
    settings.decorations = false;
    settings.in_taskbar = false;
    return settings;
}

WindowSettings preview_window_settings() {
    WindowSettings settings;
    settings.width = settings.min_width = 980;
    settings.height = settings.min_height = 625;
    return settings;
}

}  // namespace kelvor
