#pragma once
// Hair strands of a model.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvor/math/math.hpp"

namespace kelvor {

struct Hair {
    std::optional<std::string> name;
    // One entry per strand: its number of segments (segments + 1 particles).
    std::vector<uint32_t> segments;
    // The points of all strands, strand after strand.
    std::vector<Vector3> particles;
    std::optional<size_t> material;

    // The number of particles the strands use: the sum of segments + 1.
    uint64_t required_particles() const noexcept {
        uint64_t n = 0;
        for (uint32_t s : segments) n += uint64_t{s} + 1;
        return n;
    }
};

}  // namespace kelvor
