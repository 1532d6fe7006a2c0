// Writes the synthetic game the window preview test opens in the real
// program: one .tangoresource index with an image, a model with its material,
// the material, a sound bank with its streamed file and a text file, each
// under a name no other asset's name contains, so a search lists it alone.
//
// Usage: xvfb-preview-game <folder> <settings folder>. Also writes the
// program's settings file into the settings folder, with raw files listed on
// load, and a second index with one more text file, so a test that loads it
// (with the shared one) sees the load end when seven assets are listed.
// Prints the shared index file's path, then the second one's.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvor/app/settings.hpp"
#include "support/game_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/material_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/sound_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;

constexpr uint32_t kRgba8 = 3;  // R8G8B8A8 in the .tangoresource flavour

// An RGBA8 image entry of four quadrants of the given colours (left to right,
// top to bottom), so a picture of it shows whether it was drawn.
std::vector<uint8_t> quadrant_image(uint32_t side, const std::array<std::array<uint8_t, 3>, 4>& colours) {
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t{side} * side * 4);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const auto& c = colours[(y >= side / 2 ? 2 : 0) + (x >= side / 2 ? 1 : 0)];
            pixels.insert(pixels.end(), {c[0], c[1], c[2], 255});
        }
    }
    return image_entry_bytes(false, kRgba8, side, side, pixels);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xvfb-preview-game <folder> <settings folder>\n");
        return 2;
    }
    kelvor::Settings settings = kelvor::default_settings();
    settings.load_settings |= kelvor::load_flags::kRawFiles;
    fs::create_directories(argv[2]);
    if (!kelvor::save_settings_file(argv[2], "Zelka", settings)) {
        std::fprintf(stderr, "settings not written\n");
        return 1;
    }
    const fs::path root = argv[1];
    fs::create_directories(root / "base");
    fs::create_directories(root / "work");
    fs::create_directories(root / "virtualtextures");

    IndexBuilder game(Flavour::TangoResource);
    game.add("textures/quadrants.tga", "image",
             quadrant_image(64, {{{230, 30, 30}, {30, 200, 40}, {30, 60, 230}, {240, 220, 30}}}));
    game.add("textures/brickface.tga", "image",
             quadrant_image(32, {{{200, 90, 40}, {240, 240, 240}, {240, 240, 240}, {200, 90, 40}}}));
    game.add(material_entry_name("props/brickwall"), "material", text_bytes("albedomap textures/brickface.tga\n"));
    // A wavy upright sheet of 40 x 40 vertices with the brick material.
    ModelDescription sheet = grid_model(40, 40, 1, false);
    for (ModelMesh& mesh : sheet.meshes) {
        for (ModelVertex& v : mesh.vertices) {
            const float x = v.position[0], y = v.position[1];
            v.position = {x, 3.0f * std::sin(0.3f * x) * std::cos(0.2f * y), y};
        }
    }
    sheet.ranges[0].material = "props/brickwall";
    game.add("models/wavysheet.lwo", "model", model_entry_bytes(false, sheet), true);
    game.add("misc/readme_notes.txt", "decl",
             text_bytes("Synthetic notes for the preview test.\nSecond line\twith a tab.\n"), true);

    const auto sound = sox_ms_adpcm(root / "work", "chime", 1, 22050, 1012 * 40, "sine 440 sine 660 gain -6");
    if (!sound) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }
    game.add("sfx/doorchime.sample", "sample", sound_bank({bank_version(*sound, -1)}));

    const fs::path index = game.write_to(root / "base" / "common.tangoresource");
    StreamedFile streamed;
    streamed.keys = {{"compressed/sfx/doorchime.msadpcm", sound->data}};
    write_streamed(index, "", streamed.build());
    IndexBuilder extra(Flavour::TangoResource);
    extra.add("misc/extra_notes.txt", "decl", text_bytes("One more file.\n"), true);
    const fs::path extra_index = extra.write_to(root / "base" / "extra.tangoresource");
    std::printf("%s\n%s\n", index.string().c_str(), extra_index.string().c_str());
    return 0;
}
