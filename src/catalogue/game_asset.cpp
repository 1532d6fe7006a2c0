/*
 * Derives everything the asset list shows from a GameAsset's payload: display names cut from the
 * entry name, 64-bit ids hashed with XXH3, the kind's text and colour, the info column text, and
 * the numeric values a search compares. The GameAsset members at the end only forward to the free
 * functions here. Ids are built from the same name pieces as the display names, so assets whose
 * pieces match share one id.
 */
#include "catalogue/game_asset.hpp"

#include <charconv>
#include <cstdio>
#include <initializer_list>

#define XXH_STATIC_LINKING_ONLY  // the streaming state on the stack
#include <xxhash.h>
#ifdef KELVOR_XXH3_DISPATCH
// XXH3 (one-shot and streaming) through the library's run-time dispatch: the
// same hashes on the widest vector unit the processor has, about 2.5 to 4.4
// times the plain entry above 240 bytes here and the same below.
#include <xxh_x86dispatch.h>
#endif

#include "kelvor/app/asset_row.hpp"
#include "kelvor/utils/utf8.hpp"

namespace evil_within {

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
    // Reached only by a value outside the enumeration, as a cast could make, and gives the empty
    // view.
    return {};
}

// ---------------------------------------------------------------------------
// Names

std::string_view name_to_first_dot(std::string_view name) noexcept {
    // Example: "rock.tga.image" gives "rock". A name starting with '.' gives the empty view.
    size_t dot = name.find('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

namespace {

// The name without a fixed-size prefix. A name shorter than the prefix, or
// one whose cut would fall inside a UTF-8 sequence, keeps its whole text.
std::string_view without_prefix(std::string_view name, size_t prefix) noexcept {
    if (name.size() < prefix) return name;
    // A byte of the form 10xxxxxx is a UTF-8 continuation byte, so cutting there would split a
    // character. A name exactly `prefix` bytes long passes both checks and yields the empty view.
    if (prefix < name.size() && (static_cast<uint8_t>(name[prefix]) & 0xC0) == 0x80) return name;
    return name.substr(prefix);
}

constexpr size_t kMaterialPrefix = 25;
constexpr size_t kWorldPrefix = 10;

void append_decimal(std::string& out, uint64_t v) {
    // 24 bytes hold the 20 digits of any u64, so to_chars cannot fail and r.ptr is always the end
    // of the digits.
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

std::string_view animation_set_display_name(std::string_view name) noexcept {
    static constexpr std::string_view kPrefixes[] = {
        "generated/morpheme/binary/le64/",
        "morpheme/binary/le64/",
        "morpheme/binary/le64ng/",
    };
    // Only the first matching prefix is removed. The trailing '/' keeps "morpheme/binary/le64/"
    // from matching a "le64ng/" name.
    for (auto prefix : kPrefixes) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    return name_to_first_dot(name);
}

std::string sound_display_name(const SoundAsset& sound) {
    std::string out(name_to_first_dot(sound.entry.name));
    // Example: entry "bank.snd" with language "fr" gives "bank_fr"; with no language it gives
    // "bank".
    if (!sound.language.empty()) {
        out += '_';
        out += sound.language;
    }
    return out;
}

uint64_t hash_text(std::string_view text) noexcept { return XXH3_64bits(text.data(), text.size()); }

namespace {

// The hash of the texts joined, without building the joined text (a name
// may be long, and many assets may share it).
uint64_t hash_joined(std::initializer_list<std::string_view> parts) noexcept {
    XXH3_state_t state;
    // The streaming digest equals XXH3_64bits of the parts joined, so the result matches hash_text
    // on the concatenation.
    XXH3_64bits_reset(&state);
    for (std::string_view part : parts) XXH3_64bits_update(&state, part.data(), part.size());
    return XXH3_64bits_digest(&state);
}

}  // namespace

// Equal to hash_text("image/" + name), so an image and a model with the same name get different
// ids.
uint64_t image_asset_id(std::string_view name) { return hash_joined({"image/", name}); }

// Hashes the display name, so materials differing only in their first 25 bytes or after the first
// dot share an id. In the map, the later one replaces the earlier.
uint64_t material_asset_id(std::string_view name) noexcept { return hash_text(material_display_name(name)); }

uint64_t asset_id(const GameAsset& asset) {
    const std::string_view name = asset.entry().name;
    switch (asset.kind()) {
        case AssetKind::Image: return image_asset_id(name);
        case AssetKind::Model:
        case AssetKind::Skeleton:
        case AssetKind::World: return hash_text(name);
        case AssetKind::Material: return material_asset_id(name);
        case AssetKind::AnimationSet: {
            // Example: "idle.mpk" with 3 animations hashes "idle.mpk_3". The count is part of the
            // id, so two sets with the same name but different counts stay apart.
            std::string count;
            append_decimal(count, asset.as<AnimationSetAsset>()->animation_count);
            return hash_joined({name, "_", count});
        }
        // Lowercased, so "Bank_en" and "bank_en" give one id.
        case AssetKind::Sound: return hash_text(kelvor::utf8::to_lower(sound_display_name(*asset.as<SoundAsset>())));
        // Hashes type, "/" and name joined, so raw files of one name but different types stay
        // apart.
        case AssetKind::RawFile: return hash_joined({asset.as<RawFileAsset>()->resource_type.view(), "/", name});
    }
    return 0;
}

// Only the Sound kind writes `storage`. Every other kind returns a slice of the entry name, which
// stays valid as long as that name's text does.
std::string_view asset_display_name_view(const GameAsset& asset, std::string& storage) {
    const std::string_view name = asset.entry().name;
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
    // The view aliases `storage` only for the Sound kind. Returning the local moves it instead of
    // copying. Any other view is a slice of the entry name and is copied out.
    if (view.data() == storage.data() && view.size() == storage.size()) return storage;
    return std::string(view);
}

// ---------------------------------------------------------------------------
// Row values

kelvor::Rgba kind_colour(AssetKind kind) noexcept {
    switch (kind) {
        case AssetKind::Image: return kelvor::rgb_hex(0xCA61C3);
        case AssetKind::Model: return kelvor::rgb_hex(0x009DDC);
        case AssetKind::Skeleton: return kelvor::rgb_hex(0xFFFFFF);
        case AssetKind::Material: return kelvor::rgb_hex(0x1B998B);
        case AssetKind::AnimationSet: return kelvor::rgb_hex(0xDB504A);
        case AssetKind::Sound: return kelvor::rgb_hex(0xD81E5B);
        case AssetKind::RawFile: return kelvor::rgb_hex(0xFFFF00);
        case AssetKind::World: return kelvor::rgb_hex(0x7D5CFF);
    }
    return kelvor::rgb_hex(0xFFFFFF);
}

// Kinds without numbers of their own show "N/A". The sizes go through the framework's size_text.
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
            if (p.is_base_model) {
                out += ", Bones: ";
                append_decimal(out, p.bone_count);
            }
            break;
        }
        case AssetKind::AnimationSet:
            out = "Animations: ";
            append_decimal(out, asset.as<AnimationSetAsset>()->animation_count);
            out += ' ';
            break;
        case AssetKind::Sound: {
            const auto& p = *asset.as<SoundAsset>();
            out = "Channels: ";
            append_decimal(out, p.channels);
            out += ", Sample Rate: ";
            append_decimal(out, p.sample_rate);
            out += ", Size: ";
            out += kelvor::size_text(p.size);
            break;
        }
        case AssetKind::RawFile: {
            const auto& p = *asset.as<RawFileAsset>();
            out = "Size: ";
            out += kelvor::size_text(p.entry.size);
            out += ", Type: ";
            out += p.resource_type.view();
            break;
        }
        case AssetKind::Skeleton:
        case AssetKind::Material:
        case AssetKind::World: out = "N/A"; break;
    }
    return out;
}

// ---------------------------------------------------------------------------
// What the framework asks of an asset

namespace {

// Search values above the u16 range count as 0.
uint16_t search_value(uint32_t v) noexcept { return v > 0xFFFF ? 0 : static_cast<uint16_t>(v); }

}  // namespace

// Each of these forwards to the free function of the same purpose, with this asset's kind or
// payload.
std::string GameAsset::display_name() const { return asset_display_name(*this); }
std::string_view GameAsset::display_name_view(std::string& storage) const {
    return asset_display_name_view(*this, storage);
}
std::string_view GameAsset::kind_text() const noexcept { return kind_display_text(kind()); }
kelvor::Rgba GameAsset::kind_colour() const noexcept { return evil_within::kind_colour(kind()); }
std::string GameAsset::info_text() const { return asset_info_text(*this); }

uint16_t GameAsset::bone_count() const noexcept {
    const auto* m = as<ModelAsset>();
    // Only base models report bones. A plain model gives 0 whatever its bone_count field holds.
    return m && m->is_base_model ? m->bone_count : 0;
}
uint16_t GameAsset::mesh_count() const noexcept {
    const auto* m = as<ModelAsset>();
    // search_value maps counts above 65535 to 0. Example: 70000 meshes search as 0, not as the
    // 4464 a plain cast would give.
    return m ? search_value(m->mesh_count) : 0;
}
uint16_t GameAsset::width() const noexcept {
    const auto* i = as<ImageAsset>();
    // Same rule as mesh_count: a 70000-pixel width searches as 0.
    return i ? search_value(i->width) : 0;
}
uint16_t GameAsset::height() const noexcept {
    const auto* i = as<ImageAsset>();
    return i ? search_value(i->height) : 0;
}
uint16_t GameAsset::channels() const noexcept {
    const auto* s = as<SoundAsset>();
    // Channels are stored as u16 already, so no clamp is needed; any other kind gives 0.
    return s ? s->channels : 0;
}

}  // namespace evil_within
