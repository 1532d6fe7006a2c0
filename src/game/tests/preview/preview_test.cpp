// Previews of synthetic games of both flavours, loaded through
// GameAssetManager and requested row by row as the application does: images
// with their pixels, models and base models with one texture image per
// material (and none above 50 materials), materials with their images,
// sounds as PCM compared with sox's decode, raw files; damaged entries give
// Error, never a crash, and a preview writes nothing to disk.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "game/evil_within.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/material_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/sound_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using kelvor::PreviewAsset;
using Usage = kelvor::MaterialTextureUsage;
using Bytes = std::vector<uint8_t>;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The pixel bytes an image entry ends with (its first and only level).
Bytes entry_pixels(const Bytes& entry, size_t size) { return Bytes(entry.end() - static_cast<ptrdiff_t>(size), entry.end()); }

Bytes frame_bytes(const kelvor::Image& image) {
    const auto bytes = image.frame(0).bytes();
    return Bytes(bytes.begin(), bytes.end());
}

// A model whose meshes each use their own material "props/m<i>".
ModelDescription many_materials(uint32_t count) {
    ModelDescription d = grid_model(2, 2 * count, count, false);
    for (uint32_t i = 0; i < count; ++i) d.ranges[i].material = "props/m" + std::to_string(i);
    return d;
}

// One game of a flavour holding every previewed kind, good and damaged.
struct PreviewGame {
    GameTree tree;
    std::vector<fs::path> files;
    Flavour flavour;
    Bytes rock_d, rock_n, big;       // image entries
    uint32_t big_format = 0;         // DXGI format of `big`
    ModelDescription crate, hero;
    std::optional<WaveSound> sound;  // tangoresource flavour only
    fs::path sox_wave;

    explicit PreviewGame(Flavour f) : flavour(f) {
        const bool le = flavour == Flavour::Ptr;
        IndexBuilder common(flavour);
        common.add("textures/common_grey.tga", "image", image_entry_of_format(le, 28, 4, 4, 9));
        common.write(tree, "common");

        IndexBuilder level(flavour);
        rock_d = image_entry_of_format(le, 28, 8, 4, 3);
        rock_n = image_entry_of_format(le, 28, 4, 4, 5);
        big_format = le ? 98 : 77;  // BC7 / BC3
        big = image_entry_of_format(le, big_format, 64, 32, 7);
        level.add("textures/rock_d.tga", "image", rock_d, true);
        level.add("textures/rock_n.tga", "image", rock_n);
        level.add("textures/big.tga", "image", big, true);
        // Pixels shorter than the level: no image.
        level.add("textures/cut.tga", "image", image_entry_bytes(le, le ? 11 : 3, 8, 8, Bytes(100, 1)));
        // A packed entry whose stream is damaged.
        FixtureEntry corrupt;
        corrupt.type = "image";
        corrupt.name = "textures/corrupt.tga";
        FixtureResource resource("textures/corrupt.tga", rock_d, true);
        Bytes stream = zlib_compress(rock_d);
        stream.resize(stream.size() / 2);
        resource.stored_bytes = stream;
        corrupt.resources.push_back(resource);
        level.add(corrupt);

        // Albedo twice (one image), a normal map, a texture that is no asset
        // (left out by the decoder) and one under another usage.
        level.add(material_entry_name("props/rock"), "material",
                  text_bytes("{\n\talbedomap textures/rock_d.tga\n\talbedomap textures/rock_d.tga\n"
                             "\tbumpmap textures/rock_n.tga\n\tspecularmap textures/missing.tga\n"
                             "\teditormap textures/rock_d.tga\n}\n"));
        // Its only texture fails to load: an error. Beside one that loads,
        // the one that loads is shown.
        level.add(material_entry_name("props/cut"), "material", text_bytes("diffusemap textures/cut.tga\n"));
        level.add(material_entry_name("props/half"), "material",
                  text_bytes("albedomap textures/rock_d.tga\nbumpmap textures/corrupt.tga\n"));
        // Its only texture names no asset: a material with no image.
        level.add(material_entry_name("props/bare"), "material", text_bytes("diffusemap textures/missing.tga\n"));
        level.add(material_entry_name("props/bad"), "material", Bytes{'a', 'l', 0xC3, 0x28, '\n'});
        for (uint32_t i = 0; i < 51; ++i)
            level.add(material_entry_name("props/m" + std::to_string(i)), "material",
                      text_bytes("albedomap textures/common_grey.tga\n"));

        // Two meshes: one with the rock material, one with a material no
        // asset describes (no texture).
        crate = grid_model(4, 6, 2, false);
        crate.ranges[0].material = "props/rock";
        crate.ranges[1].material = "props/plain";
        level.add("models/crate.lwo", "model", model_entry_bytes(le, crate), true);
        hero = grid_model(5, 4, 1, true, 6);
        hero.ranges[0].material = "props/cut";
        level.add("models/hero.bmd", "baseModel", base_model_entry_bytes(le, hero));
        level.add("models/fifty.lwo", "model", model_entry_bytes(le, many_materials(50)));
        level.add("models/fiftyone.lwo", "model", model_entry_bytes(le, many_materials(51)));
        ModelDescription broken = grid_model(3, 3, 1, false);
        broken.meshes[0].indices[2] = 99;  // a face past the vertices
        level.add("models/broken.lwo", "model", model_entry_bytes(le, broken));
        ModelDescription short_joints = grid_model(3, 3, 1, true, 4);
        short_joints.meshes[0].vertex_count = 1000000;  // more vertices than the entry holds
        level.add("models/short.bmd", "baseModel", base_model_entry_bytes(le, short_joints));

        level.add("misc/notes.txt", "decl", text_bytes("notes\r\n\tline two\n"), true);

        if (!le) {
            const fs::path work = tree.root() / "work";
            fs::create_directories(work);
            sound = sox_ms_adpcm(work, "door", 1, 22050, 1012 * 4, "sine 440 square 57 gain -3");
            if (!sound) return;
            sox_wave = work / "door_sox.wav";
            level.add("sfx/door.sample", "sample", sound_bank({bank_version(*sound, -1)}));
            level.add("sfx/gone.sample", "sample", sound_bank({bank_version(*sound, -1)}));
        }
        const fs::path index = level.write(tree, "level");
        files = {index};
        if (sound) {
            StreamedFile streamed;
            streamed.keys = {{"compressed/sfx/door.msadpcm", sound->data}};
            write_streamed(index, "", streamed.build());
        }
    }
};

