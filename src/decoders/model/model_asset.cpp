/*
 * Decodes static model entries in two steps. The byte step seeks to the mesh count, reads each
 * mesh record (name, header, vertices, indices, 32 trailing bytes) into one mesh part, then reads
 * the material ranges; the entry's MemoryBound, sized from its byte count, is charged before each
 * allocation. The finishing step turns the distinct range names into materials, then groups the
 * parts into one mesh per material within the same bound. Allocation failures (bad_alloc,
 * length_error) become out-of-memory errors instead of escaping. The packed normal and weight
 * helpers declared beside these decoders are defined here too.
 */
#include "decoders/model/model_asset.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "catalogue/entry_layout.hpp"
#include "catalogue/resource_file.hpp"
#include "decoders/model/model_bytes.hpp"
#include "decoders/material/material_reader.hpp"

namespace evil_within {

using kelvor::Endian;
using kelvor::err;
using kelvor::Result;
using namespace model_bytes;

namespace {

// Index layouts of the big-endian flavour.
constexpr uint32_t kStripLayout = 543;
// A big-endian header whose layout is neither of these two values is refused as InvalidData; the
// little-endian flavour's layout field is never checked.
constexpr uint32_t kListLayout = 31;

// Stored vertex sizes and the parts' layout: one UV layer, one colour layer,
// no influences (stride 36).
constexpr size_t kVertexSizeLe = 48;
constexpr size_t kVertexSizeBe = 32;
// 36 bytes per part vertex: position at 0 (12), normal at 12 (12), UV at 24 (8), colour at 32 (4).
constexpr size_t kStride = 36;

// One stored vertex into one part vertex: position, normal, UV layer 0 and
// colour layer 0; the offsets of the normal and colour differ by flavour.
template <Endian order>
void decode_vertices(const uint8_t* in, size_t count, uint8_t* out) noexcept {
    constexpr size_t in_size = order == Endian::Little ? kVertexSizeLe : kVertexSizeBe;
    constexpr size_t normal_at = order == Endian::Little ? 28 : 20;
    constexpr size_t colour_at = order == Endian::Little ? 36 : 28;
    for (size_t v = 0; v < count; ++v, in += in_size, out += kStride) {
        float position_uv[5];
        // The first five stored floats are position x, y, z and then u, v, read in the flavour's
        // byte order.
        for (int k = 0; k < 5; ++k) position_uv[k] = kelvor::load_bytes<float>(in + 4 * k, order);
        std::memcpy(out, position_uv, 12);
        store_normal(in + normal_at, out + 12);
        std::memcpy(out + 24, position_uv + 3, 8);
        // The four colour bytes are copied as stored, with no byte swap in either flavour.
        std::memcpy(out + 32, in + colour_at, 4);
    }
}

// Reads one mesh record. Vertex count, index count and layout sit at header offsets 4, 8 and 12 of
// a 72-byte (little-endian) or 56-byte (big-endian) header.
Result<kelvor::Mesh, AssetError> read_mesh(GameBytesReader& c, bool le, kelvor::MemoryBound& bound) {
    const Endian order = le ? Endian::Little : Endian::Big;
    KELVOR_TRY(skip_name(c));
    const size_t header_size = le ? 72 : 56;
    KELVOR_TRY_ASSIGN(header, c.bytes(header_size));
    const uint32_t vertex_count = kelvor::load_bytes<uint32_t>(header.data() + 4, order);
    const uint32_t index_count = kelvor::load_bytes<uint32_t>(header.data() + 8, order);
    const uint32_t layout = kelvor::load_bytes<uint32_t>(header.data() + 12, order);

    const size_t in_size = le ? kVertexSizeLe : kVertexSizeBe;
    KELVOR_TRY_ASSIGN(stored, c.records(vertex_count, in_size));
    // One colour layer, one UV layer and no influences, which gives the 36-byte stride the decoder
    // writes.
    KELVOR_TRY_ASSIGN(vertices, zeroed_vertices(vertex_count, 1, 1, 0, bound));
    if (le) {
        decode_vertices<Endian::Little>(stored.data(), vertex_count, vertices.buffer.data());
    } else {
        decode_vertices<Endian::Big>(stored.data(), vertex_count, vertices.buffer.data());
    }

    if (!le && layout != kStripLayout && layout != kListLayout) return err(AssetError::invalid_data());
    // The faces: a third of the indices, or at most one per index of a strip.
    const int index_width = le ? 4 : 2;
    // Checks that index_count indices of this width remain before any face buffer is reserved, so
    // a huge count fails as a short entry.
    KELVOR_TRY(c.require(index_count, static_cast<uint64_t>(index_width)));
    Result<kelvor::FaceBuffer, AssetError> faces = kelvor::FaceBuffer{};
    if (le) {
        // Little-endian meshes are always triangle lists of 32-bit indices, whatever the layout
        // field says.
        faces = read_face_list(c, index_count, 4, Endian::Little, bound);
    } else if (layout == kStripLayout) {
        faces = read_face_strip(c, index_count, bound);
    } else {
        faces = read_face_list(c, index_count, 2, Endian::Big, bound);
    }
    if (!faces) return err(std::move(faces.error()));
    // Every face index must lie below this mesh's vertex count.
    KELVOR_TRY(check_faces(*faces, vertex_count));
    // Steps over the record's 32 trailing bytes so the next mesh record starts where it lies.
    KELVOR_TRY(c.skip_within(32));
    return kelvor::Mesh(std::move(vertices), std::move(*faces));
}

Result<ModelParts, AssetError> decode_model(std::span<const uint8_t> data, bool le) {
    GameBytesReader c(data);
    KELVOR_TRY(c.seek_within(model_layout::kMeshCountAt));
    KELVOR_TRY_ASSIGN(mesh_count, c.read<uint32_t>(le ? Endian::Little : Endian::Big));
    // A mesh record holds at least its name's length, its header and its
    // 32 trailing bytes.
    KELVOR_TRY(c.require(mesh_count, 4 + (le ? 72 : 56) + 32));
    kelvor::MemoryBound bound = kelvor::MemoryBound::for_entry(data.size());
    if (!bound.take_array<kelvor::Mesh>(mesh_count)) return err(AssetError::invalid_data());
    ModelParts parts{kelvor::Model::with_capacity(0, mesh_count), {}};
    for (uint32_t m = 0; m < mesh_count; ++m) {
        KELVOR_TRY_ASSIGN(mesh, read_mesh(c, le, bound));
        parts.model.meshes.push_back(std::move(mesh));
    }
    // Plain ranges: no second name and no 8 trailing bytes, unlike base models.
    KELVOR_TRY_ASSIGN(ranges, read_ranges(c, le ? Endian::Little : Endian::Big, false, parts.model.meshes, bound));
    parts.ranges = std::move(ranges);
    parts.bound = bound;
    return parts;
}

}  // namespace

// Feeds the low three bytes (x, y, z) through store_normal and reads back its three floats; the
// top byte is ignored. For example 0x00FF8080 gives components 0, 0 and 0.9921875, normalised to
// (0, 0, 1).
kelvor::Vector3 unpack_normal(uint32_t packed) noexcept {
    const uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                              static_cast<uint8_t>(packed >> 16)};
    uint8_t out[12];
    store_normal(bytes, out);
    kelvor::Vector3 n;
    std::memcpy(&n.x, out, 4);
    std::memcpy(&n.y, out + 4, 4);
    std::memcpy(&n.z, out + 8, 4);
    return n;
}

