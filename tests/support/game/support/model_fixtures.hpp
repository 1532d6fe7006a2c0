#pragma once
// Model and base model entries written byte for byte as the game stores
// them, from a description of their meshes, joints and material ranges, with
// knobs for damaged counts. Unread bytes are filled with 0xA5 so a decoder
// that reads them shows it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::test::game {

struct ModelVertex {
    std::array<float, 3> position{};
    std::array<float, 2> uv{};
    std::array<uint8_t, 3> normal{128, 128, 255};  // packed bytes x, y, z
    std::array<uint8_t, 4> colour{};               // static models
    // Base models: the stored bone bytes of the influences (7 in the
    // little-endian flavour, the first 4 in the big-endian one).
    std::array<uint8_t, 7> bones{};
    // Base models, little-endian flavour: the weight bytes of influences 1 to 6.
    std::array<uint8_t, 6> weights{};
    // Base models, big-endian flavour: the top byte of the packed weights.
    uint8_t packed_weights = 0;
};

struct ModelMesh {
    std::string name = "mesh";
    std::vector<ModelVertex> vertices;
    // Static models: the I indices of the index block (list or strip; a
    // 0xFFFF restart is written as it is). Base models: three per face.
    std::vector<uint32_t> indices;
    uint32_t layout = 31;     // static big-endian flavour: 543 strip, 31 list
    uint32_t joint_base = 0;  // base models: B
    // Written instead of the true counts (damaged entries).
    std::optional<uint32_t> vertex_count;
    std::optional<uint32_t> index_count;
};

struct ModelRange {
    std::string material;
    uint32_t mesh = 0;
    uint32_t first = 0;
    uint32_t last = 0;  // inclusive
};

struct ModelJoint {
    std::string name;
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
    std::array<float, 3> translation{};
    int16_t parent = -1;
};

struct ModelDescription {
    std::vector<ModelMesh> meshes;
    std::vector<ModelRange> ranges;
    // Base models. The arrays are padded to the joint count rounded up to 8
    // with joints named "pad<i>".
    std::vector<ModelJoint> joints;
    std::optional<uint16_t> joint_count;  // written instead of joints.size()
    std::vector<uint8_t> remap;           // the remap bytes; empty: 0, 1, 2, ...
};

// A "model" entry of the little-endian (.ptr) or big-endian (.tangoresource) flavour.
std::vector<uint8_t> model_entry_bytes(bool little_endian, const ModelDescription& model);
// A "baseModel" entry (numbers big-endian in both flavours).
std::vector<uint8_t> base_model_entry_bytes(bool little_endian, const ModelDescription& model);

// A model of `columns` x `rows` vertices in a grid, two triangles per cell,
// split over `meshes` meshes with one range each (materials "material<i>");
// skinned models get `joints` joints in a chain and weights on up to four
// of them per vertex.
ModelDescription grid_model(uint32_t columns, uint32_t rows, uint32_t meshes, bool skinned, uint16_t joints = 0);

// A crafted model: one grid mesh of `columns` x `rows` vertices and `ranges`
// material ranges of one material that each name the whole mesh, so every
// range copies every vertex again (skinned: with `joints` joints).
ModelDescription overlapping_ranges_model(uint32_t columns, uint32_t rows, uint32_t ranges, bool skinned,
                                          uint16_t joints = 0);

// One small grid mesh (2 x 2 vertices) and `materials` ranges that each name
// the whole mesh under a material of their own, <prefix>0, <prefix>1, ...:
// grouped, one mesh per material.
ModelDescription many_materials_model(uint32_t materials, const std::string& prefix);

// The same model with no faces: its meshes keep their vertices only.
ModelDescription without_faces(ModelDescription model);

}  // namespace kelvor::test::game
