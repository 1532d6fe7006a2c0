#pragma once
// Synthetic entity sources (worlds) in either flavour: entity records of any
// class with their position, matrix, name, "entityDef" block and model
// strings, and records that are absent or of other classes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::test::game {

struct EntityRecord {
    bool present = true;
    std::vector<std::string> strings{"head"};       // the n strings before S
    std::string class_name = "idStaticEntity";
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::string name = "entity";
    std::string key = "entityDef";
    uint32_t skipped = 3;                           // k bytes after the key
    uint32_t words = 2;                             // m words before the model
    std::string model;
    std::optional<std::string> second_model;        // written after the model (idDamageableEntity reads it)
    uint32_t padding = 5;                           // bytes after the last field, inside the record
    std::optional<uint32_t> length;                 // B written instead of the true one
};

// An entity source: 4 bytes, the count (or `count` instead), the records.
std::vector<uint8_t> entity_source(bool little_endian, const std::vector<EntityRecord>& records,
                                   std::optional<uint32_t> count = std::nullopt);

// A model declaration text with a lod0 line naming `model` in quotes.
std::string stm_declaration(const std::string& model);

}  // namespace kelvor::test::game
