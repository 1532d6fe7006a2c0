#pragma once
// Interleaved vertex storage: one packed byte buffer with a layout computed
// from three counts. Attributes are read and written with memcpy, so weights
// and colours need not be aligned.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "kelvor/math/math.hpp"

namespace kelvor {

// Ends the program after a broken invariant of the model data (an index that
// the model's builder guaranteed to be in range). Input never reaches it:
// decoders run validate_model first.
[[noreturn]] void model_invariant_broken(const char* what);

// One weight slot: bone u16 at +0, value f32 at +2 (6 bytes, packed).
struct VertexWeight {
    uint16_t bone = 0;
    float value = 0.0f;

    friend bool operator==(const VertexWeight&, const VertexWeight&) = default;
};

// One colour layer: red, green, blue, alpha bytes.
struct VertexColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    friend bool operator==(const VertexColor&, const VertexColor&) = default;
};

// Byte offsets of the attributes inside one vertex.
struct VertexLayout {
    size_t colors = 0;
    size_t uv_layers = 0;
    size_t maximum_influence = 0;

    static constexpr size_t kPositionOffset = 0;
    static constexpr size_t kNormalOffset = 12;
    static constexpr size_t kUvSize = 8;
    static constexpr size_t kWeightSize = 6;
    static constexpr size_t kColorSize = 4;

    constexpr size_t stride() const noexcept {
        return 24 + kUvSize * uv_layers + kWeightSize * maximum_influence + kColorSize * colors;
    }
    constexpr size_t uv_offset(size_t k) const noexcept { return 24 + kUvSize * k; }
    constexpr size_t weight_offset(size_t j) const noexcept { return 24 + kUvSize * uv_layers + kWeightSize * j; }
    constexpr size_t color_offset(size_t c) const noexcept {
        return 24 + kUvSize * uv_layers + kWeightSize * maximum_influence + kColorSize * c;
    }

    friend constexpr bool operator==(const VertexLayout&, const VertexLayout&) = default;
};

namespace detail {
template <class T>
inline T load(const uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <class T>
inline void store(uint8_t* p, const T& v) noexcept {
    std::memcpy(p, &v, sizeof(T));
}
inline Vector3 load_vector3(const uint8_t* p) noexcept {
    Vector3 v;
    std::memcpy(&v.x, p, 4);
    std::memcpy(&v.y, p + 4, 4);
    std::memcpy(&v.z, p + 8, 4);
    return v;
}
inline void store_vector3(uint8_t* p, Vector3 v) noexcept {
    std::memcpy(p, &v.x, 4);
    std::memcpy(p + 4, &v.y, 4);
    std::memcpy(p + 8, &v.z, 4);
}
}  // namespace detail

// Read access to one vertex; reading an attribute returns a copy.
class ConstVertexView {
public:
    ConstVertexView(const uint8_t* data, VertexLayout layout) noexcept : data_(data), layout_(layout) {}

    Vector3 position() const noexcept { return detail::load_vector3(data_ + VertexLayout::kPositionOffset); }
    Vector3 normal() const noexcept { return detail::load_vector3(data_ + VertexLayout::kNormalOffset); }
    Vector2 uv(size_t k) const {
        if (k >= layout_.uv_layers) model_invariant_broken("uv layer beyond the vertex layout");
        const uint8_t* p = data_ + layout_.uv_offset(k);
        return {detail::load<float>(p), detail::load<float>(p + 4)};
    }
    VertexWeight weight(size_t j) const {
        if (j >= layout_.maximum_influence) model_invariant_broken("weight slot beyond the vertex layout");
        const uint8_t* p = data_ + layout_.weight_offset(j);
        return {detail::load<uint16_t>(p), detail::load<float>(p + 2)};
    }
    VertexColor color(size_t c) const {
        if (c >= layout_.colors) model_invariant_broken("colour layer beyond the vertex layout");
        const uint8_t* p = data_ + layout_.color_offset(c);
        return {p[0], p[1], p[2], p[3]};
    }
    const uint8_t* bytes() const noexcept { return data_; }
    const VertexLayout& layout() const noexcept { return layout_; }

protected:
    const uint8_t* data_;
    VertexLayout layout_;
};

// Write access to one vertex; writing an attribute stores its bytes in place.
class VertexView : public ConstVertexView {
public:
    VertexView(uint8_t* data, VertexLayout layout) noexcept : ConstVertexView(data, layout) {}

