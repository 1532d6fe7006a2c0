// A model's materials exported with it, on a game loaded into the store: per
// processing choice, where the texture files are written and how the model's
// material names them; the model's material step over names of every sort.
#include "export/material_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export/tests/material_games.hpp"
#include "store/tests/loaded_game.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using kelvor::ModelMaterialProcessing;
using kelvor::test::TempDir;
using kelvor::test::game::Flavour;
using test::expect_references_exist;
using test::ImageMaterialGame;
using test::LoadedGame;
using test::settings_into;

TEST(ModelMaterialExport, FoldersAndReferencesPerProcessing) {
    ImageMaterialGame game(Flavour::Ptr);
    LoadedGame loaded(game.files);
    TempDir out;
    kelvor::Settings settings = settings_into(out.path());
    const fs::path model_folder = out.path() / "models" / "props";
    fs::create_directories(model_folder);
    auto guard = loaded.lock();
    const ResourceEntry& entry = loaded.material_entry("props/rock");

    struct Case {
        ModelMaterialProcessing processing;
        std::vector<std::string> references;
        fs::path written;  // folder of the texture files
    };
    for (const Case& c : {
             Case{ModelMaterialProcessing::InModelFolder,
                  {"_images/rock_d.png", "_images/rock_n.png", "_images/rock_d.png"},
                  model_folder / "_images"},
             Case{ModelMaterialProcessing::InMaterialFolder,
                  {"../../materials/props/rock/rock_d.png", "../../materials/props/rock/rock_n.png",
                   "../../materials/props/rock/rock_d.png"},
                  out.path() / "materials" / "props" / "rock"},
             Case{ModelMaterialProcessing::Skip, {"rock_d", "rock_n", "rock_d"}, {}},
         }) {
        SCOPED_TRACE(static_cast<int>(c.processing));
        settings.model_material_processing = c.processing;
        const GameJobContext context = loaded.context(settings);
        const kelvor::Material m = export_model_material(settings, entry, model_folder, true, context);
        std::vector<std::string> references;
        for (const auto& t : m.textures) references.push_back(t.file_name);
        EXPECT_EQ(references, c.references);
        if (!c.written.empty()) {
            expect_references_exist(m, model_folder);
            EXPECT_TRUE(fs::is_regular_file(c.written / "rock_n.png"));
        }
    }
    // Skip wrote nothing of its own: the only texture folders are the two above.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path() / "materials"), fs::directory_iterator()), 1);

    // The model's material step: a name found, a name of no material, and the
    // name of an asset of another kind all keep their place; no folder (the
    // preview) writes and rewrites nothing.
    settings.model_material_processing = ModelMaterialProcessing::InModelFolder;
    const GameJobContext context = loaded.context(settings);
    const std::vector<std::string> names = {"props/none", "props/rock", "textures/rock_d.tga"};
    kelvor::MemoryBound bound = kelvor::MemoryBound::unlimited();
    const auto made = export_material_images_parallel(names, std::nullopt, context, bound);
    ASSERT_TRUE(made);
    const std::vector<kelvor::Material>& materials = *made;
    ASSERT_EQ(materials.size(), 3u);
    EXPECT_EQ(materials[0], kelvor::Material{"props/none"});
    EXPECT_EQ(materials[1].name, "props/rock");
    EXPECT_EQ(materials[1].textures.at(0).file_name, "rock_d");
    EXPECT_EQ(materials[2], kelvor::Material{"textures/rock_d.tga"});
}

}  // namespace
}  // namespace evil_within
