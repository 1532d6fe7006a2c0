#pragma once
// The process's resident memory, for benchmarks that report what a call adds
// at its peak (Linux: /proc/self/status).

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace bench_memory {

// A field of /proc/self/status in KiB ("VmRSS:" now, "VmHWM:" the peak since
// the last reset); -1 when absent.
inline int64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::stoll(line.substr(n + 1));
    return -1;
}

// Starts a new peak at the resident memory now.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Measures how far resident memory rises above where it is at construction.
class PeakRise {
public:
    PeakRise() : before_(status_kib("VmRSS:")) { reset_peak_rss(); }
    double mib() const { return static_cast<double>(status_kib("VmHWM:") - before_) / 1024.0; }

private:
    int64_t before_;
};

}  // namespace bench_memory
