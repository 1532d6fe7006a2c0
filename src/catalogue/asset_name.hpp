#pragma once
// Resource names shared by the assets that use them. The texts of an index
// file are kept once, back to back in one reference-counted block; a name
// taken from it is a reference to the block with the text's place in it
// (16 bytes), so the many assets that name one text (the versions of a sound
// bank, resources listed under one name) share it, and copying a name never
// copies its text. A name made from a text of its own owns a block of its own.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace evil_within {

namespace detail {

// The shared texts, each followed by a NUL byte.
struct NameBlock {
    std::atomic<uint64_t> references{1};
    std::string text;
};

}  // namespace detail

class AssetName {
public:
    AssetName() noexcept = default;
    AssetName(std::string_view text);
    AssetName(const std::string& text) : AssetName(std::string_view(text)) {}
    AssetName(const char* text) : AssetName(std::string_view(text)) {}
    AssetName(const AssetName& other) noexcept;
    AssetName(AssetName&& other) noexcept;
    AssetName& operator=(const AssetName& other) noexcept;
    AssetName& operator=(AssetName&& other) noexcept;
    ~AssetName();

    const char* data() const noexcept;
    // The text is always followed by a NUL byte.
    const char* c_str() const noexcept { return data(); }
    size_t size() const noexcept { return size_; }
    size_t length() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data(), size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    operator std::string() const { return str(); }

    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size_; }
    char operator[](size_t i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size_ - 1]; }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
    size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
    size_t rfind(std::string_view s, size_t pos = std::string_view::npos) const noexcept {
        return view().rfind(s, pos);
    }
    size_t rfind(char c, size_t pos = std::string_view::npos) const noexcept { return view().rfind(c, pos); }
    std::string_view substr(size_t pos, size_t n = std::string_view::npos) const { return view().substr(pos, n); }
    int compare(std::string_view s) const noexcept { return view().compare(s); }

    // Whether both names are the one stored text of one block.
    bool shares_text_with(const AssetName& other) const noexcept {
        return block_ != nullptr && block_ == other.block_ && offset_ == other.offset_;
    }

    friend bool operator==(const AssetName& a, const AssetName& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const AssetName& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const AssetName& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const AssetName& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const AssetName& a, const AssetName& b) noexcept {
        return a.view().compare(b.view()) <=> 0;
    }
    friend std::string operator+(const AssetName& a, std::string_view b) { return std::string(a.view()).append(b); }
    friend std::string operator+(std::string_view a, const AssetName& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const AssetName& a, char b) { return std::string(a.view()) + b; }
    friend std::ostream& operator<<(std::ostream& os, const AssetName& n) { return os << n.view(); }

private:
    friend class NameTable;
    AssetName(detail::NameBlock* block, uint32_t offset, uint32_t size) noexcept;

    detail::NameBlock* block_ = nullptr;
    uint32_t offset_ = 0;
    uint32_t size_ = 0;
};

// The texts of one index file in one shared block, in table order. Texts are
// appended while the file is parsed; names are taken once it is complete.
// The block holds at most 4 GiB of text.
class NameTable {
public:
    NameTable();
    NameTable(const NameTable& other) noexcept;
    NameTable(NameTable&& other) noexcept;
    NameTable& operator=(const NameTable& other) noexcept;
    NameTable& operator=(NameTable&& other) noexcept;
    ~NameTable();

    size_t size() const noexcept { return starts_.size(); }
    bool empty() const noexcept { return starts_.empty(); }
    // The text at `index` (below size()), valid while the table or a name
    // taken from it lives.
    std::string_view text(size_t index) const noexcept;
    AssetName name(size_t index) const noexcept;
    AssetName operator[](size_t index) const noexcept { return name(index); }
    // Bytes of text held.
    size_t text_bytes() const noexcept { return block_ ? block_->text.size() : 0; }

    // Room for `texts` texts of `bytes` bytes in all; false when it cannot be
    // reserved.
    bool reserve(size_t texts, size_t bytes) noexcept;
    // The text storage, to append the next text to directly, then `commit`.
    std::string& storage() { return block().text; }
    // Ends the text appended to storage() since the last commit as the next
    // text of the table; false when the table would pass 4 GiB or when room
    // cannot be found.
    bool commit(size_t start) noexcept;
    // Appends a whole text; false as commit.
    bool append(std::string_view text) noexcept;
    // Gives back the room reserved beyond the texts.
    void shrink() noexcept;

private:
    detail::NameBlock& block();

    detail::NameBlock* block_ = nullptr;  // none until the first text
    std::vector<uint32_t> starts_;
};

}  // namespace evil_within
