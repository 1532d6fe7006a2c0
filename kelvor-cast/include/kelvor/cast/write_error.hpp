#pragma once
// The error of every model and animation file writer.

#include <cstdint>
#include <string>
#include <system_error>

namespace kelvor {

struct WriteError {
    enum class Kind : uint8_t {
        // Storage for values cannot be reserved (size overflow or no memory),
        // or the data is too large for the file format's fields. No file is
        // created.
        Reserve,
        // The file cannot be created or written; carries the system's error.
        Io,
    };

    Kind kind = Kind::Io;
    std::error_code io;

    static WriteError reserve() { return {Kind::Reserve, {}}; }
    static WriteError from_io(std::error_code ec) { return {Kind::Io, ec}; }

    std::string message() const {
        if (kind == Kind::Reserve) return "cannot reserve storage for the file's data";
        return "cannot write the file: " + io.message();
    }

    friend bool operator==(const WriteError&, const WriteError&) = default;
};

}  // namespace kelvor
