/*
 * Each error holds one Kind plus only the fields that kind uses, which are listed beside it in the
 * enum. Every static factory starts from a default value through of(), sets the kind and its
 * fields, and leaves the rest at their defaults. Because equality compares every member, those
 * defaults matter: two errors match only when made by the same factory with equal arguments.
 */
#pragma once
// ImageError: the error of every image operation.

#include <cstdint>
#include <string>
#include <system_error>

#include "kelvor/texture/image_file_type.hpp"
#include "kelvor/texture/image_format.hpp"

namespace kelvor {

struct ImageError {
    enum class Kind : uint8_t {
        InvalidConversion,          // format
        UnsupportedFormat,          // format
        InvalidDimensions,          // width, height
        InvalidMipmaps,
        UnsupportedFileTypeFormat,  // file_type, format
        InvalidData,
        Unsupported,
        Io,                         // io (and message when no system error)
        Png,                        // message of the PNG encoder
        Allocation,
        Tiff,                       // message of the TIFF encoder
    };

    // A default-constructed error reads as InvalidData, with UNKNOWN format, Dds file type, zero
    // sizes, an empty code and no text.
    Kind kind = Kind::InvalidData;
    ImageFormat format = ImageFormat::UNKNOWN;
    ImageFileType file_type = ImageFileType::Dds;
    uint32_t width = 0;
    uint32_t height = 0;
    // Empty (value 0) for an Io error made from text; the text then sits in message instead.
    std::error_code io;
    std::string message;

    static ImageError invalid_conversion(ImageFormat f) { return with_format(Kind::InvalidConversion, f); }
    static ImageError unsupported_format(ImageFormat f) { return with_format(Kind::UnsupportedFormat, f); }
    static ImageError invalid_dimensions(uint32_t w, uint32_t h) {
        ImageError e = of(Kind::InvalidDimensions);
        e.width = w;
        e.height = h;
        return e;
    }
    static ImageError invalid_mipmaps() { return of(Kind::InvalidMipmaps); }
    static ImageError unsupported_file_type_format(ImageFileType t, ImageFormat f) {
        ImageError e = with_format(Kind::UnsupportedFileTypeFormat, f);
        e.file_type = t;
        return e;
    }
    static ImageError invalid_data() { return of(Kind::InvalidData); }
    static ImageError unsupported() { return of(Kind::Unsupported); }
    static ImageError io_error(std::error_code code) {
        ImageError e = of(Kind::Io);
        e.io = code;
        return e;
    }
    // An I/O error without a system code ("failed to fill whole buffer").
    static ImageError io_error(std::string text) {
        ImageError e = of(Kind::Io);
        e.message = std::move(text);
        return e;
    }
    static ImageError png(std::string text) { return with_message(Kind::Png, std::move(text)); }
    static ImageError allocation() { return of(Kind::Allocation); }
    static ImageError tiff(std::string text) { return with_message(Kind::Tiff, std::move(text)); }

    // A one-line description for message boxes and statuses.
    std::string to_string() const;

    // Compares all seven members, unused ones included, so two Png errors with different texts are
    // not equal.
    friend bool operator==(const ImageError&, const ImageError&) = default;

private:
    static ImageError of(Kind k) {
        ImageError e;
        e.kind = k;
        return e;
    }
    static ImageError with_format(Kind k, ImageFormat f) {
        ImageError e = of(k);
        e.format = f;
        return e;
    }
    // Takes the text by value and moves it in, so a caller passing a temporary string copies
    // nothing.
    static ImageError with_message(Kind k, std::string text) {
        ImageError e = of(k);
        e.message = std::move(text);
        return e;
    }
};

}  // namespace kelvor
