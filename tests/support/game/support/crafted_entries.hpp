#pragma once
// A game of crafted entries that reuse their own bytes, each beside a sane
// entry of its kind: material ranges that all name one whole mesh (static and
// skinned), a rig whose channel lists all read one block (with a set that
// needs it), and a streamed key name that is not UTF-8 read before the key
// looked for. Held whole, the crafted ones would take hundreds of times their
// bytes; the hostile-input suites of the export and the preview run them.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/game_fixtures.hpp"

namespace kelvor::test::game {

struct CraftedGame {
    GameTree tree;
    std::filesystem::path index;
    size_t entry_bytes = 0;  // all entries' bytes together
    // Display name -> the status an export gives it ("Error" or "Exported").
    std::map<std::string, std::string> expected;

    explicit CraftedGame(Flavour flavour);
};

// A static model of one small mesh whose ranges name `materials` materials
// (<name>/m0, <name>/m1, ...), each declared with `lines` texture lines of
// assorted usages naming the one image textures/<name>.tga. Every line
// becomes a reference of its material, and the model writers keep records of
// each: about a kilobyte a line, so 2,000 materials of 1,000 lines take
// gigabytes from a model of 47 KB. Adds the model as models/<name>.lwo, the
// declarations (packed) and the image to `b`; returns the model's bytes.
size_t add_texture_list_model(IndexBuilder& b, std::string_view name, uint32_t materials, uint32_t lines);

}  // namespace kelvor::test::game
