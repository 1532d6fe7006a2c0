// Program entry of Zelka: builds the game's asset manager and the
// description of the application, and hands both to the framework, which
// runs the windows until the main window closes.
#include <memory>
#include <utility>

#include "game/evil_within.hpp"
#include "kelvor/app/run_app.hpp"

int main() {
    // The game's asset manager, shared by the application and its jobs.
    auto manager = std::make_shared<const evil_within::GameAssetManager>();
    kelvor::run_app(evil_within::app_description(std::move(manager)));
    return 0;
}
