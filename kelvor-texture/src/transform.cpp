// CPU adjustments of pixel values: the Z rebuild of two-channel normal maps and
// a scale and bias of the colour channels (sRGB data re-encoded afterwards).
// All maths is single precision in the written order (no fused multiply-add),
// so results are the same bytes on every machine. The per-pixel work goes
// through lookup tables built with the exact formulas: a colour byte depends
// only on its old value (scale and bias), a normal only on R and G.

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "kelvor/texture/image.hpp"
#include "kelvor/texture/transform_math.hpp"
#include "kelvor/utils/saturate.hpp"

namespace kelvor {

uint8_t unit_to_byte(float v) noexcept {
    // NaN passes the clamp and becomes 0 in the saturating conversion.
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return saturate_cast<uint8_t>(v * 255.0f + 0.5f);
}

float srgb_pow_approx(float x) noexcept {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    const float y = static_cast<float>(b) * 1.1920928955078125e-07f;
    const float m = std::bit_cast<float>((b & 0x007FFFFFu) | 0x3F000000u);
    const float l = y - 124.22552f - 1.4980303f * m - 1.72588f / (0.35208872f + m);
    const float p = l * 0.41666666f;
    const float q = std::fmax(p, -126.0f);
    const float w = std::trunc(q);
    float z = q - w;
    if (p < 0.0f) z = z + 1.0f;
    const float v = (q + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z) * 8388608.0f;
    return std::bit_cast<float>(saturate_cast<uint32_t>(v));
}

uint8_t scale_bias_linear(uint8_t c, float scale, float bias) noexcept {
    return unit_to_byte(static_cast<float>(c) / 255.0f * scale + bias);
}

uint8_t scale_bias_srgb(uint8_t c, float scale, float bias) noexcept {
    const float x = static_cast<float>(c) / 255.0f * scale + bias;
    const float e = x <= 0.0031308f ? 12.92f * x : 1.055f * srgb_pow_approx(x) - 0.055f;
    return unit_to_byte(e);
}

std::array<uint8_t, 4> reconstruct_normal(uint8_t r, uint8_t g, bool invert_y) noexcept {
    float x = static_cast<float>(r) / 255.0f * 2.0f - 1.0f;
    float y = static_cast<float>(g) / 255.0f * 2.0f - 1.0f;
    float z = std::sqrt(1.0f - std::fmin(x * x + y * y, 1.0f));
    if (invert_y) y = -y;
    const float n = std::sqrt(x * x + y * y + z * z);
    if (n > 1.1920929e-07f) {
        x = x / n;
        y = y / n;
        z = z / n;
    }
    return {unit_to_byte(x * 0.5f + 0.5f), unit_to_byte(y * 0.5f + 0.5f), unit_to_byte(z * 0.5f + 0.5f), 255};
}

namespace {

ImageFormat srgb_twin(ImageFormat f) {
    switch (f) {
        case ImageFormat::R8G8B8A8_UNORM: return ImageFormat::R8G8B8A8_UNORM_SRGB;
        case ImageFormat::BC1_UNORM: return ImageFormat::BC1_UNORM_SRGB;
        case ImageFormat::BC2_UNORM: return ImageFormat::BC2_UNORM_SRGB;
        case ImageFormat::BC3_UNORM: return ImageFormat::BC3_UNORM_SRGB;
        case ImageFormat::B8G8R8A8_UNORM: return ImageFormat::B8G8R8A8_UNORM_SRGB;
        case ImageFormat::B8G8R8X8_UNORM: return ImageFormat::B8G8R8X8_UNORM_SRGB;
        case ImageFormat::BC7_UNORM: return ImageFormat::BC7_UNORM_SRGB;
        default: return f;
    }
}

// Below this many pixels the 64 Ki-entry normal table costs more than it saves.
constexpr size_t kNormalTableThreshold = 1 << 16;

}  // namespace

Result<void, ImageError> Image::reconstruct_z(bool invert_y) {
    if (format_ != ImageFormat::R8G8B8A8_UNORM) return err(ImageError::unsupported_format(format_));
    size_t total_pixels = 0;
    for (const ImageFrame& frame : frames_) total_pixels += frame.size() / 4;

    std::vector<std::array<uint8_t, 4>> table;
    if (total_pixels >= kNormalTableThreshold) {
        table.resize(size_t{1} << 16);
        for (uint32_t g = 0; g < 256; ++g)
            for (uint32_t r = 0; r < 256; ++r)
                table[(g << 8) | r] = reconstruct_normal(static_cast<uint8_t>(r), static_cast<uint8_t>(g), invert_y);
    }
    for (ImageFrame& frame : frames_) {
        uint8_t* p = frame.data();
        const size_t pixels = frame.size() / 4;
        for (size_t i = 0; i < pixels; ++i, p += 4) {
            const auto out = table.empty() ? reconstruct_normal(p[0], p[1], invert_y) : table[(size_t{p[1]} << 8) | p[0]];
            std::memcpy(p, out.data(), 4);
        }
    }
    return {};
}

Result<void, ImageError> Image::scale_bias(float scale, float bias) {
    if (is_block_compressed(format_)) {
        const ImageFormat target = is_srgb(format_) ? ImageFormat::R8G8B8A8_UNORM_SRGB : ImageFormat::R8G8B8A8_UNORM;
        return convert(target, ImageConvertOptions::scale_bias(scale, bias));
    }
    const bool srgb = is_srgb(format_);
    KELVOR_TRY(convert(ImageFormat::R8G8B8A8_UNORM, ImageConvertOptions::none()));

    std::array<uint8_t, 256> table;
    for (uint32_t c = 0; c < 256; ++c)
        table[c] = srgb ? scale_bias_srgb(static_cast<uint8_t>(c), scale, bias)
                        : scale_bias_linear(static_cast<uint8_t>(c), scale, bias);
    for (ImageFrame& frame : frames_) {
        uint8_t* p = frame.data();
        const size_t pixels = frame.size() / 4;
        for (size_t i = 0; i < pixels; ++i, p += 4) {
            p[0] = table[p[0]];
            p[1] = table[p[1]];
            p[2] = table[p[2]];
        }
    }
    if (srgb) KELVOR_TRY(reinterpret_format(srgb_twin(format_)));
    return {};
}

Result<void, ImageError> Image::transform(ImageTransform transform) {
    switch (transform.kind) {
        case ImageTransform::Kind::ReconstructZ: return reconstruct_z(false);
        case ImageTransform::Kind::ReconstructZInvertY: return reconstruct_z(true);
        case ImageTransform::Kind::ScaleBias: return scale_bias(transform.scale, transform.bias);
    }
    return {};
}

}  // namespace kelvor
