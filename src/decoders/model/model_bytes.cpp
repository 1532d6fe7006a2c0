/*
 * Shared byte helpers for both model decoders: UTF-8 length-prefixed names, triangle blocks read
 * as lists, as explicit faces or as strips, packed normals, material ranges, vertex buffers and
 * error mapping. Every reader first checks that the bytes for a count remain (records or require),
 * then charges the MemoryBound, and only then allocates, so a forged count fails before memory is
 * reserved. Face and vertex buffers are sized once and then written whole, which is why large
 * pages are advised for them.
 */
#include "decoders/model/model_bytes.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

#include "kelvor/utils/platform_memory.hpp"
#include "kelvor/utils/utf8.hpp"

namespace evil_within::model_bytes {

namespace {

// The bytes of a length-prefixed name, checked for UTF-8.
Result<std::string_view, AssetError> name_bytes(GameBytesReader& reader) {
    // The length is read in the reader's default byte order, not in a flavour's order passed in by
    // the caller.
    KELVOR_TRY_ASSIGN(length, reader.read<uint32_t>());
    auto text = reader.text(length);
    if (!text) {
        // On a short name the cursor is moved to the end, so no later read resumes from inside the
        // truncated text.
        reader.seek(reader.size());
        return kelvor::err(std::move(text.error()));
    }
    if (!kelvor::utf8::is_valid(*text)) {
        AssetError error = AssetError::make(AssetError::Kind::Utf8);
        // The Utf8 error carries the rejected bytes.
        error.bytes.assign(text->begin(), text->end());
        return kelvor::err(std::move(error));
    }
    // The view points into the reader's data and lives only as long as those bytes.
    return *text;
}

template <class Index>
Index load_index(const uint8_t* p, Endian order) noexcept {
    return kelvor::load_bytes<Index>(p, order);
}

template <class Index>
void read_triangles(const uint8_t* p, size_t faces, Endian order, kelvor::Face* out) noexcept {
    constexpr size_t width = sizeof(Index);
    if constexpr (width == 4) {
        const bool native = (order == Endian::Little) == (std::endian::native == std::endian::little);
        if (native) {
            // When the 32-bit indices are already in host order they are copied 12 bytes per face
            // in one block. Zero faces skip the copy, since the buffer's data pointer may then be
            // null.
            if (faces != 0) std::memcpy(out, p, faces * 12);
            return;
        }
    }
    // 16-bit indices, and 32-bit ones in the opposite order, are loaded one by one and widened
    // into the face.
    for (size_t f = 0; f < faces; ++f, p += 3 * width) {
        out[f] = {load_index<Index>(p, order), load_index<Index>(p + width, order),
                  load_index<Index>(p + 2 * width, order)};
    }
}

// `faces` triangles of three indices of `width` bytes from `p`.
kelvor::FaceBuffer triangles(const uint8_t* p, size_t faces, int width, Endian order) {
    kelvor::FaceBuffer out;
    out.faces().reserve(faces);
    // Written whole at once: large pages spare most of the fresh-page faults.
    kelvor::platform::advise_large_pages(out.faces().data(), faces * sizeof(kelvor::Face));
    out.faces().resize(faces);
    if (width == 4) {
        read_triangles<uint32_t>(p, faces, order, out.faces().data());
    } else {
        read_triangles<uint16_t>(p, faces, order, out.faces().data());
    }
    return out;
}

}  // namespace

Result<void, AssetError> skip_name(GameBytesReader& reader) {
    KELVOR_TRY(name_bytes(reader));
    return {};
}

Result<std::string, AssetError> read_name(GameBytesReader& reader) {
    KELVOR_TRY_ASSIGN(text, name_bytes(reader));
    return std::string(text);
}

const std::array<float, 256>& normal_components() noexcept {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        // A byte b maps to b/128 - 1: 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
        for (int b = 0; b < 256; ++b) t[b] = (static_cast<float>(b) / 255.0f * 255.0f) * 0.0078125f - 1.0f;
        return t;
    }();
    return table;
}