class Previews : public ::testing::TestWithParam<Flavour> {
protected:
    void SetUp() override {
        game_ = std::make_unique<PreviewGame>(GetParam());
        if (GetParam() == Flavour::TangoResource) {
            ASSERT_TRUE(game_->sound) << "sox failed";
        }
        settings_ = kelvor::default_settings();
        settings_.output_directory = out_.path().string();
        settings_.load_settings = 0x3F;  // every kind, raw files included
        ASSERT_EQ(kelvor::run_in_pool([&] { return manager_.load_game_files(settings_, game_->files); }), std::nullopt);
    }

    // The preview job of one row, as the application starts it.
    PreviewAsset preview(const std::string& name, bool raw = false) {
        size_t row = manager_.visible_count();
        for (size_t i = 0; i < manager_.visible_count(); ++i)
            if (manager_.asset_row(i)[0].text == name) row = i;
        if (row == manager_.visible_count()) {
            ADD_FAILURE() << "no row " << name;
            return PreviewAsset{PreviewAsset::Unsupported{}};
        }
        auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
        kelvor::spawn_job([this, sender = sender, row, raw] { manager_.preview_asset(settings_, sender, row, raw, 3); });
        auto message = receiver.recv_for(std::chrono::seconds(300));
        if (!message) {
            ADD_FAILURE() << "no preview of " << name;
            return PreviewAsset{PreviewAsset::Error{}};
        }
        auto* loaded = message->get_if<kelvor::Message::PreviewLoaded>();
        if (!loaded || !loaded->asset || loaded->generation != 3) {
            ADD_FAILURE() << "not the preview of " << name;
            return PreviewAsset{PreviewAsset::Error{}};
        }
        return std::move(*loaded->asset);
    }

    std::unique_ptr<PreviewGame> game_;
    kelvor::test::TempDir out_;
    kelvor::Settings settings_;
    GameAssetManager manager_;
};

