#pragma once
// Pieces the two model decoders share: the bounded reads of names, faces and
// material ranges, and the lookup tables of the vertex loops.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/utils/bounded_reader.hpp"
#include "kelvor/utils/result.hpp"
#include "kelvor/utils/memory_bound.hpp"

namespace evil_within::model_bytes {

using kelvor::Endian;
using kelvor::Result;

// Steps over a length-prefixed name, checking that it is UTF-8.
Result<void, AssetError> skip_name(GameBytesReader& reader);
// Reads a length-prefixed UTF-8 name.
Result<std::string, AssetError> read_name(GameBytesReader& reader);

// Unpacked normal components of each byte value (b/128 - 1, in the
// single-precision steps of the format).
const std::array<float, 256>& normal_components() noexcept;
// Writes the normal of the three bytes at `bytes` to `out` (3 x f32).
void store_normal(const uint8_t* bytes, uint8_t* out) noexcept;

// The face readers take the memory of what they make from `bound` before
// they reserve it (InvalidData when it has no room).
// Faces from `index_count` indices: floor(I / 3) triangles, the left-over
// indices stepped over. `width` is 4 (u32) or 2 (u16).
Result<kelvor::FaceBuffer, AssetError> read_face_list(GameBytesReader& reader, uint64_t index_count, int width,
                                                      Endian order, kelvor::MemoryBound& bound);
// Faces from `face_count` triangles of three indices of `width` bytes.
Result<kelvor::FaceBuffer, AssetError> read_faces(GameBytesReader& reader, uint64_t face_count, int width,
                                                  Endian order, kelvor::MemoryBound& bound);
// Faces from a big-endian u16 triangle strip of `index_count` indices with
// the restart value 0xFFFF (the indices are held while the faces are made).
Result<kelvor::FaceBuffer, AssetError> read_face_strip(GameBytesReader& reader, uint64_t index_count,
                                                       kelvor::MemoryBound& bound);

// InvalidData when a face index is not below `vertex_count`.
Result<void, AssetError> check_faces(const kelvor::FaceBuffer& faces, uint64_t vertex_count);

// The K material ranges after the meshes: a name, in the `extra` form a
// second name that is dropped, mesh index, first and last vertex (u32 in
// `order`), and in the `extra` form 8 bytes that are not read. Each range is
// checked against the parts: a mesh that exists and vertices inside it. The
// ranges and their names are taken from `bound` before they are reserved
// (InvalidData when it has no room).
Result<std::vector<kelvor::MeshMaterialRange>, AssetError> read_ranges(GameBytesReader& reader, Endian order,
                                                                       bool extra,
                                                                       const std::vector<kelvor::Mesh>& parts,
                                                                       kelvor::MemoryBound& bound);

// A vertex buffer of `vertex_count` zeroed vertices, its bytes taken from
// `bound` first (InvalidData when it has no room), refused without ending
// the program when it cannot be had (Io).
Result<kelvor::VertexBuffer, AssetError> zeroed_vertices(uint64_t vertex_count, size_t colors, size_t uv_layers,
                                                         size_t maximum_influence, kelvor::MemoryBound& bound);

// An error of the model library on decoded data: allocation failures are
// `Io` (out of memory), everything else `InvalidData`.
AssetError from_model_error(kelvor::ModelError error);

}  // namespace evil_within::model_bytes