void store_normal(const uint8_t* bytes, uint8_t* out) noexcept {
    const auto& table = normal_components();
    float n[3] = {table[bytes[0]], table[bytes[1]], table[bytes[2]]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Three bytes of 128 give a zero vector, which stays (0, 0, 0) rather than being divided by
    // zero.
    if (length > FLT_EPSILON) {
        n[0] /= length;
        n[1] /= length;
        n[2] /= length;
    }
    std::memcpy(out, n, 12);
}

Result<kelvor::FaceBuffer, AssetError> read_face_list(GameBytesReader& reader, uint64_t index_count, int width,
                                                      Endian order, kelvor::MemoryBound& bound) {
    // The whole block holds all I indices: the left-over ones are stepped
    // over so the next mesh starts where it lies.
    KELVOR_TRY_ASSIGN(block, reader.records(index_count, static_cast<uint64_t>(width)));
    if (!bound.take_array<kelvor::Face>(index_count / 3)) return kelvor::err(AssetError::invalid_data());
    // For 10 indices, 3 faces are made from indices 0 to 8; index 9 was still consumed by records.
    return triangles(block.data(), static_cast<size_t>(index_count / 3), width, order);
}

Result<kelvor::FaceBuffer, AssetError> read_faces(GameBytesReader& reader, uint64_t face_count, int width,
                                                  Endian order, kelvor::MemoryBound& bound) {
    // Each face takes three indices of `width` bytes, checked against the remaining bytes before
    // the bound is charged.
    KELVOR_TRY_ASSIGN(block, reader.records(face_count, 3 * static_cast<uint64_t>(width)));
    if (!bound.take_array<kelvor::Face>(face_count)) return kelvor::err(AssetError::invalid_data());
    return triangles(block.data(), static_cast<size_t>(face_count), width, order);
}

Result<kelvor::FaceBuffer, AssetError> read_face_strip(GameBytesReader& reader, uint64_t index_count,
                                                       kelvor::MemoryBound& bound) {
    KELVOR_TRY_ASSIGN(block, reader.records(index_count, 2));
    // The indices, and at most one face per index.
    if (!bound.take_array<uint16_t>(index_count) || !bound.take_array<kelvor::Face>(index_count))
        return kelvor::err(AssetError::invalid_data());
    std::vector<uint16_t> strip;
    try {
        // A failed allocation here is caught locally and reported as out of memory.
        strip.resize(static_cast<size_t>(index_count));
    } catch (const std::bad_alloc&) {
        return kelvor::err(IoError::out_of_memory());
    }
    const uint8_t* p = block.data();
    // Strip indices are always 16-bit big-endian.
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = kelvor::load_bytes<uint16_t>(p + 2 * i, Endian::Big);
    return kelvor::FaceBuffer::from_triangle_strip(strip);
}

Result<void, AssetError> check_faces(const kelvor::FaceBuffer& faces, uint64_t vertex_count) {
    uint32_t highest = 0;
    for (const kelvor::Face& f : faces) highest = std::max({highest, f.i0, f.i1, f.i2});
    // An empty face list passes whatever the vertex count; otherwise a mesh with no vertices fails
    // on any face, since index 0 is not below 0.
    if (!faces.empty() && highest >= vertex_count) return kelvor::err(AssetError::invalid_data());
    return {};
}

Result<std::vector<kelvor::MeshMaterialRange>, AssetError> read_ranges(GameBytesReader& reader, Endian order,
                                                                       bool extra,
                                                                       const std::vector<kelvor::Mesh>& parts,
                                                                       kelvor::MemoryBound& bound) {
    KELVOR_TRY_ASSIGN(count, reader.read<uint32_t>(order));
    // A range holds at least its name's length and three numbers.
    KELVOR_TRY(reader.require(count, extra ? 4 + 4 + 12 + 8 : 4 + 12));
    if (!bound.take_array<kelvor::MeshMaterialRange>(count)) return kelvor::err(AssetError::invalid_data());
    std::vector<kelvor::MeshMaterialRange> ranges;
    ranges.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        kelvor::MeshMaterialRange range;
        KELVOR_TRY_ASSIGN(name, read_name(reader));
        if (!bound.take(kelvor::string_heap_bytes(name.size()))) return kelvor::err(AssetError::invalid_data());
        range.material_name = std::move(name);
        if (extra) KELVOR_TRY(skip_name(reader));
        KELVOR_TRY_ASSIGN(mesh, reader.read<uint32_t>(order));
        KELVOR_TRY_ASSIGN(first, reader.read<uint32_t>(order));
        KELVOR_TRY_ASSIGN(last, reader.read<uint32_t>(order));
        if (extra) KELVOR_TRY(reader.skip_within(8));
        if (mesh >= parts.size()) return kelvor::err(AssetError::invalid_data());
        const uint64_t vertex_count = parts[mesh].vertices.vertex_count();
        range.mesh = mesh;
        // Bounds are inclusive: first 5 and last 9 give 5 vertices, and last below first gives
        // none.
        range.vertex_count = last < first ? 0 : uint64_t{last} - first + 1;
        // An empty range copies nothing; where it starts does not matter.
        range.first_vertex = range.vertex_count == 0 ? 0 : first;
        // Computed in 64 bits, so first + count cannot wrap. With 8 vertices, first 5 and last 9
        // give 10 > 8: InvalidData.
        if (range.first_vertex + range.vertex_count > vertex_count) return kelvor::err(AssetError::invalid_data());
        ranges.push_back(std::move(range));
    }
    return ranges;
}

Result<kelvor::VertexBuffer, AssetError> zeroed_vertices(uint64_t vertex_count, size_t colors, size_t uv_layers,
                                                         size_t maximum_influence, kelvor::MemoryBound& bound) {
    const kelvor::VertexLayout layout{colors, uv_layers, maximum_influence};
    // Charged at the layout's stride before the size_t check and the allocation, so an oversized
    // count is refused as InvalidData before any memory is asked for.
    if (!bound.take_array(vertex_count, layout.stride())) return kelvor::err(AssetError::invalid_data());
    // On hosts where size_t is narrower than 64 bits, a count that cannot be a size is reported as
    // out of memory.
    if (vertex_count > std::numeric_limits<size_t>::max()) return kelvor::err(IoError::out_of_memory());
    auto buffer = kelvor::VertexBuffer::try_with_capacity(static_cast<size_t>(vertex_count), colors, uv_layers,
                                                          maximum_influence);
    if (!buffer) return kelvor::err(IoError::out_of_memory());
    const size_t bytes = static_cast<size_t>(vertex_count) * buffer->stride();
    // The decoders write every vertex at once: large pages spare most of the
    // fresh-page faults of a big mesh.
    kelvor::platform::advise_large_pages(buffer->buffer.data(), bytes);
    buffer->buffer.resize(bytes);
    return std::move(*buffer);
}

AssetError from_model_error(kelvor::ModelError error) {
    // Only OutOfMemory becomes an I/O out-of-memory error; every other model error becomes
    // InvalidData.
    if (error == kelvor::ModelError::OutOfMemory) return IoError::out_of_memory();
    return AssetError::invalid_data();
}

}  // namespace evil_within::model_bytes
