#pragma once
// What the material export's tests share: the export settings into a
// folder, a game of plain image textures, and the check that a model
// material's texture references name files the export wrote.

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "kelvor/app/settings.hpp"
#include "kelvor/model/material.hpp"
#include "support/game_fixtures.hpp"
#include "support/material_fixtures.hpp"

namespace evil_within::test {

inline kelvor::Settings settings_into(const std::filesystem::path& out) {
    kelvor::Settings s;
    s.output_directory = out.string();
    return s;
}

// Plain image textures: one declared twice, one under a name with a folder
// separator '\' (written as its last part), one missing.
struct ImageMaterialGame {
    kelvor::test::game::GameTree tree;
    std::vector<std::filesystem::path> files;
    explicit ImageMaterialGame(kelvor::test::game::Flavour flavour) {
        using namespace kelvor::test::game;
        const bool le = flavour == Flavour::Ptr;
        write_common_index(tree, flavour);
        IndexBuilder level(flavour);
        level.add("textures/rock_d.tga", "image", image_entry_of_format(le, 28, 8, 4, 3));
        level.add("textures\\rock_n.v2.tga", "image", image_entry_of_format(le, 28, 4, 4, 5));
        level.add(material_entry_name("props/rock"), "material",
                  text_bytes("{\r\n\talbedomap textures/rock_d.tga\r\n\tbumpmap \"textures\\rock_n.v2.tga\"\r\n"
                             "\tspecularmap textures/missing.tga\r\n\teditormap textures/rock_d.tga\r\n}\r\n"));
        files = {level.write(tree, "level")};
    }
};

// Each texture reference of a model material, joined to the model folder,
// is a file the export wrote.
inline void expect_references_exist(const kelvor::Material& m, const std::filesystem::path& model_folder) {
    for (const auto& t : m.textures)
        EXPECT_TRUE(std::filesystem::is_regular_file(model_folder / t.file_name)) << t.file_name;
}

}  // namespace evil_within::test
