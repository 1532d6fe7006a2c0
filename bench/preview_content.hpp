#pragma once
// Content the preview benchmarks show: a UV sphere model and a BC7 image of
// random blocks, made the same way for the viewport renderer's benchmark and
// the preview pane's.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "kelvor/model/model.hpp"
#include "kelvor/texture/image.hpp"

namespace bench_content {

// A UV sphere of radius 40 around the origin, up axis Y, of n x n quads
// ((n + 1)^2 vertices with normals and UVs, 2 n^2 triangles), cut into
// `pieces` meshes of consecutive bands. No mesh names a material.
inline kelvor::Model uv_sphere(uint32_t n, size_t pieces = 1) {
    using namespace kelvor;
    Model model;
    model.up_axis = UpAxis::Y;
    for (size_t p = 0; p < pieces; ++p) {
        const uint32_t row0 = static_cast<uint32_t>(uint64_t{n} * p / pieces);
        const uint32_t row1 = static_cast<uint32_t>(uint64_t{n} * (p + 1) / pieces);
        Mesh mesh(VertexBuffer::with_capacity(size_t{row1 - row0 + 1} * (n + 1), 0, 1, 0), FaceBuffer{});
        for (uint32_t i = row0; i <= row1; ++i) {
            const float polar = 3.14159265f * float(i) / float(n);
            for (uint32_t j = 0; j <= n; ++j) {
                const float azimuth = 6.28318531f * float(j) / float(n);
                const Vector3 normal{std::sin(polar) * std::cos(azimuth), std::cos(polar),
                                     std::sin(polar) * std::sin(azimuth)};
                mesh.vertices.add_vertex().first.set_position(normal * 40.0f).set_normal(normal).set_uv(
                    0, {float(j) / float(n), float(i) / float(n)});
            }
        }
        mesh.faces.reserve(size_t{row1 - row0} * n * 2);
        for (uint32_t i = 0; i < row1 - row0; ++i)
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t a = i * (n + 1) + j, b = a + n + 1;
                mesh.faces.push(a, a + 1, b);
                mesh.faces.push(a + 1, b + 1, b);
            }
        model.meshes.push_back(std::move(mesh));
    }
    return model;
}

// A 4096 x 4096 BC7 image of one level whose blocks are random bytes (the
// same bytes on every run).
inline kelvor::Image random_bc7_image() {
    using namespace kelvor;
    auto image = Image::create(4096, 4096, 1, ImageFormat::BC7_UNORM);
    auto frame = image->create_frame();
    std::mt19937_64 random(7);
    for (size_t i = 0; i + 8 <= frame->size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(frame->data() + i, &v, 8);
    }
    return std::move(*image);
}

}  // namespace bench_content
