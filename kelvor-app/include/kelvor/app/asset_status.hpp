#pragma once
// The state of one listed asset, kept in the asset record as one atomic word
// so that export jobs change it while holding only a read lock of the map.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "kelvor/app/colour.hpp"

namespace kelvor {

enum class AssetStatus : uint64_t {
    Loaded = 0,
    Exported = 1,
    Error = 2,
    Placeholder = 3,
    Exporting = 4,
    NotSupported = 5,
};

// "Loaded", "Exported", "Error", "Placeholder", "Exporting...", "Not Supported";
// "<unset>" for a value outside these.
std::string_view status_text(AssetStatus status) noexcept;
// The status colour; white for a value outside the six.
Rgba status_colour(AssetStatus status) noexcept;

// Placeholders and unsupported assets are neither exported nor previewed.
constexpr bool is_skipped_status(AssetStatus status) noexcept {
    return status == AssetStatus::Placeholder || status == AssetStatus::NotSupported;
}

// The atomic status word. Copying takes a snapshot of the value (so asset
// records stay copyable); loads and stores need atomicity only.
class AtomicAssetStatus {
public:
    AtomicAssetStatus(AssetStatus status = AssetStatus::Loaded) noexcept : value_(static_cast<uint64_t>(status)) {}
    AtomicAssetStatus(const AtomicAssetStatus& other) noexcept : value_(other.raw()) {}
    AtomicAssetStatus& operator=(const AtomicAssetStatus& other) noexcept {
        value_.store(other.raw(), std::memory_order_relaxed);
        return *this;
    }

    AssetStatus load() const noexcept { return static_cast<AssetStatus>(raw()); }
    void store(AssetStatus status) const noexcept {
        value_.store(static_cast<uint64_t>(status), std::memory_order_relaxed);
    }
    uint64_t raw() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<uint64_t> value_;
};

}  // namespace kelvor
