// The preview's texture images of materials in synthetic games of both
// flavours, loaded into the game's store: image assets decoded and
// virtual-texture layers read one layer each, in the material form (pairs of
// usage and image) and the model form (one slot per material).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "decoders/material/material_reader.hpp"
#include "decoders/material/material_declaration.hpp"
#include "preview/texture_images.hpp"
#include "store/tests/loaded_game.hpp"
#include "support/material_fixtures.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Usage = kelvor::MaterialTextureUsage;
using test::LoadedGame;

std::array<int, 4> pixel(const kelvor::Image& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.frame(0).data() + (size_t{y} * image.width() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(TextureImages, MaterialAndModelForms) {
    EncodedTileGame coded;
    DefaultTileGame plain;
    LoadedGame tango(coded.files);
    LoadedGame ptr(plain.files);
    {
        // Tango: the virtual layers of the material by usage; roughness
        // (layer 3) never loads.
        auto guard = tango.lock();
        const GameJobContext context = tango.context();
        auto material = read_material(tango.material_entry("props/coded"), context.asset_map());
        ASSERT_TRUE(material);
        ASSERT_EQ(material->textures.size(), 5u);
        const auto [images, failed] = load_texture_images(material->textures, context);
        EXPECT_EQ(failed, 0u) << "a layer the texture read never makes is absent, not failed";
        std::vector<Usage> usages;
        for (const auto& [usage, image] : images) usages.push_back(usage);
        EXPECT_EQ(usages, (std::vector<Usage>{Usage::Albedo, Usage::Albedo, Usage::Specular, Usage::Normal}));
        EXPECT_EQ(images[0].second.width(), 240u);
        EXPECT_EQ(images[1].second.width(), 4u);
        auto expected = vmtr_read_texture(*context.game_data, "props/coded", true, 0);
        ASSERT_TRUE(expected);
        ASSERT_TRUE((*expected)[0]);
        EXPECT_TRUE(std::ranges::equal(images[0].second.frame(0).bytes(), (*expected)[0]->frame(0).bytes()));
    }
    auto guard = ptr.lock();
    const GameJobContext context = ptr.context();
    // An Albedo image and virtual layers over no tiles: one pair.
    auto bare = read_material(ptr.material_entry("props/bare"), context.asset_map());
    ASSERT_TRUE(bare);
    const auto [images, failed] = load_texture_images(bare->textures, context);
    EXPECT_EQ(failed, 0u) << "layers over no tiles are absent, not failed";
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].first, Usage::Albedo);
    EXPECT_EQ(images[0].second.width(), 4u);

    // Model form: slots kept in place; a region key of four parts loads nothing.
    auto wall = read_material(ptr.material_entry("props/wall"), context.asset_map());
    ASSERT_TRUE(wall);
    kelvor::MaterialTextureRef short_key = wall->textures[0];
    short_key.texture_key = "0.5,0.25,0.5,0.5";
    const std::vector<std::optional<kelvor::MaterialTextureRef>> slots = {wall->textures[0], std::nullopt, short_key,
                                                                          wall->textures[4]};
    const auto model_images = load_texture_images(slots, context);
    ASSERT_EQ(model_images.size(), 4u);
    ASSERT_TRUE(model_images[0]);
    EXPECT_EQ(pixel(*model_images[0], 239, 0), (std::array<int, 4>{110, 120, 130, 255}));
    EXPECT_FALSE(model_images[1]);
    EXPECT_FALSE(model_images[2]);
    ASSERT_TRUE(model_images[3]);
    EXPECT_EQ(model_images[3]->width(), 4u);
}

// A reference whose image cannot be read is counted as failed, apart from
// one that is merely absent: virtual layers of a tile store cut short after
// the load fail, the image asset beside them still loads.
TEST(TextureImages, UnreadableLayersAreCountedAsFailed) {
    DefaultTileGame plain;
    LoadedGame ptr(plain.files);
    std::optional<fs::path> pages;
    for (const auto& e : fs::recursive_directory_iterator(plain.tree.root()))
        if (e.path().extension() == ".pages") pages = e.path();
    ASSERT_TRUE(pages);
    fs::resize_file(*pages, 10);

    auto guard = ptr.lock();
    const GameJobContext context = ptr.context();
    auto wall = read_material(ptr.material_entry("props/wall"), context.asset_map());
    ASSERT_TRUE(wall);
    const size_t virtual_layers = static_cast<size_t>(std::ranges::count_if(
        wall->textures, [](const kelvor::MaterialTextureRef& t) { return is_virtual_layer_name(t.file_name); }));
    ASSERT_GT(virtual_layers, 0u);
    const auto [images, failed] = load_texture_images(wall->textures, context);
    EXPECT_EQ(failed, virtual_layers);
    ASSERT_EQ(images.size(), wall->textures.size() - virtual_layers);
    EXPECT_EQ(images[0].second.width(), 4u);
}

}  // namespace
}  // namespace evil_within
