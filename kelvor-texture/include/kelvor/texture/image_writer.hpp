#pragma once
// Writers of images as DDS, PNG, TGA and TIFF files.
//
// PNG, TGA and TIFF hold one picture: an image with several frames is written
// as the top levels of its first six frames stacked one below the other. DDS
// holds everything (all frames, all levels) and takes any format.

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

#include "kelvor/texture/image.hpp"
#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

// Where encoded bytes go. Errors are sticky: after the first failure further
// writes are dropped and error() reports it.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void* data, size_t size) = 0;
    virtual std::error_code error() const = 0;
    // Moves the write position to `offset` (at most the bytes written so
    // far), for formats that patch earlier bytes (TIFF); false when the sink
    // cannot.
    virtual bool seek(uint64_t offset) { return false; }
};

// Collects the bytes in memory.
class MemorySink final : public ByteSink {
public:
    void write(const void* data, size_t size) override;
    std::error_code error() const override { return {}; }
    bool seek(uint64_t offset) override;
    const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

// Forwards to a buffered file writer.
class FileSink final : public ByteSink {
public:
    explicit FileSink(BufferedWriter& writer) : writer_(writer) {}
    void write(const void* data, size_t size) override { writer_.write(data, size); }
    std::error_code error() const override { return writer_.error(); }
    bool seek(uint64_t offset) override { return writer_.seek(offset).ok(); }

private:
    BufferedWriter& writer_;
};

// zlib level and row filter choice of the PNG encoder. The filter flags may be
// combined; with several, the encoder picks one per row.
struct PngSettings {
    static constexpr int kFilterNone = 8;
    static constexpr int kFilterSub = 16;
    static constexpr int kFilterUp = 32;
    static constexpr int kFilterAverage = 64;
    static constexpr int kFilterPaeth = 128;
    static constexpr int kFilterAll = 8 | 16 | 32 | 64 | 128;

    // zlib strategies; kStrategyDefault leaves the encoder's own choice.
    static constexpr int kStrategyDefault = -1;
    static constexpr int kStrategyFiltered = 1;
    static constexpr int kStrategyRle = 3;

    int compression_level;
    int filter_choice;
    int compression_strategy = kStrategyDefault;
};

// The setting image exports use; chosen by measurement (bench/texture).
PngSettings default_png_settings() noexcept;

// Checks, before anything is written, that `type` can hold the image: the
// writer takes its format, its sizes fit the file type and its frames hold
// the pixels to write. Pvr is refused with Unsupported.
Result<void, ImageError> check_writable(const Image& image, ImageFileType type);

// Writes the image as `type`. The sink's error is reported as Io (Tiff for the
// TIFF encoder).
Result<void, ImageError> write_image(const Image& image, ByteSink& sink, ImageFileType type);

Result<void, ImageError> write_dds(const Image& image, ByteSink& sink);
Result<void, ImageError> write_png(const Image& image, ByteSink& sink, PngSettings settings = default_png_settings());
Result<void, ImageError> write_tga(const Image& image, ByteSink& sink);
Result<void, ImageError> write_tiff(const Image& image, ByteSink& sink);

}  // namespace kelvor
