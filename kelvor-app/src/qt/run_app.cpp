#include "kelvor/app/run_app.hpp"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

#include "kelvor/app/qt/runtime.hpp"
#include "kelvor/app/qt/theme.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "kelvor/utils/platform.hpp"

namespace kelvor {

namespace {

// How long the end of the program waits for running jobs.
constexpr std::chrono::seconds kJobDrainTimeout{5};

[[noreturn]] void silent_error_hook() { std::abort(); }

}  // namespace

void run_app(AppDescription description) {
    // An internal error ends the program without any text.
    std::set_terminate(silent_error_hook);
    // Set before any thread of the process exists (the environment is not
    // safe to change while other threads may read it).
    if (!platform::set_environment_variable("DISABLE_VULKAN_OBS_CAPTURE", "1")) std::abort();

    description.settings = load_settings_file(description.name);
    init_worker_pool();

    static int argc = 1;
    static char program[] = "zelka";
    static char* argv[] = {program, nullptr};
    std::unique_ptr<QApplication> owned;
    if (!QApplication::instance()) owned = std::make_unique<QApplication>(argc, argv);
    auto* app = qobject_cast<QApplication*>(QApplication::instance());
    if (!app) std::abort();
    // Only the update ends the loop: the splash closing must not.
    app->setQuitOnLastWindowClosed(false);
    qt::apply_app_theme(*app);

    const WindowId main_window = next_window_id();
    const WindowId splash_window = next_window_id();
    auto jobs = std::make_shared<PoolJobRunner>();
    AppServices services = AppServices::standard();
    services.jobs = jobs;

    {
        qt::QtRuntime runtime(make_app_state(std::move(description), main_window, splash_window, std::move(services)));
        runtime.start(Task::batch({Task{Task::OpenWindow{main_window, main_window_settings()}},
                                   Task{Task::OpenWindow{splash_window, splash_window_settings()}}}));
        app->exec();
        runtime.shut_down();
        // Running exports start no further asset.
        runtime.state().description.asset_manager->cancel_export();
    }  // the state goes here, with the channel's sender: the channel closes

    // Jobs still running finish on their own; wait a bounded time for them.
    (void)jobs->wait_idle(kJobDrainTimeout);
}

}  // namespace kelvor
