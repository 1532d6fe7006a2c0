#pragma once
// Unique node names for the writers whose readers need every node name once
// (Maya ASCII, FBX).

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kelvor {

// Unique node names: a name that is empty, or that (with any of its derived
// suffixes) is already taken, gets a fallback.
class NodeNames {
public:
    void take(std::string name) { used_.insert(std::move(name)); }

    std::string claim(std::string base, std::string_view fallback, size_t index,
                      std::initializer_list<std::string_view> suffixes) {
        if (base.empty()) base = std::string(fallback) + std::to_string(index);
        if (is_free(base, suffixes)) return take_all(std::move(base), suffixes);
        std::string candidate = base + "_" + std::to_string(index);
        for (size_t n = 1; !is_free(candidate, suffixes); ++n)
            candidate = base + "_" + std::to_string(index) + "_" + std::to_string(n);
        return take_all(std::move(candidate), suffixes);
    }

private:
    bool is_free(const std::string& name, std::initializer_list<std::string_view> suffixes) const {
        if (used_.count(name)) return false;
        for (std::string_view s : suffixes)
            if (used_.count(name + std::string(s))) return false;
        return true;
    }
    std::string take_all(std::string name, std::initializer_list<std::string_view> suffixes) {
        for (std::string_view s : suffixes) used_.insert(name + std::string(s));
        used_.insert(name);
        return name;
    }

    std::unordered_set<std::string> used_;
};

}  // namespace kelvor
