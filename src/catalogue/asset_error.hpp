#pragma once
// Errors of the game layer: input/output errors of the record readers and the
// shared error value of entry reading and every decoder.

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "kelvor/utils/bounded_reader.hpp"

namespace evil_within {

enum class IoErrorKind : uint8_t {
    UnexpectedEof,  // the data ended before a read was complete
    InvalidData,    // text that is not UTF-8
    OutOfMemory,    // a buffer could not be reserved
    InvalidSeek,    // a position that would overflow
    System,         // the system's error of a failed file operation
};

struct IoError {
    IoErrorKind kind = IoErrorKind::UnexpectedEof;
    std::error_code system{};

    static IoError eof() { return {IoErrorKind::UnexpectedEof, {}}; }
    static IoError invalid_data() { return {IoErrorKind::InvalidData, {}}; }
    static IoError out_of_memory() { return {IoErrorKind::OutOfMemory, {}}; }
    static IoError invalid_seek() { return {IoErrorKind::InvalidSeek, {}}; }
    static IoError from_system(std::error_code code) { return {IoErrorKind::System, code}; }

    std::string message() const;
};

// The reader the game's parsers and decoders read bytes through: its errors
// are input/output errors (data that ends early, a position sum that does not
// fit), which are asset errors of kind Io.
using GameBytesReader = kelvor::BoundedReader<IoError>;

struct AssetError {
    enum class Kind : uint8_t {
        Io,
        Utf8,
        Inflate,
        ExportFailed,
        ImageFailed,
        AudioFailed,
        InvalidPath,
        InvalidData,
    };

    Kind kind = Kind::InvalidData;
    IoError io{};                  // Io
    std::vector<uint8_t> bytes;    // Utf8: the offending bytes; Inflate: the partial output
    int inflate_status = 0;        // Inflate: the inflater's status code
    std::string detail;            // ExportFailed, ImageFailed, AudioFailed: the underlying error's text

    AssetError() = default;
    AssetError(IoError e) : kind(Kind::Io), io(e) {}  // NOLINT: an I/O error is an asset error

    static AssetError invalid_data() { return make(Kind::InvalidData); }
    static AssetError invalid_path() { return make(Kind::InvalidPath); }
    static AssetError inflate(std::vector<uint8_t> partial, int status) {
        AssetError e = make(Kind::Inflate);
        e.bytes = std::move(partial);
        e.inflate_status = status;
        return e;
    }
    static AssetError make(Kind kind, std::string detail = {}) {
        AssetError e;
        e.kind = kind;
        e.detail = std::move(detail);
        return e;
    }

    bool is_io(IoErrorKind k) const { return kind == Kind::Io && io.kind == k; }
    std::string message() const;
};

}  // namespace evil_within
