#pragma once
// The SPIR-V modules built from shaders/gpu_converter.glsl,
// shaders/gpu_bc_decode.glsl and shaders/gpu_preview.glsl. Every entry point of a source is its own module
// whose SPIR-V entry point is named "main".

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvor {

// Entry points of the image converter: the stages of the sampling pass, then
// the compute decoders of block-compressed formats to 8-bit RGBA.
enum class ConverterShader : uint8_t {
    VsMain,
    FsMain,
    FsRzMain,
    FsSbMain,
    CsBc1Main,
    CsBc2Main,
    CsBc3Main,
    CsBc4Main,
    CsBc5Main,
    CsBc7Main,
};
inline constexpr int kConverterShaderCount = 10;

// Entry points of the preview renderer.
enum class PreviewShader : uint8_t {
    VsMain,
    FsMain,
    FsMainNocull,
    VsGridMain,
    FsGridMain,
    VsBoneMain,
    FsBoneMain,
    VsImageMain,
    FsImageMain,
    FsImageGrayscale,
};
inline constexpr int kPreviewShaderCount = 10;

// The name of the entry point inside every module.
inline constexpr const char* kShaderEntryPoint = "main";

std::span<const uint32_t> shader_code(ConverterShader shader);
std::span<const uint32_t> shader_code(PreviewShader shader);

// "gpu_converter:fs_main", "gpu_preview:vs_grid_main", ...
std::string_view shader_label(ConverterShader shader);
std::string_view shader_label(PreviewShader shader);

}  // namespace kelvor
