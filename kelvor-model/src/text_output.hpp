#pragma once
// Shared output of the text model writers: the output paths, a line-oriented
// text file on top of BufferedWriter with in-place number texts, and the summed
// weights of one vertex without an allocation per vertex.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/cast/write_error.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/model/vertex_buffer.hpp"
#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/number_format.hpp"
#include "kelvor/utils/result.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace kelvor::text_output {

// `path` with its last extension replaced by `extension` (given without the
// dot; a path without extension gets it appended). A path that names no file
// (empty, ".", "..") is returned unchanged and then fails to be created.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

// The file name of `path` without its last extension, as UTF-8 with invalid
// sequences replaced; empty when the path names no file.
std::string file_stem_text(const std::filesystem::path& path);

// A text file written through an 8 KiB BufferedWriter under a temporary name;
// commit() renames it to its target. Text is gathered in a small staging
// buffer so numbers are formatted in place; a NUL byte in the text (from a
// name) is written as '_'. fixed() is the Fixed number text
// (six digits after the point), shortest() the Shortest one.
class TextFile {
public:
    static Result<TextFile, WriteError> create(const std::filesystem::path& target);

    TextFile(TextFile&&) noexcept = default;
    TextFile& operator=(TextFile&&) noexcept = default;

    TextFile& text(std::string_view s) {
        // Longer text than the staging buffer holds passes through it in
        // pieces, so every byte written is checked by drain().
        while (s.size() > kCapacity - used_) {
            const size_t piece = kCapacity - used_;
            std::memcpy(buffer_.get() + used_, s.data(), piece);
            used_ = kCapacity;
            s.remove_prefix(piece);
            drain();
        }
        std::memcpy(buffer_.get() + used_, s.data(), s.size());
        used_ += s.size();
        return *this;
    }
    TextFile& put(char c) {
        if (used_ == kCapacity) drain();
        buffer_[used_++] = c;
        return *this;
    }
    TextFile& line(std::string_view s) { return text(s).put('\n'); }
    TextFile& end_line() { return put('\n'); }

    TextFile& fixed(float value) {
        reserve(kMaxNumberText);
        used_ += format_fixed(buffer_.get() + used_, value, 6);
        return *this;
    }
    TextFile& shortest(float value);
    template <class Int>
    TextFile& integer(Int value) {
        reserve(24);
        auto r = std::to_chars(buffer_.get() + used_, buffer_.get() + used_ + 24, value);
        used_ = static_cast<size_t>(r.ptr - buffer_.get());
        return *this;
    }

    // Writes what is left, flushes and renames the file to its target.
    Result<void, WriteError> commit();

private:
    static constexpr size_t kCapacity = 8 * 1024 + kMaxNumberText;

    TextFile() = default;
    void reserve(size_t n) {
        if (kCapacity - used_ < n) drain();
    }
    // Every byte of the file passes here. A NUL can only come from a name
    // (bone, mesh, material, texture) and is written as '_', as the cast
    // writer stores it: a text reader stops at a NUL or spins on it.
    void drain() {
        replace_nul({buffer_.get(), used_});
        writer_.write(buffer_.get(), used_);
        used_ = 0;
    }

    BufferedWriter writer_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
};

// One entry of the summed weights of a vertex.
struct BoneWeight {
    uint16_t bone = 0;
    float weight = 0.0f;
};

// The entries of collect_vertex_weights (bone to summed weight, ascending
// bone order, every slot creating its bone's entry) in a list that is reused
// from vertex to vertex.
class VertexWeightList {
public:
    std::span<const BoneWeight> collect(const VertexBuffer& vertices, size_t vertex);

private:
    std::vector<BoneWeight> entries_;
};

// The name of a bone in the text formats: its own, else "kelvor_bone_" + i.
std::string bone_name_or_default(const std::optional<std::string>& name, size_t index);

// The first texture of usage Albedo, else the first of usage Diffuse.
const MaterialTextureRef* main_texture(const Material& material);

}  // namespace kelvor::text_output
