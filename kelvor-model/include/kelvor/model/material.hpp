#pragma once
// Materials: a name, textures sorted by usage, and parameters.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvor/math/math.hpp"

namespace kelvor {

enum class MaterialTextureUsage : uint32_t {
    Albedo = 0,
    Diffuse = 1,
    Specular = 2,
    Normal = 3,
    Emissive = 4,
    EmissiveMask = 5,
    EmissiveStrength = 6,
    Gloss = 7,
    Roughness = 8,
    AmbientOcclusion = 9,
    Anisotropy = 10,
    Cavity = 11,
    Metalness = 12,
    Unknown = 13,
    Count = 14,
};

// "Albedo", "Diffuse", ... "Ambient Occlusion", ... "Count"; "Unknown" for a
// value outside the list.
std::string_view usage_display_name(MaterialTextureUsage usage) noexcept;

struct MaterialTextureRef {
    // The name under which the texture is exported and referenced.
    std::string file_name;
    MaterialTextureUsage texture_usage = MaterialTextureUsage::Unknown;
    // What identifies the texture to the game layer when it is not a plain
    // image asset (a virtual-texture region); empty when there is none.
    std::string texture_key;
    // The asset id of the texture's image; 0 when there is none.
    uint64_t texture_hash = 0;

    friend bool operator==(const MaterialTextureRef&, const MaterialTextureRef&) = default;
};

struct MaterialParameterValue {
    enum class Kind : uint8_t { Text = 0, LinearColor = 1, SrgbColor = 2 };

    Kind kind = Kind::Text;
    std::string text;
    Vector4 color{};

    static MaterialParameterValue from_text(std::string t) { return {Kind::Text, std::move(t), {}}; }
    static MaterialParameterValue linear_color(Vector4 c) { return {Kind::LinearColor, {}, c}; }
    static MaterialParameterValue srgb_color(Vector4 c) { return {Kind::SrgbColor, {}, c}; }

    // Same kind; texts equal for Text, the four components equal as floats
    // for colours (a NaN never matches, 0.0 matches -0.0).
    friend bool operator==(const MaterialParameterValue& a, const MaterialParameterValue& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Text) return a.text == b.text;
        return a.color.x == b.color.x && a.color.y == b.color.y && a.color.z == b.color.z &&
               a.color.w == b.color.w;
    }
};

struct MaterialParameter {
    MaterialParameterValue value;
    MaterialTextureUsage usage = MaterialTextureUsage::Unknown;

    friend bool operator==(const MaterialParameter&, const MaterialParameter&) = default;
};

struct Material {
    std::string name;
    // Sorted by texture_usage; equal usages in arrival order (insert_texture_sorted).
    std::vector<MaterialTextureRef> textures;
    std::vector<MaterialParameter> parameters;

    Material() = default;
    explicit Material(std::string name_) : name(std::move(name_)) {}

    friend bool operator==(const Material&, const Material&) = default;
};

// Places `texture` after every texture of equal or lower usage.
void insert_texture_sorted(Material& material, MaterialTextureRef texture);

struct MaterialTextureRefHash {
    size_t operator()(const MaterialTextureRef& t) const noexcept;
};

// The distinct textures of a list, leaving out those with neither key nor hash.
std::unordered_set<MaterialTextureRef, MaterialTextureRefHash> collect_texture_refs(
    const std::vector<MaterialTextureRef>& textures);

}  // namespace kelvor

template <>
struct std::hash<kelvor::MaterialTextureRef> : kelvor::MaterialTextureRefHash {};
