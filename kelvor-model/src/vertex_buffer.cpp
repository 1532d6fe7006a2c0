/*
 * Implements the vertex buffer: creation with reserved capacity, appending zeroed or copied
 * vertices, and summing one vertex's influence slots per bone. The invariant handler prints its
 * message and aborts. All vertices share one stride, set from the colour, uv layer and influence
 * counts given at construction.
 */
#include "kelvor/model/vertex_buffer.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace kelvor {

void model_invariant_broken(const char* what) {
    std::fprintf(stderr, "broken model invariant: %s\n", what);
    std::abort();
}

VertexBuffer VertexBuffer::with_capacity(size_t vertex_count, size_t colors, size_t uv_layers,
                                         size_t maximum_influence) {
    VertexBuffer b(colors, uv_layers, maximum_influence);
    const size_t stride = b.stride();
    // This check throws length_error before vertex_count * stride could overflow the reserve size.
    if (vertex_count > std::numeric_limits<size_t>::max() / stride) throw std::length_error("vertex buffer size");
    b.buffer.reserve(vertex_count * stride);
    return b;
}

std::optional<VertexBuffer> VertexBuffer::try_with_capacity(size_t vertex_count, size_t colors, size_t uv_layers,
                                                            size_t maximum_influence) noexcept {
    // Only allocation and length failures become nullopt; any other exception propagates.
    try {
        return with_capacity(vertex_count, colors, uv_layers, maximum_influence);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::pair<VertexView, size_t> VertexBuffer::add_vertex() {
    const size_t s = stride();
    const size_t index = vertex_count();
    // The new vertex is zero-filled, and the returned view points into the buffer's storage, so a
    // later append that reallocates invalidates it.
    buffer.resize((index + 1) * s, 0);
    return {VertexView(buffer.data() + index * s, layout()), index};
}

size_t VertexBuffer::add_vertex_bytes(const uint8_t* bytes) {
    const size_t index = vertex_count();
    // bytes must hold at least stride() bytes.
    buffer.insert(buffer.end(), bytes, bytes + stride());
    return index;
}

std::map<uint16_t, float> collect_vertex_weights(const VertexBuffer& vertices, size_t vertex) {
    std::map<uint16_t, float> weights;
    const ConstVertexView v = vertices.vertex(vertex);
    for (size_t j = 0; j < vertices.maximum_influence; ++j) {
        const VertexWeight w = v.weight(j);
        // Slots naming the same bone are summed, and the map keeps the bones in ascending order.
        weights[w.bone] += w.value;
    }
    return weights;
}

}  // namespace kelvor