    VertexView& set_position(Vector3 v) noexcept {
        detail::store_vector3(mut() + VertexLayout::kPositionOffset, v);
        return *this;
    }
    VertexView& set_normal(Vector3 v) noexcept {
        detail::store_vector3(mut() + VertexLayout::kNormalOffset, v);
        return *this;
    }
    VertexView& set_uv(size_t k, Vector2 v) {
        if (k >= layout_.uv_layers) model_invariant_broken("uv layer beyond the vertex layout");
        uint8_t* p = mut() + layout_.uv_offset(k);
        detail::store(p, v.x);
        detail::store(p + 4, v.y);
        return *this;
    }
    VertexView& set_weight(size_t j, VertexWeight w) {
        if (j >= layout_.maximum_influence) model_invariant_broken("weight slot beyond the vertex layout");
        uint8_t* p = mut() + layout_.weight_offset(j);
        detail::store(p, w.bone);
        detail::store(p + 2, w.value);
        return *this;
    }
    VertexView& set_color(size_t c, VertexColor color) {
        if (c >= layout_.colors) model_invariant_broken("colour layer beyond the vertex layout");
        uint8_t* p = mut() + layout_.color_offset(c);
        p[0] = color.r;
        p[1] = color.g;
        p[2] = color.b;
        p[3] = color.a;
        return *this;
    }
    uint8_t* mutable_bytes() noexcept { return mut(); }

private:
    uint8_t* mut() noexcept { return const_cast<uint8_t*>(data_); }
};

// All vertices of one mesh back to back, little-endian, with the layout
// position (12) · normal (12) · uv layers (8 each) · weight slots (6 each) ·
// colour layers (4 each).
struct VertexBuffer {
    std::vector<uint8_t> buffer;
    size_t colors = 0;
    size_t uv_layers = 0;
    size_t maximum_influence = 0;

    VertexBuffer() = default;
    VertexBuffer(size_t colors_, size_t uv_layers_, size_t maximum_influence_) noexcept
        : colors(colors_), uv_layers(uv_layers_), maximum_influence(maximum_influence_) {}

    // An empty buffer whose storage holds exactly `vertex_count` vertices.
    // Throws std::bad_alloc / std::length_error like any container growth;
    // decoders that size it from file data use try_with_capacity.
    static VertexBuffer with_capacity(size_t vertex_count, size_t colors, size_t uv_layers,
                                      size_t maximum_influence);
    // Same, but reports a size that overflows or cannot be allocated as nothing.
    static std::optional<VertexBuffer> try_with_capacity(size_t vertex_count, size_t colors, size_t uv_layers,
                                                         size_t maximum_influence) noexcept;

    VertexLayout layout() const noexcept { return {colors, uv_layers, maximum_influence}; }
    size_t stride() const noexcept { return layout().stride(); }
    size_t vertex_count() const noexcept { return buffer.size() / stride(); }
    bool empty() const noexcept { return buffer.size() < stride(); }

    // Appends one vertex of zero bytes; returns a writable view and its position.
    std::pair<VertexView, size_t> add_vertex();
    // Appends one vertex copied from the first stride bytes at `bytes`.
    size_t add_vertex_bytes(const uint8_t* bytes);

    ConstVertexView vertex(size_t i) const {
        if (i >= vertex_count()) model_invariant_broken("vertex beyond the vertex buffer");
        return {buffer.data() + i * stride(), layout()};
    }
    VertexView vertex_mut(size_t i) {
        if (i >= vertex_count()) model_invariant_broken("vertex beyond the vertex buffer");
        return {buffer.data() + i * stride(), layout()};
    }
};

// The weights of one vertex summed per bone, ascending bone order. Every slot
// creates its bone's entry, also a slot of value 0.
std::map<uint16_t, float> collect_vertex_weights(const VertexBuffer& vertices, size_t vertex);

}  // namespace kelvor
