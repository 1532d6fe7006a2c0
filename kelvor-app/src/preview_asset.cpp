/*
 * Reads and renames a preview asset through whichever variant it holds. It sends a loaded asset to
 * the app as a shared PreviewLoaded message tagged with a generation number. It also derives a
 * preview's display name from a path-like string.
 */
#include "kelvor/app/preview_asset.hpp"

#include <memory>

namespace kelvor {

std::string_view PreviewAsset::name() const noexcept {
    return std::visit(
        [](const auto& v) -> std::string_view {
            // Variants without a name member read as an empty name.
            if constexpr (requires { v.name; })
                return v.name;
            else
                return {};
        },
        value);
}

void PreviewAsset::set_name(std::string name) {
    std::visit(
        [&](auto& v) {
            // For variants without a name this does nothing, and the passed string is dropped.
            if constexpr (requires { v.name; }) v.name = std::move(name);
        },
        value);
}

void send_message(const MessageSender& sender, PreviewAsset asset, uint64_t generation) {
    // The generation goes with the asset so the receiver can match the result to the request it
    // answers.
    sender.send(Message{Message::PreviewLoaded{std::make_shared<PreviewAsset>(std::move(asset)), generation}});
}

std::string preview_name(std::string_view display_name) {
    // Components between separators; empty and "." components do not count.
    std::string_view last;
    size_t start = 0;
    // The condition uses <= so the piece after the last separator, or the whole string when there
    // is none, is still read. For example "models\\tree.obj" gives "tree.obj", and "a/b/" gives
    // "b". An empty input runs once and returns "".
    while (start <= display_name.size()) {
        size_t end = display_name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = display_name.size();
        const std::string_view part = display_name.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    // A trailing parent reference such as "a/b/.." yields no name rather than "..".
    if (last == "..") return {};
    return std::string(last);
}

}  // namespace kelvor