TEST_P(Previews, ImagesWithTheirPixels) {
    const PreviewAsset rock = preview("textures/rock_d");
    ASSERT_TRUE(rock.is<PreviewAsset::Image>());
    EXPECT_EQ(rock.name(), "rock_d");
    const kelvor::Image& image = rock.get_if<PreviewAsset::Image>()->image;
    EXPECT_EQ(image.format(), kelvor::ImageFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(std::pair(image.width(), image.height()), std::pair(8u, 4u));
    EXPECT_EQ(frame_bytes(image), entry_pixels(game_->rock_d, 8 * 4 * 4));

    const PreviewAsset big = preview("textures/big");
    ASSERT_TRUE(big.is<PreviewAsset::Image>());
    const kelvor::Image& blocks = big.get_if<PreviewAsset::Image>()->image;
    EXPECT_EQ(static_cast<uint32_t>(blocks.format()), game_->big_format);
    EXPECT_EQ(std::pair(blocks.width(), blocks.height()), std::pair(64u, 32u));
    EXPECT_EQ(frame_bytes(blocks), entry_pixels(game_->big, 16 * 8 * 16));
}

TEST_P(Previews, ModelsWithOneImagePerMaterial) {
    const PreviewAsset crate = preview("models/crate");
    ASSERT_TRUE(crate.is<PreviewAsset::Model>());
    EXPECT_EQ(crate.name(), "crate");
    const auto& model = *crate.get_if<PreviewAsset::Model>();
    EXPECT_EQ(kelvor::total_vertex_count(model.model.meshes), 4u * 6u);
    ASSERT_EQ(model.model.materials.size(), 2u);
    ASSERT_EQ(model.images.size(), 2u);
    // Material order and images match: the rock material shows its albedo.
    const size_t rock = model.model.materials[0].name == "props/rock" ? 0 : 1;
    ASSERT_TRUE(model.images[rock]);
    EXPECT_EQ(frame_bytes(*model.images[rock]), entry_pixels(game_->rock_d, 8 * 4 * 4));
    EXPECT_FALSE(model.images[1 - rock]);

    // A base model with its skeleton; its material's only texture fails to
    // load, which leaves a gap, not an error.
    const PreviewAsset hero = preview("models/hero");
    ASSERT_TRUE(hero.is<PreviewAsset::Model>());
    const auto& skinned = *hero.get_if<PreviewAsset::Model>();
    EXPECT_EQ(kelvor::total_vertex_count(skinned.model.meshes), 5u * 4u);
    EXPECT_EQ(skinned.model.skeleton.bones.size(), 6u);
    ASSERT_EQ(skinned.images.size(), 1u);
    EXPECT_FALSE(skinned.images[0]);

    // 50 materials: every image loaded; 51: the model without images.
    const PreviewAsset fifty = preview("models/fifty");
    ASSERT_TRUE(fifty.is<PreviewAsset::Model>());
    const auto& fifty_model = *fifty.get_if<PreviewAsset::Model>();
    EXPECT_EQ(fifty_model.model.materials.size(), 50u);
    ASSERT_EQ(fifty_model.images.size(), 50u);
    for (const auto& image : fifty_model.images) {
        ASSERT_TRUE(image);
        EXPECT_EQ(std::pair(image->width(), image->height()), std::pair(4u, 4u));
    }
    const PreviewAsset fiftyone = preview("models/fiftyone");
    ASSERT_TRUE(fiftyone.is<PreviewAsset::Model>());
    EXPECT_EQ(fiftyone.get_if<PreviewAsset::Model>()->model.materials.size(), 51u);
    EXPECT_EQ(kelvor::total_vertex_count(fiftyone.get_if<PreviewAsset::Model>()->model.meshes), 2u * 102u);
    EXPECT_TRUE(fiftyone.get_if<PreviewAsset::Model>()->images.empty());
}

TEST_P(Previews, MaterialsWithTheirImages) {
    const PreviewAsset rock = preview("props/rock");
    ASSERT_TRUE(rock.is<PreviewAsset::Material>());
    EXPECT_EQ(rock.name(), "rock");
    const auto& images = rock.get_if<PreviewAsset::Material>()->images;
    // The repeated albedo once, in the material's usage order.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].first, Usage::Albedo);
    EXPECT_EQ(frame_bytes(images[0].second), entry_pixels(game_->rock_d, 8 * 4 * 4));
    EXPECT_EQ(images[1].first, Usage::Normal);
    EXPECT_EQ(frame_bytes(images[1].second), entry_pixels(game_->rock_n, 4 * 4 * 4));
    EXPECT_EQ(images[2].first, Usage::Unknown);
    EXPECT_EQ(images[2].second.width(), 8u);

    // One texture unreadable beside one that loads: the one that loads.
    const PreviewAsset half = preview("props/half");
    ASSERT_TRUE(half.is<PreviewAsset::Material>());
    const auto& half_images = half.get_if<PreviewAsset::Material>()->images;
    ASSERT_EQ(half_images.size(), 1u);
    EXPECT_EQ(half_images[0].first, Usage::Albedo);
    // Nothing to load is no failure: a material without images.
    const PreviewAsset bare = preview("props/bare");
    ASSERT_TRUE(bare.is<PreviewAsset::Material>());
    EXPECT_TRUE(bare.get_if<PreviewAsset::Material>()->images.empty());
}

TEST_P(Previews, RawFilesAndRawRequests) {
    const PreviewAsset notes = preview("misc/notes.txt");
    ASSERT_TRUE(notes.is<PreviewAsset::RawFile>());
    EXPECT_EQ(notes.name(), "notes.txt");
    EXPECT_EQ(notes.get_if<PreviewAsset::RawFile>()->bytes, text_bytes("notes\r\n\tline two\n"));
    // A raw request gives the stored bytes, inflated, whatever the kind.
    const PreviewAsset raw = preview("models/crate", true);
    ASSERT_TRUE(raw.is<PreviewAsset::RawFile>());
    EXPECT_EQ(raw.get_if<PreviewAsset::RawFile>()->bytes, model_entry_bytes(GetParam() == Flavour::Ptr, game_->crate));
}

TEST_P(Previews, DamagedEntriesGiveErrors) {
    // A material whose every texture fails to read shows as failed too.
    for (const char* name :
         {"textures/cut", "textures/corrupt", "models/broken", "models/short", "props/bad", "props/cut"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(preview(name).is<PreviewAsset::Error>());
    }
}

TEST_P(Previews, NothingIsWritten) {
    for (const char* name : {"models/crate", "models/fifty", "props/rock", "textures/big"}) (void)preview(name);
    EXPECT_TRUE(fs::is_empty(out_.path()));
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, Previews, ::testing::Values(Flavour::TangoResource, Flavour::Ptr),
                         [](const auto& info) { return info.param == Flavour::Ptr ? "Ptr" : "TangoResource"; });

// Sounds come from .tangoresource banks: PCM equal to sox's decode of the
// same MS-ADPCM sound; a bank whose key is missing from the streamed file
// gives Error, and a raw request gives the bank entry's bytes.
class SoundPreviews : public Previews {};

TEST_P(SoundPreviews, PcmAsSoxDecodesIt) {
    const PreviewAsset door = preview("sfx/door");
    ASSERT_TRUE(door.is<PreviewAsset::Sound>());
    EXPECT_EQ(door.name(), "door");
    const kelvor::Audio& audio = door.get_if<PreviewAsset::Sound>()->audio;
    EXPECT_EQ(audio.format, kelvor::AudioFormat::Pcm);
    EXPECT_EQ(audio.channels, 1u);
    EXPECT_EQ(audio.sample_rate, 22050u);
    EXPECT_EQ(audio.bits_per_sample, 16u);
    EXPECT_EQ(audio.data.size(), size_t{1012} * 4 * 2);

    const fs::path reference = game_->sox_wave.parent_path() / "door_pcm.wav";
    ASSERT_EQ(kelvor::test::run_command("sox -V1 " + quoted(game_->sox_wave) + " -e signed-integer -b 16 " +
                                        quoted(reference)),
              0);
    const auto wave = read_wave(reference);
    ASSERT_TRUE(wave);
    EXPECT_TRUE(audio.data == wave->data) << "samples differ from sox's decode";

    EXPECT_TRUE(preview("sfx/gone").is<PreviewAsset::Error>());
    const PreviewAsset raw = preview("sfx/door", true);
    ASSERT_TRUE(raw.is<PreviewAsset::RawFile>());
    EXPECT_EQ(raw.get_if<PreviewAsset::RawFile>()->bytes, sound_bank({bank_version(*game_->sound, -1)}));
}

INSTANTIATE_TEST_SUITE_P(TangoResource, SoundPreviews, ::testing::Values(Flavour::TangoResource));

}  // namespace
}  // namespace evil_within