// For a top byte of 0xF7, w1 = 15/30 = 0.5, w2 = 1/9, w3 = 3/12 = 0.25 and w0 = 1 - 0.861 ≈ 0.139.
// The low 24 bits are not used.
std::array<float, 4> unpack_weights(uint32_t packed) noexcept {
    const float w1 = static_cast<float>(packed >> 28) / 30.0f;
    const float w2 = static_cast<float>((packed >> 26) & 3) / 9.0f;
    const float w3 = static_cast<float>((packed >> 24) & 3) / 12.0f;
    const float w0 = std::clamp(1.0f - w1 - w2 - w3, 0.0f, 1.0f);
    return {w0, w1, w2, w3};
}

Result<ModelParts, AssetError> decode_model_parts(std::span<const uint8_t> data, bool little_endian) {
    try {
        return decode_model(data, little_endian);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    } catch (const std::length_error&) {
        return err(IoError::out_of_memory());
    }
}

// The set holds views into the ranges' own strings; they stay valid because the ranges are not
// changed while the loop runs. A name that repeats is kept only once.
Result<std::vector<std::string>, AssetError> material_names(ModelParts& parts) {
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;
    for (const kelvor::MeshMaterialRange& range : parts.ranges) {
        if (seen.insert(range.material_name).second) names.push_back(range.material_name);
    }
    // The materials are charged here, before any of them is read or written.
    if (!parts.bound.take_array<kelvor::Material>(names.size())) return err(AssetError::invalid_data());
    return names;
}

