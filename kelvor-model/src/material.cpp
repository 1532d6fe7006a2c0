/*
 * Gives each texture usage a display name, inserts texture references so a material's list stays
 * ordered by usage value, and hashes references to gather the distinct ones that carry a key or
 * hash.
 */
#include "kelvor/model/material.hpp"


namespace kelvor {

std::string_view usage_display_name(MaterialTextureUsage usage) noexcept {
    switch (usage) {
        case MaterialTextureUsage::Albedo: return "Albedo";
        case MaterialTextureUsage::Diffuse: return "Diffuse";
        case MaterialTextureUsage::Specular: return "Specular";
        case MaterialTextureUsage::Normal: return "Normal";
        case MaterialTextureUsage::Emissive: return "Emissive";
        case MaterialTextureUsage::EmissiveMask: return "Emissive Mask";
        case MaterialTextureUsage::EmissiveStrength: return "Emissive Strength";
        case MaterialTextureUsage::Gloss: return "Gloss";
        case MaterialTextureUsage::Roughness: return "Roughness";
        case MaterialTextureUsage::AmbientOcclusion: return "Ambient Occlusion";
        case MaterialTextureUsage::Anisotropy: return "Anisotropy";
        case MaterialTextureUsage::Cavity: return "Cavity";
        case MaterialTextureUsage::Metalness: return "Metalness";
        case MaterialTextureUsage::Unknown: return "Unknown";
        case MaterialTextureUsage::Count: return "Count";
    }
    // Reached only for a value outside the named enumerators.
    return "Unknown";
}

// Keeps material.textures ordered by usage value, given that it already is; the new entry goes
// after every entry of equal usage, so equal usages keep their arrival order. Example: usages
// 1,3,3,5 and key 3 end with base 2, so the entry is inserted at 3.
void insert_texture_sorted(Material& material, MaterialTextureRef texture) {
    auto& list = material.textures;
    if (list.empty()) {
        list.push_back(std::move(texture));
        return;
    }
    const auto key = static_cast<uint32_t>(texture.texture_usage);
    auto usage_at = [&](size_t i) { return static_cast<uint32_t>(list[i].texture_usage); };
    // The last entry whose usage is <= key (or 0 when every usage is greater).
    size_t base = 0;
    size_t size = list.size();
    while (size > 1) {
        const size_t half = size / 2;
        const size_t mid = base + half;
        if (usage_at(mid) <= key) base = mid;
        size -= half;
    }
    // base holds a greater usage only when every usage exceeds key, as inserting 0 into 1,3; the
    // entry then goes first.
    const size_t at = usage_at(base) > key ? base : base + 1;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(texture));
}

size_t MaterialTextureRefHash::operator()(const MaterialTextureRef& t) const noexcept {
    size_t h = std::hash<std::string>{}(t.file_name);
    // Folds each later field into h after the file name, so references differing only in usage,
    // key or hash still tend to hash apart.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(static_cast<uint32_t>(t.texture_usage));
    mix(std::hash<std::string>{}(t.texture_key));
    mix(std::hash<uint64_t>{}(t.texture_hash));
    return h;
}

std::unordered_set<MaterialTextureRef, MaterialTextureRefHash> collect_texture_refs(
    const std::vector<MaterialTextureRef>& textures) {
    std::unordered_set<MaterialTextureRef, MaterialTextureRefHash> set;
    for (const MaterialTextureRef& t : textures) {
        // References with neither a key nor a hash are left out; equal ones are stored once.
        if (t.texture_key.empty() && t.texture_hash == 0) continue;
        set.insert(t);
    }
    return set;
}

}  // namespace kelvor
