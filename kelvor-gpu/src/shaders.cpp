/*
 * Holds SPIR-V modules embedded as static word arrays and maps each ConverterShader and
 * PreviewShader value to its words and a text label. Two tables, one per enum, pair every array
 * with its label. The lookups cast the enum to an index, so each enum's order must match its
 * table's order, and its values must stay below kConverterShaderCount or kPreviewShaderCount. The
 * returned spans and views refer to static storage and stay valid for the whole program.
 */
#include "kelvor/gpu/shaders.hpp"

#include <array>

namespace kelvor {
namespace {

// SPIR-V words produced by glslc at build time.
constexpr uint32_t converter_vs_main[] = {
#include "gpu_converter_vs_main.inc"
};
constexpr uint32_t converter_fs_main[] = {
#include "gpu_converter_fs_main.inc"
};
constexpr uint32_t converter_fs_rz_main[] = {
#include "gpu_converter_fs_rz_main.inc"
};
constexpr uint32_t converter_fs_sb_main[] = {
#include "gpu_converter_fs_sb_main.inc"
};

// Modules built from gpu_bc_decode, placed after the four gpu_converter entries in kConverter.
constexpr uint32_t converter_cs_bc1_main[] = {
#include "gpu_bc_decode_cs_bc1_main.inc"
};
constexpr uint32_t converter_cs_bc2_main[] = {
#include "gpu_bc_decode_cs_bc2_main.inc"
};
constexpr uint32_t converter_cs_bc3_main[] = {
#include "gpu_bc_decode_cs_bc3_main.inc"
};
constexpr uint32_t converter_cs_bc4_main[] = {
#include "gpu_bc_decode_cs_bc4_main.inc"
};
constexpr uint32_t converter_cs_bc5_main[] = {
#include "gpu_bc_decode_cs_bc5_main.inc"
};
constexpr uint32_t converter_cs_bc7_main[] = {
#include "gpu_bc_decode_cs_bc7_main.inc"
};

// Modules built from gpu_preview, reached through kPreview.
constexpr uint32_t preview_vs_main[] = {
#include "gpu_preview_vs_main.inc"
};
constexpr uint32_t preview_fs_main[] = {
#include "gpu_preview_fs_main.inc"
};
constexpr uint32_t preview_fs_main_nocull[] = {
#include "gpu_preview_fs_main_nocull.inc"
};
constexpr uint32_t preview_vs_grid_main[] = {
#include "gpu_preview_vs_grid_main.inc"
};
constexpr uint32_t preview_fs_grid_main[] = {
#include "gpu_preview_fs_grid_main.inc"
};
constexpr uint32_t preview_vs_bone_main[] = {
#include "gpu_preview_vs_bone_main.inc"
};
constexpr uint32_t preview_fs_bone_main[] = {
#include "gpu_preview_fs_bone_main.inc"
};
constexpr uint32_t preview_vs_image_main[] = {
#include "gpu_preview_vs_image_main.inc"
};
constexpr uint32_t preview_fs_image_main[] = {
#include "gpu_preview_fs_image_main.inc"
};
constexpr uint32_t preview_fs_image_grayscale[] = {
#include "gpu_preview_fs_image_grayscale.inc"
};

// A span over one static word array plus its label; both are views, so copying a Module copies no
// shader words.
struct Module {
    std::span<const uint32_t> code;
    std::string_view label;
};

// Sizing the std::array from the header count makes a list longer than kConverterShaderCount a
// compile error; a shorter list would leave trailing entries with an empty span and label.
const std::array<Module, kConverterShaderCount> kConverter{{
    {converter_vs_main, "gpu_converter:vs_main"},
    {converter_fs_main, "gpu_converter:fs_main"},
    {converter_fs_rz_main, "gpu_converter:fs_rz_main"},
    {converter_fs_sb_main, "gpu_converter:fs_sb_main"},
    {converter_cs_bc1_main, "gpu_bc_decode:cs_bc1_main"},
    {converter_cs_bc2_main, "gpu_bc_decode:cs_bc2_main"},
    {converter_cs_bc3_main, "gpu_bc_decode:cs_bc3_main"},
    {converter_cs_bc4_main, "gpu_bc_decode:cs_bc4_main"},
    {converter_cs_bc5_main, "gpu_bc_decode:cs_bc5_main"},
    {converter_cs_bc7_main, "gpu_bc_decode:cs_bc7_main"},
}};

const std::array<Module, kPreviewShaderCount> kPreview{{
    {preview_vs_main, "gpu_preview:vs_main"},
    {preview_fs_main, "gpu_preview:fs_main"},
    {preview_fs_main_nocull, "gpu_preview:fs_main_nocull"},
    {preview_vs_grid_main, "gpu_preview:vs_grid_main"},
    {preview_fs_grid_main, "gpu_preview:fs_grid_main"},
    {preview_vs_bone_main, "gpu_preview:vs_bone_main"},
    {preview_fs_bone_main, "gpu_preview:fs_bone_main"},
    {preview_vs_image_main, "gpu_preview:vs_image_main"},
    {preview_fs_image_main, "gpu_preview:fs_image_main"},
    {preview_fs_image_grayscale, "gpu_preview:fs_image_grayscale"},
}};

}  // namespace

// std::array::operator[] does no bounds check, so the cast enum value is used as the index
// directly.
std::span<const uint32_t> shader_code(ConverterShader shader) { return kConverter[static_cast<size_t>(shader)].code; }
std::span<const uint32_t> shader_code(PreviewShader shader) { return kPreview[static_cast<size_t>(shader)].code; }
std::string_view shader_label(ConverterShader shader) { return kConverter[static_cast<size_t>(shader)].label; }
std::string_view shader_label(PreviewShader shader) { return kPreview[static_cast<size_t>(shader)].label; }

}  // namespace kelvor