// Materials are moved in first. With ranges, group_meshes consumes them and charges its copies to
// the parts' bound; its ModelError is mapped by from_model_error.
Result<kelvor::Model, AssetError> finish_model(ModelParts parts, std::vector<kelvor::Material> materials) {
    try {
        parts.model.materials = std::move(materials);
        if (parts.ranges.empty()) {
            // No range names a mesh: the model has none.
            parts.model.meshes.clear();
        } else if (auto grouped = kelvor::group_meshes(parts.model, std::move(parts.ranges), parts.bound); !grouped) {
            return err(from_model_error(grouped.error()));
        }
        // What the writers will hold beside the grouped model.
        if (!parts.bound.take(kelvor::model_writers_held_bytes(parts.model))) return err(AssetError::invalid_data());
        return std::move(parts.model);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    } catch (const std::length_error&) {
        return err(IoError::out_of_memory());
    }
}

Result<kelvor::Model, AssetError> finish_model(ModelParts parts, const GameAssetMap& assets) {
    std::vector<kelvor::Material> materials;
    try {
        // Only name collection and material reading sit in this try; the overload called
        // afterwards catches allocation failures of its own.
        auto names = material_names(parts);
        if (!names) return err(std::move(names.error()));
        auto made = read_model_materials(*names, assets, parts.bound);
        if (!made) return err(std::move(made.error()));
        materials = std::move(*made);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    } catch (const std::length_error&) {
        return err(IoError::out_of_memory());
    }
    return finish_model(std::move(parts), std::move(materials));
}

namespace {

// read_parts: entry.in_pkr is passed as the little-endian flag. The bytes are a local, freed as
// soon as the decode returns and before the caller groups the parts.
template <class Decode>
Result<ModelParts, AssetError> read_parts(const ResourceEntry& entry, Decode&& decode) {
    // The entry's bytes are released before the parts are grouped, so the
    // entry, the parts and the grouped meshes are never all held at once.
    // The decode only reads them: no buffer of the entry's size is zeroed.
    auto bytes = read_resource_entry<EntryBytes>(entry, false);
    if (!bytes) return err(std::move(bytes.error()));
    return decode(std::span<const uint8_t>(*bytes), entry.in_pkr);
}

}  // namespace

Result<ModelParts, AssetError> read_model_parts(const ResourceEntry& entry) {
    return read_parts(entry, decode_model_parts);
}

Result<ModelParts, AssetError> read_base_model_parts(const ResourceEntry& entry) {
    return read_parts(entry, decode_base_model_parts);
}

// Errors from the byte step are returned unchanged, and the finishing step is never reached.
Result<kelvor::Model, AssetError> read_model(const ResourceEntry& entry, const GameAssetMap& assets) {
    auto parts = read_model_parts(entry);
    if (!parts) return err(std::move(parts.error()));
    return finish_model(std::move(*parts), assets);
}

Result<kelvor::Model, AssetError> read_base_model(const ResourceEntry& entry, const GameAssetMap& assets) {
    auto parts = read_base_model_parts(entry);
    if (!parts) return err(std::move(parts.error()));
    return finish_model(std::move(*parts), assets);
}

}  // namespace evil_within
