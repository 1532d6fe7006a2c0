/*
 * Implements the reference counting shared by AssetName and NameTable. Each holds at most one
 * reference to a NameBlock: copies add one, and destruction or reassignment drops one, and whoever
 * drops the last deletes the block. A table fills its block text by text, through storage() then
 * commit(), or through append(), which ends each text with a NUL and records where it starts.
 * name() then gives names that hold the block with an offset and size, so they outlive the table.
 */
#include "catalogue/asset_name.hpp"

#include <limits>
#include <new>

namespace evil_within {

using detail::NameBlock;

namespace {

// A relaxed increment is enough: the caller already holds a reference, so the block cannot be
// freed meanwhile.
void add_reference(NameBlock* block) noexcept {
    if (block) block->references.fetch_add(1, std::memory_order_relaxed);
}

void drop_reference(NameBlock* block) noexcept {
    // acq_rel makes every holder's earlier writes visible to the one that sees the count fall from
    // 1 and deletes.
    if (block && block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

}  // namespace

// ---------------------------------------------------------------------------
// AssetName

AssetName::AssetName(std::string_view text) {
    // An empty name holds no block; data() then returns a literal empty string, so c_str() still
    // works.
    if (text.empty()) return;
    // size_ and offsets are 32 bits wide.
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("name longer than 4 GiB");
    // A new block starts with one reference, which this name owns.
    block_ = new NameBlock;
    block_->text.assign(text);
    size_ = static_cast<uint32_t>(text.size());
}

AssetName::AssetName(NameBlock* block, uint32_t offset, uint32_t size) noexcept
    : block_(block), offset_(offset), size_(size) {
    add_reference(block_);
}

AssetName::AssetName(const AssetName& other) noexcept
    : block_(other.block_), offset_(other.offset_), size_(other.size_) {
    add_reference(block_);
}

AssetName::AssetName(AssetName&& other) noexcept : block_(other.block_), offset_(other.offset_), size_(other.size_) {
    other.block_ = nullptr;
    other.offset_ = other.size_ = 0;
}

AssetName& AssetName::operator=(const AssetName& other) noexcept {
    if (this != &other) {
        // Adding before dropping keeps the block alive when both names already share it.
        add_reference(other.block_);
        drop_reference(block_);
        block_ = other.block_;
        offset_ = other.offset_;
        size_ = other.size_;
    }
    return *this;
}

AssetName& AssetName::operator=(AssetName&& other) noexcept {
    if (this != &other) {
        // The other's reference moves with its pointer, so no count changes for it.
        drop_reference(block_);
        block_ = other.block_;
        offset_ = other.offset_;
        size_ = other.size_;
        other.block_ = nullptr;
        other.offset_ = other.size_ = 0;
    }
    return *this;
}

AssetName::~AssetName() { drop_reference(block_); }

const char* AssetName::data() const noexcept { return block_ ? block_->text.data() + offset_ : ""; }

// ---------------------------------------------------------------------------
// NameTable

NameTable::NameTable() = default;

// Made on first use with one reference, owned by the table.
NameBlock& NameTable::block() {
    if (!block_) block_ = new NameBlock;
    return *block_;
}

NameTable::NameTable(const NameTable& other) noexcept : block_(other.block_), starts_(other.starts_) {
    add_reference(block_);
}

NameTable::NameTable(NameTable&& other) noexcept : block_(other.block_), starts_(std::move(other.starts_)) {
    other.block_ = nullptr;
    other.starts_.clear();
}

NameTable& NameTable::operator=(const NameTable& other) noexcept {
    if (this != &other) {
        add_reference(other.block_);
        drop_reference(block_);
        block_ = other.block_;
        starts_ = other.starts_;
    }
    return *this;
}

NameTable& NameTable::operator=(NameTable&& other) noexcept {
    if (this != &other) {
        // The old block goes to `other`, whose destructor drops it.
        std::swap(block_, other.block_);
        starts_.swap(other.starts_);
    }
    return *this;
}

NameTable::~NameTable() { drop_reference(block_); }

std::string_view NameTable::text(size_t index) const noexcept {
    const uint32_t start = starts_[index];
    // Example: texts "ab" and "c" are stored as "ab\0c\0" with starts {0, 3}. Index 0 ends at
    // 3-1=2 and index 1 at 5-1=4, giving lengths 2 and 1 with the NULs left out.
    const size_t end = index + 1 < starts_.size() ? starts_[index + 1] - 1 : block_->text.size() - 1;
    return std::string_view(block_->text).substr(start, end - start);
}

AssetName NameTable::name(size_t index) const noexcept {
    const std::string_view t = text(index);
    // An empty text gives an empty name that holds no reference.
    if (t.empty()) return AssetName();
    return AssetName(block_, starts_[index], static_cast<uint32_t>(t.size()));
}

bool NameTable::reserve(size_t texts, size_t bytes) noexcept {
    try {
        starts_.reserve(texts);
        block().text.reserve(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool NameTable::commit(size_t start) noexcept {
    if (!block_) return false;
    std::string& t = block_->text;
    // Every start, and the end of the last text with its NUL, fit 32 bits.
    if (t.size() >= std::numeric_limits<uint32_t>::max()) return false;
    try {
        // The NUL after each text is what lets c_str() of a name taken from the table end there.
        t.push_back('\0');
        starts_.push_back(static_cast<uint32_t>(start));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool NameTable::append(std::string_view text) noexcept {
    size_t start = 0;
    try {
        start = block().text.size();
        block_->text.append(text);
    } catch (const std::exception&) {
        return false;
    }
    return commit(start);
}

void NameTable::shrink() noexcept {
    if (!block_) return;
    try {
        block_->text.shrink_to_fit();
        starts_.shrink_to_fit();
    } catch (const std::exception&) {
    }
}

}  // namespace evil_within
