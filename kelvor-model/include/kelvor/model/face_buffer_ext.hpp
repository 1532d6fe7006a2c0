#pragma once
// Triangle lists of a mesh.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvor {

// One triangle: three vertex positions in the order the decoder gives.
struct Face {
    uint32_t i0 = 0;
    uint32_t i1 = 0;
    uint32_t i2 = 0;

    friend bool operator==(const Face&, const Face&) = default;
};

class FaceBuffer {
public:
    FaceBuffer() = default;

    static FaceBuffer with_capacity(size_t faces) {
        FaceBuffer b;
        b.faces_.reserve(faces);
        return b;
    }

    // A face list from a triangle strip of u16 indices with restart marker
    // 0xFFFF; odd triangles of a strip are flipped to keep one winding.
    static FaceBuffer from_triangle_strip(std::span<const uint16_t> indices);

    void push(Face face) { faces_.push_back(face); }
    void push(uint32_t i0, uint32_t i1, uint32_t i2) { faces_.push_back({i0, i1, i2}); }
    void reserve(size_t faces) { faces_.reserve(faces); }

    size_t size() const noexcept { return faces_.size(); }
    bool empty() const noexcept { return faces_.empty(); }
    const Face& operator[](size_t i) const { return faces_[i]; }
    Face& operator[](size_t i) { return faces_[i]; }

    auto begin() const noexcept { return faces_.begin(); }
    auto end() const noexcept { return faces_.end(); }
    auto begin() noexcept { return faces_.begin(); }
    auto end() noexcept { return faces_.end(); }

    std::vector<Face>& faces() noexcept { return faces_; }
    const std::vector<Face>& faces() const noexcept { return faces_; }

    friend bool operator==(const FaceBuffer&, const FaceBuffer&) = default;

private:
    std::vector<Face> faces_;
};

}  // namespace kelvor
