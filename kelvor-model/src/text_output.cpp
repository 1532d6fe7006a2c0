/*
 * Implements the shared text output helpers. These are the path helpers that reject paths naming
 * no file, the TextFile factory, its shortest-float and commit steps, the per-vertex weight
 * summing that reuses one vector, the default bone name, and the pick of a material's main
 * texture.
 */
#include "text_output.hpp"

#include <algorithm>
#include <bit>

#include "kelvor/utils/utf8.hpp"

namespace kelvor::text_output {

namespace fs = std::filesystem;

namespace {

bool names_a_file(const fs::path& path) {
    const fs::path name = path.filename();
    // Example: "dir/sub/" has an empty file name, and "a/.." ends in "..", so neither names a
    // file.
    return !name.empty() && name != "." && name != "..";
}

}  // namespace

fs::path with_extension(const fs::path& path, std::string_view extension) {
    // Returning the path unchanged lets TextFile::create reject it with invalid_argument.
    if (!names_a_file(path)) return path;
    fs::path out = path;
    // Example: "model.cast" with "fbx" gives "model.fbx", and "model" with no extension gives
    // "model.fbx".
    out.replace_extension(fs::path(std::string(extension)));
    return out;
}

std::string file_stem_text(const fs::path& path) {
    if (!names_a_file(path)) return {};
    // Only the last extension is dropped, so "archive.tar.gz" gives "archive.tar".
    return utf8::make_valid(path.filename().stem().string());
}

Result<TextFile, WriteError> TextFile::create(const fs::path& target) {
    // The check comes first, so a path naming no file fails before any writer is opened.
    if (!names_a_file(target)) return err(WriteError::from_io(std::make_error_code(std::errc::invalid_argument)));
    auto writer = BufferedWriter::create(target);
    if (!writer) return err(WriteError::from_io(writer.error()));
    TextFile file;
    file.writer_ = std::move(*writer);
    // One staging buffer of kCapacity bytes is allocated per file and reused for every drain.
    file.buffer_ = std::make_unique<char[]>(kCapacity);
    return file;
}

TextFile& TextFile::shortest(float value) {
    // The reserve must come before the write pointer is taken, because drain() resets used_.
    reserve(kMaxNumberText);
    char* out = buffer_.get() + used_;
    // Zero is by far the most common value of weight tables and colours.
    if (std::bit_cast<uint32_t>(value) == 0) {
        *out = '0';
        ++used_;
        return *this;
    }
    used_ += format_shortest(out, value);
    return *this;
}

Result<void, WriteError> TextFile::commit() {
    // The staging buffer is drained before the writer commits; otherwise its unflushed tail would
    // be missing from the renamed file.
    drain();
    auto r = writer_.commit();
    if (!r) return err(WriteError::from_io(r.error()));
    return {};
}

std::span<const BoneWeight> VertexWeightList::collect(const VertexBuffer& vertices, size_t vertex) {
    entries_.clear();
    const ConstVertexView v = vertices.vertex(vertex);
    const VertexLayout layout = vertices.layout();
    const uint8_t* slot = v.bytes() + layout.weight_offset(0);
    // Each slot is read raw: a 2-byte bone at its start and a 4-byte weight two bytes in,
    // advancing kWeightSize bytes per slot.
    for (size_t j = 0; j < layout.maximum_influence; ++j, slot += VertexLayout::kWeightSize) {
        uint16_t bone;
        float value;
        std::memcpy(&bone, slot, 2);
        std::memcpy(&value, slot + 2, 4);
        // Entries stay sorted by bone; a new entry starts from 0.0 like a map
        // entry created on first use, so the sums are the same to the bit.
        auto it = std::lower_bound(entries_.begin(), entries_.end(), bone,
                                   [](const BoneWeight& e, uint16_t b) { return e.bone < b; });
        // Example: slots (3, 0.5), (1, 0.2), (3, 0.25) give entries {1: 0.2} and {3: 0.75}.
        if (it == entries_.end() || it->bone != bone) it = entries_.insert(it, BoneWeight{bone, 0.0f});
        it->weight += value;
    }
    // The span points into entries_, so the next collect call overwrites it.
    return entries_;
}

std::string bone_name_or_default(const std::optional<std::string>& name, size_t index) {
    if (name) return *name;
    return "kelvor_bone_" + std::to_string(index);
}

const MaterialTextureRef* main_texture(const Material& material) {
    // Albedo is searched across all textures before Diffuse is tried, so an Albedo texture wins
    // even when it is listed after a Diffuse one.
    for (MaterialTextureUsage usage : {MaterialTextureUsage::Albedo, MaterialTextureUsage::Diffuse})
        for (const MaterialTextureRef& t : material.textures)
            if (t.texture_usage == usage) return &t;
    // nullptr when the material has neither usage; the callers then use a default name.
    return nullptr;
}

}  // namespace kelvor::text_output
