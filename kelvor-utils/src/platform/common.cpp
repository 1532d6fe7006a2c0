// Parts of the operating-system layer that are the same everywhere.
#include "kelvor/utils/platform.hpp"

#include <new>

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

}  // namespace kelvor::platform
