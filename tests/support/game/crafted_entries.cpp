#include "support/crafted_entries.hpp"

#include "support/animation_fixtures.hpp"
#include "support/material_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/sound_fixtures.hpp"

namespace kelvor::test::game {

using Bytes = std::vector<uint8_t>;

CraftedGame::CraftedGame(Flavour flavour) {
    const bool le = flavour == Flavour::Ptr;
    IndexBuilder b(flavour);
    auto add = [&](std::string name, std::string type, Bytes bytes, std::string status) {
        entry_bytes += bytes.size();
        expected[name.substr(0, name.rfind('.'))] = std::move(status);
        b.add(std::move(name), std::move(type), std::move(bytes));
    };
    // 300 to 370 KB each; every range copies all 2,704 vertices again: 16 M
    // vertex copies (580 MB static, 1.2 GB skinned) where the entries' memory
    // bounds allow 280 MB at the export's peak.
    add("models/overlap_static.lwo", "model", model_entry_bytes(le, overlapping_ranges_model(52, 52, 6000, false)),
        "Error");
    add("models/overlap_skinned.bmd", "baseModel",
        base_model_entry_bytes(le, overlapping_ranges_model(52, 52, 6000, true, 8)), "Error");
    add("models/sane_static.lwo", "model", model_entry_bytes(le, grid_model(37, 37, 2, false)), "Exported");
    add("models/sane_skinned.bmd", "baseModel", base_model_entry_bytes(le, grid_model(37, 37, 2, true, 8)),
        "Exported");

    // 2,000 type-2 records whose lists all read one block of 65,535 values:
    // 129 M list entries (258 MB) from a 340 KB rig.
    // The set that needs it: a .mpk set in the little-endian flavour, a
    // network's members in the big-endian one.
    const Bytes rig = rig_entry(shared_list_rig(2000, 65535));
    entry_bytes += rig.size();
    b.add("crafted/rig.bmn", "MorphemeNetworkDef", rig);
    if (le) {
        b.add("generated/crafted/rig.mpk", "MorphemeNetworkDef", mpk_container({{"idle.nmb", Bytes(64, 0)}}));
        expected["generated/crafted/rig"] = "Error";
    } else {
        FixtureEntry set;
        set.name = "anims/crafted";
        set.type = "crafted/rig.bmn";
        set.resources = {{"anims/idle.nmb", Bytes(64, 0)}};
        b.add(set);
        expected["crafted/rig"] = "Error";  // the network is listed as the set
    }

    BankVersion version;
    version.stored_size = 512;
    if (!le) {
        // The crafted key name lies after the fine sound's key and before the
        // door's: only the door's lookup reads it.
        add("sfx/door.sample", "sample", sound_bank({version}), "Error");
        add("sfx/fine.sample", "sample", sound_bank({version}), "Exported");
    }
    index = b.write(tree, "common");
    if (!le) {
        StreamedFile streamed;
        streamed.keys = {{"compressed/sfx/fine.msadpcm", Bytes(512, 0)},
                         {"compressed/sfx/\xC3(.msadpcm", Bytes(512, 0)},
                         {"compressed/sfx/door.msadpcm", Bytes(512, 0)}};
        write_streamed(index, "", streamed.build());
    }
}

size_t add_texture_list_model(IndexBuilder& b, std::string_view name, uint32_t materials, uint32_t lines) {
    const bool le = b.flavour() == Flavour::Ptr;
    const std::string stem(name);
    const std::string image = "textures/" + stem + ".tga";
    b.add(image, "image", image_entry_of_format(le, 28, 4, 4));
    // Usages out of order, so each line is placed among the earlier ones.
    constexpr const char* kKeys[] = {"texturemap", "albedomap", "metallicmap", "bumpmap", "powermap", "specularmap"};
    std::string text;
    for (uint32_t i = 0; i < lines; ++i) {
        text += kKeys[i % std::size(kKeys)];
        text += ' ';
        text += image;
        text += '\n';
    }
    const ModelDescription model = many_materials_model(materials, stem + "/m");
    for (const ModelRange& range : model.ranges)
        b.add(material_entry_name(range.material), "material", text_bytes(text), true);
    Bytes bytes = model_entry_bytes(le, model);
    const size_t size = bytes.size();
    b.add("models/" + stem + ".lwo", "model", std::move(bytes));
    return size;
}

}  // namespace kelvor::test::game
