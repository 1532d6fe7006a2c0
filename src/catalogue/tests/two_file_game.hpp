/*
 * The constructor writes a common index with one shared image, then index a and index b, into
 * tree. It records the paths of b and a in chosen, with b first. le is true only for the ptr
 * flavour and is passed to the image, model and base model builders. The flavours differ in their
 * animation and audio entries: ptr adds an .mpk animation set and raw audio, while the other adds
 * a clips group, a built sound bank and an a_fr.streamed file.
 */
#pragma once
// A small game tree of one flavour that the loader's, the store's and the
// asset manager's tests load: a shared index and two chosen index files with
// assets of every kind, one image replaced by the later file, placeholders
// and resources listed only as raw files.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/game_fixtures.hpp"

namespace evil_within::test {

struct TwoFileGame {
    kelvor::test::game::GameTree tree;
    std::vector<std::filesystem::path> chosen;

    explicit TwoFileGame(kelvor::test::game::Flavour flavour) {
        using namespace kelvor::test::game;
        using Bytes = std::vector<uint8_t>;
        const std::string material = "generated/decls/material/";
        // le picks the byte order of the generated entries: little-endian for ptr.
        const bool le = flavour == Flavour::Ptr;
        IndexBuilder common(flavour);
        common.add("textures/shared.tga", "image", image_entry(le, 8, 8), true);
        common.write(tree, "common");

        IndexBuilder a(flavour);
        a.add("textures/zzz.tga", "image", image_entry(le, 64, 32));
        a.add("textures/replaced.tga", "image", image_entry(le, 1, 1));
        a.add("textures/empty.tga", "image", image_entry(le, 0, 0), true);
        a.add("models/aaa.lwo", "model", model_entry(le, 3));
        a.add("models/hero.md6", "baseModel", base_model_entry(le, 12, 2), true);
        a.add(material + "stone/wall.material", "material", Bytes(10, 'm'));
        a.add("generated/maps/e1.entitysource", "file", Bytes(2048, 'e'));
        a.add("misc/readme.txt", "decl", Bytes(1536, 'r'));
        if (le) {
            // A .bmn and an entry with an unrecognised extension share the .mpk's type name.
            a.add("morpheme/binary/le64/walk.mpk", "MorphemeNetworkDef", animation_set_entry(12));
            a.add("morpheme/binary/le64/walk.bmn", "MorphemeNetworkDef", Bytes(16, 0));
            a.add("morpheme/binary/le64/odd.xyz", "MorphemeNetworkDef", Bytes(16, 0));
            a.add("audio/stream.stm", "stm", Bytes(100, 's'));
            a.add("audio/bank.msadpcm", "sample", Bytes(100, 's'));
        } else {
            a.add("morpheme/binary/le64/walk.bmn", "MorphemeNetworkDef", Bytes(16, 0));
            FixtureEntry clips;
            clips.name = "anims/walk";
            // The group's type holds the .bmn path rather than a type name. Its two .nsa members
            // each hold one animation, and the second is flagged true.
            clips.type = "morpheme/binary/le64/walk.bmn";
            clips.resources.push_back({"walk_0.nsa", Bytes(8, 1)});
            clips.resources.push_back({"walk_1.nsa", Bytes(8, 1), true});
            a.add(std::move(clips));
            a.add("morpheme/binary/le64/idle.bmn", "MorphemeNetworkDef", Bytes(16, 0));
            a.add("audio/bank.msadpcm", "sample", sound_bank_entry({{2, 44100, 1536, 2}, {-1, 22050, 10, 1}}));
            a.add("audio/stream.stm", "stm", Bytes(100, 's'));
        }
        chosen.push_back(a.write(tree, "a"));

        IndexBuilder b(flavour);
        b.add("textures/replaced.tga", "image", image_entry(le, 2, 2));
        b.add("textures/tex/B.tga", "image", image_entry(le, 4, 4));
        b.add("textures/tex/a.tga", "image", image_entry(le, 4, 4));
        chosen.insert(chosen.begin(), b.write(tree, "b"));  // path order puts a before b
        // Only the non-ptr tree gets this one-byte file beside its indexes.
        if (!le) std::ofstream(tree.base() / "a_fr.streamed").put('x');
    }
};

}  // namespace evil_within::test
