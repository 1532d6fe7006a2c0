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

// Status numbers of the list; the same values as the core's AssetStatus.
enum class StatusValue : uint64_t {
    Loaded = 0,
    Exported = 1,
    Error = 2,
    Placeholder = 3,
    Exporting = 4,
    NotSupported = 5,
};

// One atomic status word, changed by export jobs under a read lock of the map.
class AtomicStatus {
public:
    AtomicStatus(StatusValue v = StatusValue::Loaded) noexcept : value_(static_cast<uint64_t>(v)) {}
    AtomicStatus(const AtomicStatus& o) noexcept : value_(o.raw()) {}
    AtomicStatus& operator=(const AtomicStatus& o) noexcept {
        set_raw(o.raw());
        return *this;
    }

    uint64_t raw() const noexcept { return value_.load(std::memory_order_relaxed); }
    void set_raw(uint64_t v) const noexcept { value_.store(v, std::memory_order_relaxed); }
    StatusValue get() const noexcept { return static_cast<StatusValue>(raw()); }
    void set(StatusValue v) const noexcept { set_raw(static_cast<uint64_t>(v)); }

private:
    mutable std::atomic<uint64_t> value_;
};

using SharedPath = std::shared_ptr<const std::filesystem::path>;

// Where one resource's bytes lie.
struct ResourceEntry {
    std::string name;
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
    std::string language;  // "en", "es", "fr", "it", "de" or empty
    AtomicStatus status;
    uint64_t index = 0;     // position of the version's record in its bank
    uint32_t sample_rate = 0;
    uint32_t size = 0;
    uint16_t channels = 0;
};

struct RawFileAsset {
    ResourceEntry entry;
    std::string resource_type;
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
    StatusValue status_value() const noexcept {
        return std::visit([](const auto& p) { return p.status.get(); }, payload_);
    }
    void set_status_value(StatusValue v) const noexcept {
        std::visit([v](const auto& p) { p.status.set(v); }, payload_);
    }

private:
    Payload payload_;
};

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

struct Rgba {
    float r = 1, g = 1, b = 1, a = 1;
};

Rgba kind_colour(AssetKind kind) noexcept;
std::string status_text(StatusValue status);
Rgba status_colour(StatusValue status) noexcept;
// A byte count as a number with two decimals and a unit ("1.50 KB").
std::string size_text(uint32_t bytes);
std::string asset_info_text(const GameAsset& asset);

}  // namespace evil_within
