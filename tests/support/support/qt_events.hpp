#pragma once
// Event pumping for tests that run Qt windows offscreen. Link Qt6::Core (any
// of the Qt application targets) to use it.

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace kelvor::test {

// Processes Qt events until `done` holds; false when `timeout` passes first.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace kelvor::test
