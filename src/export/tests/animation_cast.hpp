#pragma once
// What the animation set export's tests share: a rig of three bones in a
// chain, and the curves of an exported cast file as the standalone cast
// reader sees them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/animation_fixtures.hpp"
#include "support/cast_json.hpp"

namespace evil_within::test {

// Three bones in a chain ("Hips", "Spine", "Head"); channels 0..2 on bones 0..2.
inline std::vector<uint8_t> rig() {
    using namespace kelvor::test::game;
    RigSpec spec;
    spec.bones = {{"Hips", -1, {0, 0, 1}, {0, 0, 0, 1}},
                  {"Spine", 0, {0, 0, 2}, {0, 0, 0, 1}},
                  {"Head", 1, {0, 0, 3}, {0, 0, 0, 1}}};
    spec.records.push_back(RigRecord{2, {0, 1, 2}, 0});
    return rig_entry(spec);
}

inline std::vector<nlohmann::json> values(const nlohmann::json& node, std::string_view name) {
    return kelvor::test::cast_property(node, name)["values"].get<std::vector<nlohmann::json>>();
}

// The "curv" nodes of a cast file by (node name, key property).
inline std::map<std::pair<std::string, std::string>, nlohmann::json> curves(const std::filesystem::path& file) {
    std::map<std::pair<std::string, std::string>, nlohmann::json> out;
    const nlohmann::json tree = kelvor::test::read_cast_json(file);
    if (tree.is_null()) return out;
    const nlohmann::json anim = kelvor::test::cast_children(tree["root"], "anim").at(0);
    for (const nlohmann::json& c : kelvor::test::cast_children(anim, "curv"))
        out[{values(c, "nn").at(0).get<std::string>(), values(c, "kp").at(0).get<std::string>()}] = c;
    return out;
}

}  // namespace evil_within::test
