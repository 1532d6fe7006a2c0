#pragma once
// Worlds: the placed entities of an entity source, sorted into two scenes
// (static level geometry and interactive entities) that are written as cast
// files of "inst" nodes referring to the models' cast files.
//
// Entity source: u32 entity count at 4, records from 8. A record starts with a
// present flag (0: a 2-byte record); then 2 bytes, n strings, S: 4 bytes, the
// record length B counted from S, 4 bytes and the class name. The next record
// starts at S + B whatever the record holds, so every record moves the walk
// forward (S lies past the record's start) and positions are 64-bit. Integers
// follow the entry's flavour except the length before the skipped block after
// "entityDef" (always little-endian); strings are a u32 little-endian length
// and UTF-8 bytes.
//
// Limits: every read is checked against the entry's bytes; the walk ends with
// the data; unique names cost one set look-up per try and each base name
// resumes its suffix count where it stopped, so duplicates stay linear.

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/math/math.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// The two scenes a world's entities go to (and a third no world produces).
enum class WorldSceneKind : uint8_t {
    Static = 0,
    Entities = 1,
    Prefabs = 2,
};

// The scene an entity class goes to; none for classes that are not exported.
std::optional<WorldSceneKind> world_class_scene(std::string_view class_name) noexcept;

struct WorldEntity {
    kelvor::Quaternion rotation;
    std::string model_path;  // the model's cast file, relative to the models folder
    std::optional<std::string> name;
    kelvor::Vector3 position;
    kelvor::Vector3 scale;
};

struct WorldScene {
    std::vector<WorldEntity> entities;
    std::optional<std::string> models_path;
    uint8_t up_axis = 2;  // 0 x, 1 y, 2 z
    WorldSceneKind kind = WorldSceneKind::Static;
};

// The two scenes of one entity source: Static, then Entities.
using WorldScenes = std::array<WorldScene, 2>;

// Gives each name once: a name already used becomes "<name>_0", "<name>_1",
// ... the first one free. Every name given is taken at once.
class UniqueNames {
public:
    std::string take(std::string name);
    // Room for `count` names without rehashing.
    void reserve(size_t count);

private:
    struct Hash {
        using is_transparent = void;
        // Not noexcept: the tables then keep each name's hash beside it
        // instead of hashing the names again while they walk a bucket.
        size_t operator()(std::string_view s) const;
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> used_;
    std::unordered_map<std::string, uint64_t, Hash, std::equal_to<>> next_suffix_;
};

// Gives the path an entity refers to for a model asset it places; its error
// ends the walk.
using ModelPlacer = std::function<kelvor::Result<std::string, AssetError>(const ResourceEntry& model)>;

// Walks the entity records of an entity source's bytes and builds its two
// scenes. Models are looked up in `assets` (the map the job has read-locked),
// ".stm" names through their declaration's "lod0" line; `place` is asked once
// for each distinct model placed, in record order, and its path is the
// entities' model path. Damaged data, text that is not UTF-8, unreadable
// declarations and the placer's error give the error; skipped records do not.
kelvor::Result<WorldScenes, AssetError> read_world_scenes(std::span<const uint8_t> bytes, bool little_endian,
                                                          const kelvor::AssetMap<GameAsset>& assets,
                                                          const ModelPlacer& place);

}  // namespace evil_within
