#pragma once
// The game's asset model: asset kinds, where a resource's bytes lie, the list
// payloads of each kind, and the ids and display names derived from them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/asset_name.hpp"
#include "kelvor/app/asset_status.hpp"
#include "kelvor/app/asset_store.hpp"
#include "kelvor/app/colour.hpp"
#include "kelvor/app/search.hpp"

namespace evil_within {

enum class AssetKind : uint8_t {
    Image = 0,
    Model = 1,
    Skeleton = 2,
    Material = 3,
    AnimationSet = 4,
    Sound = 5,
    RawFile = 6,
    World = 7,
};

std::string_view kind_display_text(AssetKind kind) noexcept;

using kelvor::AssetStatus;
using AtomicStatus = kelvor::AtomicAssetStatus;

using SharedPath = std::shared_ptr<const std::filesystem::path>;

// Where one resource's bytes lie.
struct ResourceEntry {
    AssetName name;         // shared with the index's string table, never copied
    SharedPath container;   // the index file it was listed from, shared by its entries
    uint32_t offset = 0;
    uint32_t stored_size = 0;
    uint32_t size = 0;
    bool in_pkr = false;    // bytes in the .pkr data file, payload little-endian
};

struct ImageAsset {
    ResourceEntry entry;
    AtomicStatus status;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct ModelAsset {
    ResourceEntry entry;
    AtomicStatus status;
    uint32_t mesh_count = 0;
    uint16_t bone_count = 0;
    bool is_base_model = false;
};

struct SkeletonAsset {
    ResourceEntry entry;
    AtomicStatus status;
};

struct MaterialAsset {
    ResourceEntry entry;
    AtomicStatus status;
};

struct AnimationSetAsset {
    ResourceEntry entry;
    std::vector<ResourceEntry> members;
    AtomicStatus status;
    uint32_t animation_count = 0;
};

struct SoundAsset {
    ResourceEntry entry;
    // "en", "es", "fr", "it", "de" or empty; always one of these static texts.
    std::string_view language;
    AtomicStatus status;
    uint64_t index = 0;     // position of the version's record in its bank
    uint32_t sample_rate = 0;
    uint32_t size = 0;
    uint16_t channels = 0;
};

struct RawFileAsset {
    ResourceEntry entry;
    AssetName resource_type;
    AtomicStatus status;
};

struct WorldAsset {
    ResourceEntry entry;
    AtomicStatus status;
};

// One asset of the map, tagged by its kind (the variant index is the kind).
class GameAsset {
public:
    using Payload = std::variant<ImageAsset, ModelAsset, SkeletonAsset, MaterialAsset, AnimationSetAsset,
                                 SoundAsset, RawFileAsset, WorldAsset>;

    GameAsset(ImageAsset p) : payload_(std::move(p)) {}
    GameAsset(ModelAsset p) : payload_(std::move(p)) {}
    GameAsset(SkeletonAsset p) : payload_(std::move(p)) {}
    GameAsset(MaterialAsset p) : payload_(std::move(p)) {}
    GameAsset(AnimationSetAsset p) : payload_(std::move(p)) {}
    GameAsset(SoundAsset p) : payload_(std::move(p)) {}
    GameAsset(RawFileAsset p) : payload_(std::move(p)) {}
    GameAsset(WorldAsset p) : payload_(std::move(p)) {}

    AssetKind kind() const noexcept { return static_cast<AssetKind>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }
    Payload& payload() noexcept { return payload_; }

    template <class T>
    const T* as() const noexcept { return std::get_if<T>(&payload_); }

    const ResourceEntry& entry() const noexcept {
        return std::visit([](const auto& p) -> const ResourceEntry& { return p.entry; }, payload_);
    }
    // What the framework's generic list, search, export and preview code uses.
    AssetStatus status() const noexcept {
        return std::visit([](const auto& p) { return p.status.load(); }, payload_);
    }
    void set_status(AssetStatus v) const noexcept {
        std::visit([v](const auto& p) { p.status.store(v); }, payload_);
    }
    std::string display_name() const;
    // The display name without a copy where it is a slice of the entry name;
    // built in `storage` otherwise.
    std::string_view display_name_view(std::string& storage) const;
    // The bytes the display name is cut or built from (the entry's name),
    // which a search loads ahead of matching.
    const void* name_source() const noexcept { return entry().name.data(); }
    std::string_view kind_text() const noexcept;
    kelvor::Rgba kind_colour() const noexcept;
    std::string info_text() const;
    uint16_t bone_count() const noexcept;
    uint16_t mesh_count() const noexcept;
    uint16_t frame_count() const noexcept { return 0; }
    uint16_t frame_rate() const noexcept { return 0; }
    uint16_t width() const noexcept;
    uint16_t height() const noexcept;
    uint16_t channels() const noexcept;
    kelvor::AssetDuration duration() const noexcept { return {}; }

private:
    Payload payload_;
};

// The asset map: every asset of the loaded index files by id.
using GameAssetMap = kelvor::AssetMap<GameAsset>;

// ---------------------------------------------------------------------------
// Names and ids

// The text before the first '.'; the whole name when it has none.
std::string_view name_to_first_dot(std::string_view name) noexcept;
// Without the fixed 25-byte prefix of material names, cut at the first '.'.
std::string_view material_display_name(std::string_view name) noexcept;
// Without the fixed 10-byte prefix of entity-source names, cut at the first '.'.
std::string_view world_display_name(std::string_view name) noexcept;
// Without the first morpheme folder prefix it starts with, cut at the first '.'.
std::string_view animation_set_display_name(std::string_view name) noexcept;
// The bank entry's name cut at the first '.', then "_" and the language when set.
std::string sound_display_name(const SoundAsset& sound);

uint64_t hash_text(std::string_view text) noexcept;
uint64_t image_asset_id(std::string_view name);
uint64_t material_asset_id(std::string_view name) noexcept;

uint64_t asset_id(const GameAsset& asset);
std::string asset_display_name(const GameAsset& asset);

// The display name without building a text where it is a slice of the entry
// name; `storage` holds the text for the kinds that need one.
std::string_view asset_display_name_view(const GameAsset& asset, std::string& storage);

// ---------------------------------------------------------------------------
// List row values

kelvor::Rgba kind_colour(AssetKind kind) noexcept;
std::string asset_info_text(const GameAsset& asset);

}  // namespace evil_within
