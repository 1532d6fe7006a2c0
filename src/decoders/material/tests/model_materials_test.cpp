// The materials of a model made side by side within the model's bound: what
// each holds is taken as it is made, and the first that does not fit ends
// the step without the materials after it being made.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "decoders/material/material_reader.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/threads/worker_pool.hpp"

namespace evil_within {
namespace {

// A material of the name with `textures` references of 40-byte file names.
kelvor::Material listed_material(const std::string& name, size_t textures) {
    kelvor::Material material{name};
    for (size_t i = 0; i < textures; ++i)
        material.textures.push_back(
            {std::string(40, 'a') + std::to_string(i), kelvor::MaterialTextureUsage::Albedo, "", i + 1});
    return material;
}

TEST(ModelMaterials, EachMaterialIsChargedAsItIsMadeAndTheFirstThatDoesNotFitEndsTheStep) {
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) names.push_back("m" + std::to_string(i));
    const uint64_t one = kelvor::material_held_bytes(listed_material("m0", 100));
    // Every reference with its file name, a copy for the writers and its
    // writer records: more than a kilobyte each.
    EXPECT_GT(one, 100 * 1024u);

    // Room for all: every material in the order of the names, the bound less
    // what each holds.
    kelvor::MemoryBound ample = kelvor::MemoryBound::of_bytes(uint64_t{1} << 40);
    auto made = make_model_materials(names, ample, [](const std::string& name) { return listed_material(name, 100); });
    ASSERT_TRUE(made);
    ASSERT_EQ(made->size(), names.size());
    uint64_t held = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ((*made)[i].name, names[i]);
        held += kelvor::material_held_bytes((*made)[i]);
    }
    EXPECT_EQ(ample.left(), (uint64_t{1} << 40) - held);

    // Room for ten: InvalidData, and beyond the ten only the materials already
    // being made when the eleventh was refused (one per thread) are made.
    std::atomic<size_t> calls{0};
    kelvor::MemoryBound ten = kelvor::MemoryBound::of_bytes(10 * one + one / 2);
    auto refused = make_model_materials(names, ten, [&](const std::string& name) {
        ++calls;
        return listed_material(name, 100);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AssetError::Kind::InvalidData);
    const size_t threads = static_cast<size_t>(kelvor::worker_pool().max_concurrency()) + 1;
    EXPECT_LE(calls.load(), 11 + threads);
}

}  // namespace
}  // namespace evil_within
