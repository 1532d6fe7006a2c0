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

}  // namespace kelvor::test::game
