#include "support/peak_memory.hpp"

#include <fstream>
#include <string>

#if defined(__linux__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace kelvor::test::game {

namespace {

// A field of /proc/self/status in bytes; 0 when absent.
size_t status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

}  // namespace

bool PeakMemory::available() {
#if defined(__linux__)
    return status_bytes("VmHWM") != 0;
#else
    return false;
#endif
}

PeakMemory::PeakMemory() {
#if defined(__linux__)
    malloc_trim(0);
    // Resets the peak to the resident memory now.
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = status_bytes("VmRSS");
#endif
}

size_t PeakMemory::growth() const {
    const size_t peak = status_bytes("VmHWM");
    return peak > start_ ? peak - start_ : 0;
}

}  // namespace kelvor::test::game
