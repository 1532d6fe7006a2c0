// Parts of the operating-system layer that are the same everywhere.
#include "kelvor/utils/platform.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvor/utils/platform_memory.hpp"

namespace kelvor::platform {

Result<std::string, std::error_code> read_file(const fs::path& path) {
    auto file = File::open(path, File::Mode::Read);
    if (!file) return err(file.error());
    auto size = file->size();
    if (!size) return err(size.error());
    std::string out;
    if (*size > out.max_size()) return err(std::make_error_code(std::errc::file_too_large));
    // A file larger than the memory the system gives is an error like any
    // other: the caller falls back or reports it.
    try {
        out.resize(static_cast<size_t>(*size));
    } catch (const std::bad_alloc&) {
        return err(std::make_error_code(std::errc::not_enough_memory));
    }
    auto done = file->read_until_full({reinterpret_cast<uint8_t*>(out.data()), out.size()});
    if (!done) return err(done.error());
    out.resize(*done);
    return out;
}

Result<size_t, std::error_code> File::read_until_full(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = read(out.subspan(done));
        if (!n) return err(n.error());
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

void touch_pages(void* data, size_t size) noexcept {
    constexpr size_t kPage = size_t{4} << 10;
    constexpr size_t kRun = size_t{2} << 20;
    // Each thread touches at least this much, so starting it pays off.
    constexpr size_t kPerThread = size_t{32} << 20;
    constexpr unsigned kMaxThreads = 4;
    const unsigned threads = std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                                       static_cast<unsigned>(std::min<size_t>(size / kPerThread, kMaxThreads))});
    if (threads < 2) return;
    auto* bytes = static_cast<unsigned char*>(data);
    // Bands end on 2 MiB boundaries of the address space, so no large page
    // is faulted by two threads.
    const auto edge = [=](size_t band_index) {
        if (band_index == 0) return size_t{0};
        if (band_index >= threads) return size;
        const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
        const uintptr_t at = (start + size / threads * band_index + kRun - 1) & ~uintptr_t{kRun - 1};
        return std::min(size, static_cast<size_t>(at - start));
    };
    const auto touch = [=](size_t band_index) {
        const size_t begin = edge(band_index);
        const size_t end = edge(band_index + 1);
        // An atomic or of zero: one write access, as a store, but the byte stays.
        for (size_t at = begin; at < end; at += kPage)
            std::atomic_ref<unsigned char>(bytes[at]).fetch_or(0, std::memory_order_relaxed);
    };
    std::vector<std::thread> helpers;
    unsigned started = 1;
    try {
        helpers.reserve(threads - 1);
        for (; started < threads; ++started) helpers.emplace_back(touch, started);
    } catch (const std::exception&) {
        // Fewer threads (or none): this one touches the bands left over.
    }
    touch(0);
    for (unsigned i = started; i < threads; ++i) touch(i);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace kelvor::platform
