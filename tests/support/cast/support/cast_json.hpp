#pragma once
// Reads a cast file with the standalone Python reader (which checks the
// framing: node sizes, hash order, property records, string terminators) and
// gives its tree as JSON: {"seed", "root": {"id", "hash", "size",
// "properties": [{"name", "type", "values"}], "children": [...]}}.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvor::test {

// The tree, or a JSON null after adding a test failure with the reader's
// message. With `max_values` >= 0 each property lists at most that many values
// and each node at most that many children (all are still read and checked;
// "count" and "child_count" give the full numbers).
nlohmann::json read_cast_json(const std::filesystem::path& file, int max_values = -1);

// The children of `node` with the identifier `id`, in order.
std::vector<nlohmann::json> cast_children(const nlohmann::json& node, std::string_view id);
// The property `name` of `node`, or null.
nlohmann::json cast_property(const nlohmann::json& node, std::string_view name);
// Property names of `node` in order.
std::vector<std::string> cast_property_names(const nlohmann::json& node);

}  // namespace kelvor::test
