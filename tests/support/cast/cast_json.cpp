/*
 * Runs the Python cast reader on a file, turns what it prints into JSON, and gives helpers that
 * pick children and properties out of that tree.
 */
#include "support/cast_json.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kelvor::test {

nlohmann::json read_cast_json(const std::filesystem::path& file, int max_values) {
    const std::filesystem::path script = source_dir() / "kelvor-cast" / "tests" / "cast_reader.py";
    std::string output;
    // Each path is wrapped in single quotes so one with spaces reaches the script as a single
    // argument.
    std::string command = python() + " '" + script.string() + "' '" + file.string() + "'";
    if (max_values >= 0) command += " --brief " + std::to_string(max_values);
    // Merging stderr into the captured output lets a failure message carry the reader's own error
    // text.
    const int status = run_command(command + " 2>&1", &output);
    if (status != 0) {
        ADD_FAILURE() << "cast reader refused " << file << ": " << output;
        return nullptr;
    }
    return nlohmann::json::parse(output);
}

std::vector<nlohmann::json> cast_children(const nlohmann::json& node, std::string_view id) {
    std::vector<nlohmann::json> out;
    // at throws nlohmann's out_of_range when the node has no children key.
    for (const auto& child : node.at("children")) {
        if (child.at("id") == id) out.push_back(child);
    }
    return out;
}

nlohmann::json cast_property(const nlohmann::json& node, std::string_view name) {
    for (const auto& p : node.at("properties")) {
        // Only the first property with that name is returned.
        if (p.at("name") == name) return p;
    }
    return nullptr;
}

std::vector<std::string> cast_property_names(const nlohmann::json& node) {
    std::vector<std::string> out;
    for (const auto& p : node.at("properties")) out.push_back(p.at("name").get<std::string>());
    return out;
}

}  // namespace kelvor::test
