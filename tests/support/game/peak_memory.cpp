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

PeakMemory::PeakMemory() {
#if defined(__linux__)
    malloc_trim(0);
    // Resets the peak to the resident memory now.
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = status_bytes("VmRSS");
    // The peak was reset when it is no higher than the resident memory now
    // (give or take what another thread touched meanwhile).
    const size_t peak = status_bytes("VmHWM");
    measured_ = peak != 0 && peak <= start_ + (size_t{4} << 20);
#endif
}

size_t PeakMemory::growth() const {
    if (!measured_) return 0;
    const size_t peak = status_bytes("VmHWM");
    return peak > start_ ? peak - start_ : 0;
}

}  // namespace kelvor::test::game
