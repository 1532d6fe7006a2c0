/*
 * Tests how a preview request turns a listed row into one PreviewLoaded message, plus the rule
 * that derives a preview's name from its path. Each request runs preview_asset on a pool job and
 * reads its message from a channel. The cases are placeholder or unsupported assets giving
 * Unsupported, raw reads, decoders that throw or fail, the 50-material limit on texture loading,
 * rows past the list, and rows mapped through a filter.
 */
#include "kelvor/app/preview_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "app/fake_game.hpp"

namespace kelvor {
namespace {

using test::FakeAsset;
using test::FakeContext;
using test::FakeGame;
using namespace std::chrono_literals;

// What one request's message carried: the decoded asset and the generation it echoed back.
struct Loaded {
    std::shared_ptr<PreviewAsset> asset;
    uint64_t generation;
};

// Runs one request as a pool job, like the application does, and takes its
// one message.
Loaded request(const FakeGame& game, uint64_t row, bool raw, uint64_t generation) {
    auto [sender, receiver] = make_channel<Message>();
    spawn_job([&game, sender = sender, row, raw, generation] {
        game.preview_asset(default_settings(), sender, row, raw, generation);
    });
    // Replaces the test's own sender so that the job's copy is the only sender left on the
    // channel.
    sender = MessageSender();
    auto message = receiver.recv_for(30s);
    EXPECT_TRUE(message.has_value());
    // A null asset with generation 0 makes the callers' ASSERT_TRUE checks fail instead of
    // dereferencing nothing.
    if (!message) return {nullptr, 0};
    EXPECT_FALSE(receiver.recv_for(30s).has_value()) << "exactly one message per request";
    auto* loaded = message->get_if<Message::PreviewLoaded>();
    EXPECT_NE(loaded, nullptr);
    return {loaded->asset, loaded->generation};
}

FakeAsset named(std::string name) {
    FakeAsset a;
    a.name = std::move(name);
    return a;
}

// A 1x1 RGBA image with one frame, so that each loaded texture slot holds a value.
kelvor::Image tiny_image() {
    auto image = kelvor::Image::create(1, 1, 1, ImageFormat::R8G8B8A8_UNORM);
    EXPECT_TRUE(image.ok());
    EXPECT_TRUE(image->create_frame().ok());
    return std::move(image).value();
}

// A model preview with `materials` materials: every third has no texture.
PreviewAsset model_preview(size_t materials, std::atomic<int>& loads) {
    std::vector<std::optional<MaterialTextureRef>> textures(materials);
    for (size_t i = 0; i < materials; ++i)
        if (i % 3 != 0) textures[i] = MaterialTextureRef{};
    auto images = model_preview_images(textures, [&](const auto& list) {
        ++loads;
        std::vector<std::optional<kelvor::Image>> out(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]) out[i] = tiny_image();
        return out;
    });
    kelvor::Model model;
    model.materials.resize(materials);
    // The name is left empty here, yet the request later reports "tree.lwo", so the request fills
    // it in from the path.
    return PreviewAsset{PreviewAsset::Model{{}, std::move(model), std::move(images)}};
}

TEST(Preview, NameIsTheLastPathComponent) {
    // Covers both separators and trailing separators ("a/b/" gives "b"). A "." component is
    // skipped, and a final ".." gives an empty name. "..y" is kept as an ordinary name.
    const std::pair<const char*, const char*> cases[] = {
        {"hero", "hero"},          {"models/chars/hero.mdl", "hero.mdl"}, {"a\\b\\c", "c"},
        {"a/b/", "b"},             {"a\\b\\\\", "b"},                    {"", ""},
        {"..", ""},                {"a/..", ""},                           {"a/./b/.", "b"},
        {"/", ""},                 {"x/..y", "..y"}};
    for (auto [display, name] : cases) EXPECT_EQ(preview_name(display), name) << display;
}

TEST(Preview, DispatchAndGenerations) {
    FakeGame game;
    auto placeholder = named("ph");
    placeholder.status_word.store(AssetStatus::Placeholder);
    game.add(1, placeholder);
    auto unsupported = named("ns");
    unsupported.status_word.store(AssetStatus::NotSupported);
    game.add(2, unsupported);
    game.add(3, named("sounds/bank.streamed"));
    auto throwing = named("broken");
    throwing.on_preview = [](const FakeAsset&, const FakeContext&, bool) -> PreviewAsset {
        throw std::runtime_error("decoder failed");
    };
    game.add(4, throwing);
    auto model = named("models/tree.lwo");
    std::atomic<int> loads{0};
    model.on_preview = [&loads](const FakeAsset& self, const FakeContext& context, bool) {
        // The decoders reach other assets through the lock the request holds.
        EXPECT_EQ(context.asset_map().count(self.id), 1u);
        return model_preview(self.meshes, loads);
    };
    // `meshes` sets how many materials model_preview builds: 50 for id 5 and 51 for id 6, one on
    // each side of the limit checked below.
    model.meshes = 50;
    game.add(5, model);
    model.meshes = 51;
    game.add(6, model);
    auto failing = named("image");
    failing.on_preview = [](const FakeAsset&, const FakeContext&, bool) { return PreviewAsset{PreviewAsset::Error{}}; };
    game.add(7, failing);

    // Placeholders and unsupported assets give Unsupported without decoding, raw or not.
    for (uint64_t row : {0, 1})
        for (bool raw : {false, true}) {
            // Rows 0 and 1 are ids 1 and 2. Each generation, 10 or 11, must come back unchanged.
            auto r = request(game, row, raw, 10 + row);
            ASSERT_TRUE(r.asset);
            EXPECT_TRUE(r.asset->is<PreviewAsset::Unsupported>());
            EXPECT_EQ(r.generation, 10 + row);
        }
    EXPECT_EQ(*game.asset(1).preview_calls + *game.asset(2).preview_calls, 0);

    // Row 2 read raw: the name keeps only the last component, while the byte count is checked
    // against all 20 characters of the path.
    auto raw = request(game, 2, true, 7);
    ASSERT_TRUE(raw.asset && raw.asset->is<PreviewAsset::RawFile>());
    EXPECT_EQ(raw.asset->name(), "bank.streamed");
    EXPECT_EQ(raw.asset->get_if<PreviewAsset::RawFile>()->bytes.size(), std::string("sounds/bank.streamed").size());
    EXPECT_EQ(raw.generation, 7u);

    // The decoder's exception becomes an Error preview, and the generation 99 still comes back.
    auto thrown = request(game, 3, false, 99);
    ASSERT_TRUE(thrown.asset);
    EXPECT_TRUE(thrown.asset->is<PreviewAsset::Error>());
    EXPECT_EQ(thrown.generation, 99u);

    auto fifty = request(game, 4, false, 1);
    ASSERT_TRUE(fifty.asset && fifty.asset->is<PreviewAsset::Model>());
    const auto& with_textures = *fifty.asset->get_if<PreviewAsset::Model>();
    EXPECT_EQ(with_textures.name, "tree.lwo");
    ASSERT_EQ(with_textures.images.size(), 50u);
    EXPECT_FALSE(with_textures.images[0].has_value()) << "no texture keeps its place as none";
    EXPECT_TRUE(with_textures.images[1].has_value());
    EXPECT_EQ(loads.load(), 1);

    auto fifty_one = request(game, 5, false, 2);
    ASSERT_TRUE(fifty_one.asset && fifty_one.asset->is<PreviewAsset::Model>());
    EXPECT_TRUE(fifty_one.asset->get_if<PreviewAsset::Model>()->images.empty());
    EXPECT_EQ(fifty_one.asset->get_if<PreviewAsset::Model>()->model.materials.size(), 51u);
    EXPECT_EQ(loads.load(), 1) << "nothing is loaded above 50 materials";

    // A decoder that returns Error itself passes that result through unchanged.
    EXPECT_TRUE(request(game, 6, false, 3).asset->is<PreviewAsset::Error>());

    // A row that is no longer listed gives Error, with the generation.
    auto stale = request(game, 40, false, 1234);
    ASSERT_TRUE(stale.asset);
    EXPECT_TRUE(stale.asset->is<PreviewAsset::Error>());
    EXPECT_EQ(stale.generation, 1234u);

    // Rows go through the filter.
    game.set_filter(std::vector<size_t>{2});
    auto filtered = request(game, 0, true, 5);
    EXPECT_EQ(filtered.asset->name(), "bank.streamed");
}

}  // namespace
}  // namespace kelvor
