/*
 * Turns parsed game assets into the names, ids, colours and text that the asset list shows.
 * Display names strip a fixed byte prefix or a known path prefix and then cut at the first dot.
 * Ids hash a key built per kind with XXH3; materials and sounds hash their display name, so their
 * ids follow the name the row shows. Row helpers map kinds and statuses to labels and colours,
 * format byte sizes in binary units and build a one-line summary for each kind. Every function
 * here is stateless except asset_display_name_view, which writes built sound names into the
 * caller's string.
 */
#include "evil_within/game_asset.hpp"

#include <charconv>
#include <cstdio>

#include <xxhash.h>

#include "kelvor/utils/utf8.hpp"

namespace evil_within {

// An enumerator value outside the listed cases falls through to an empty view.
std::string_view kind_display_text(AssetKind kind) noexcept {
    switch (kind) {
        case AssetKind::Image: return "Image";
        case AssetKind::Model: return "Model";
        case AssetKind::Skeleton: return "Skeleton";
        case AssetKind::Material: return "Material";
        case AssetKind::AnimationSet: return "Animation Set";
        case AssetKind::Sound: return "Sound";
        case AssetKind::RawFile: return "Raw File";
        case AssetKind::World: return "World";
    }
    return {};
}

// ---------------------------------------------------------------------------
// Names

std::string_view name_to_first_dot(std::string_view name) noexcept {
    // The cut is at the first dot, not the last: "rock_d.tga.bak" gives "rock_d", and a name
    // without a dot is returned whole.
    size_t dot = name.find('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

namespace {

// The name without a fixed-size prefix. A name shorter than the prefix, or
// one whose cut would fall inside a UTF-8 sequence, keeps its whole text.
std::string_view without_prefix(std::string_view name, size_t prefix) noexcept {
    // A name exactly as long as the prefix passes this check and yields an empty view.
    if (name.size() < prefix) return name;
    // A byte of the form 10xxxxxx is a UTF-8 continuation byte, so cutting there would split a
    // character; the whole name is kept instead.
    if (prefix < name.size() && (static_cast<uint8_t>(name[prefix]) & 0xC0) == 0x80) return name;
    return name.substr(prefix);
}

// These are cut lengths in bytes, not characters, and they apply before name_to_first_dot, so a
// dot inside the prefix never shortens the name.
constexpr size_t kMaterialPrefix = 25;
constexpr size_t kWorldPrefix = 10;

// 24 bytes hold the 20 digits of the largest uint64_t, so to_chars cannot run out of room and
// r.ptr marks the end of the digits.
void append_decimal(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

std::string_view material_display_name(std::string_view name) noexcept {
    return name_to_first_dot(without_prefix(name, kMaterialPrefix));
}

std::string_view world_display_name(std::string_view name) noexcept {
    return name_to_first_dot(without_prefix(name, kWorldPrefix));
}

// At most one prefix can match, since "le64/" and "le64ng/" differ at their fifth character; a
// name with no listed prefix is kept whole before the dot cut.
std::string_view animation_set_display_name(std::string_view name) noexcept {
    static constexpr std::string_view kPrefixes[] = {
        "generated/morpheme/binary/le64/",
        "morpheme/binary/le64/",
        "morpheme/binary/le64ng/",
    };
    for (auto prefix : kPrefixes) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    return name_to_first_dot(name);
}

// An entry "door.sample" with language "en" gives "door_en"; with no language it gives just
// "door".
std::string sound_display_name(const SoundAsset& sound) {
    std::string out(name_to_first_dot(sound.entry.name));
    if (!sound.language.empty()) {
        out += '_';
        out += sound.language;
    }
    return out;
}

uint64_t hash_text(std::string_view text) noexcept { return XXH3_64bits(text.data(), text.size()); }

// The "image/" key, whose six bytes the reserve counts, keeps an image's id apart from a model or
// world of the same name, which hash the bare name.
uint64_t image_asset_id(std::string_view name) {
    std::string key;
    key.reserve(6 + name.size());
    key += "image/";
    key += name;
    return hash_text(key);
}

// Two material names that differ only in the stripped prefix or after the first dot share one id.
uint64_t material_asset_id(std::string_view name) noexcept { return hash_text(material_display_name(name)); }

uint64_t asset_id(const GameAsset& asset) {
    const std::string& name = asset.entry().name;
    switch (asset.kind()) {
        case AssetKind::Image: return image_asset_id(name);
        case AssetKind::Model:
        case AssetKind::Skeleton:
        case AssetKind::World: return hash_text(name);
        case AssetKind::Material: return material_asset_id(name);
        // An entry "anim.x" with 12 animations hashes "anim.x_12", so the same entry with another
        // animation count gets another id.
        case AssetKind::AnimationSet: {
            std::string key = name;
            key += '_';
            append_decimal(key, asset.as<AnimationSetAsset>()->animation_count);
            return hash_text(key);
        }
        // The key is lowercased and carries the language suffix, so "Door_EN" and "door_en" map to
        // the same id.
        case AssetKind::Sound: return hash_text(kelvor::utf8::to_lower(sound_display_name(*asset.as<SoundAsset>())));
        case AssetKind::RawFile: {
            const auto& raw = *asset.as<RawFileAsset>();
            std::string key;
            key.reserve(raw.resource_type.size() + 1 + name.size());
            key += raw.resource_type;
            key += '/';
            key += name;
            return hash_text(key);
        }
    }
    // Reached only for a kind value outside the enumerators.
    return 0;
}

// Sound names are built, so they go into storage and the returned view points into it; storage
// must then outlive the view. For every other kind the view points into the asset's entry name, so
// the asset must outlive it.
std::string_view asset_display_name_view(const GameAsset& asset, std::string& storage) {
    const std::string& name = asset.entry().name;
    switch (asset.kind()) {
        case AssetKind::Image:
        case AssetKind::Model:
        case AssetKind::Skeleton: return name_to_first_dot(name);
        case AssetKind::Material: return material_display_name(name);
        case AssetKind::AnimationSet: return animation_set_display_name(name);
        case AssetKind::Sound:
            storage = sound_display_name(*asset.as<SoundAsset>());
            return storage;
        case AssetKind::RawFile: return name;
        case AssetKind::World: return world_display_name(name);
    }
    return {};
}

std::string asset_display_name(const GameAsset& asset) {
    std::string storage;
    std::string_view view = asset_display_name_view(asset, storage);
    // A view that spans storage exactly is a built sound name, so storage is returned as it is;
    // any other view is copied into a new string.
    if (view.data() == storage.data() && view.size() == storage.size()) return storage;
    return std::string(view);
}

// ---------------------------------------------------------------------------
// Row values

namespace {

// Each 0–255 channel is scaled to 0..1 with full alpha, so rgb(255, 255, 0) is {1, 1, 0, 1}.
constexpr Rgba rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

}  // namespace

Rgba kind_colour(AssetKind kind) noexcept {
    switch (kind) {
        case AssetKind::Image: return rgb(202, 97, 195);
        case AssetKind::Model: return rgb(0, 157, 220);
        case AssetKind::Skeleton: return rgb(255, 255, 255);
        case AssetKind::Material: return rgb(27, 153, 139);
        case AssetKind::AnimationSet: return rgb(219, 80, 74);
        case AssetKind::Sound: return rgb(216, 30, 91);
        case AssetKind::RawFile: return rgb(255, 255, 0);
        case AssetKind::World: return rgb(125, 92, 255);
    }
    return {};
}

std::string status_text(StatusValue status) {
    switch (status) {
        case StatusValue::Loaded: return "Loaded";
        case StatusValue::Exported: return "Exported";
        case StatusValue::Error: return "Error";
        case StatusValue::Placeholder: return "Placeholder";
        case StatusValue::Exporting: return "Exporting...";
        case StatusValue::NotSupported: return "Not Supported";
    }
    // A status outside the enumerators shows as "<unset>" instead of an empty cell.
    return "<unset>";
}

Rgba status_colour(StatusValue status) noexcept {
    switch (status) {
        case StatusValue::Loaded: return rgb(0x23, 0xCE, 0x6B);
        case StatusValue::Exported: return rgb(0x21, 0xB8, 0xEB);
        case StatusValue::Error: return rgb(0xD4, 0xAF, 0x37);
        case StatusValue::Placeholder: return rgb(0xEC, 0x34, 0xCA);
        case StatusValue::Exporting: return rgb(0x90, 0x7A, 0xD6);
        case StatusValue::NotSupported: return rgb(0xF1, 0xA3, 0x8B);
    }
    return {};
}

// The thresholds are powers of 1024: 1536 gives "1.50 KB", 512 gives "512.00 B", and the uint32_t
// maximum gives "4.00 GB".
std::string size_text(uint32_t bytes) {
    float value = static_cast<float>(bytes);
    const char* unit = "B";
    if (bytes >= 1073741824u) {
        value = value / 1073741824.0f;
        unit = "GB";
    } else if (bytes >= 1048576u) {
        value = value / 1048576.0f;
        unit = "MB";
    } else if (bytes >= 1024u) {
        value = value / 1024.0f;
        unit = "KB";
    }
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.2f %s", static_cast<double>(value), unit);
    // A negative snprintf result yields an empty string; 64 bytes exceed any output these units
    // and values can produce.
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string asset_info_text(const GameAsset& asset) {
    std::string out;
    switch (asset.kind()) {
        case AssetKind::Image: {
            const auto& p = *asset.as<ImageAsset>();
            out = "Width: ";
            append_decimal(out, p.width);
            out += ", Height: ";
            append_decimal(out, p.height);
            break;
        }
        case AssetKind::Model: {
            const auto& p = *asset.as<ModelAsset>();
            out = "Meshes: ";
            append_decimal(out, p.mesh_count);
            // Only base models report a bone count.
            if (p.is_base_model) {
                out += ", Bones: ";
                append_decimal(out, p.bone_count);
            }
            break;
        }
        case AssetKind::AnimationSet:
            out = "Animations: ";
            append_decimal(out, asset.as<AnimationSetAsset>()->animation_count);
            // The count is followed by a trailing space.
            out += ' ';
            break;
        case AssetKind::Sound: {
            const auto& p = *asset.as<SoundAsset>();
            out = "Channels: ";
            append_decimal(out, p.channels);
            out += ", Sample Rate: ";
            append_decimal(out, p.sample_rate);
            out += ", Size: ";
            out += size_text(p.size);
            break;
        }
        case AssetKind::RawFile: {
            const auto& p = *asset.as<RawFileAsset>();
            out = "Size: ";
            out += size_text(p.entry.size);
            out += ", Type: ";
            out += p.resource_type;
            break;
        }
        case AssetKind::Skeleton:
        case AssetKind::Material:
        // These kinds carry no summary fields and show "N/A".
        case AssetKind::World: out = "N/A"; break;
    }
    return out;
}

}  // namespace evil_within
