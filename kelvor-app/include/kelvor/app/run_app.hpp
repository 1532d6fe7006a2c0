#pragma once
// The framework's entry point: prepares the process, opens the main window
// (hidden) and the splash window, and runs the window loop until the update
// asks it to end. Call on the process's main thread.

#include "kelvor/app/app_state.hpp"

namespace kelvor {

void run_app(AppDescription description);

}  // namespace kelvor
