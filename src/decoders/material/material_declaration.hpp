#pragma once
// Material declarations: UTF-8 text, one key and value per line, naming the
// texture images of a material and, for materials painted from a virtual
// texture, the rectangle of the virtual texture they take.
//
// The parser reads only the text it is given: every line is bounded by the
// text, nothing is reserved beyond one entry per texture line, numbers are
// read with std::from_chars (independent of the C locale, which the GUI
// toolkit sets from the environment) and printed with std::to_chars.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// One texture line: the texture's name (quotes removed) and its usage.
struct DeclaredTexture {
    std::string name;
    kelvor::MaterialTextureUsage usage = kelvor::MaterialTextureUsage::Unknown;

    friend bool operator==(const DeclaredTexture&, const DeclaredTexture&) = default;
};

// The rectangle of a virtual texture in fractions of its side.
struct VirtualMapping {
    float w = 0;
    float h = 0;
    float x = 0;
    float y = 0;

    friend bool operator==(const VirtualMapping&, const VirtualMapping&) = default;
};

struct MaterialDeclaration {
    std::vector<DeclaredTexture> textures;  // in line order; repeated keys repeat
    bool use_virtual_mapping = false;
    VirtualMapping mapping;
    std::optional<std::string> virtual_material;
};

// Parses a declaration. Lines end at '\n'; each is trimmed of Unicode white
// space (so a CRLF line loses its '\r'); the key runs up to the first white
// space and the trimmed rest is the value. Empty lines, lines without white
// space and unknown keys are skipped; keys are case-sensitive. A line that
// is not UTF-8 fails with an I/O error of the invalid-data kind.
kelvor::Result<MaterialDeclaration, AssetError> parse_material_declaration(std::string_view text);

// The usage a texture key gives, none for a key that names no texture.
// "editormap" and "transmap" give Diffuse until an albedo key has been seen,
// Unknown afterwards.
std::optional<kelvor::MaterialTextureUsage> texture_key_usage(std::string_view key, bool albedo_seen) noexcept;

// --- Virtual layers ---------------------------------------------------------------

// One virtual layer of a flavour: the name suffix, its usage and the layer of
// the virtual texture that holds it.
struct VirtualLayer {
    std::string_view suffix;
    kelvor::MaterialTextureUsage usage;
    size_t layer;
};

// The four layers of a flavour in layer order 0..3 (.ptr: colour, normal,
// roughness, metalness; .tangoresource: colour, normal, specular, and
// roughness on layer 3, which the virtual texture never holds).
const std::array<VirtualLayer, 4>& virtual_layers(bool ptr_flavour) noexcept;

// Whether a texture name is a virtual layer's.
bool is_virtual_layer_name(std::string_view name) noexcept;

// The usage of a virtual layer from the last two characters of its name:
// "_c" Albedo, "_n" Normal, "_r" Roughness, "_s" Specular, "_m" Metalness,
// anything else Unknown.
kelvor::MaterialTextureUsage virtual_layer_usage(std::string_view name) noexcept;

// The layer of the virtual texture a preview reads for a usage.
size_t virtual_layer_for_usage(kelvor::MaterialTextureUsage usage, bool ptr_flavour) noexcept;

// The region key of a virtual-layer reference: w, h, x, y in their shortest
// decimal form and the material's asset id, joined by commas.
std::string virtual_region_key(const VirtualMapping& mapping, uint64_t material_id);

struct RegionKey {
    VirtualMapping mapping;
    uint64_t material_id = 0;
};
// Reads a region key back: four single-precision numbers and an unsigned
// 64-bit decimal; none when it has fewer parts or a part does not read.
std::optional<RegionKey> parse_region_key(std::string_view key);

// The file stem of a resource name: its last part ('/' and '\' separate)
// without the text from its last dot (a leading dot starts no extension).
std::string_view resource_file_stem(std::string_view name) noexcept;

}  // namespace evil_within
